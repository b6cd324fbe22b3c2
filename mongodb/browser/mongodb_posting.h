#pragma once
// Writing a grid's pending changes back to a MongoDB collection: inserted rows
// are inserted; a changed row writes its edited attributes, and a deleted row
// is deleted, only while the stored document still holds what was loaded.
#include "common/core/bson_document.h"
#include "common/gui/grid_model.h"
#include "common/mongo/unconfirmed_writes.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kelvara {

namespace mongo {
class MongoCollection;
}

// "Error Code: " code CR "Error Message: " message.
QString mongoWriteErrorText(const BsonError &e);

// The first column whose caption, lower-cased, is "_id"; -1 when none.
int get_IdCol(const gui::GridModel &grid);

// The document a row is written as: its visible attribute columns in the
// row's order (the stored document's attributes as loaded, then the added
// ones), the change-status column never.  Each cell is written as
// cellBsonValue gives it: a cell still holding its loaded value as the stored
// value byte for byte, an edited one typed like the value it replaces.  Empty
// cells are left out.  "_id" is put only with withId (the caller decides it
// otherwise).  A column's caption is its attribute's name, except for a noted
// column, whose note in parentheses is cut off ("flag (boolean)" writes
// "flag").  columns, when given, receives the columns written, in order.
BsonDocument rowDocument(const gui::GridModel &grid, const gui::GridRow *row, bool withId = false,
                         std::vector<int> *columns = nullptr);

// The original _id of a loaded row (from its backup, with its BSON type);
// an invalid value when the row has none or it is blank.
BsonValue originalId(const gui::GridModel &grid, const gui::GridRow *row);

// What a grid's rows hold of their documents, and what the server takes.
struct PostOptions {
    enum class Rows {
        WholeDocuments, // a find without a projection
        Projection,     // a find with a column list
        ShellText,      // a mongo shell command or SQL, read back from the shell's text
    };
    Rows rows = Rows::WholeDocuments;
    // The attributes a projection shows only in part ("a.b" of "a", a $slice of an array).
    std::set<std::string> partialAttributes;
    // The server takes updates given as an aggregation pipeline (MongoDB 4.2).
    bool pipelineUpdates = true;

    static PostOptions forProjection(const BsonDocument &projection);
};

struct PostResult {
    int inserted = 0;
    int updated = 0;
    int deleted = 0;
    // The rows not written because the stored document no longer held what
    // they were loaded with: "_id <id>: why", naming the attributes.
    QStringList conflicts;
    bool ok = true;
    bool cancelled = false; // the user stopped it (ok is false)
    QString error; // set when ok is false: the conflicts, then what stopped the post
    // Writes the server made without confirming its write concern: their rows
    // are accepted like the others, so they are not sent again.
    mongo::UnconfirmedWrites unconfirmed;
};

// Runs one write of a post (the window runs it off the GUI thread); false when
// the user cancelled it.  Without one, each write runs where it is called.
using WriteCall = std::function<bool(const std::function<void()> &write)>;

// Writes every listed row once, in list order, and stops at the first failure
// (a write answered with a write-concern error took effect: no failure).
// Rows already written are accepted at once (status cleared, backup renewed),
// so posting again writes only what is left.  A changed row sets and unsets
// only its edited attributes, and only while each still holds its loaded value
// (type and value); the others keep what the server holds.  A deleted row is
// deleted only while the document holds what was loaded: every attribute and
// no other for whole documents, the attributes shown for a query's rows (those
// a projection shows in part left out).  A row whose document another client
// changed or deleted is a conflict: it is read again to name the attributes,
// the row keeps its edit or deletion, and the post goes on.  A "Changed" or
// "Deleted" loaded row without an _id, an edited _id and an edited attribute
// a projection shows in part refuse the whole post before anything is written.
// A write cancelled while the server had it has an unknown outcome: its row
// stays marked, and the error says so and names it.
PostResult postGridChanges(gui::GridModel &grid, mongo::MongoCollection &coll, const PostOptions &options,
                           const WriteCall &call = {});

} // namespace kelvara
