#pragma once
// Administration commands of the MongoDB window: statistics popups, the
// collection index page, creating and dropping databases, dropping and
// clearing collections.  Lives as a child of the window it serves.
#include <QObject>
#include <QString>
#include <QStringList>
#include <bson/bson.h>

class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kelvara {

class MongoDBView;

// One row of the database command list.
struct DbCommandRow {
    QString name;
    bool adminOnly = false;
    QString help;
};
// The commands of a "listCommands" reply, in its order, without internal ones.
QList<DbCommandRow> commandRows(const bson_t *reply);
// The text "Use Command" inserts for a command.
QString commandTemplate(const QString &name);
class MongoDBGridFSPage;
class MongoDBUsersPage;

class MongoDBAdmin : public QObject {
    Q_OBJECT
public:
    explicit MongoDBAdmin(MongoDBView *view);

    // Statistics popups; the grids hold one "Property"/"Value" row per statistic.
    void showDatabaseInfo();
    void showCollectionInfo();
    QFrame *databaseInfoPopup() { buildInfoPopups(); return popupDBInfo_; }
    QFrame *collectionInfoPopup() { buildInfoPopups(); return popupCollInfo_; }
    QTableWidget *databaseInfoGrid() { buildInfoPopups(); return tlDBInfo_; }
    QTableWidget *collectionInfoGrid() { buildInfoPopups(); return tlCollInfo_; }

    // The database command list: fills and shows it, or closes it when open.
    void toggleCommandList();
    void filterCommands();
    // Inserts the focused command's template at the query editor's caret and selects it.
    void useCommand();
    QFrame *commandListPopup() { buildCommandList(); return popupDbCmd_; }
    QTableWidget *commandList() { buildCommandList(); return tlDbCmd_; }
    QLineEdit *commandFilter() { buildCommandList(); return eFindCmd_; }

    // The collection index page.  The pages are made when first wanted; the
    // "built" forms give the page only when it exists.
    void openIndexPage();
    void closePages();
    QWidget *indexPage() { buildIndexPage(); return tsIndexes_; }
    MongoDBGridFSPage *gridFSPage();
    MongoDBUsersPage *usersPage();
    QWidget *builtIndexPage() const { return tsIndexes_; }
    MongoDBGridFSPage *builtGridFSPage() const { return gridFS_; }
    MongoDBUsersPage *builtUsersPage() const { return users_; }
    QComboBox *indexBox() { buildIndexPage(); return cbCollInd_; }
    QTableWidget *indexKeyList() { buildIndexPage(); return tlIndexKeyList_; }
    QStringList keyNameChoices() const { return keyChoices_; }
    void indexSelected();
    void newIndex();
    void addKey();
    void deleteKey();
    void createIndex();
    void dropIndex();
    void dropAllIndexes();

    // Databases and collections.
    void openCreateDatabase();
    QFrame *createDatabasePopup() { buildCreateDatabasePopup(); return popupCreateDB_; }
    QLineEdit *newDatabaseName() { buildCreateDatabasePopup(); return eDBName_; }
    // The popup's "Create" button.
    void createDatabase();
    void dropDatabase();
    void dropCollection();
    void clearCollection();

    // The collection every created database keeps, so that it stays listed.
    static QString keeperCollection() { return QStringLiteral("kelvara_test"); }

private:
    QString dbName() const;
    QString collName() const;
    QFrame *makeInfoPopup(const QString &header, const QString &name, QTableWidget **grid);
    void showBelow(QFrame *popup, QWidget *button);
    void buildIndexPage();
    void buildCommandList();
    void buildInfoPopups();
    void buildCreateDatabasePopup();
    void setKeyEditing(bool on);

    MongoDBView *view_;
    QFrame *popupDBInfo_ = nullptr, *popupCollInfo_ = nullptr, *popupCreateDB_ = nullptr;
    QTableWidget *tlDBInfo_ = nullptr, *tlCollInfo_ = nullptr;
    QPushButton *bDBInfo_ = nullptr, *bCollInfo_ = nullptr, *bCreateNewDB_ = nullptr;
    QLineEdit *eDBName_ = nullptr;
    QWidget *tsIndexes_ = nullptr;
    QComboBox *cbCollInd_ = nullptr;
    QTableWidget *tlIndexKeyList_ = nullptr;
    QPushButton *bAddKey_ = nullptr, *bDelKey_ = nullptr, *bCreateIndex_ = nullptr;
    QStringList keyChoices_;
    QFrame *popupDbCmd_ = nullptr;
    QTableWidget *tlDbCmd_ = nullptr;
    QLineEdit *eFindCmd_ = nullptr;
    QPushButton *bDbCmd_ = nullptr;
    MongoDBGridFSPage *gridFS_ = nullptr;
    MongoDBUsersPage *users_ = nullptr;
};

} // namespace kelvara
