#pragma once
// The Cassandra browser window: the keyspaces and column families of one
// registered Cassandra database, a column family's rows page by page, the CQL
// page, posting of edited rows, keyspace and column-family definition on the
// "Manage Column Family" page, JSON export and import.  The window wires the
// frame's widgets to the plain classes of this folder.
#include "common/core/connection_config.h"
#include "common/viewwindow/object_window_kind.h"
#include "common/viewwindow/server_calls.h"
#include "common/viewwindow/view_window.h"
#include "widecolumn/cassandra/cass_caption.h"
#include "widecolumn/cassandra/cassandra_loader.h"

#include <QModelIndex>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QCheckBox;
class QPushButton;

namespace kelvara {

class CassandraConnection;
class CassandraDesignerPage;
class ObjectExportPopup;
namespace gui {
class ButtonPopup;
}

class CassandraView : public ViewWindow {
    Q_OBJECT
public:
    CassandraView(ChildWindowHost *host, std::shared_ptr<CassandraConnection> conn, const QString &connConfig,
                  QWidget *parent = nullptr);
    ~CassandraView() override;

    // What the frame asks of a browser.
    QString placementKey() const override { return QStringLiteral("cass"); }
    QString queryTemplateFile() const override;
    QString parentClassName() const override { return QStringLiteral("TfrmCassView"); }
    // The view page's loader, or the query page's statement runner (Run, and
    // paging while "Query Data" is active).
    void load(LoadSender sender) override;
    QString statusSubject(gui::DataGrid *grid) const override;
    QString serverAddress() const override;
    bool writeRows(gui::GridModel &grid) override;
    QList<QAction *> commands() override;
    Json rowDocument(const gui::GridModel &grid, const gui::GridRow *row) const override;
    QString loadProgressText(qint64 done, qint64 total) const override;
    void addRow(gui::DataGrid *grid) override;
    void clearCell(gui::DataGrid *grid) override;

    // Selectors.
    QComboBox *keyspaceBox() const { return cbCasKeySpace_; }
    QComboBox *columnFamilyBox() const { return cbCasColFamily_; }
    void setKeyspaces(const QStringList &names);
    // Selects the entry of that name, else the first; false when the list is empty.
    bool selectKeyspace(const QString &name);
    bool selectColumnFamily(const QString &name);
    // Lists the column families of the selected keyspace (and empties the grid).
    void keyspaceChanged();

    // Keyspaces: the "Create New Keyspace" popup (buttons 0 Cancel, 1 Create) and drop.
    void createKeyspace();
    void keyspacePopupButton(int index);
    void dropKeyspace();
    gui::ButtonPopup *keyspacePopup() const { return popupCreateKeyspace_; }
    QLineEdit *keyspaceNameEdit() const { return eKeyspaceName_; }
    QLineEdit *replicationEdit() const { return eReplication_; }
    QCheckBox *durableWritesBox() const { return cbDurableWrites_; }

    // Column families: the designer page and the commands.
    void createColumnFamily();
    void alterColumnFamily();
    void applyColumnFamily();
    void cancelColumnFamily();
    void dropColumnFamily();
    void truncateColumnFamily();
    CassandraDesignerPage *designerPage() const { return designer_; }
    bool designerShown() const;

    // JSON files: the column family export popup, and the import.
    void openExportPopup();
    void exportColumnFamily();
    void importFromJson();
    ObjectExportPopup *exportPopup() const { return exportPopup_; }

    // The statements the two pages' last loads sent (for the status of tests and tools).
    const CassandraGridLoader &viewLoader() const { return *viewLoader_; }
    const CassandraGridLoader &queryLoader() const { return *queryLoader_; }
    CassandraConnection &connection() const { return *conn_; }
    const QString &connConfig() const { return configText_; }

protected:
    bool rowCommandsAllowed() override;

private:
    void loadView(LoadMode mode, LoadSender sender);
    // The loader (and memory) of the view or the query grid.
    CassandraGridLoader &loaderOf(const gui::GridModel &grid) const;
    void runStatement(LoadMode mode);
    // One load of a grid under its guard: progress in the guard's dialog, the
    // server calls off the GUI thread, Cancel breaking off the call in progress.
    CassLoadResult loadUnder(LoadGuard &guard, CassandraGridLoader &loader, gui::GridModel &grid, LoadMode mode,
                             bool readOnly);
    // A load that failed: a lost server is the load's to tell (LoadGuard::serverLost), anything else is shown now.
    void failed(LoadGuard &guard, const CassLoadResult &r);
    void failed(LoadGuard &guard, const std::exception &e);
    // After the server refused the window's keyspace: the keyspace list as the
    // server has it now, the keyspace chosen only if it is among them.
    void readKeyspacesAgain();
    QString headerText(const QString &keyspace, const QString &columnFamily) const;
    void setEditors(gui::DataGrid *grid);
    // Key columns of loaded rows, and every column of a read-only grid, take no edits.
    // captions: the grid's columns' captions read (parseCassCaption), when the caller has them.
    void applyRowFocusRule(gui::DataGrid *grid, const std::vector<CassCaption> *captions = nullptr);
    void showDesigner(bool on);
    QString keyspace() const;
    QString columnFamily() const;
    // " (host:port)" after the header's prefix.
    QString hostPortText() const;
    // False when the user cancelled or the server refused (after the error box).
    bool runDefinition(const QString &statement, bool useKeyspace);
    // A keyspace and a column family are selected and the keyspace is not a
    // system one; else false after the error box.
    bool checkTarget(const QString &noKeyspace, const QString &systemRefusal);

    std::shared_ptr<CassandraConnection> conn_;
    // Cancel shuts the connection's socket; the next call opens a fresh one.
    ServerCalls calls_;
    QString configText_;
    std::optional<ConnectionConfig> config_; // configText_ read once; nothing when it is no JSON object
    int readLevel_ = 1, writeLevel_ = 5;
    QComboBox *cbCasKeySpace_ = nullptr, *cbCasColFamily_ = nullptr;
    std::unique_ptr<CassandraGridLoader> viewLoader_, queryLoader_;
    CassandraDesignerPage *designer_ = nullptr;
    gui::ButtonPopup *popupCreateKeyspace_ = nullptr;
    QLineEdit *eKeyspaceName_ = nullptr, *eReplication_ = nullptr;
    QCheckBox *cbDurableWrites_ = nullptr;
    ObjectExportPopup *exportPopup_ = nullptr;
    QPushButton *bCreateKeySpace_ = nullptr, *bSaveJSON_ = nullptr;
};

// How the application opens Cassandra keyspaces and column families (and
// Cassandra database nodes) of its tree: the keyspaces listed off the GUI
// thread on the database's connection, then the window shown with the object
// selected and loaded.
ViewWindowKind cassandraWindowKind();

} // namespace kelvara
