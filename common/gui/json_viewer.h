#pragma once
// The JSON document viewer: one document as indented JSON text and as an
// editable tree of attributes; in editing mode it hands the edited document
// back to the caller.
#include "common/gui/cell_popup.h"
#include "common/gui/cell_text.h"
#include "common/gui/grid_model.h"

#include <QDialog>
#include <QPointer>
#include <QStandardItemModel>
#include <QTreeView>
#include <functional>
#include <optional>

class QPlainTextEdit;
class QPrinter;
class QTabWidget;
class QToolButton;
class QPushButton;
class QMenu;

namespace kelvara::gui {

class DataGrid;

inline constexpr const char *kJsonObjectTag = "<JSON Object>";
inline constexpr const char *kJsonListTag = "<JSON List>";
QString listItemName(int n);   // "<List Item n>"

// The attribute tree: "Document Attribute", "Value" and the hidden "Type".
class JsonTreeModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit JsonTreeModel(QObject *parent = nullptr);
    void setEditable(bool on) { editable_ = on; }
    bool editable() const { return editable_; }
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Adds a node (name, value) under parent (invalid: top level); returns its first item.
    QStandardItem *addNode(const QModelIndex &parent, const QString &name, const QVariant &value);

private:
    bool editable_ = true;
};

// The tree of a JSON object (fields in order, nested objects and lists expanded).
void fillJsonTree(JsonTreeModel &tree, const Json &obj);
// The object the tree stands for (first of equal names wins, numbers read in the
// user's format, top-level date-times, the rest through addVariantToJsonObj).
Json jsonTreeToObject(const QStandardItemModel &tree);
// A grid row as a document: visible columns, names cut before "(".
Json rowToJsonObject(const GridModel &grid, const GridRow *row);
// A document written back into a row: every visible cell emptied, then each
// field into its column (found by caption, or made 100 wide); booleans as
// "True"/"False", nested trees as indented text.  Returns the columns it made.
int writeDocumentToRow(GridModel &grid, GridRow *row, const Json &doc);

class JsonTreeView : public QTreeView, public CellPopupTarget {
    Q_OBJECT
public:
    JsonTreeView(JsonTreeModel *model, QWidget *parent);
    CellPopup *popup() const { return popup_; }
    void openCellPopup();
    bool buttonOnlyCell(const QModelIndex &idx) const;

    bool hasFocusedCell() const override;
    QVariant focusedValue() const override;
    bool focusedColumnReadOnly() const override;
    void writeFocused(const QVariant &v) override;
    void afterWrite(bool jsonOrBinary) override;

private:
    JsonTreeModel *model_;
    CellPopup *popup_;
};

class JsonViewerDialog : public QDialog {
    Q_OBJECT
public:
    explicit JsonViewerDialog(QWidget *owner);
    ~JsonViewerDialog() override;

    // The caller's steps: the document, its grid, the mode.  The grid may go
    // while the viewer is open (its window closed): stepping then does nothing.
    void setDocument(const Json &obj);
    void setDataGrid(DataGrid *grid);
    // The document of a grid row, for "Previous document" and "Next document"
    // (default: rowToJsonObject).
    void setDocumentSource(std::function<Json(const GridModel &, const GridRow *)> source) { documentOf_ = std::move(source); }
    void setEditingMode(bool editing);
    bool editingMode() const;
    // After OK in editing mode: the edited document (taken once).
    std::optional<Json> takeResult();

    QPlainTextEdit *memo() const { return memo_; }
    JsonTreeModel *treeModel() const { return tree_; }
    JsonTreeView *treeView() const { return treeView_; }
    QWidget *treeHeader() const { return treeHeader_; }
    QPushButton *loadButton() const { return bLoad_; }
    bool treePageShown() const;

    // Page switches convert the document from the page left to the page shown.
    void showTreePage();
    void showTextPage();

    void okClicked();
    void cancelClicked();
    void loadClicked();
    void saveClicked();
    void printClicked();
    bool printTo(QPrinter *printer);
    void formatClicked();
    void previousDocument();
    void nextDocument();
    void addAttribute();
    void addNestedObject();
    void addNestedList();
    void deleteAttribute();
    void clearAttributes();

private:
    void pageChanged(int index);
    void stepDocument(bool forward);
    void treeFocusChanged();

    std::optional<Json> jsonObj_;
    QPointer<DataGrid> tlData_;
    std::function<Json(const GridModel &, const GridRow *)> documentOf_ = rowToJsonObject;
    QTabWidget *pc_;
    QPlainTextEdit *memo_;
    JsonTreeModel *tree_;
    JsonTreeView *treeView_;
    QWidget *treeHeader_;
    QMenu *popNested_;
    QPushButton *bLoad_;
    int shownPage_ = 0;
    bool switching_ = false;
};

} // namespace kelvara::gui
