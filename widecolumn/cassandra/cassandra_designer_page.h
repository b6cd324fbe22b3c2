#pragma once
// The "Manage Column Family" page: the column family's name, the column
// properties with the column list, and the table options.  It keeps the
// design (CassTableDesign) and its rules; the window runs the statements when
// "Apply" is pressed.
#include "widecolumn/cassandra/cassandra_definition.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace kelvara {

class CassandraDesignerPage : public QWidget {
    Q_OBJECT
public:
    explicit CassandraDesignerPage(QWidget *parent = nullptr);

    // "Create Column Family": an empty, editable name and the default options.
    void startCreate();
    // "Alter Column Family": the name read-only, the columns as read, no options.
    void startAlter(const QString &columnFamily, const std::vector<CassDesignColumn> &columns);
    bool createMode() const;
    QString columnFamilyName() const;
    const CassTableDesign &design() const { return design_; }
    CassTableOptions options() const;

    // The column property commands (the page's buttons); an error text is shown by the caller.
    QString addColumn();
    QString removeColumn();
    // Asks first.
    void clearColumns();
    void moveUp();
    void moveDown();
    void focusColumn(int row);

    QLineEdit *nameEdit() const { return eColFamilyName_; }
    QLineEdit *columnNameEdit() const { return eColName_; }
    QComboBox *columnTypeBox() const { return cbColType_; }
    QPlainTextEdit *collectionTypeEdit() const { return mCollectionType_; }
    QCheckBox *primaryKeyBox() const { return cbPrimaryKey_; }
    QTableWidget *columnList() const { return lvCasData_; }
    QTabWidget *tabs() const { return tabs_; }
    QPushButton *applyButton() const { return bApply_; }
    QPushButton *cancelButton() const { return bCancel_; }

signals:
    void applyRequested();
    void cancelRequested();

private:
    void typeChanged();
    void refreshList(int focus);
    int focusedRow() const;

    CassTableDesign design_;
    QLineEdit *eColFamilyName_, *eColName_;
    QComboBox *cbColType_, *cbCaching_;
    QPlainTextEdit *mCollectionType_, *mComment_;
    QCheckBox *cbPrimaryKey_, *cbReplicateOnWrite_;
    QTableWidget *lvCasData_;
    QTabWidget *tabs_;
    QWidget *tsOptions_;
    QPushButton *bUp_, *bDown_, *bClear_, *bApply_, *bCancel_;
    QDoubleSpinBox *readRepair_, *dclocalReadRepair_, *bloomFilter_;
    QSpinBox *gcGrace_;
    QLineEdit *eCompaction_, *eCompression_;
    bool filling_ = false;
};

} // namespace kelvara
