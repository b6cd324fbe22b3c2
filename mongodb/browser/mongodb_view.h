#pragma once
// The MongoDB browser window: databases and collections of one registered
// database, pages of documents with filter rows, JSON object queries with a
// column list, mongo shell commands and SQL through the translator.
#include "common/core/bson_document.h"
#include "common/core/connection_config.h"
#include "common/gui/registered_databases.h"
#include "common/viewwindow/object_export_popup.h"
#include "common/viewwindow/object_window_kind.h"
#include "common/viewwindow/server_calls.h"
#include "common/viewwindow/view_window.h"

#include <QModelIndex>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QListWidget;
class QMenu;
class QPushButton;
class QCompleter;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace kelvara {

namespace mongo {
class MongoClient;
}
namespace gui {
class ButtonPopup;
}
struct DesignedAttribute;
class MongoDBCopyPage;
class MongoDBDesignerPage;

// One row of the collection filter.
struct FilterRow {
    QString attribute;
    QString condition; // "LIKE", "=", ">=", "<="
    QString value;
};
// The typed value of a filter row's text: quoted text stays text (quotes
// removed), "null", "true" and "false" (any case), numbers and date-times in
// the user's formats, anything else text.  Adds it under name.
void putFilterValue(BsonDocument &doc, const std::string &name, const QString &text);
// The conditions a filter row can have, in the order the lists show them.
const QStringList &filterConditions();
// The error text for a condition that is not one of filterConditions().
QString unknownFilterConditionText(const QString &condition);
// The find query of the filter rows: one row's condition, or "$and" of them all.
// LIKE matches the value's text literally (regular-expression characters escaped).
// Throws std::invalid_argument (unknownFilterConditionText) for a row whose
// condition is not one of filterConditions(): no row is read as another condition.
BsonDocument filterRowsToQuery(const std::vector<FilterRow> &rows);

// How the query page reads a text.
enum class QueryKind { Empty, JsonFind, Sql, SqlInsert, ToArray, Shell };
QueryKind classifyQuery(const QString &q);

class MongoDBView : public ViewWindow {
    Q_OBJECT
public:
    // databases: the registered databases the copy page offers as targets (may be null).
    MongoDBView(ChildWindowHost *host, RegisteredDatabases *databases, std::shared_ptr<mongo::MongoClient> client,
                const QString &connConfig,
                QWidget *parent = nullptr);
    ~MongoDBView() override;

    QString placementKey() const override { return QStringLiteral("mongodb"); }
    QString queryTemplateFile() const override;
    std::vector<QueryTemplate> builtInTemplates() const override;
    QString parentClassName() const override { return QStringLiteral("TfrmMongoDBView"); }
    void load(LoadSender sender) override;
    QString statusSubject(gui::DataGrid *) const override { return QStringLiteral("Collection Status"); }
    QString serverAddress() const override;
    void convertQuery() override;
    QList<QAction *> commands() override;
    // Posts the grid's changes (mongodb_posting.cpp).
    bool writeRows(gui::GridModel &grid) override;
    // Row commands with the collection's rules: the "_id" column is needed on
    // the query page, a new row starts "False" in "(boolean)" columns, the
    // "_id" cell is never cleared (mongodb_posting.cpp).
    // The JSON view of a row: its stored values in the document's order, and
    // an edited attribute back as a BSON value typed like the one it replaces
    // (mongodb_posting.cpp).
    Json rowDocument(const gui::GridModel &grid, const gui::GridRow *row) const override;
    QVariant jsonValueToCell(const gui::GridModel &grid, const gui::GridRow *row, int column,
                             const Json &value) const override;
    void addRow(gui::DataGrid *grid) override;
    void deleteRows(gui::DataGrid *grid) override;
    void clearCell(gui::DataGrid *grid) override;
    // JSON files and new collections (mongodb_view_json.cpp).
    void importFromJson();
    void exportGridToJson(gui::GridModel &grid, bool ownGrid) override;
    bool saveGridAsNewCollection(gui::GridModel &grid, const QString &name, bool ownGrid);
    // The collection export popup ("Export Data To JSON File"): file, document
    // limit and the attributes to keep; its buttons are 0 Cancel and 1 Export.
    void openExportPopup();
    void exportPopupButton(int index);
    void chooseExportFile();
    void addExportAttribute();
    ObjectExportPopup *exportPopup();
    QLineEdit *exportFileEdit();
    QDoubleSpinBox *exportRowsEdit();
    QListWidget *exportAttributeList();
    QLineEdit *exportAttributeEdit();
    QCheckBox *exportAllAttributesBox();
    // "As New Collection" of a grid's exports: the name popup below the page's
    // export button; its buttons are 0 Cancel and 1 Save.
    void openSaveAsNewCollection();
    void saveAsPopupButton(int index);
    gui::ButtonPopup *saveAsPopup();
    QLineEdit *saveAsNameEdit() { saveAsPopup(); return eSaveAsColl_; }
    // The "Export Grid Data" menu of the header and the Action menu: the active page's grid exports.
    // The frame's grid export menu and "As New Collection".
    QMenu *exportGridMenu(QWidget *parent) override;
    bool canSaveAsNewCollection() const override { return true; }
    void saveAsNewCollection(gui::JsonEditorDialog &editor, const QString &name) override;
    // Copy to another registered MongoDB database (mongodb_copy.cpp): the
    // registered databases (name, configuration text), and the copy itself.
    std::vector<std::pair<QString, QString>> copyTargets() const;
    bool copyCollectionTo(const QString &targetConfig, const QString &targetDb, const QString &targetColl,
                          const QStringList &dropped);
    // Hides the tabs of the given hidden pages; when one of them was the active
    // page, "View Data" becomes the active one.
    void hidePages(const QList<QWidget *> &pages);
    // Creates a collection with its designed first document (mongodb_designer.cpp).
    bool createDesignedCollection(const QString &name, const std::vector<DesignedAttribute> &attributes);

    QComboBox *databaseBox() const { return cbMongoDB_; }
    QComboBox *collectionBox() const { return cbMongoCollection_; }
    QLabel *filterStatus() const { return lFilterStatus_; }
    // Fills the database list (the opener does it from the server).
    void setDatabases(const QStringList &names);
    // Selects an entry by name, else the first; false when the list is empty.
    bool selectDatabase(const QString &name);
    bool selectCollection(const QString &name);

    // The database loader: server version once, then the collection list.
    void databaseChanged();

    // Filter rows of the "View Data" page.
    std::vector<FilterRow> &filterRows() { return filterRows_; }
    bool addFilter(const QString &attribute, const QString &condition, const QString &value);
    void applyFilter();
    void clearFilter();
    // The "Find" button's popup: attribute, condition and value boxes, the filter rows.
    void filterClicked();
    QWidget *filterPopup();

    // "Format JSON Document" of the query editor.
    void formatQuery();
    // The completion list for the word before the editor's cursor, shown when not empty.
    QStringList showCompletions();
    QCompleter *completer() const { return completer_; }

    // The designer and copy pages are made when first wanted.
    MongoDBDesignerPage *designerPage();
    MongoDBCopyPage *copyPage();

    QString mongoDBVersion() const { return mongoDBVersion_; }
    bool compatible30() const { return compatible30_; }
    const QString &connConfig() const { return jsonConnection_; }
    // The window's client for an operation about to start (GUI thread, before
    // its wait; never inside a call): after a Cancel or a lost server, a fresh
    // driver client that connects at its first call.
    mongo::MongoClient *client();
    // What every server call of this window gives the waiting routine: its
    // dialog text, and Cancel interrupting the client (the next call connects
    // anew), and other's too when given (a second connection the call uses).
    gui::CallOptions serverCallOptions(const QString &text = {}, mongo::MongoClient *other = nullptr);
    // A server call of this window with those options (serverCall).  Like a
    // load, it starts on a fresh client after a call was cut off.
    [[nodiscard]] bool call(const std::function<void()> &work, const QString &text = {}, mongo::MongoClient *other = nullptr);
    // What a long loop (an import, an export, a copy) is told after each step:
    // done, total (0 when unknown) and percent; false once the user cancelled.
    using LoopProgress = std::function<bool(qint64 done, qint64 total, int percent)>;
    // Runs a long loop of server calls off the GUI thread under op: work is
    // given a progress callback, called from the loop's thread, that shows
    // format (%1 the documents done, %2 the total) in op's dialog, and a test
    // that is true once the user cancelled (a loop that would ask the server
    // again after a broken request gives up instead).  Cancel stops the loop at
    // its next step; a loop still waiting on the server a moment later has this
    // window's client (and other, when given) interrupted, and *cutOff set:
    // what that request wrote is not known.  The dialog starts with format for
    // 0 of total.  False when the user cancelled.
    bool runProgressLoop(gui::LongOperation &op, const QString &format, qint64 total,
                         const std::function<void(const LoopProgress &, const std::function<bool()> &stopped)> &work,
                         mongo::MongoClient *other = nullptr, bool *cutOff = nullptr);

private:
    struct Query {
        BsonDocument filter;
        std::optional<BsonDocument> projection;
    };
    void loadDocuments(gui::DataGrid *grid, LoadMode mode, const Query &query, LoadGuard &guard);
    // The server could not be reached: the load says so (LoadGuard::serverLost), and the next one starts on a fresh client.
    void serverLost(LoadGuard &guard, const BsonError &e);
    bool connectionLost_ = false;
    // After a call was cut off: a fresh client, before anything of the old one is made.
    void reconnectIfLost();
    void runShell(const QString &q, LoadGuard &guard);
    QString headerText(bool withCollection) const;
    // The pages that belong to one collection (create, indexes, copy), and all
    // the hidden administration pages (those and GridFS, users and roles).
    QList<QWidget *> collectionPages() const;
    QList<QWidget *> adminPages() const;

    RegisteredDatabases *databases_ = nullptr;
    std::shared_ptr<mongo::MongoClient> client_;
    // Cancel interrupts the client; the client cut off stays so until the next
    // operation renews it (reconnectIfLost).
    ServerCalls calls_;
    QString jsonConnection_;
    std::optional<ConnectionConfig> config_; // jsonConnection_ read once; nothing when it is no JSON object
    QComboBox *cbMongoDB_ = nullptr, *cbMongoCollection_ = nullptr;
    QLabel *lFilterStatus_ = nullptr;
    QString mongoDBVersion_;
    bool compatible30_ = true;
    bool versionChecked_ = false;
    std::vector<FilterRow> filterRows_;
    std::optional<Query> viewQuery_, pageQuery_;
    bool inLoad_ = false;
    QCompleter *completer_ = nullptr;
    QWidget *popupFilter_ = nullptr;
    QPushButton *bFilterColl_ = nullptr;
    QComboBox *cbFilterAttr_ = nullptr, *cbFilterOper_ = nullptr;
    QLineEdit *eFilterValue_ = nullptr;
    QTableWidget *tlFilter_ = nullptr;
    void buildFilterPopup();
    // The JSON file tools of the header and the grids' "JSON" and "As New Collection" exports.
    void buildJsonTools();
    MongoDBDesignerPage *designer_ = nullptr;
    ObjectExportPopup *popupSaveToJSON_ = nullptr;
    gui::ButtonPopup *popSaveAsNewColl_ = nullptr;
    QLineEdit *eSaveAsColl_ = nullptr;
    QPushButton *bSaveToJSON_ = nullptr;
    gui::DataGrid *saveAsGrid_ = nullptr;
    // The checks before rows are saved into a collection; false after the error box.
    bool checkSaveAsTarget(const QString &name) const;
    MongoDBCopyPage *copyPage_ = nullptr;
    void showFilterRows();
    int completionStart_ = -1;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    bool rowCommandsAllowed() override;
    bool checkNewAttribute(gui::DataGrid *grid, const QString &name) override;
};

// The server's database names, the configured database among them (alone
// when the server refuses to list them).  Any thread.
QStringList mongoDatabaseList(mongo::MongoClient &client, const QString &configured);
// How the application opens MongoDB database, collection and GridFS nodes of
// its tree: the databases listed off the GUI thread on the database's client,
// then the window shown with the object selected (and a collection loaded).
ViewWindowKind mongoDBWindowKind();

} // namespace kelvara
