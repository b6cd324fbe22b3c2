/*
 * Builds a form for a table name and its column families, with families_ as the list of record
 * behind the grid. Adding a family reads the controls, puts the result in families_ and redraws
 * the grid; editing a cell writes to families_ first and then refreshes both grid and controls.
 * refreshList carries families_ into the grid, and filling_ keeps the grid's own signals from
 * being taken as user edits meanwhile. No table is created here: apply checks the input and hands
 * it to the onCreate callback, whose answer it returns.
 */
#include "widecolumn/hbase/hbase_designer_page.h"

#include "common/core/prompt.h"
#include "common/gui/choice_delegate.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace kelvara::hbase {

namespace {

// refreshList compares a cell's text with "True" to set its check mark, so a change of spelling
// here must be made there too.
QString boolText(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

// A whole-number spin edit over the designer's 64-bit ranges.
QDoubleSpinBox *numberEdit(const QString &name, double least, double most, QWidget *parent)
{
    auto *e = new QDoubleSpinBox(parent);
    e->setObjectName(name);
    e->setDecimals(0);
    // The spin box clamps to this range, so a value set from code cannot leave it either. A double
    // holds each whole number exactly only up to 2^53, which matters for larger limits.
    e->setRange(least, most);
    e->setGroupSeparatorShown(false);
    return e;
}

// The box is not editable, so its current text is one of the items, and the first item is selected
// once they are added.
QComboBox *fixedList(const QString &name, const QStringList &items, QWidget *parent)
{
    auto *b = new QComboBox(parent);
    b->setObjectName(name);
    b->addItems(items);
    return b;
}

} // namespace

// The controls are children of the page or of its group boxes, so Qt deletes them with it. Signals
// are connected once the widgets exist, and reset runs last because it writes to nearly all of
// them.
HBaseDesignerPage::HBaseDesignerPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tsCreateTable"));
    auto *outer = new QVBoxLayout(this);

    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Table Name"), this));
    eTableName_ = new QLineEdit(this);
    eTableName_->setObjectName(QStringLiteral("eTableName"));
    nameRow->addWidget(eTableName_, 1);
    // The object name given here is the key by which button() finds the widget later.
    auto addButton = [this](QBoxLayout *row, const char *name, const QString &text, const QString &hint) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(hint);
        row->addWidget(b);
        return b;
    };
    auto *apply = addButton(nameRow, "bCFApply", QStringLiteral("Apply"), QStringLiteral("Apply column family changes"));
    auto *cancel = addButton(nameRow, "bCFCancel", QStringLiteral("Cancel"), QStringLiteral("Cancel changes"));
    outer->addLayout(nameRow);

    auto *box = new QGroupBox(QStringLiteral("Column Family"), this);
    auto *form = new QFormLayout(box);
    colName_ = new QLineEdit(box);
    colName_->setObjectName(QStringLiteral("colName"));
    form->addRow(QStringLiteral("Name"), colName_);
    seMaxVersions_ = numberEdit(QStringLiteral("seMaxVersions"), 0, double(kMaxVersionsLimit), box);
    form->addRow(QStringLiteral("Max Versions"), seMaxVersions_);
    cbCompression_ = fixedList(QStringLiteral("cbCompression"), compressionNames(), box);
    form->addRow(QStringLiteral("Compression"), cbCompression_);
    cbInMemory_ = new QCheckBox(QStringLiteral("In Memory?"), box);
    cbInMemory_->setObjectName(QStringLiteral("cbInMemory"));
    form->addRow(QString(), cbInMemory_);
    // The minimum is -1 here but 0 for the versions; cellEdited repeats both ranges for numbers
    // typed in the list and must change along with them.
    seTimeToLive_ = numberEdit(QStringLiteral("seTimeToLive"), -1, double(kTimeToLiveLimit), box);
    form->addRow(QStringLiteral("Time To Live"), seTimeToLive_);
    cbBloomFilterType_ = fixedList(QStringLiteral("cbBloomFilterType"), bloomFilterNames(), box);
    form->addRow(QStringLiteral("Bloom Filter Type"), cbBloomFilterType_);
    cbBlockCacheEnabled_ = new QCheckBox(QStringLiteral("Block Cache Enabled?"), box);
    cbBlockCacheEnabled_->setObjectName(QStringLiteral("cbBlockCacheEnabled"));
    form->addRow(QString(), cbBlockCacheEnabled_);
    auto *familyButtons = new QHBoxLayout;
    auto *add = addButton(familyButtons, "bDSAdd", QStringLiteral("Add"), QStringLiteral("Add column to column family."));
    auto *del = addButton(familyButtons, "bDSDel", QStringLiteral("Remove"), QStringLiteral("Remove column from column family."));
    auto *clear = addButton(familyButtons, "bDSClear", QStringLiteral("Clear"), QStringLiteral("Clear column family columns."));
    familyButtons->addStretch(1);
    form->addRow(familyButtons);

    auto *middle = new QHBoxLayout;
    middle->addWidget(box);
    auto *listBox = new QGroupBox(QStringLiteral("Column Families List"), this);
    auto *listLayout = new QVBoxLayout(listBox);
    // The seven columns and the order of their labels follow the Column enum, which refreshList
    // and cellEdited use as indexes.
    tlCols_ = new QTableWidget(0, 7, listBox);
    tlCols_->setObjectName(QStringLiteral("tlCols"));
    tlCols_->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Max Versions"), QStringLiteral("Compression"),
                                        QStringLiteral("In Memory?"), QStringLiteral("Time To Live"),
                                        QStringLiteral("Bloom Filter Type"), QStringLiteral("Block Cache Enabled?")});
    tlCols_->verticalHeader()->setDefaultSectionSize(17 + 4);
    tlCols_->verticalHeader()->hide();
    tlCols_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tlCols_->setSelectionMode(QAbstractItemView::SingleSelection);
    tlCols_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tlCols_->horizontalHeader()->setStretchLastSection(true);
    // The cell choices come from the same functions as the combo boxes of the form, so both ways
    // of editing offer the same names.
    tlCols_->setItemDelegateForColumn(ColCompression,
                                      new gui::ChoiceDelegate([](const QModelIndex &) { return compressionNames(); },
                                                              false, QStringLiteral("cbCompressionCell"), tlCols_));
    tlCols_->setItemDelegateForColumn(ColBloomFilter,
                                      new gui::ChoiceDelegate([](const QModelIndex &) { return bloomFilterNames(); },
                                                              false, QStringLiteral("cbBloomFilterCell"), tlCols_));
    listLayout->addWidget(tlCols_);
    middle->addWidget(listBox, 1);
    outer->addLayout(middle, 1);

    connect(add, &QPushButton::clicked, this, [this] { addFamily(); });
    connect(del, &QPushButton::clicked, this, [this] { removeFamily(); });
    connect(clear, &QPushButton::clicked, this, [this] { clearFamilies(); });
    // The explicit this-> is needed here and for cancel: local button pointers of the same names
    // hide the methods.
    connect(apply, &QPushButton::clicked, this, [this] { this->apply(); });
    connect(cancel, &QPushButton::clicked, this, [this] { this->cancel(); });
    // cellChanged also fires when code changes an item, not just when the user does, which is why
    // cellEdited tests filling_ first.
    connect(tlCols_, &QTableWidget::cellChanged, this, [this](int r, int c) { cellEdited(r, c); });
    connect(tlCols_, &QTableWidget::currentCellChanged, this, [this] { rowFocused(); });
    reset();
}

// The search covers nested children too and gives null when no button has that name.
QPushButton *HBaseDesignerPage::button(const QString &objectName) const { return findChild<QPushButton *>(objectName); }

// Writes to the controls only; families_ stays as it is until addFamily or a cell edit.
void HBaseDesignerPage::showFamily(const HBaseFamilySettings &s)
{
    colName_->setText(s.name);
    seMaxVersions_->setValue(double(s.maxVersions));
    // findText gives -1 for a name not in the list; max turns that into 0, so the first entry is
    // shown instead of an empty box. The bloom filter below works the same way.
    cbCompression_->setCurrentIndex(std::max(0, cbCompression_->findText(s.compression)));
    cbInMemory_->setChecked(s.inMemory);
    seTimeToLive_->setValue(double(s.timeToLive));
    cbBloomFilterType_->setCurrentIndex(std::max(0, cbBloomFilterType_->findText(s.bloomFilterType)));
    cbBlockCacheEnabled_->setChecked(s.blockCacheEnabled);
}

// The counterpart of showFamily. The name is passed on as typed, without a check; a refusal comes
// from families_.put as an exception that addFamily catches.
HBaseFamilySettings HBaseDesignerPage::controlsFamily() const
{
    HBaseFamilySettings s;
    s.name = colName_->text();
    s.maxVersions = qint64(seMaxVersions_->value());
    s.compression = cbCompression_->currentText();
    s.inMemory = cbInMemory_->isChecked();
    s.timeToLive = qint64(seTimeToLive_->value());
    s.bloomFilterType = cbBloomFilterType_->currentText();
    s.blockCacheEnabled = cbBlockCacheEnabled_->isChecked();
    return s;
}

// Clears without asking, unlike clearFamilies, and also puts the controls back to a
// default-constructed family.
void HBaseDesignerPage::reset()
{
    eTableName_->clear();
    families_.clear();
    showFamily(HBaseFamilySettings());
    refreshList(-1);
}

// Redraws the whole grid from families_ and then focuses the given row; -1 or a row past the end
// leaves the focus alone.
void HBaseDesignerPage::refreshList(int focusRow)
{
    // Must be set before the row count changes: dropping rows can move the current cell, and each
    // item written below raises cellChanged, which would call back into this method.
    filling_ = true;
    tlCols_->setRowCount(families_.size());
    for (int r = 0; r < families_.size(); ++r) {
        const HBaseFamilySettings &s = families_.at(r);
        // Items are kept and changed in place: this also runs from their own change signal.
        auto set = [&](int c, const QString &text, bool editable) {
            QTableWidgetItem *item = tlCols_->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                tlCols_->setItem(r, c, item);
            }
            item->setText(text);
            // Editability is set both ways because a reused item keeps its old flags. The name is
            // read-only here, and cellEdited has no case for it.
            item->setFlags(editable ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
        };
        set(ColName, s.name, false);
        set(ColMaxVersions, QString::number(s.maxVersions), true);
        set(ColCompression, s.compression, true);
        set(ColInMemory, boolText(s.inMemory), true);
        set(ColTimeToLive, QString::number(s.timeToLive), true);
        set(ColBloomFilter, s.bloomFilterType, true);
        set(ColBlockCache, boolText(s.blockCacheEnabled), true);
        // The two yes/no columns get a check box in place of the text editor, so the editable flag
        // set just above is taken off again. The mark follows the text just written: false gives
        // "False" and an unchecked box.
        for (int c : {int(ColInMemory), int(ColBlockCache)}) {
            QTableWidgetItem *item = tlCols_->item(r, c);
            item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
            item->setCheckState(item->text() == QLatin1String("True") ? Qt::Checked : Qt::Unchecked);
        }
    }
    // Cleared before the focus moves, so that rowFocused reacts and shows the row in the controls.
    // If that cell is already current, Qt sends no signal, and callers that need the controls
    // updated call showFamily themselves.
    filling_ = false;
    if (focusRow >= 0 && focusRow < families_.size())
        tlCols_->setCurrentCell(focusRow, ColName);
}

// Stores a user's edit in families_, then redraws, so the grid ends up showing what was stored and
// not what was typed.
void HBaseDesignerPage::cellEdited(int row, int column)
{
    if (filling_ || row < 0 || row >= families_.size())
        return;
    // A reference into the list: it stays usable because nothing here adds or removes families.
    HBaseFamilySettings &s = families_.at(row);
    QTableWidgetItem *item = tlCols_->item(row, column);
    const QString text = item->text().trimmed();
    bool ok = true;
    switch (column) {
    case ColMaxVersions: {
        // Text that is no number, such as "abc", clears ok, and so does -1, which is below 0. The
        // stored value is then left untouched, and the redraw brings it back.
        const qint64 v = text.toLongLong(&ok);
        ok = ok && v >= 0 && v <= kMaxVersionsLimit;
        if (ok)
            s.maxVersions = v;
        break;
    }
    case ColTimeToLive: {
        // Here -1 is accepted and -2 is not.
        const qint64 v = text.toLongLong(&ok);
        ok = ok && v >= -1 && v <= kTimeToLiveLimit;
        if (ok)
            s.timeToLive = v;
        break;
    }
    case ColCompression: s.compression = text; break;
    case ColBloomFilter: s.bloomFilterType = text; break;
    // The check state is read, not the text, because a click changes only the mark. Ticking a
    // "False" cell stores true, and the redraw then turns its text into "True".
    case ColInMemory: s.inMemory = item->checkState() == Qt::Checked; break;
    case ColBlockCache: s.blockCacheEnabled = item->checkState() == Qt::Checked; break;
    default: break;
    }
    // A number out of range goes back to what the row held; a check shows its text.
    refreshList(row);
    // Only the two number columns can clear ok, so any column other than Max Versions here is Time
    // To Live, with its minimum of -1.
    if (!ok)
        prompt().error(QStringLiteral("%1 must be a whole number between %2 and %3.")
                           .arg(tlCols_->horizontalHeaderItem(column)->text())
                           .arg(column == ColMaxVersions ? 0 : -1)
                           .arg(column == ColMaxVersions ? kMaxVersionsLimit : kTimeToLiveLimit));
    if (tlCols_->currentRow() == row)
        showFamily(families_.at(row));
}

// Changes of the current cell made while the grid is being refilled are ignored. With no current
// row, the controls keep what they show.
void HBaseDesignerPage::rowFocused()
{
    if (filling_)
        return;
    const int row = tlCols_->currentRow();
    if (row >= 0 && row < families_.size())
        showFamily(families_.at(row));
}

bool HBaseDesignerPage::addFamily()
{
    try {
        // put returns the row where the family now stands, whether added or updated, and that row
        // gets the focus.
        const int row = families_.put(controlsFamily());
        refreshList(row);
        // Needed when the updated row's name cell was already current, as no focus signal then
        // refreshes the controls.
        showFamily(families_.at(row));
        return true;
    } catch (const HBaseTableError &e) {
        prompt().error(e.message());
        return false;
    }
}

void HBaseDesignerPage::removeFamily()
{
    const int row = tlCols_->currentRow();
    if (row < 0 || row >= families_.size())
        return;
    families_.remove(row);
    // The focus stays at the same index, or moves to the new last row: removing row 2 of three
    // gives min(2, 1) = 1. Removing the only row gives -1, which focuses nothing.
    refreshList(std::min(row, families_.size() - 1));
}

void HBaseDesignerPage::clearFamilies()
{
    if (families_.isEmpty())
        return;
    // Anything but a clear Yes keeps the list.
    if (prompt().question(QStringLiteral("Are you sure to clear all column families?")) != Answer::Yes)
        return;
    families_.clear();
    refreshList(-1);
}

// Sends only the families already in the list; settings still in the controls and not added are
// left out.
bool HBaseDesignerPage::apply()
{
    // Trimmed before the test, so a name of blanks alone counts as missing.
    if (eTableName_->text().trimmed().isEmpty()) {
        prompt().error(QStringLiteral("Table name is not provided."));
        return false;
    }
    if (families_.isEmpty()) {
        prompt().error(QStringLiteral("Table must have at least one column family."));
        return false;
    }
    // Without a callback the result is false, the same as a refused creation.
    return onCreate && onCreate(eTableName_->text().trimmed(), families_.rows());
}

// Leaves the name, controls and list as they are; what happens to the page is up to the callback,
// and without one nothing happens.
void HBaseDesignerPage::cancel()
{
    if (onCancel)
        onCancel();
}

} // namespace kelvara::hbase
