#pragma once
// The JSON editor: one JSON object or list as a flat grid of attributes and
// rows, with nested editors for JSON cells; OK rebuilds the value.
#include "common/gui/cell_text.h"
#include "common/gui/grid_model.h"

#include <QDialog>
#include <optional>
#include <unordered_map>

class QLineEdit;
class QPushButton;
class QFrame;

namespace kelvara::gui {

class CellPopup;
class DataGrid;
class GridCommands;
class JsonEditorDialog;

// What the browser that opened an editor does for it.
class JsonEditorParent {
public:
    virtual ~JsonEditorParent() = default;
    // "TfrmMongoDBView", "TfrmCassView", "TfrmHBaseView", "TfrmCouchDBView" or "TfrmCouchBaseView".
    virtual QString parentClassName() const = 0;
    // Exports the editor's grid as a JSON document file (the browser's own dialog,
    // progress and messages); must leave the grid unchanged.
    virtual void exportJson(JsonEditorDialog &editor) = 0;
    // Saves the editor's rows as a new collection named name (MongoDB browsers only).
    virtual bool canSaveAsNewCollection() const { return false; }
    virtual void saveAsNewCollection(JsonEditorDialog &editor, const QString &name) {}
};

class JsonEditorDialog : public QDialog {
    Q_OBJECT
public:
    explicit JsonEditorDialog(QWidget *owner, JsonEditorParent *parent = nullptr);
    ~JsonEditorDialog() override;

    JsonEditorParent *editorParent() const { return parent_; }
    GridModel *model() const { return model_; }
    DataGrid *grid() const { return grid_; }
    GridCommands *commands() const { return commands_; }
    QPushButton *addAttributeButton() const { return bAddNewAttr_; }

    // Fills the grid from an object or a list (clears it first).
    void loadJson(const Json &json);
    // The value OK rebuilt from the grid.
    const Json &jsonBase() const { return jsonBase_; }

    void okClicked();
    void addRow();
    void deleteSelectedRows();
    void clearCell();
    // The "Add Document Attribute" popup and its "Create" button.
    void showNewAttributePopup();
    bool createAttribute(const QString &name);
    void firstRow();
    void previousPage();
    void nextPage();
    void lastRow();
    // Shows the focused row (or, adding, a new document) in the JSON viewer and writes the result back.
    void jsonView(bool adding = false);
    void exportJson();
    void saveAsNewCollection(const QString &name);

private:
    int findEditorColumn(const QString &name) const;
    int addEditorColumn(const QString &name, int width = 0);
    void openNestedEditor(CellPopup *popup);

    JsonEditorParent *parent_;
    GridModel *model_;
    DataGrid *grid_;
    GridCommands *commands_;
    QPushButton *bAddNewAttr_;
    QFrame *popupNewAttr_;
    QLineEdit *eNewAttrName_;
    Json jsonBase_ = Json::object();
    // The JSON each loaded row was made from: a cell nobody edited gives back
    // exactly its loaded value, and an edited one keeps that value's kind.
    std::unordered_map<const GridRow *, Json> loaded_;
    // The JSON a cell of a row stands for; nothing for a blank cell.
    std::optional<Json> cellJson(const GridRow *row, int column, const Json *loaded) const;
};

// The browsers' "Edit JSON" (and the editor's own): opens an editor on the
// popup memo's text and puts the edited JSON back, marking the popup modified.
// False when the text is no JSON object or list ("Invalid JSON document."), or
// when the owner or the popup went while the editor was open.
bool editJsonInPopup(CellPopup *popup, QWidget *owner, JsonEditorParent *parent, bool rowAutoHeight,
                     bool colAutoWidth);

} // namespace kelvara::gui
