#pragma once
// The HBase browser window: the tables of one registered HBase database on a
// connection of the window's own, pages of rows read through scanners kept
// between pages, filter strings on the query page, edits posted as
// mutations, table definition and JSON import and export.
#include "common/core/connection_config.h"
#include "common/viewwindow/object_export_popup.h"
#include "common/viewwindow/object_window_kind.h"
#include "common/viewwindow/server_calls.h"
#include "common/viewwindow/view_window.h"
#include "widecolumn/hbase/hbase_grid.h"
#include "widecolumn/hbase/hbase_loader.h"

#include <QModelIndex>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;

namespace kelvara {

namespace gui {
class ButtonPopup;
class ProgressDialog;
} // namespace gui
namespace hbase {
class HBaseDesignerPage;
struct HBaseFamilySettings;
} // namespace hbase

class HBaseView : public ViewWindow {
    Q_OBJECT
public:
    // The window owns the connection (open already) and closes it, with its
    // scanners, when it closes.
    HBaseView(ChildWindowHost *host, std::unique_ptr<hbase::HBaseConnection> connection, const QString &connConfig,
              QWidget *parent = nullptr);
    ~HBaseView() override;

    QString placementKey() const override { return QStringLiteral("hbase"); }
    QString queryTemplateFile() const override;
    QString parentClassName() const override { return QStringLiteral("TfrmHBaseView"); }
    // The loader ("cbHBaseTablesChange"): the sender chooses the page and the mode.
    void load(LoadSender sender) override;
    QString statusSubject(gui::DataGrid *) const override { return QStringLiteral("Table Status"); }
    QString serverAddress() const override;
    bool writeRows(gui::GridModel &grid) override;
    QList<QAction *> commands() override;
    Json rowDocument(const gui::GridModel &grid, const gui::GridRow *row) const override;
    QString loadProgressText(qint64 done, qint64 total) const override;
    void addRow(gui::DataGrid *grid) override;
    void clearCell(gui::DataGrid *grid) override;
    // "Add column family attribute": a family and a name; buttons 0 Cancel and 1 Create.
    void openNewAttributePopup(gui::DataGrid *grid) override;
    void attributeButton(int index);
    gui::ButtonPopup *attributePopup() const { return popupNewColAttr_; }
    QComboBox *attributeFamilyBox() const { return cbParentFamily_; }
    QLineEdit *attributeNameEdit() const { return eColAttrName_; }

    // The table selector (filled by the opener from getTableNames).
    QComboBox *tableBox() const { return cbHBaseTables_; }
    void setTables(const QStringList &names);
    // Selects a table by name; false (nothing selected) when the list lacks it.
    bool selectTable(const QString &name);
    QString currentTable() const;

    // Table definition.
    hbase::HBaseDesignerPage *designerPage() const { return designer_; }
    void openDesigner();
    void closeDesigner();
    bool createTable(const QString &name, const std::vector<hbase::HBaseFamilySettings> &families);
    void dropTable();
    void truncateTable();
    void compactTable();

    // JSON files: import into the selected table, export of the whole table.
    void importFromJson();
    void openExportPopup();
    void exportTable();
    ObjectExportPopup *exportPopup() const { return popupSaveToJSON_; }

    hbase::HBaseConnection &connection() const { return *connection_; }
    const QString &connConfig() const { return jsonConfig_; }
    const TextEncoding &encoding() const { return encoding_; }
    hbase::HBaseGridLayout &layout(const gui::GridModel &grid) const;
    hbase::HBaseScanner &scanner(const gui::GridModel &grid) const;

protected:
    // "Table is not selected." when there is none.
    bool rowCommandsAllowed() override;
    void closeEvent(QCloseEvent *e) override;

private:
    void closeConnection() noexcept;
    void closeScanners() noexcept;
    // Asks question (its %1 the selected table), runs command off the GUI thread
    // (its dialog naming the command by its caption) and says done (its %1 the
    // table); false after "Table is not selected.", No, an error or Cancel.
    // closesScanners: the grids' scanners are closed first (the table goes away).
    bool tableCommand(const QString &caption, const QString &question, const std::function<void()> &command,
                      const QString &done, bool closesScanners = false);
    QString hostPort() const;
    bool tableSelected();

    std::unique_ptr<hbase::HBaseConnection> connection_;
    // Cancel breaks off the connection's call in progress: it fails at once
    // and the next call reconnects.
    ServerCalls calls_;
    QString jsonConfig_;
    std::optional<ConnectionConfig> config_; // jsonConfig_ read once; nothing when it is no JSON object
    TextEncoding encoding_;
    QComboBox *cbHBaseTables_ = nullptr;
    std::unique_ptr<hbase::HBaseGridLayout> viewLayout_, queryLayout_;
    std::unique_ptr<hbase::HBaseScanner> viewScanner_, queryScanner_;
    hbase::HBaseDesignerPage *designer_ = nullptr;
    ObjectExportPopup *popupSaveToJSON_ = nullptr;
    gui::ButtonPopup *popupNewColAttr_ = nullptr;
    QComboBox *cbParentFamily_ = nullptr;
    QLineEdit *eColAttrName_ = nullptr;
    gui::DataGrid *attrGrid_ = nullptr;
    bool fillingTables_ = false;
};

// How the application opens HBase tables (and HBase database nodes) of its
// tree: the window's own connection is opened and the tables listed off the
// GUI thread, then the window is shown with the table selected and loaded; the
// window owns the connection and closes it when it closes.
ViewWindowKind hbaseWindowKind();

} // namespace kelvara
