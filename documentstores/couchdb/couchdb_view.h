#pragma once
// The CouchDB browser window: one registered CouchDB server, one database at
// a time, its documents paged in id order through _all_docs, without the
// design documents ("View Data": the rows of the default map function, read
// without writing into the database), or the rows of the user's own map
// function as a temporary view with view query parameters ("Query Data"); editing and posting with revisions and
// attachments; database administration; JSON import and export; copying a
// database into a database of any registered CouchDB server.
#include "common/core/connection_config.h"
#include "common/gui/registered_databases.h"
#include "common/viewwindow/object_window_kind.h"
#include "common/viewwindow/server_calls.h"
#include "common/viewwindow/view_window.h"
#include "documentstores/couchdb/couchdb_query.h"

#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace kelvara {

namespace gui {
class ButtonPopup;
class LongOperation;
}
class CopyPage;
class HttpClient;
class ObjectExportPopup;

class CouchDBView : public ViewWindow {
    Q_OBJECT
public:
    // databases lists the copy targets (may be null); client is the
    // registered database's live client, borrowed from the tree.
    CouchDBView(ChildWindowHost *host, RegisteredDatabases *databases, std::shared_ptr<HttpClient> client,
                const QString &connConfig, QWidget *parent = nullptr);
    ~CouchDBView() override;

    QString placementKey() const override { return QStringLiteral("couchdb"); }
    QString queryTemplateFile() const override;
    QString parentClassName() const override { return QStringLiteral("TfrmCouchDBView"); }
    void load(LoadSender sender) override;
    QString statusSubject(gui::DataGrid *) const override { return QStringLiteral("Database Status"); }
    QString serverAddress() const override;
    QList<QAction *> commands() override;
    bool writeRows(gui::GridModel &grid) override;
    void addRow(gui::DataGrid *grid) override;
    void clearCell(gui::DataGrid *grid) override;
    Json rowDocument(const gui::GridModel &grid, const gui::GridRow *row) const override;
    QVariant jsonValueToCell(const gui::GridModel &grid, const gui::GridRow *row, int column,
                             const Json &value) const override;
    void exportGridToJson(gui::GridModel &grid, bool ownGrid) override;

    // The database list (the opener fills it from "/_all_dbs", or with the
    // configuration's databases when the server refuses that list).
    QComboBox *databaseBox() const { return cbCouchDBList_; }
    void setDatabases(const QStringList &names);
    // Selects the name when listed; false otherwise (the selection stays as it is).
    bool selectDatabase(const QString &name);
    // The selected database's name, trimmed.
    QString database() const;
    QLineEdit *parametersEdit() const { return eParam_; }

    // Database administration (the header's tools and the Action menu).
    void openCreateDatabase();
    void createDatabaseButton(int index);  // 0 Cancel, 1 Create
    gui::ButtonPopup *createDatabasePopup() const { return popupCreateDB_; }
    QLineEdit *newDatabaseName() const { return eDBName_; }
    void dropDatabase();
    void clearDatabase();
    void compactDatabase();

    // JSON files.
    void importFromJson();
    void openExportPopup();
    void exportDatabase();
    // The export popup and the copy page are made when first wanted.
    ObjectExportPopup *exportPopup();

    // Copy to another database.
    void openCopyPage();
    void copyTargetChosen();
    bool startCopy();
    CopyPage *copyPage();

    HttpClient *client() const { return client_.get(); }
    const QString &connConfig() const { return jsonConnection_; }

protected:
    bool rowCommandsAllowed() override;
    bool checkNewAttribute(gui::DataGrid *grid, const QString &name) override;

private:
    void buildTools();
    QPushButton *headerButton(const QString &caption, const QString &name, const QString &hint);
    QString headerText(bool withDatabase) const;
    int keyColumn(const gui::GridModel &grid) const;

    RegisteredDatabases *databases_;
    std::shared_ptr<HttpClient> client_;
    // Cancel ends the request a call waits for, and every request it starts
    // after that, so the call stops at its next check instead of waiting on a
    // server that does not answer.
    ServerCalls calls_;
    // Design documents of temporary views a cancelled load may have left on
    // the server; the next load removes them.
    QStringList viewsLeftBehind_;
    // The id of the last document the "View Data" page read: its next page
    // and "all" go on after it.
    QString viewReadAfter_;
    QString jsonConnection_;
    std::optional<ConnectionConfig> config_; // jsonConnection_ read once; nothing when it is no JSON object
    QComboBox *cbCouchDBList_ = nullptr;
    QLineEdit *eParam_ = nullptr;
    gui::ButtonPopup *popupCreateDB_ = nullptr;
    QLineEdit *eDBName_ = nullptr;
    QPushButton *bCreateNewDB_ = nullptr, *bSaveToJSON_ = nullptr;
    ObjectExportPopup *popupSaveToJSON_ = nullptr;
    CopyPage *copyPage_ = nullptr;
    // The grid export in progress leaves "_id" and "_rev" out.
    bool exportWithoutIds_ = false;
};

// How the application opens CouchDB databases (and CouchDB server nodes) of
// its tree: the databases listed off the GUI thread on the server's client,
// then the window shown with the database selected and loaded.
ViewWindowKind couchDBWindowKind();

} // namespace kelvara
