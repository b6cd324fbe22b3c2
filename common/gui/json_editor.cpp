/*
 * Edits a JSON object or list as a grid, with a row per list element and a column per key, and
 * builds JSON from the grid again on OK. loadJson fills the model and keeps each row's source
 * element in loaded_; okClicked walks the shown rows and asks cellJson for each value, which
 * compares the cell with that source so an untouched value comes back exactly. Callers load before
 * exec() and read jsonBase() after it is accepted. editJsonInPopup wraps that sequence around a
 * cell popup's text, and the dialog calls it for its own cells, so nested values open nested
 * editors.
 */
#include "common/gui/json_editor.h"

#include "common/core/json_cell.h"
#include "common/core/json_text.h"
#include "common/core/prompt.h"
#include "common/gui/cell_popup.h"
#include "common/gui/data_grid.h"
#include "common/gui/grid_export.h"
#include "common/gui/json_viewer.h"
#include "common/gui/window_placement.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvara::gui {

namespace {

// A cheap gate before the date reader is tried. It is deliberately loose: "-5" and "a b" pass it
// too, so a caller must still handle a text that is no date.
bool holdsDateChars(const QString &t)
{
    return t.contains(QLatin1Char(':')) || t.contains(QLatin1Char('/')) || t.contains(QLatin1Char(' ')) ||
           t.contains(QLatin1Char('-'));
}

// How a cell is typed when the grid becomes JSON again; nothing for blank cells.
std::optional<Json> typedCell(const QVariant &cell)
{
    // No value means the caller leaves the key or list element out; it does not become a JSON
    // null.
    if (isBlankCell(cell)) return std::nullopt;
    const QString text = cellText(cell);
    Json tree;
    // Nested JSON is tried before numbers and dates, so a cell holding [1,2] becomes a list and
    // not a text.
    if (parseJsonObjectOrList(text, &tree)) return tree;
    QVariant candidate = cell;
    if (!isNumericCell(cell))
        if (const auto n = typedNumber(text)) candidate = jsonNumberCellValue(*n);
    // The candidate's text is tested, not the cell's, so a number such as 42 skips the date
    // reader. When the date read fails the original cell is restored, which also discards a number
    // found just above.
    if (holdsDateChars(cellText(candidate))) {
        QDateTime dt;
        // A negative number typed as text stays text; one loaded as a number stays a number.
        candidate = readUserDateTime(text, &dt) ? QVariant(dt) : cell;
    }
    // The list is only a carrier: addVariantToJsonList appends the converted value to it, and a
    // list still empty afterwards means there was nothing to store.
    Json holder = Json::array();
    addVariantToJsonList(holder, candidate);
    if (holder.empty()) return std::nullopt;
    return holder.front();
}

// cellJson calls this again on the loaded value to decide whether a cell was touched, so loading
// and comparing must share this one conversion; a cell filled in another way could look edited.
QVariant cellFromJson(const Json &j)
{
    if (isJsonNumber(j)) return jsonNumberCellValue(j);
    // A text as it stands: blanks around it are part of it.
    if (j.is_string()) return kelvara::utf8Text(j.get_ref<const std::string &>());
    return jsonToCell(j);
}

} // namespace

JsonEditorDialog::JsonEditorDialog(QWidget *owner, JsonEditorParent *parent) : QDialog(owner), parent_(parent)
{
    setWindowTitle(tr("Edit JSON"));
    resize(682, 462);
    model_ = new GridModel(this);
    // No change list is kept here: edits are found when OK is clicked, by comparing cells with the
    // elements in loaded_.
    model_->setHasNodeList(false);
    grid_ = new DataGrid(model_, CellPopup::Kind::Editor, this);
    commands_ = new GridCommands(grid_, this);

    auto *lay = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    // The dialog is the context object of each connection, so a slot cannot run after the dialog
    // is gone. The button is returned because the attribute button is needed later, to enable it
    // and to place its popup.
    auto button = [this, bar](const QString &hint, QStyle::StandardPixmap icon, auto slot) {
        auto *b = new QPushButton(style()->standardIcon(icon), QString());
        b->setToolTip(hint);
        bar->addWidget(b);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    auto *pViewHeader = new QWidget;
    button(tr("Add document"), QStyle::SP_FileIcon, [this] { addRow(); });
    button(tr("Add as JSON document"), QStyle::SP_FileDialogNewFolder, [this] { jsonView(true); });
    bAddNewAttr_ = button(tr("Add document attribute"), QStyle::SP_FileDialogListView, [this] { showNewAttributePopup(); });
    button(tr("Delete document"), QStyle::SP_TrashIcon, [this] { deleteSelectedRows(); });
    button(tr("Clear data in selected cell"), QStyle::SP_DialogResetButton, [this] { clearCell(); });
    bar->addSpacing(12);
    button(tr("Go to first document "), QStyle::SP_MediaSkipBackward, [this] { firstRow(); });
    button(tr("Go to previous page"), QStyle::SP_MediaSeekBackward, [this] { previousPage(); });
    button(tr("Go to next page"), QStyle::SP_MediaSeekForward, [this] { nextPage(); });
    button(tr("Go to last document "), QStyle::SP_MediaSkipForward, [this] { lastRow(); });
    bar->addSpacing(12);
    button(tr("Copy selected"), QStyle::SP_FileDialogDetailedView, [this] { commands_->copySelected(); });
    button(tr("Copy all"), QStyle::SP_FileDialogContentsView, [this] { commands_->copyAll(); });
    button(tr("Print grid"), QStyle::SP_ComputerIcon, [this] { commands_->print(); });
    button(tr("Print preview"), QStyle::SP_DesktopIcon, [this] { commands_->printPreview(); });
    auto *bGridExport = new QToolButton;
    bGridExport->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    bGridExport->setToolTip(tr("Export grid data"));
    bGridExport->setMenu(commands_->menu());
    bGridExport->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(bGridExport);
    button(tr("JSON Document Text/Tree View"), QStyle::SP_FileDialogInfoView, [this] { jsonView(false); });
    bar->addStretch();
    // The buttons were added to a layout that had no widget yet; installing it on the header makes
    // them the header's children, and adding the header to the outer layout makes it the dialog's.
    pViewHeader->setLayout(bar);
    lay->addWidget(pViewHeader);
    lay->addWidget(grid_, 1);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    auto *bOK = new QPushButton(tr("OK"));
    bOK->setDefault(true);
    auto *bCancel = new QPushButton(tr("Cancel"));
    bottom->addWidget(bOK);
    bottom->addWidget(bCancel);
    lay->addLayout(bottom);
    connect(bOK, &QPushButton::clicked, this, &JsonEditorDialog::okClicked);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    // "Add Document Attribute"
    popupNewAttr_ = new QFrame(this, Qt::Popup);
    popupNewAttr_->setFrameShape(QFrame::StyledPanel);
    auto *pl = new QVBoxLayout(popupNewAttr_);
    auto *head = new QLabel(tr("Add Document Attribute"));
    QFont hf = head->font();
    hf.setBold(true);
    head->setFont(hf);
    pl->addWidget(head);
    pl->addWidget(new QLabel(tr("Attribute Name")));
    eNewAttrName_ = new QLineEdit;
    pl->addWidget(eNewAttrName_);
    auto *pb = new QHBoxLayout;
    pb->addStretch();
    auto *bNo = new QPushButton(tr("Cancel"));
    auto *bCreate = new QPushButton(tr("Create"));
    pb->addWidget(bNo);
    pb->addWidget(bCreate);
    pl->addLayout(pb);
    connect(bNo, &QPushButton::clicked, popupNewAttr_, &QWidget::hide);
    connect(bCreate, &QPushButton::clicked, this, [this] { createAttribute(eNewAttrName_->text()); });
    // Return in the name field does the same as Create. createAttribute hides the popup itself,
    // and only once the column was added.
    connect(eNewAttrName_, &QLineEdit::returnPressed, this, [this] { createAttribute(eNewAttrName_->text()); });

    connect(commands_->jsonAction(), &QAction::triggered, this, &JsonEditorDialog::exportJson);
    connect(commands_->asNewCollectionAction(), &QAction::triggered, this, [this] {
        if (model_->rowCount() == 0) return;
        const auto name = prompt().inputText(tr("Save Grid Data As New Collection"),
                                             tr("Save Grid Data As New Collection"));
        if (name) saveAsNewCollection(*name);
    });
    // Without a parent that supports it the action is hidden; saveAsNewCollection repeats the test
    // for calls that do not come from the menu.
    commands_->asNewCollectionAction()->setVisible(parent_ && parent_->canSaveAsNewCollection());
    connect(grid_, &DataGrid::jsonViewRequested, this, [this] { jsonView(false); });
    connect(grid_, &DataGrid::editJsonRequested, this, &JsonEditorDialog::openNestedEditor);
    restorePlacement(this, QStringLiteral("editJson"));
}

// Saving here covers every way the dialog can end. Nested editors use the same key, so the one
// destroyed last decides where the next editor opens.
JsonEditorDialog::~JsonEditorDialog() { savePlacement(this, QStringLiteral("editJson")); }

// Keys differing only in letter case are two attributes and keep two columns.
int JsonEditorDialog::findEditorColumn(const QString &name) const { return getColIndexByName(*model_, name); }

int JsonEditorDialog::addEditorColumn(const QString &name, int width) { return model_->addColumn(name, true, width); }

void JsonEditorDialog::loadJson(const Json &json)
{
    // The views hear of the cleared rows, new columns and new rows once, at endBulk(), instead of
    // after each step.
    model_->beginBulk();
    clearGrid(*model_);
    model_->removeAllColumns();
    // The map is keyed by row address, and the rows were just freed: a new row could get an old
    // address and be matched with the wrong element.
    loaded_.clear();
    // A single object is treated as a list of one, so {"a":1} gives one row. A bare value such as
    // 5 is neither object nor list and leaves the grid empty.
    Json list = json.is_array() ? json : Json::array({json});
    if (!json.is_array() && !json.is_object()) list = Json::array();
    // The first element decides for the whole list whether it is shown as bare values in one
    // "Value" column or as objects with a column per key.
    const bool scalars = !list.empty() && !list.front().is_object() && !list.front().is_array();
    if (scalars) addEditorColumn(QStringLiteral("Value"));
    // A second column would make okClicked write objects instead of bare values, so a list of
    // values takes no new attributes.
    bAddNewAttr_->setEnabled(!scalars);
    for (const Json &e : list) {
        GridRow *row = model_->appendRow();
        if (scalars) {
            if (!e.is_object() && !e.is_array()) model_->setValue(row, 0, cellFromJson(e));
        } else if (e.is_object()) {
            std::vector<int> order;
            for (auto it = e.begin(); it != e.end(); ++it) {
                const QString name = QString::fromStdString(it.key());
                // Columns appear in the order their keys are first met. For [{"a":1},{"b":2}] the
                // columns are a and b; the first row's order is {0}, the second's {1}, and each
                // row's other cell stays blank.
                int c = findEditorColumn(name);
                if (c < 0) c = addEditorColumn(name);
                model_->setValue(row, c, cellFromJson(it.value()));
                order.push_back(c);
            }
            // Each object keeps its own attribute order, whatever the columns' order.
            model_->setKeyOrder(row, order);
        }
        // The element is kept as read because a cell holds only a converted form of it; okClicked
        // needs the source to return untouched values unchanged.
        loaded_[row] = e;
    }
    model_->endBulk();
    // The layout and the current cell depend on the rows and columns the views know, so both wait
    // until the bulk change has been announced.
    grid_->applyColumnLayout();
    if (model_->rowCount() > 0) grid_->setCurrentIndex(model_->index(0, 0));
}

void JsonEditorDialog::okClicked()
{
    const int rows = model_->rowCount();
    const int cols = model_->columnTotal();
    // Builds one row's object in that row's own key order. A row added in the grid has no entry in
    // loaded_, so doc is null and its cells are typed by their content alone.
    auto objectOf = [&](const GridRow *row) {
        Json obj = Json::object();
        const auto it = loaded_.find(row);
        const Json *doc = it != loaded_.end() && it->second.is_object() ? &it->second : nullptr;
        for (const int c : columnsInRowOrder(*model_, row)) {
            // addEditorColumn stores the key as the caption and sets no separate name, so the
            // caption is the key exactly, blanks and parentheses included.
            const std::string name = model_->column(c).caption.toStdString();
            const auto part = doc ? doc->find(name) : Json::const_iterator();
            // A blank cell leaves its key out, so a document does not gain keys that only other
            // rows have. A null that was loaded and not touched is still written as null.
            if (auto v = cellJson(row, c, doc && part != doc->end() ? &*part : nullptr)) obj[name] = *v;
        }
        return obj;
    };
    auto isValueCaption = [](const QString &c) { return c.compare(QLatin1String("value"), Qt::CaseInsensitive) == 0; };
    // The result's shape follows the grid, not what was loaded: no rows or no columns give {}, one
    // row gives a bare object, and more rows give a list. A first column called "value", in any
    // letter case, makes even one row a list.
    if (rows == 0 || cols == 0) {
        jsonBase_ = Json::object();
    } else if (rows == 1 && !isValueCaption(model_->column(0).caption)) {
        jsonBase_ = objectOf(model_->rowOfView(0));
    } else {
        jsonBase_ = Json::array();
        // Only a lone "value" column yields bare elements, as in [1,2]; with further columns
        // beside it each row is an object.
        const bool single = cols == 1 && isValueCaption(model_->column(0).caption);
        for (int r = 0; r < rows; ++r) {
            const GridRow *row = model_->rowOfView(r);
            if (single) {
                const auto it = loaded_.find(row);
                if (auto v = cellJson(row, 0, it != loaded_.end() ? &it->second : nullptr)) jsonBase_.push_back(*v);
            } else {
                Json obj = objectOf(row);
                // A row whose cells are all blank, such as one added and never filled, adds no {}
                // to the list.
                if (!obj.empty()) jsonBase_.push_back(std::move(obj));
            }
        }
    }
    accept();
}

// Tries three sources in turn: the loaded value itself when the cell still matches it, then the
// edited text read with the loaded value as a model, then typing by content alone as for a new
// cell.
std::optional<Json> JsonEditorDialog::cellJson(const GridRow *row, int column, const Json *loaded) const
{
    const QVariant cell = model_->value(row, column);
    if (loaded) {
        // Untouched: the loaded value exactly.
        if (kelvara::sameCellValue(cell, cellFromJson(*loaded)) || (isNullCell(cell) && loaded->is_null())) return *loaded;
        // Objects and lists are excluded here, so their edited text goes to typedCell, which
        // parses it as JSON again.
        if (!isNullCell(cell) && !loaded->is_structured())
            if (auto like = editedLike(cellText(cell), *loaded)) return like;
    }
    return typedCell(cell);
}

void JsonEditorDialog::addRow()
{
    // Without a column the new row would have no cell to type in.
    if (model_->columnTotal() == 0) return;
    GridRow *row = model_->appendRow();
    grid_->focusRow(row, 0);
}

void JsonEditorDialog::deleteSelectedRows()
{
    std::vector<GridRow *> rows = grid_->selectedRows();
    // The view lets go of its current cell first, so it does not stand on a row that is about to
    // be freed.
    grid_->setCurrentIndex({});
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // The entry goes with its row, since a row added later may be given the same address and
        // would inherit the deleted row's source element.
        loaded_.erase(*it);
        model_->freeNode(*it);
    }
}

void JsonEditorDialog::clearCell()
{
    GridRow *row = grid_->focusedRow();
    const int c = grid_->focusedColumn();
    if (!row || c < 0) return;
    // An empty cell makes okClicked leave the key out, so clearing removes the attribute from this
    // document while the column stays for the others.
    model_->setValue(row, c, QVariant());
    grid_->focusRow(row, model_->columnTotal() - 1);
    grid_->viewport()->update();
}

void JsonEditorDialog::showNewAttributePopup()
{
    // Tested here as well as through the button's state, because a lone "value" column can also
    // come from an object's key, and loadJson leaves the button enabled then.
    if (model_->columnTotal() == 1 && model_->column(0).caption.compare(QLatin1String("value"), Qt::CaseInsensitive) == 0)
        return;
    eNewAttrName_->clear();
    popupNewAttr_->adjustSize();
    popupNewAttr_->move(bAddNewAttr_->mapToGlobal(QPoint(0, bAddNewAttr_->height())));
    popupNewAttr_->show();
    eNewAttrName_->setFocus();
}

bool JsonEditorDialog::createAttribute(const QString &name)
{
    const QString n = name.trimmed();
    if (n.isEmpty()) {
        prompt().error(tr("Atribute name is not specified."));
        return false;
    }
    // This check ignores letter case, unlike findEditorColumn: a loaded document may hold both
    // "Name" and "name", but typing "name" beside "Name" is refused. The untrimmed text is
    // compared too, since a loaded key may carry blanks.
    for (int c = 0; c < model_->columnTotal(); ++c)
        if (model_->column(c).caption.toLower() == name.toLower() || model_->column(c).caption.toLower() == n.toLower()) {
            prompt().error(tr("Such attrubute already exists."));
            return false;
        }
    // No row gets a value, so the attribute reaches the result only for rows where its cell is
    // filled in.
    addEditorColumn(n, 100);
    grid_->applyColumnLayout();
    popupNewAttr_->hide();
    return true;
}

void JsonEditorDialog::firstRow()
{
    if (model_->rowCount() == 0) return;
    grid_->focusRow(model_->rowOfView(0));
}

void JsonEditorDialog::lastRow()
{
    if (model_->rowCount() == 0) return;
    grid_->focusRow(model_->rowOfView(model_->rowCount() - 1));
}

void JsonEditorDialog::previousPage()
{
    const int rows = model_->rowCount();
    if (rows == 0) return;
    // rowAt() gives -1 where no row lies; at the top edge that is taken as row 0.
    const int top = std::max(0, grid_->rowAt(0));
    const int bottom = grid_->rowAt(grid_->viewport()->height() - 1);
    const int visible = std::max(1, (bottom < 0 ? rows - 1 : bottom) - top + 1);
    // With rows 20 to 29 in view, visible is 10 and the focus goes to row 10; from rows 5 to 14
    // the target would be -5 and is held at 0.
    grid_->focusRow(model_->rowOfView(std::max(0, top - visible)));
}

void JsonEditorDialog::nextPage()
{
    const int rows = model_->rowCount();
    if (rows == 0) return;
    const int top = std::max(0, grid_->rowAt(0));
    const int bottom = grid_->rowAt(grid_->viewport()->height() - 1);
    // When the rows end above the bottom edge rowAt() gives -1, and the last row counts as the
    // last one in view.
    const int last = bottom < 0 ? rows - 1 : bottom;
    const int visible = std::max(1, last - top + 1);
    // With rows 20 to 29 in view the target is 29 + 10 = 39; in a grid of 35 rows it is held at
    // 34.
    grid_->focusRow(model_->rowOfView(std::min(rows - 1, last + visible)));
}

// When adding, the viewer starts from an empty object and its result goes to a new row; otherwise
// it starts from the focused row and the result is written back there.
void JsonEditorDialog::jsonView(bool adding)
{
    Json obj = Json::object();
    GridRow *row = nullptr;
    if (!adding) {
        row = grid_->focusedRow();
        if (!row || model_->columnCount() == 0) return;
        // Only visible columns are shown to the viewer, and a column without a name is skipped
        // because it could not be a key.
        for (int vc = 0; vc < model_->columnCount(); ++vc) {
            const int c = model_->columnOfView(vc);
            const QString name = columnAttributeName(model_->column(c));
            if (name.isEmpty()) continue;
            const QVariant cell = model_->value(row, c);
            const QString text = cellText(cell);
            QVariant v = cell;
            // Numbers and dates are recognised by the same steps as in typedCell, but a blank cell
            // is not dropped here: it is passed on to addVariantToJsonObj.
            if (!isNumericCell(cell))
                if (const auto n = typedNumber(text)) v = jsonNumberCellValue(*n);
            if (holdsDateChars(cellText(v))) {
                QDateTime dt;
                v = readUserDateTime(text, &dt) ? QVariant(dt) : cell;
            }
            Json tree;
            if (parseJsonObjectOrList(cellText(v), &tree)) obj[name.toStdString()] = std::move(tree);
            else addVariantToJsonObj(obj, name, v);
        }
    }
    // The viewer is this editor's child: when the editor goes while the viewer
    // is open (its window closed), both go, and nothing comes back.
    const QPointer<JsonEditorDialog> self(this);
    QPointer<JsonViewerDialog> viewer = new JsonViewerDialog(this);
    // Frees the viewer on every return. If it already went with the editor, the guarded pointer is
    // null and the delete does nothing.
    const auto release = qScopeGuard([&viewer] { delete viewer.data(); });
    viewer->setWindowTitle(tr("View/Modify JSON Document"));
    viewer->setDataGrid(grid_);
    viewer->setDocument(obj);
    viewer->setEditingMode(true);
    // exec() runs an event loop in which this dialog may be destroyed, so self is checked before
    // any member is used again.
    if (viewer->exec() != QDialog::Accepted || !self || !viewer) return;
    const std::optional<Json> result = viewer->takeResult();
    if (!result) return;
    // The focused row is asked for again because the pointer taken before exec() may be out of
    // date; with no row focused the document goes into a new one.
    if (adding || !(row = grid_->focusedRow())) row = model_->appendRow();
    if (writeDocumentToRow(*model_, row, *result) > 0) grid_->applyColumnLayout();
    grid_->focusRow(row);
    grid_->viewport()->update();
}

void JsonEditorDialog::exportJson()
{
    if (parent_) parent_->exportJson(*this);
}

void JsonEditorDialog::saveAsNewCollection(const QString &name)
{
    if (parent_ && parent_->canSaveAsNewCollection()) parent_->saveAsNewCollection(*this, name);
}

void JsonEditorDialog::openNestedEditor(CellPopup *popup)
{
    // The nested editor gets the same parent, so its export and save commands reach the same
    // place, and it takes over this grid's row height and column width settings.
    editJsonInPopup(popup, this, parent_, grid_->rowAutoHeight(), grid_->colAutoWidth());
}

bool editJsonInPopup(CellPopup *popup, QWidget *owner, JsonEditorParent *parent, bool rowAutoHeight,
                     bool colAutoWidth)
{
    QPlainTextEdit *memo = popup->memo();
    // An empty text is edited as an empty object. The {} is put into the memo at once and stays
    // there if the editor is cancelled.
    if (memo->toPlainText().trimmed().isEmpty()) memo->setPlainText(QStringLiteral("{}"));
    Json value;
    if (!parseJsonObjectOrList(memo->toPlainText(), &value)) {
        prompt().error(invalidJsonDocumentMessage(memo->toPlainText()));
        return false;
    }
    // The editor is its owner's child: when the owner goes while the editor is
    // open (its window closed), the editor goes with it and nothing is written
    // back into a popup that may be gone too.
    const QPointer<CellPopup> target(popup);
    QPointer<JsonEditorDialog> editor = new JsonEditorDialog(owner, parent);
    const auto release = qScopeGuard([&editor] { delete editor.data(); });
    editor->loadJson(value);
    editor->grid()->setRowAutoHeight(rowAutoHeight);
    editor->grid()->setColAutoWidth(colAutoWidth);
    const bool accepted = editor->exec() == QDialog::Accepted;
    // Either object may have been destroyed during exec(), and memo belongs to the popup, so both
    // are checked before the result is read or written.
    if (!editor || !target) return false;
    if (accepted) {
        const QString text = readableJson(editor->jsonBase());
        if (text.trimmed().toLower() != memo->toPlainText().trimmed().toLower()) {
            memo->setPlainText(text);
            popup->setModified(true);
        }
    }
    // True means the editor ran and both windows survived it; it is returned after Cancel too, so
    // it does not tell whether the text changed.
    return true;
}

} // namespace kelvara::gui
