/*
 * Puts the administration tools on a MongoDB browser window: statistics popups, a command picker,
 * an index page, and creating, dropping or clearing databases and collections. The constructor
 * adds the buttons to the view's rows; popups and pages are built at first use by the build
 * methods, so slots that touch such widgets call the matching one first. The view holds the
 * selected database and collection, and the slots read them from its boxes at the moment of the
 * click. A slot checks its input, asks before destroying data, sends the command through the view
 * off the GUI thread, and changes boxes or grids after the server has accepted it.
 */
#include "mongodb/browser/mongodb_admin.h"
#include "common/core/json_text.h"
#include "common/gui/flow_layout.h"

#include "common/core/prompt.h"
#include "common/gui/choice_delegate.h"
#include "common/gui/window_helpers.h"
#include "common/mongo/unconfirmed_writes.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/mongo_shell.h"
#include "common/viewwindow/server_calls.h"
#include "mongodb/browser/mongodb_gridfs_page.h"
#include "mongodb/browser/mongodb_users.h"
#include "mongodb/browser/mongodb_view.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTabWidget>
#include <QTableWidget>
#include <mongoc/mongoc.h>
#include <utility>
#include <vector>

namespace kelvara {

namespace {

// The text of a value for a popup's value column. A type not handled here, such as a date, an
// array or a subdocument, gives an empty string, so its row appears with a label and no value.
QString iterText(const bson_iter_t *it)
{
    switch (bson_iter_type(it)) {
    case BSON_TYPE_INT32: return QString::number(bson_iter_int32(it));
    case BSON_TYPE_INT64: return QString::number(bson_iter_int64(it));
    // The shortest text that reads back as the same number: 322.004, not 322.00400000000002.
    case BSON_TYPE_DOUBLE: return QString::number(bson_iter_double(it), 'g', QLocale::FloatingPointShortest);
    case BSON_TYPE_BOOL: return bson_iter_bool(it) ? QStringLiteral("True") : QStringLiteral("False");
    case BSON_TYPE_UTF8: {
        uint32_t len = 0;
        const char *s = bson_iter_utf8(it, &len);
        // The length comes from BSON and is passed on, so the text does not end early at a NUL
        // byte, which a BSON string may contain.
        return QString::fromUtf8(s, int(len));
    }
    default: return {};
    }
}

// Brings int32, int64 and double to one type so that sizes can be summed whichever of them the
// server sends; a value that is not a number adds 0.
double iterNumber(const bson_iter_t *it)
{
    return BSON_ITER_HOLDS_NUMBER(it) ? bson_iter_as_double(it) : 0.0;
}

void addRow(QTableWidget *grid, const QString &property, const QString &value)
{
    // The row count before the insertion is the index of the new last row. The grid takes
    // ownership of both items.
    const int r = grid->rowCount();
    grid->insertRow(r);
    grid->setItem(r, 0, new QTableWidgetItem(property));
    grid->setItem(r, 1, new QTableWidgetItem(value));
}

// The driver's failure in the same form as a failed command's reply.
QString errorText(const mongo::MongoError &e)
{
    // The message is filled in last, so a "%1" inside the server's text stays as it is and is not
    // taken for a placeholder.
    return QStringLiteral("Error Code: %1\rError Message: %2").arg(e.code()).arg(QString::fromUtf8(e.what()));
}

// Sends a command off the GUI thread (the window waits with the progress
// dialog after half a second); on failure shows the server's error text and
// gives false.  Cancel gives false too: whether the server ran the command is
// then unknown, and the user is told so.
bool runOrReport(MongoDBView &view, const QString &db, const mongo::BsonDocument &cmd,
                 mongo::BsonDocument *reply = nullptr)
{
    // A failure arrives in one of two ways, as an exception from the driver or as a reply that
    // carries an error, and both end in a prompt and false. The caller's reply is written on
    // success only, so after false it still holds what it held before.
    try {
        mongo::BsonDocument r;
        bson_iter_t first;
        // The name of a command is the first key of its document: { dbStats: 1 } gives "dbStats"
        // and the progress title "Command Progress :: dbStats". An empty document gives an empty
        // name.
        const QString name = bson_iter_init(&first, cmd.get()) && bson_iter_next(&first)
                                 ? QString::fromUtf8(bson_iter_key(&first))
                                 : QString();
        // The client is fetched here, before the lambda, because the lambda runs off the GUI
        // thread and should not reach into the view.
        mongo::MongoClient *client = view.client();
        if (!view.serverCall([&] { r = client->runCommand(db.toStdString(), cmd); },
                             view.serverCallOptions(QStringLiteral("Command Progress :: ") + name))) {
            warnCommandCancelled(name);
            return false;
        }
        const std::string err = mongo::getCommandError(r);
        if (!err.empty()) {
            prompt().error(QString::fromStdString(err));
            return false;
        }
        if (reply) *reply = std::move(r);
        return true;
    } catch (const mongo::MongoError &e) {
        prompt().error(errorText(e));
        return false;
    }
}

// Starts a command document of the form { name: value }. The server takes the first key as the
// command, so callers append further options to the result afterwards and never put anything
// before it.
mongo::BsonDocument command(const char *name, const QString &value)
{
    mongo::BsonDocument d;
    BSON_APPEND_UTF8(d.get(), name, value.toUtf8().constData());
    return d;
}

// The form for commands that act on a whole database or server and name no target, such as {
// dropDatabase: 1 }.
mongo::BsonDocument commandOne(const char *name)
{
    mongo::BsonDocument d;
    BSON_APPEND_INT32(d.get(), name, 1);
    return d;
}

} // namespace

// Turns the reply of listCommands into rows, in the server's order. The reply holds a "commands"
// document whose keys are the command names and whose values describe them; if it is absent or not
// a document, the list is empty.
QList<DbCommandRow> commandRows(const bson_t *reply)
{
    QList<DbCommandRow> out;
    bson_iter_t it, cmds;
    if (!bson_iter_init_find(&it, reply, "commands") || !BSON_ITER_HOLDS_DOCUMENT(&it) || !bson_iter_recurse(&it, &cmds)) return out;
    while (bson_iter_next(&cmds)) {
        DbCommandRow row;
        row.name = QString::fromUtf8(bson_iter_key(&cmds));
        bson_iter_t d;
        // A command whose value is not a document still gets a row, with its name alone. The two
        // fields are taken only in the expected type, because the typed iterator getters must not
        // be used on another one.
        if (BSON_ITER_HOLDS_DOCUMENT(&cmds) && bson_iter_recurse(&cmds, &d))
            while (bson_iter_next(&d)) {
                if (qstrcmp(bson_iter_key(&d), "help") == 0 && BSON_ITER_HOLDS_UTF8(&d)) row.help = QString::fromUtf8(bson_iter_utf8(&d, nullptr));
                if (qstrcmp(bson_iter_key(&d), "adminOnly") == 0 && BSON_ITER_HOLDS_BOOL(&d)) row.adminOnly = bson_iter_bool(&d);
            }
        // A command is left out when its help text has "internal" anywhere, in upper or lower
        // case, so "Internal command" and "for internal use" both drop out.
        if (row.help.contains(QStringLiteral("internal"), Qt::CaseInsensitive)) continue;
        out << row;
    }
    return out;
}

// The text that useCommand puts into the query editor. The part in angle brackets is a placeholder
// that the user has to replace before the line can run.
QString commandTemplate(const QString &name)
{
    // The name comes from the server: a string literal, whatever it holds.
    return QStringLiteral("db.runCommand( { ") + mongo::shellStringLiteral(name.trimmed()) + QStringLiteral(" : <Command parameters> } )");
}

// The view is the QObject parent and so deletes this object with itself. Buttons that a popup is
// later placed under are kept in members; the others are needed here only to be inserted and
// connected.
MongoDBAdmin::MongoDBAdmin(MongoDBView *view) : QObject(view), view_(view)
{
    setObjectName(QStringLiteral("mongoDBAdmin"));
    const auto button = gui::namedButton;
    bDBInfo_ = button(QStringLiteral("Info"), QStringLiteral("bDBInfo"), QStringLiteral("Show database statistics"));
    bCollInfo_ = button(QStringLiteral("Info"), QStringLiteral("bCollInfo"), QStringLiteral("Show collection statistics"));
    gui::FlowLayout *row = view->selectorRow();
    // Each Info button goes right after the box it describes. The position of the collection box
    // is looked up after the first insertion, which may have moved it by one.
    row->insertWidget(row->indexOf(view->databaseBox()) + 1, bDBInfo_);
    row->insertWidget(row->indexOf(view->collectionBox()) + 1, bCollInfo_);
    connect(bDBInfo_, &QPushButton::clicked, this, &MongoDBAdmin::showDatabaseInfo);
    connect(bCollInfo_, &QPushButton::clicked, this, &MongoDBAdmin::showCollectionInfo);

    auto *bIndexes = button(QStringLiteral("Collection Indexes"), QStringLiteral("bIndexes"), QStringLiteral("Manage collection indices"));
    bCreateNewDB_ = button(QStringLiteral("Create Database"), QStringLiteral("bCreateNewDB"), QStringLiteral("Create new MongoDB database."));
    auto *bDropDB = button(QStringLiteral("Drop Database"), QStringLiteral("bDropMongoDB"), QStringLiteral("Drop current MongoDB database."));
    auto *bDropColl = button(QStringLiteral("Drop Collection"), QStringLiteral("bDropCollection"), QStringLiteral("Drop selected collection."));
    auto *bClearColl = button(QStringLiteral("Clear Collection"), QStringLiteral("bClearCollection"), QStringLiteral("Clear selected collection."));
    int at = 0;
    // The rising index puts the buttons at the front of the tools row in the order of this list,
    // ahead of whatever the view has placed there.
    for (QPushButton *b : {bCreateNewDB_, bDropDB, bDropColl, bClearColl, bIndexes}) view->toolsRow()->insertWidget(at++, b);
    // Users and GridFS sit beside Refresh in the header's top row, so they stay at hand with the header collapsed.
    auto *bManageUsers = button(QStringLiteral("Manage Users && Roles"), QStringLiteral("bManageUsers"), QStringLiteral("Manage Users && Roles"));
    auto *bGridFS = button(QStringLiteral("Manage GridFS Files"), QStringLiteral("bGridFS"), QStringLiteral("Manage GridFS Files"));
    // Looked up after the Info buttons went into the same row, since a position taken earlier
    // could be off by those two.
    int top = row->indexOf(view->refreshButton()) + 1;
    for (QPushButton *b : {bManageUsers, bGridFS}) row->insertWidget(top++, b);
    // The page is fetched inside the lambda, at the click, and not bound when connecting; binding
    // it here would build it with every window.
    connect(bGridFS, &QPushButton::clicked, this, [this] { gridFSPage()->open(); });
    connect(bManageUsers, &QPushButton::clicked, this, [this] { usersPage()->open(); });
    connect(bIndexes, &QPushButton::clicked, this, &MongoDBAdmin::openIndexPage);
    connect(bCreateNewDB_, &QPushButton::clicked, this, &MongoDBAdmin::openCreateDatabase);
    connect(bDropDB, &QPushButton::clicked, this, &MongoDBAdmin::dropDatabase);
    connect(bDropColl, &QPushButton::clicked, this, &MongoDBAdmin::dropCollection);
    connect(bClearColl, &QPushButton::clicked, this, &MongoDBAdmin::clearCollection);

    // The command list is opened from the query page's tool bar, after the SQL convert button.
    bDbCmd_ = button(QStringLiteral("Commands"), QStringLiteral("bDbCmd"), QStringLiteral("Database commands quick access"));
    gui::FlowLayout *queryBar = view->queryToolsRow();
    queryBar->insertWidget(queryBar->indexOf(view->convertButton()) + 1, bDbCmd_);
    connect(bDbCmd_, &QPushButton::clicked, this, &MongoDBAdmin::toggleCommandList);
}

// The popups and pages below are made when first wanted: most windows never show them.

void MongoDBAdmin::buildCommandList()
{
    // The pointer doubles as the mark that the popup exists, which makes the call cheap and
    // repeatable. The other command list methods call it first, because the grid and the filter
    // field are null until then.
    if (popupDbCmd_) return;
    // As a tool window the frame floats above the main window and may extend past its edges, while
    // the view remains its parent and deletes it.
    popupDbCmd_ = new QFrame(view_, Qt::Tool | Qt::FramelessWindowHint);
    popupDbCmd_->setObjectName(QStringLiteral("popupDbCmd"));
    popupDbCmd_->setFrameShape(QFrame::Box);
    {
        auto *l = new QVBoxLayout(popupDbCmd_);
        l->addWidget(new QLabel(QStringLiteral("<b>Database Commands</b>")));
        auto *findRow = new QHBoxLayout;
        findRow->addWidget(new QLabel(QStringLiteral("Find Command")));
        eFindCmd_ = new QLineEdit;
        eFindCmd_->setObjectName(QStringLiteral("eFindCmd"));
        eFindCmd_->setToolTip(QStringLiteral("Command filter"));
        findRow->addWidget(eFindCmd_);
        auto *bFind = gui::namedButton(QStringLiteral("Find"), QStringLiteral("bFindCmd"), QStringLiteral("Find command"));
        findRow->addWidget(bFind);
        l->addLayout(findRow);
        tlDbCmd_ = new QTableWidget(0, 3);
        tlDbCmd_->setObjectName(QStringLiteral("tlDbCmd"));
        tlDbCmd_->setHorizontalHeaderLabels({QStringLiteral("Command"), QStringLiteral("Admin?"), QStringLiteral("Description")});
        tlDbCmd_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tlDbCmd_->setSelectionBehavior(QAbstractItemView::SelectRows);
        tlDbCmd_->setColumnWidth(0, 180);
        tlDbCmd_->horizontalHeader()->setStretchLastSection(true);
        tlDbCmd_->setMinimumSize(560, 320);
        l->addWidget(tlDbCmd_);
        auto *bUse = gui::namedButton(QStringLiteral("Use Command"), QStringLiteral("bUseCmd"), QString());
        auto *bl = new QHBoxLayout;
        bl->addStretch();
        bl->addWidget(bUse);
        l->addLayout(bl);
        connect(bFind, &QPushButton::clicked, this, &MongoDBAdmin::filterCommands);
        // The filter runs on Enter or on the Find button, not with every character typed.
        connect(eFindCmd_, &QLineEdit::returnPressed, this, &MongoDBAdmin::filterCommands);
        connect(bUse, &QPushButton::clicked, this, &MongoDBAdmin::useCommand);
        // The signal's row and column are dropped: useCommand reads the grid's current row, so the
        // double click and the Use Command button share one path.
        connect(tlDbCmd_, &QTableWidget::cellDoubleClicked, this, &MongoDBAdmin::useCommand);
        popupDbCmd_->hide();
    }
}

void MongoDBAdmin::buildInfoPopups()
{
    // Both popups are made in one go, so the first pointer answers for the second as well.
    // Building one of them elsewhere would break this check.
    if (popupDBInfo_) return;
    popupDBInfo_ = makeInfoPopup(QStringLiteral("Database Information"), QStringLiteral("popupDBInfo"), &tlDBInfo_);
    popupCollInfo_ = makeInfoPopup(QStringLiteral("Collection Information"), QStringLiteral("popupCollInfo"), &tlCollInfo_);
}

void MongoDBAdmin::buildCreateDatabasePopup()
{
    if (popupCreateDB_) return;
    popupCreateDB_ = new QFrame(view_, Qt::Tool | Qt::FramelessWindowHint);
    popupCreateDB_->setObjectName(QStringLiteral("popupCreateDB"));
    popupCreateDB_->setFrameShape(QFrame::Box);
    auto *cl = new QVBoxLayout(popupCreateDB_);
    cl->addWidget(new QLabel(QStringLiteral("<b>Create New Database</b>")));
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Database")));
    eDBName_ = new QLineEdit;
    eDBName_->setObjectName(QStringLiteral("eDBName"));
    nameRow->addWidget(eDBName_);
    cl->addLayout(nameRow);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    auto *create = new QPushButton(QStringLiteral("Create"));
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    cl->addLayout(buttons);
    // Cancel merely hides the popup. The typed name stays in the field until openCreateDatabase
    // clears it at the next opening.
    connect(cancel, &QPushButton::clicked, popupCreateDB_, &QWidget::hide);
    connect(create, &QPushButton::clicked, this, &MongoDBAdmin::createDatabase);
    popupCreateDB_->hide();
}

MongoDBGridFSPage *MongoDBAdmin::gridFSPage() { return gui::madeOnFirstUse(gridFS_, view_); }
MongoDBUsersPage *MongoDBAdmin::usersPage() { return gui::madeOnFirstUse(users_, view_); }

// These two go by the text of the box, trimmed, whereas the statistics slots also require a
// selected entry (an index of 0 or more). Text that matches no entry therefore passes here and is
// refused there.
QString MongoDBAdmin::dbName() const { return view_->databaseBox()->currentText().trimmed(); }
QString MongoDBAdmin::collName() const { return view_->collectionBox()->currentText().trimmed(); }

// Builds a hidden popup with an empty grid of two columns. The frame is returned and the grid is
// handed back through the pointer, since the callers refill the grid at every opening.
QFrame *MongoDBAdmin::makeInfoPopup(const QString &header, const QString &name, QTableWidget **grid)
{
    auto *popup = new QFrame(view_, Qt::Tool | Qt::FramelessWindowHint);
    popup->setObjectName(name);
    popup->setFrameShape(QFrame::Box);
    auto *l = new QVBoxLayout(popup);
    l->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(header)));
    auto *g = new QTableWidget(0, 2);
    g->setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setAlternatingRowColors(true);
    g->setShowGrid(false);
    g->setColumnWidth(0, 220);
    g->horizontalHeader()->setStretchLastSection(true);
    g->setMinimumSize(420, 260);
    l->addWidget(g);
    auto *close = new QPushButton(QStringLiteral("Close"));
    auto *bl = new QHBoxLayout;
    bl->addStretch();
    bl->addWidget(close);
    l->addLayout(bl);
    connect(close, &QPushButton::clicked, popup, &QWidget::hide);
    popup->hide();
    *grid = g;
    return popup;
}

void MongoDBAdmin::showBelow(QFrame *popup, QWidget *button)
{
    // The popup takes the size its present contents ask for before it is placed, so rows and
    // labels have to be filled in before this call.
    popup->adjustSize();
    gui::showBelow(popup, button);
}

void MongoDBAdmin::showDatabaseInfo()
{
    buildInfoPopups();
    // Emptied before the checks and the request, so figures of a database looked at earlier cannot
    // remain under the new one when something fails.
    tlDBInfo_->setRowCount(0);
    if (view_->databaseBox()->currentIndex() < 0) {
        prompt().error(QStringLiteral("MongoDB database is not selected."));
        return;
    }
    mongo::BsonDocument reply;
    if (!runOrReport(*view_, view_->databaseBox()->currentText(), commandOne("dbStats"), &reply)) return;
    // The reply fields that are shown, with their captions. A field missing here is left out of
    // the popup, and an entry here whose field the server does not send produces no row.
    static const QList<QPair<const char *, const char *>> labels = {
        {"collections", "Collection Count"},     {"objects", "Document Count"},
        {"avgObjSize", "Average Document Size"}, {"dataSize", "Data Size in Bytes"},
        {"storageSize", "Storage Size in Bytes"}, {"numExtents", "Extent Count"},
        {"indexes", "Index Count"},              {"indexSize", "Indexes Size in Bytes"},
        {"fileSize", "File Size in Bytes"}};
    bson_iter_t it;
    // The outer loop walks the reply, so the rows come in the server's order and not in the order
    // of the list above.
    if (bson_iter_init(&it, reply))
        while (bson_iter_next(&it))
            for (const auto &[key, label] : labels)
                if (qstrcmp(bson_iter_key(&it), key) == 0) addRow(tlDBInfo_, QString::fromLatin1(label), iterText(&it));
    showBelow(popupDBInfo_, bDBInfo_);
}

void MongoDBAdmin::showCollectionInfo()
{
    buildInfoPopups();
    tlCollInfo_->setRowCount(0);
    if (view_->databaseBox()->currentIndex() < 0) {
        prompt().error(QStringLiteral("MongoDB database is not selected."));
        return;
    }
    if (view_->collectionBox()->currentIndex() < 0) {
        prompt().error(QStringLiteral("MongoDB collection is not selected."));
        return;
    }
    // The collection is the value of the first key; "verbose" must follow it, or the server would
    // read "verbose" as the command's name.
    mongo::BsonDocument cmd = command("collStats", view_->collectionBox()->currentText());
    BSON_APPEND_BOOL(cmd.get(), "verbose", true);
    mongo::BsonDocument reply;
    if (!runOrReport(*view_, view_->databaseBox()->currentText(), cmd, &reply)) return;
    static const QList<QPair<const char *, const char *>> labels = {
        {"count", "Document Count"},
        {"size", "Collection Size in Bytes"},
        {"avgObjSize", "Average Document Size"},
        {"numExtents", "Extent Count"},
        {"storageSize", "Storage Size in Bytes"},
        {"lastExtentSize", "Last Extent Size in Bytes"},
        {"userFlags", "User Flags"},
        {"capped", "Capped"},
        {"nindexes", "Index Count"},
        {"indexSizes", "Total Size of Indexes in Bytes"}};
    bson_iter_t it;
    if (bson_iter_init(&it, reply))
        while (bson_iter_next(&it))
            for (const auto &[key, label] : labels) {
                if (qstrcmp(bson_iter_key(&it), key) != 0) continue;
                // All fields but one go straight to a row. "indexSizes" is a document with one
                // size per index and gets a total plus a row for each; should it come as another
                // type, it is treated like the rest.
                if (qstrcmp(key, "indexSizes") != 0 || !BSON_ITER_HOLDS_DOCUMENT(&it)) {
                    addRow(tlCollInfo_, QString::fromLatin1(label), iterText(&it));
                    continue;
                }
                double total = 0;
                // The rows per index are held back because the total has to stand above them and
                // is known only at the end. With { _id_: 4096, age_1: 8192 } the grid shows 12288,
                // then "Size of Index: _id_" with 4096 and "Size of Index: age_1" with 8192.
                QList<QPair<QString, QString>> each;
                bson_iter_t sub;
                if (bson_iter_recurse(&it, &sub))
                    while (bson_iter_next(&sub)) {
                        total += iterNumber(&sub);
                        each.append({QString::fromUtf8(bson_iter_key(&sub)), iterText(&sub)});
                    }
                addRow(tlCollInfo_, QString::fromLatin1(label), QString::number(total, 'g', QLocale::FloatingPointShortest));
                for (const auto &[name, size] : each) addRow(tlCollInfo_, QStringLiteral("Size of Index: ") + name, size);
            }
    showBelow(popupCollInfo_, bCollInfo_);
}

// ---- command list ----------------------------------------------------------------------------

void MongoDBAdmin::toggleCommandList()
{
    buildCommandList();
    // The list is asked anew at each opening, so the old rows go first, also when this click is
    // about to close the popup.
    tlDbCmd_->setRowCount(0);
    // A second click on the button closes the popup without asking the server.
    if (popupDbCmd_->isVisible()) {
        popupDbCmd_->hide();
        return;
    }
    if (view_->databaseBox()->currentIndex() < 0) {
        prompt().error(QStringLiteral("MongoDB database is not selected."));
        return;
    }
    mongo::BsonDocument reply;
    // This does not go through runOrReport because a driver failure here gets its own text with a
    // hint about privileges. Cancelling needs no message, as the command only reads.
    try {
        const std::string db = view_->databaseBox()->currentText().toStdString();
        mongo::MongoClient *client = view_->client();
        if (!view_->call([&] { reply = client->runCommand(db, commandOne("listCommands")); },
                         QStringLiteral("Command Progress :: listCommands")))
            return;
    } catch (const mongo::MongoError &e) {
        prompt().error(QStringLiteral("An error occurred during accessing database commands information: ") +
                       QString::fromUtf8(e.what()) + QStringLiteral(" Verify that the current user has necessary privileges."));
        return;
    }
    const std::string err = mongo::getCommandError(reply);
    if (!err.empty()) return prompt().error(QString::fromStdString(err));
    if (!reply.has("commands")) return;
    gui::WaitCursor wait;
    for (const DbCommandRow &c : commandRows(reply)) {
        const int r = tlDbCmd_->rowCount();
        tlDbCmd_->insertRow(r);
        tlDbCmd_->setItem(r, 0, new QTableWidgetItem(c.name));
        auto *admin = new QTableWidgetItem;
        // Setting a check state is what makes the box appear; without the checkable flag the user
        // sees it but cannot switch it.
        admin->setFlags(admin->flags() & ~Qt::ItemIsUserCheckable);
        admin->setCheckState(c.adminOnly ? Qt::Checked : Qt::Unchecked);
        tlDbCmd_->setItem(r, 1, admin);
        tlDbCmd_->setItem(r, 2, new QTableWidgetItem(c.help));
    }
    // The filter field keeps its text between openings, and the rows are new, so the filter has to
    // be applied again for the two to agree.
    if (!eFindCmd_->text().trimmed().isEmpty()) filterCommands();
    showBelow(popupDbCmd_, bDbCmd_);
}

// Rows are hidden and not removed, so an empty filter brings them all back without another
// request. The match is a part of the name in exact case: "Stats" finds "dbStats", "stats" does
// not.
void MongoDBAdmin::filterCommands()
{
    buildCommandList();
    const QString f = eFindCmd_->text().trimmed();
    for (int r = 0; r < tlDbCmd_->rowCount(); ++r)
        tlDbCmd_->setRowHidden(r, !f.isEmpty() && !tlDbCmd_->item(r, 0)->text().contains(f, Qt::CaseSensitive));
}

// Puts the template of the current row into the query editor at the cursor and leaves it selected,
// so the user sees what was added.
void MongoDBAdmin::useCommand()
{
    buildCommandList();
    const int r = tlDbCmd_->currentRow();
    if (r < 0 || !tlDbCmd_->item(r, 0)) return;
    const QString t = commandTemplate(tlDbCmd_->item(r, 0)->text());
    QPlainTextEdit *editor = view_->queryEditor();
    QTextCursor c = editor->textCursor();
    // Without this, insertText would replace whatever the user had selected in the editor. The
    // text goes in at the cursor's position and the former selection stays.
    c.clearSelection();
    const int start = c.position();
    c.insertText(t);
    // The insertion moved the cursor behind the new text, hence the saved start. With start 10 and
    // a template of 50 characters the selection runs from 10 to 60.
    c.setPosition(start);
    c.setPosition(start + int(t.size()), QTextCursor::KeepAnchor);
    // textCursor() returned a copy: the insertion acted on the document itself, but the selection
    // shows only once the copy is set back.
    editor->setTextCursor(c);
    popupDbCmd_->hide();
}

// ---- index page ------------------------------------------------------------------------------

void MongoDBAdmin::buildIndexPage()
{
    if (tsIndexes_) return;
    tsIndexes_ = new QWidget;
    tsIndexes_->setObjectName(QStringLiteral("tsIndexes"));
    auto *l = new QVBoxLayout(tsIndexes_);
    // The tools wrap onto a second line rather than widen the window.
    auto *top = new gui::FlowLayout;
    top->addWidget(new QLabel(QStringLiteral("Index Name")));
    cbCollInd_ = new QComboBox;
    cbCollInd_->setObjectName(QStringLiteral("cbCollInd"));
    // Editable, because the box serves both to pick an existing index and to type the name of a
    // new one. NoInsert keeps Enter from adding typed names: an entry stands for an index the
    // server has, and createIndex adds it.
    cbCollInd_->setEditable(true);
    cbCollInd_->setInsertPolicy(QComboBox::NoInsert);
    cbCollInd_->setMinimumWidth(200);
    top->addWidget(cbCollInd_);
    // Makes one tool button, wires it to a slot and appends it to the row, so the order of the
    // calls below is the order on screen.
    auto tool = [&](const QString &caption, const QString &name, const QString &hint, void (MongoDBAdmin::*fn)()) {
        auto *b = new QPushButton(caption);
        b->setObjectName(name);
        b->setToolTip(hint);
        connect(b, &QPushButton::clicked, this, fn);
        top->addWidget(b);
        return b;
    };
    tool(QStringLiteral("New"), QStringLiteral("bNewIndex"), QStringLiteral("New index"), &MongoDBAdmin::newIndex);
    // Add Key, Delete Key and Create are kept in members because setKeyEditing switches them on
    // and off.
    bAddKey_ = tool(QStringLiteral("Add Key"), QStringLiteral("bAddKey"), QStringLiteral("Add index key"), &MongoDBAdmin::addKey);
    bDelKey_ = tool(QStringLiteral("Delete Key"), QStringLiteral("bDelKey"), QStringLiteral("Delete index key"), &MongoDBAdmin::deleteKey);
    bCreateIndex_ = tool(QStringLiteral("Create"), QStringLiteral("bCreateIndex"), QStringLiteral("Create index"), &MongoDBAdmin::createIndex);
    tool(QStringLiteral("Drop"), QStringLiteral("bDropIndex"), QStringLiteral("Drop index"), &MongoDBAdmin::dropIndex);
    tool(QStringLiteral("Drop All"), QStringLiteral("bDropAllInd"), QStringLiteral("Drop all collection indexes"), &MongoDBAdmin::dropAllIndexes);
    tool(QStringLiteral("Close"), QStringLiteral("bIndexCancel"), QStringLiteral("Close page"), &MongoDBAdmin::closePages);
    top->addStretch();
    l->addLayout(top);
    tlIndexKeyList_ = new QTableWidget(0, 1);
    tlIndexKeyList_->setObjectName(QStringLiteral("tlIndexKeyList"));
    tlIndexKeyList_->setHorizontalHeaderLabels({QStringLiteral("Key Name")});
    tlIndexKeyList_->horizontalHeader()->setStretchLastSection(true);
    // The "Key Name" editor: an editable list of the collection's attribute names.
    tlIndexKeyList_->setItemDelegateForColumn(0, new gui::ChoiceDelegate([this](const QModelIndex &) { return keyChoices_; }, true,
                                                                         QStringLiteral("tlIndKeyNameEditor"), tlIndexKeyList_));
    l->addWidget(tlIndexKeyList_);
    // The signal comes for a picked entry and for each typed character alike, and indexSelected
    // empties the key rows. A new index therefore needs its name before its keys, which is also
    // why addKey asks for the name.
    connect(cbCollInd_, &QComboBox::currentTextChanged, this, &MongoDBAdmin::indexSelected);
    // A key name left blank is refused: the cell gets back the name it held before.
    connect(tlIndexKeyList_, &QTableWidget::itemChanged, this, [](QTableWidgetItem *item) {
        if (!gui::keepNonBlankText(item)) prompt().error(QStringLiteral("Key value is not specified."));
    });
    view_->addAdminPage(tsIndexes_, QStringLiteral("Collection Indexes"));
}

void MongoDBAdmin::closePages() { view_->closeAdminPages(); }

// On while a new index is being put together, off while an existing one is shown, whose keys are
// for reading only. New, Drop and Drop All stay enabled in both states.
void MongoDBAdmin::setKeyEditing(bool on)
{
    bAddKey_->setEnabled(on);
    bDelKey_->setEnabled(on);
    bCreateIndex_->setEnabled(on);
    tlIndexKeyList_->setEditTriggers(on ? QAbstractItemView::AllEditTriggers : QAbstractItemView::NoEditTriggers);
}

void MongoDBAdmin::openIndexPage()
{
    buildIndexPage();
    if (dbName().isEmpty()) {
        prompt().error(QStringLiteral("MongoDB database name is not specified."));
        return;
    }
    if (collName().isEmpty()) {
        prompt().error(QStringLiteral("Collection name is not specified."));
        return;
    }
    // Held to the end of the method: clearing, filling and selecting would otherwise run
    // indexSelected several times on a half-filled box. The direct call in the last line does that
    // work once.
    const QSignalBlocker block(cbCollInd_);
    cbCollInd_->clear();
    keyChoices_.clear();
    // The index list and the first document's attribute names, asked off the GUI thread.
    std::vector<std::pair<QString, QString>> indexes;
    // The lambda fills these locals and leaves the widgets alone, because Qt widgets may be used
    // on the GUI thread only. The box and keyChoices_ take the results after the call has
    // returned.
    QStringList choices;
    try {
        const std::string db = dbName().toStdString(), collection = collName().toStdString();
        mongo::MongoClient *client = view_->client();
        if (!view_->call(
                [&] {
                    mongo::MongoCollection coll(*client, db, collection);
                    mongo::MongoCursor cursor = coll.findIndexes();
                    while (const bson_t *index = cursor.next()) {
                        bson_iter_t it, key;
                        // An index without a string name cannot be listed or dropped by name here,
                        // so it is passed over.
                        if (!bson_iter_init_find(&it, index, "name") || !BSON_ITER_HOLDS_UTF8(&it)) continue;
                        const QString name = QString::fromUtf8(bson_iter_utf8(&it, nullptr));
                        // The index on _id is kept off the list because the server does not allow
                        // it to be dropped.
                        if (name.toLower() == QStringLiteral("_id_")) continue;
                        QString keyJson;
                        if (bson_iter_init_find(&key, index, "key") && BSON_ITER_HOLDS_DOCUMENT(&key)) {
                            uint32_t len = 0;
                            const uint8_t *data = nullptr;
                            bson_iter_document(&key, &len, &data);
                            // This wraps the bytes inside the cursor's current document without
                            // copying them. They are valid until the cursor moves on, so the key
                            // is turned into JSON text within this step.
                            bson_t sub;
                            if (bson_init_static(&sub, data, len)) keyJson = QString::fromStdString(mongo::BsonDocument(&sub).relaxedJson());
                        }
                        indexes.emplace_back(name, keyJson);
                    }
                    // The empty filter matches any document, and the top-level names of the one
                    // returned become the choices for key names. An empty collection offers none,
                    // and names that occur in other documents have to be typed.
                    if (auto first = coll.findOne(mongo::BsonDocument())) {
                        bson_iter_t it;
                        if (bson_iter_init(&it, *first))
                            while (bson_iter_next(&it)) choices << QString::fromUtf8(bson_iter_key(&it));
                    }
                },
                QStringLiteral("Command Progress :: listIndexes")))
            return;
    } catch (const mongo::MongoError &e) {
        prompt().error(errorText(e));
        return;
    }
    // Each entry carries its key document as JSON. indexSelected reads the key names from it, and
    // dropIndex takes an entry without it for one it cannot drop.
    for (const auto &[name, keyJson] : indexes) cbCollInd_->addItem(name, keyJson);
    keyChoices_ = choices;
    view_->showAdminPage(tsIndexes_);
    tlIndexKeyList_->setRowCount(0);
    cbCollInd_->setFocus();
    cbCollInd_->setEditText(QString());
    if (cbCollInd_->count() > 0) cbCollInd_->setCurrentIndex(0);
    indexSelected();
}

// Shows the keys of the index named in the box. It starts out editable, and each early return
// leaves it so: an unknown or empty name means that a new index is being entered. Only keys that
// were read from an entry lock the page.
void MongoDBAdmin::indexSelected()
{
    buildIndexPage();
    tlIndexKeyList_->setRowCount(0);
    setKeyEditing(true);
    const QString name = cbCollInd_->currentText().trimmed();
    // The whole text has to match in exact case, so a name being typed counts as new until it
    // equals an entry.
    const int at = cbCollInd_->findText(name);
    if (name.isEmpty() || at < 0) return;
    const QString keyJson = cbCollInd_->itemData(at).toString();
    if (keyJson.isEmpty()) return;
    if (!parseJson(keyJson.toStdString()).is_object()) return;
    // Filling the rows would otherwise fire itemChanged, whose handler checks cells that the user
    // has edited.
    const QSignalBlocker block(tlIndexKeyList_);
    // QJsonObject sorts its keys; read them in the document's own order.
    try {
        // The order of the keys is part of what an index is: one on city, then age serves other
        // queries than one on age, then city. { "city": 1, "age": -1 } gives the rows "city" and
        // "age"; the directions are not shown.
        const mongo::BsonDocument key = mongo::BsonDocument::fromJson(keyJson.toStdString());
        bson_iter_t it;
        if (bson_iter_init(&it, key))
            while (bson_iter_next(&it)) {
                const int r = tlIndexKeyList_->rowCount();
                tlIndexKeyList_->insertRow(r);
                tlIndexKeyList_->setItem(r, 0, new QTableWidgetItem(QString::fromUtf8(bson_iter_key(&it))));
            }
    } catch (const mongo::MongoError &) {
        return;
    }
    setKeyEditing(false);
}

void MongoDBAdmin::newIndex()
{
    buildIndexPage();
    cbCollInd_->setEditText(QString());
    // Needed although the line above may already have led to indexSelected: if the box was empty
    // before, its text does not change, no signal comes, and locked buttons and old rows would
    // stay.
    setKeyEditing(true);
    tlIndexKeyList_->setRowCount(0);
}

void MongoDBAdmin::addKey()
{
    buildIndexPage();
    if (cbCollInd_->currentText().trimmed().isEmpty()) {
        prompt().error(QStringLiteral("Please specify index name."));
        return;
    }
    // A new row starts with an empty cell, which the itemChanged handler would refuse as a blank
    // key name.
    const QSignalBlocker block(tlIndexKeyList_);
    const int r = tlIndexKeyList_->rowCount();
    tlIndexKeyList_->insertRow(r);
    tlIndexKeyList_->setItem(r, 0, new QTableWidgetItem(QString()));
    // The new row becomes the current one, which is the row deleteKey removes.
    tlIndexKeyList_->setCurrentCell(r, 0);
}

void MongoDBAdmin::deleteKey()
{
    buildIndexPage();
    const int r = tlIndexKeyList_->currentRow();
    // With no current row the index is -1 and the click does nothing.
    if (r >= 0) tlIndexKeyList_->removeRow(r);
}

// Checks names and rows first, sends one createIndexes command, and touches the page only after
// success, so a refused index leaves its rows in place to be corrected.
void MongoDBAdmin::createIndex()
{
    buildIndexPage();
    const QString name = cbCollInd_->currentText().trimmed();
    if (dbName().isEmpty()) return prompt().error(QStringLiteral("MongoDB database name is not specified."));
    if (collName().isEmpty()) return prompt().error(QStringLiteral("Collection name is not specified."));
    if (name.isEmpty()) return prompt().error(QStringLiteral("Index name is not specified."));
    if (tlIndexKeyList_->rowCount() == 0) return prompt().error(QStringLiteral("No index keys are specified."));
    mongo::BsonDocument key;
    // The rows from top to bottom become the key document, each ascending (1). A cell may have no
    // item at all, which counts as blank, and one blank row stops the whole creation before
    // anything is sent.
    for (int r = 0; r < tlIndexKeyList_->rowCount(); ++r) {
        const QTableWidgetItem *item = tlIndexKeyList_->item(r, 0);
        const QString k = item ? item->text().trimmed() : QString();
        if (k.isEmpty()) return prompt().error(QStringLiteral("No key name is provided."));
        BSON_APPEND_INT32(key.get(), k.toUtf8().constData(), 1);
    }
    mongo::BsonDocument cmd = command("createIndexes", collName());
    bson_t indexes, index;
    // For a collection "people" and a row "age" this builds { createIndexes: "people", indexes: [
    // { key: { age: 1 }, name: "age_1" } ] }. In BSON an array is a document whose keys are its
    // positions as text, hence the "0".
    BSON_APPEND_ARRAY_BEGIN(cmd.get(), "indexes", &indexes);
    BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &index);
    BSON_APPEND_DOCUMENT(&index, "key", key);
    BSON_APPEND_UTF8(&index, "name", name.toUtf8().constData());
    // Nested documents are written into the parent's own buffer, so they are closed from the
    // inside out, and the parent must not be used before its child has ended.
    bson_append_document_end(&indexes, &index);
    bson_append_array_end(cmd.get(), &indexes);
    if (!runOrReport(*view_, dbName(), cmd)) return;
    {
        // The block ends the signal blocker before indexSelected runs. The entry receives the key
        // document just sent, so that call finds it and shows the new index as a locked one.
        const QSignalBlocker block(cbCollInd_);
        cbCollInd_->addItem(name, QString::fromStdString(key.relaxedJson()));
        cbCollInd_->setCurrentIndex(cbCollInd_->count() - 1);
    }
    indexSelected();
    prompt().information(QStringLiteral("Index has been created."));
}

void MongoDBAdmin::dropIndex()
{
    buildIndexPage();
    const QString name = cbCollInd_->currentText().trimmed();
    if (name.isEmpty()) return prompt().error(QStringLiteral("Index name is not specified."));
    const int at = cbCollInd_->findText(name);
    // Only an entry of the list that carries its keys can be dropped. A name typed for an index
    // not yet created ends here without a message.
    if (at < 0 || cbCollInd_->itemData(at).toString().isEmpty()) return;
    if (dbName().isEmpty()) return prompt().error(QStringLiteral("MongoDB database name is not specified."));
    if (collName().isEmpty()) return prompt().error(QStringLiteral("Collection name is not specified."));
    if (prompt().question(QStringLiteral("Are you sure to drop index ") + name + QStringLiteral(" ?")) != Answer::Yes) return;
    mongo::BsonDocument cmd = command("dropIndexes", collName());
    BSON_APPEND_UTF8(cmd.get(), "index", name.toUtf8().constData());
    if (!runOrReport(*view_, dbName(), cmd)) return;
    {
        const QSignalBlocker block(cbCollInd_);
        // The position found before the question is still right, as the entry is removed first and
        // the text changed after.
        cbCollInd_->removeItem(at);
        // Removing an entry can make a neighbour current. The empty text keeps the page from
        // showing that index as if the user had picked it, and indexSelected then offers an empty,
        // editable list.
        cbCollInd_->setEditText(QString());
    }
    indexSelected();
    prompt().information(QStringLiteral("Index has been successfully dropped."));
}

void MongoDBAdmin::dropAllIndexes()
{
    buildIndexPage();
    if (dbName().isEmpty()) return prompt().error(QStringLiteral("MongoDB database name is not specified."));
    if (collName().isEmpty()) return prompt().error(QStringLiteral("Collection name is not specified."));
    if (prompt().question(QStringLiteral("Are you sure to drop all collection indexes?")) != Answer::Yes) return;
    mongo::BsonDocument cmd = command("dropIndexes", collName());
    // For dropIndexes "*" means every index except the one on _id, which the list above never
    // held, so the box can simply be cleared.
    BSON_APPEND_UTF8(cmd.get(), "index", "*");
    if (!runOrReport(*view_, dbName(), cmd)) return;
    {
        const QSignalBlocker block(cbCollInd_);
        cbCollInd_->clear();
        cbCollInd_->setEditText(QString());
    }
    indexSelected();
    prompt().information(QStringLiteral("All collection indexes have been successfully dropped."));
}

// ---- databases and collections -----------------------------------------------------------------

void MongoDBAdmin::openCreateDatabase()
{
    buildCreateDatabasePopup();
    // A click while the popup is open leaves it alone, so a name being typed is not cleared.
    if (popupCreateDB_->isVisible()) return;
    eDBName_->clear();
    // The popup is placed relative to the button, so the header that holds it is opened first.
    view_->setHeaderExpanded(true);
    showBelow(popupCreateDB_, bCreateNewDB_);
}

// Checks the name against the server's databases, then creates a collection in the new one, which
// is what brings a MongoDB database into being. The popup is hidden on success alone; after a
// refusal or a cancel it stays with the name for another try.
void MongoDBAdmin::createDatabase()
{
    buildCreateDatabasePopup();
    const QString name = eDBName_->text().trimmed();
    if (name.isEmpty()) return prompt().error(QStringLiteral("Database name is not specified."));
    QStringList existing;
    mongo::MongoClient *client = view_->client();
    try {
        if (!view_->call([&] {
                for (const std::string &n : client->databaseNames()) existing << QString::fromStdString(n);
            }, QStringLiteral("Command Progress :: listDatabases")))
            return;
    } catch (const mongo::MongoError &) {
        // A failed listing does not stop the creation: the check for an existing name is skipped
        // and the server's answer to the create command decides.
        existing.clear();
    }
    // Case is ignored because the server does not accept two databases whose names differ in case
    // alone: with "Sales" present, "sales" is refused here.
    if (existing.contains(name, Qt::CaseInsensitive)) return prompt().error(QStringLiteral("Database already exists."));
    // The server keeps a database only while it holds a collection, so this one stays.
    std::string reason;
    try {
        mongo::BsonDocument reply;
        if (!view_->call([&] { reply = client->runCommand(name.toStdString(), command("create", keeperCollection())); },
                         QStringLiteral("Command Progress :: create"))) {
            warnCommandCancelled(QStringLiteral("create"));
            return;
        }
        // An error in the reply and an exception from the driver both end up in this string, so
        // one message covers the two; an empty string means success.
        reason = mongo::getCommandError(reply);
    } catch (const mongo::MongoError &e) {
        reason = e.what();
    }
    // The server's own words follow: a refused name is not a matter of privileges.
    if (!reason.empty())
        return prompt().error(QStringLiteral("Unable to create database. Please verify you have necessary privileges.\n") +
                              QString::fromStdString(reason).trimmed());
    view_->databaseBox()->addItem(name);
    prompt().information(QStringLiteral("MongoDB database ") + name + QStringLiteral(" has been created.") +
                         QStringLiteral(" It holds the collection ") + keeperCollection() +
                         QStringLiteral(", which keeps it on the server."));
    // The entry was added just above, so the lookup finds it. The view is then told of the change
    // directly, in the next line.
    view_->databaseBox()->setCurrentIndex(view_->databaseBox()->findText(name));
    view_->databaseChanged();
    popupCreateDB_->hide();
}

void MongoDBAdmin::dropDatabase()
{
    // The text is kept untrimmed for the command and for finding the entry again; only the checks
    // below use a trimmed copy.
    const QString name = view_->databaseBox()->currentText();
    if (name.trimmed().isEmpty()) return prompt().error(QStringLiteral("Database name is not specified."));
    const QString lower = name.trimmed().toLower();
    // The comparison is made on the trimmed, lower-case name, so "Admin" is refused like "admin".
    // This comes before the question, and nothing is sent.
    if (lower == QStringLiteral("local") || lower == QStringLiteral("admin"))
        return prompt().error(QStringLiteral("Unable to drop this database."));
    if (prompt().question(QStringLiteral("Are you sure to drop MongoDB database ") + name +
                          QStringLiteral(" ? All data in this database will be lost!")) != Answer::Yes)
        return;
    if (!runOrReport(*view_, name, commandOne("dropDatabase"))) return;
    QComboBox *box = view_->databaseBox();
    // Reached only once the server has dropped the database, so a refusal or a cancel leaves the
    // list as it was.
    box->removeItem(box->findText(name));
    prompt().information(QStringLiteral("Database ") + name + QStringLiteral(" has been dropped."));
    if (box->count() > 0)
        box->setCurrentIndex(0);
    else
        box->setCurrentIndex(-1);
    // The first remaining database is selected by now, or none if the list is empty, and the view
    // follows that choice.
    view_->databaseChanged();
}

void MongoDBAdmin::dropCollection()
{
    if (dbName().isEmpty()) return prompt().error(QStringLiteral("Database name is not specified."));
    if (collName().isEmpty()) return prompt().error(QStringLiteral("Collection name is not specified."));
    // The test looks for "system." anywhere in the name, so "system.users" and "app.system.log"
    // are both refused before the question is asked.
    if (collName().contains(QStringLiteral("system.")))
        return prompt().error(QStringLiteral("Unable to drop system MongoDB collection."));
    if (prompt().question(QStringLiteral("Are you sure to drop the collection ") + dbName() + QStringLiteral(".") + collName() +
                          QStringLiteral(" ?")) != Answer::Yes)
        return;
    if (!runOrReport(*view_, dbName(), command("drop", collName()))) return;
    QComboBox *box = view_->collectionBox();
    box->removeItem(box->currentIndex());
    // Removing the entry may make a neighbour current, so the selection is cleared before the view
    // loads.
    box->setCurrentIndex(-1);
    prompt().information(QStringLiteral("Collection has been successfully dropped."));
    view_->load(LoadSender::Selector);
}

// Deletes every document with one deleteMany and an empty filter. There are three outcomes to tell
// apart: cancelled with an unknown count, done but not confirmed by the write concern, and done.
void MongoDBAdmin::clearCollection()
{
    if (dbName().isEmpty()) return prompt().error(QStringLiteral("Database name is not specified."));
    if (collName().isEmpty()) return prompt().error(QStringLiteral("Collection name is not specified."));
    if (collName().contains(QStringLiteral("system.")))
        return prompt().error(QStringLiteral("Unable to clear system MongoDB collection."));
    if (prompt().question(QStringLiteral("Are you sure to clear collection ") + collName() + QStringLiteral(" ?")) != Answer::Yes)
        return;
    // Deleting the documents keeps the collection's indexes and options.
    bool ok = false;
    mongo::WriteResult cleared;
    // The grid is hidden while its documents are being deleted. Both ways on from here, the catch
    // below and the line after it, have to show it again.
    view_->viewGrid()->hide();
    try {
        // The names are read from the boxes before the lambda, which runs off the GUI thread and
        // must not touch widgets.
        const std::string db = dbName().toStdString(), coll = collName().toStdString();
        mongo::MongoClient *client = view_->client();
        ok = view_->serverCall([&] { cleared = mongo::MongoCollection(*client, db, coll).deleteMany(mongo::BsonDocument()); },
                               view_->serverCallOptions(QStringLiteral("Clear Progress :: ") + collName()));
        if (!ok)
            prompt().warning(QStringLiteral("Clearing the collection was cancelled before the server answered: "
                                            "how many documents were deleted is not known."));
    } catch (const mongo::MongoError &e) {
        // Shown before the prompt, since this path returns and does not reach the line below that
        // does the same.
        view_->viewGrid()->show();
        prompt().error(errorText(e));
        return;
    }
    view_->viewGrid()->show();
    // After a cancel the view is not reloaded and keeps the rows it had; the warning above has
    // already told the user that the outcome is open.
    if (!ok) return;
    view_->load(LoadSender::Refresh);
    // The delete itself has been carried out in this case, so the view was reloaded above and the
    // message is a warning and not an error.
    if (cleared.unconfirmed)
        prompt().warning(QStringLiteral("Collection has been cleared, but the server did not confirm it (its write concern "
                                        "was not satisfied: %1).")
                             .arg(mongo::writeErrorText(cleared.unconfirmed->code, cleared.unconfirmed->message)));
    else
        prompt().information(QStringLiteral("Collection has been successfully cleared."));
}

} // namespace kelvara
