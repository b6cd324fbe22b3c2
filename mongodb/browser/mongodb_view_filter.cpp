/*
 * Keeps the conditions a user sets on a collection's attributes and turns them into a MongoDB find
 * query. filterRows_ is the list the rest works on: the popup's buttons and table cells change it,
 * showFilterRows copies it back into the table, and applyFilter checks it before it calls load.
 * filterRowsToQuery builds the query from such rows, and putFilterValue gives the values of =, >=
 * and <= their BSON type. The popup's widgets exist only once buildFilterPopup has run, so code
 * that touches them goes through it first.
 */
#include "mongodb/browser/mongodb_view.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/core/prompt.h"
#include "common/gui/choice_delegate.h"
#include "common/gui/window_helpers.h"

#include <QComboBox>
#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>
#include <stdexcept>
#include <vector>

// The MongoDB window's filter rows: the "Find" popup and the find query it makes.
namespace kelvara {

using gui::GridModel;

// ---- filter rows ---------------------------------------------------------------------

void putFilterValue(BsonDocument &doc, const std::string &name, const QString &text)
{
    const QString t = text.trimmed();
    // The size check keeps a lone quote character from counting as both the opening and the
    // closing one. Quotes are how a user forces text: "30" in quotes is the string 30, not a
    // number, and an empty pair is the empty string.
    if (t.size() >= 2 && (t.front() == QLatin1Char('"') || t.front() == QLatin1Char('\'')) && t.back() == t.front()) {
        doc.putString(name, t.mid(1, t.size() - 2).toStdString()); // quoted: text as typed
        return;
    }
    // Blank text counts as null, not as an empty string.
    if (t.isEmpty() || t.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return doc.putNull(name);
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return doc.putBool(name, true);
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return doc.putBool(name, false);
    // Text with one of these characters is tried as a date-time first and as a number second;
    // other text is never tried as a date-time. The second try is needed for negative numbers: -5
    // contains a hyphen, fails as a date-time and still becomes the number -5.
    static const QRegularExpression dateChars(QStringLiteral("[:/ \\-]"));
    if (!t.contains(dateChars)) {
        // Whole numbers are stored as doubles too. MongoDB compares numbers by value across its
        // numeric types, so 30 typed here also matches an integer 30.
        if (auto d = readNumber(t)) return doc.putDouble(name, *d);
    } else if (auto dt = readDateTime(t)) {
        return doc.putDateTime(name, dateTimeToBsonDate(*dt));
    } else if (auto d = readNumber(t)) {
        return doc.putDouble(name, *d);
    }
    doc.putString(name, t.toStdString());
}

// filterRowsToQuery handles LIKE, = and >= by name and takes what is left as <=, so a condition
// added here needs its own branch there. LIKE comes first and is therefore what the popup's
// condition box starts on.
const QStringList &filterConditions()
{
    static const QStringList conditions{QStringLiteral("LIKE"), QStringLiteral("="), QStringLiteral(">="), QStringLiteral("<=")};
    return conditions;
}

QString unknownFilterConditionText(const QString &condition)
{
    return QStringLiteral("Unknown filter condition \"%1\". Choose one of LIKE, =, >= or <=.").arg(condition);
}

BsonDocument filterRowsToQuery(const std::vector<FilterRow> &rows)
{
    std::vector<BsonDocument> parts;
    for (const FilterRow &r : rows) {
        // Checked for each row because rows can reach the list without addFilter, through
        // filterRows() or an edit in the table.
        if (!filterConditions().contains(r.condition))
            throw std::invalid_argument(unknownFilterConditionText(r.condition).toStdString());
        BsonDocument one;
        const std::string name = r.attribute.trimmed().toStdString();
        QString value = r.value.trimmed();
        if (r.condition == QLatin1String("LIKE")) {
            // LIKE takes its value as text whatever it looks like, so it bypasses putFilterValue
            // and has to remove the quotes itself.
            if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
                value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            BsonDocument regex;
            // The pattern has no anchors, so it matches anywhere in the attribute's text. A value
            // of a.b becomes a\.b and finds "xa.by" but not "aXb".
            regex.putString("$regex", QRegularExpression::escape(value).toStdString());
            one.put(name, regex);
        } else if (r.condition == QLatin1String("=")) {
            putFilterValue(one, name, value);
        } else { // ">=" or "<="
            BsonDocument cond;
            // The typed value sits under the operator's name, one level below the attribute: age
            // >= 10 gives { age: { $gte: 10.0 } }.
            putFilterValue(cond, r.condition == QLatin1String(">=") ? "$gte" : "$lte", value);
            one.put(name, cond);
        }
        parts.push_back(std::move(one));
    }
    // Several rows go into an $and list instead of one merged document, because two rows may name
    // the same attribute: age >= 10 and age <= 20 would need the key age twice. Callers must pass
    // at least one row, since MongoDB refuses an empty $and.
    if (parts.size() == 1) return parts.front();
    BsonDocument list = BsonDocument::newArray();
    for (const BsonDocument &p : parts) list.append(p);
    BsonDocument query;
    query.put("$and", list);
    return query;
}

// ---- filter ------------------------------------------------------------------------------

bool MongoDBView::addFilter(const QString &attribute, const QString &condition, const QString &value)
{
    if (attribute.trimmed().isEmpty()) {
        prompt().error(QStringLiteral("Document attribute is not specified."));
        return false;
    }
    if (!filterConditions().contains(condition)) {
        prompt().error(unknownFilterConditionText(condition));
        return false;
    }
    // A blank value is refused, so null has to be typed as the word and an empty string as a pair
    // of quotes.
    if (value.trimmed().isEmpty()) {
        prompt().error(QStringLiteral("Filter value is not specified."));
        return false;
    }
    filterRows_.push_back({attribute.trimmed(), condition, value.trimmed()});
    return true;
}

QWidget *MongoDBView::filterPopup()
{
    // Built on demand, so the result is never null. Unlike filterClicked, this neither fills the
    // attribute list nor shows the rows.
    buildFilterPopup();
    return popupFilter_;
}

void MongoDBView::buildFilterPopup()
{
    // Later calls return here, so callers may call this freely without doubling widgets or
    // connections.
    if (popupFilter_) return;
    popupFilter_ = new QWidget(this, Qt::Tool);
    popupFilter_->setObjectName(QStringLiteral("popupFilter"));
    popupFilter_->setWindowTitle(QStringLiteral("Collection Filter"));
    auto *g = new QGridLayout(popupFilter_);
    cbFilterAttr_ = new QComboBox;
    cbFilterAttr_->setObjectName(QStringLiteral("cbFilterAttr"));
    cbFilterAttr_->setEditable(true);
    cbFilterOper_ = new QComboBox;
    cbFilterOper_->setObjectName(QStringLiteral("cbFilterOper"));
    cbFilterOper_->addItems(filterConditions());
    eFilterValue_ = new QLineEdit;
    eFilterValue_->setObjectName(QStringLiteral("eFilterValue"));
    g->addWidget(new QLabel(QStringLiteral("Document Attribute")), 0, 0);
    g->addWidget(new QLabel(QStringLiteral("Filter Condition")), 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Filter Value")), 0, 2);
    g->addWidget(cbFilterAttr_, 1, 0);
    g->addWidget(cbFilterOper_, 1, 1);
    g->addWidget(eFilterValue_, 1, 2);
    auto *buttons = new QHBoxLayout;
    auto make = [&](const char *name, const char *text) {
        auto *b = new QPushButton(QString::fromLatin1(text));
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    connect(make("bAddFilter", "Add Filter"), &QPushButton::clicked, this, [this] {
        if (!addFilter(cbFilterAttr_->currentText(), cbFilterOper_->currentText(), eFilterValue_->text())) return;
        cbFilterAttr_->setEditText(QString());
        eFilterValue_->clear();
        showFilterRows();
        // showFilterRows has just rebuilt the table from the list, and addFilter appends, so the
        // last table row is the new one.
        tlFilter_->setCurrentCell(tlFilter_->rowCount() - 1, 0);
    });
    connect(make("bApplyFilter", "Apply Filter"), &QPushButton::clicked, this, [this] {
        // The popup closes even if applyFilter then refuses a row; the rows stay in the list and
        // are shown again at the next opening.
        popupFilter_->hide();
        applyFilter();
    });
    connect(make("bDelFilter", "Delete Filter"), &QPushButton::clicked, this, [this] {
        QList<int> rows;
        for (const QModelIndex &i : tlFilter_->selectionModel()->selectedRows()) rows << i.row();
        // Sorting through reverse iterators gives descending order. With rows 1 and 3 selected,
        // erasing 1 first would move row 3 to position 2 and the wrong row would go.
        std::sort(rows.rbegin(), rows.rend());
        for (int r : rows)
            if (r < int(filterRows_.size())) filterRows_.erase(filterRows_.begin() + r);
        // Only the list and the table change here; documents are loaded again when the filter is
        // applied.
        showFilterRows();
    });
    connect(make("bClearFilter1", "Clear Filter"), &QPushButton::clicked, this, [this] {
        popupFilter_->hide();
        clearFilter();
    });
    g->addLayout(buttons, 2, 0, 1, 3);
    tlFilter_ = new QTableWidget(0, 3);
    tlFilter_->setObjectName(QStringLiteral("tlFilter"));
    tlFilter_->setHorizontalHeaderLabels({QStringLiteral("Attribute"), QStringLiteral("Condition"), QStringLiteral("Filter Value")});
    tlFilter_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tlFilter_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tlFilter_->horizontalHeader()->setStretchLastSection(true);
    // "Attribute" offers the loaded attributes (any name may be typed), "Condition" only the fixed list.
    tlFilter_->setItemDelegateForColumn(0, new gui::ChoiceDelegate(
                                               [this](const QModelIndex &) {
                                                   // Read from the box on each call instead of captured
                                                   // once: the box is still empty while the popup is
                                                   // built, and filterClicked refills it at every
                                                   // opening.
                                                   QStringList names;
                                                   for (int i = 0; i < cbFilterAttr_->count(); ++i) names << cbFilterAttr_->itemText(i);
                                                   return names;
                                               },
                                               true, QStringLiteral("filterAttributeEditor"), tlFilter_));
    tlFilter_->setItemDelegateForColumn(1, new gui::ChoiceDelegate([](const QModelIndex &) { return filterConditions(); }, false,
                                                                   QStringLiteral("filterConditionEditor"), tlFilter_));
    // Edits in the grid change the rows the next load uses.
    connect(tlFilter_, &QTableWidget::cellChanged, this, [this](int r, int c) {
        // Table row r stands for filterRows_[r]. The list can be shorter than the table for a
        // while, as after clearFilter, and an edit in such a row is dropped instead of written
        // past the end.
        if (r >= int(filterRows_.size())) return;
        const QString t = tlFilter_->item(r, c)->text().trimmed();
        (c == 0 ? filterRows_[size_t(r)].attribute : c == 1 ? filterRows_[size_t(r)].condition : filterRows_[size_t(r)].value) = t;
    });
    g->addWidget(tlFilter_, 3, 0, 1, 3);
    popupFilter_->resize(520, 300);
}

void MongoDBView::showFilterRows()
{
    buildFilterPopup();
    // setItem would emit cellChanged and send each cell straight back into filterRows_ while the
    // list is being read. Only the widget's own signals are blocked; its model still tells the
    // view to redraw.
    QSignalBlocker block(tlFilter_);
    tlFilter_->setRowCount(int(filterRows_.size()));
    for (int r = 0; r < int(filterRows_.size()); ++r) {
        const FilterRow &f = filterRows_[size_t(r)];
        tlFilter_->setItem(r, 0, new QTableWidgetItem(f.attribute));
        tlFilter_->setItem(r, 1, new QTableWidgetItem(f.condition));
        tlFilter_->setItem(r, 2, new QTableWidgetItem(f.value));
    }
}

void MongoDBView::filterClicked()
{
    buildFilterPopup();
    // The button works as a toggle: a second click closes the popup.
    if (popupFilter_->isVisible()) {
        popupFilter_->hide();
        return;
    }
    if (cbMongoCollection_->currentText().trimmed().isEmpty()) {
        prompt().error(QStringLiteral("MongoDB collection is not selected."));
        return;
    }
    GridModel *m = viewModel();
    // Without loaded columns there are no attributes to offer, so the popup stays closed, with no
    // message.
    if (m->columnCount() == 0) return;
    cbFilterAttr_->clear();
    // Going through columnOfView lists the attributes in the order the grid shows them.
    for (int vc = 0; vc < m->columnCount(); ++vc) cbFilterAttr_->addItem(m->column(m->columnOfView(vc)).caption);
    // Adding the first item to an empty box also selects it. Clearing the text makes the user
    // choose, as addFilter would otherwise accept that first attribute unnoticed.
    cbFilterAttr_->setEditText(QString());
    // The list may have changed since the table was last filled, for example by addFilter called
    // from code or by clearFilter.
    showFilterRows();
    gui::showBelow(popupFilter_, bFilterColl_);
}

void MongoDBView::applyFilter()
{
    // Applying after the last row was deleted means showing the collection unfiltered.
    if (filterRows_.empty()) return clearFilter();
    // A row the window cannot read is refused before anything is loaded.
    for (const FilterRow &r : filterRows_)
        if (!filterConditions().contains(r.condition)) {
            prompt().error(unknownFilterConditionText(r.condition));
            return;
        }
    load(LoadSender::ApplyFilter);
}

void MongoDBView::clearFilter()
{
    // The rows are gone before load runs. The table is not refreshed here and keeps its old rows
    // until showFilterRows runs again.
    filterRows_.clear();
    load(LoadSender::Refresh);
}

} // namespace kelvara
