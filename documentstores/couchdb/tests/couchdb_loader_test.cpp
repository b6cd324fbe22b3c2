// Loading view rows into a grid: columns, values as read, attachments as
// bytes, batches that continue where the last one ended, counts, cancel.
#include "common/core/json_cell.h"
#include "common/gui/grid_model.h"
#include "common/http/couchbase_rest.h"
#include "documentstores/couchdb/couchdb_loader.h"
#include "documentstores/couchdb/tests/couchdb_fixture.h"
#include "documentstores/couchdb/tests/scripted_couch.h"
#include "documentstores/viewrows/document_rows.h"

#include <chrono>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Shared helpers: numbered builds documents whose order is known beforehand, column reads the grid
// back in the order shown, and noDesignDocuments checks that a load through a view left nothing
// behind in the database.
class CouchLoaderTest : public CouchDbTest {
protected:
    Json numbered(int n)
    {
        Json docs = Json::array();
        for (int i = 0; i < n; ++i) {
            char id[16];
            // Four digits make the order of the ids the order of the numbers: d0009 comes before
            // d0010, while d9 would come after d10. This holds for up to 10000 documents.
            std::snprintf(id, sizeof id, "d%04d", i);
            docs.push_back({{"_id", id}, {"n", i}});
        }
        return docs;
    }
    QStringList column(const gui::GridModel &grid, const QString &name)
    {
        QStringList out;
        const int c = gui::getColIndexByName(grid, name);
        // Rows are taken by their position in the view, so the list has the order that a user
        // sees.
        for (int i = 0; i < grid.rowCount(); ++i)
            out << cellText(grid.value(grid.rowOfView(i), c));
        return out;
    }
    bool noDesignDocuments(const QString &db)
    {
        // "0" is the character right after "/", so the range from "_design/" to "_design0" takes
        // in each id that starts with "_design/". The %22 are the quotes that make the keys JSON
        // strings.
        return get("/" + db + "/_all_docs?startkey=%22_design/%22&endkey=%22_design0%22")["rows"].empty();
    }
};

TEST_F(CouchLoaderTest, PagesContinueWhereTheGridEnds)
{
    const QString db = makeDatabase(numbered(250));
    EXPECT_EQ(getCoachRecCount(client, db, getDefaultMapFunction(), ""), 250);
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, false);
    loader.makeFixedColumns();
    const QString map = getDefaultMapFunction();
    // The last three values are the row to start at, the number of rows to load and the batch
    // size.
    CouchLoadResult r = loader.load({db, map, {}, 0, 100, 100});
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.loaded, 100);
    // The grid's own row count is the next starting position: the three loads start at 0, 100 and
    // 200 and bring 100, 100 and 50 rows.
    r = loader.load({db, map, {}, gui::getGridRowCount(&grid), 100, 100});
    EXPECT_EQ(r.loaded, 100);
    r = loader.load({db, map, {}, gui::getGridRowCount(&grid), 50, 100});  // "all": what remains
    EXPECT_EQ(r.loaded, 50);
    const QStringList ids = column(grid, "_id");
    ASSERT_EQ(ids.size(), 250);
    // The ids in sequence prove that no row was repeated or left out where one load ends and the
    // next begins.
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(ids[i], QString::asprintf("d%04d", i));
    EXPECT_EQ(gui::getGridRowCount(&grid), 250);  // every row has its backup
    EXPECT_TRUE(noDesignDocuments(db));
    EXPECT_TRUE(prompt.script.messages.empty());
}

// The "View Data" page's documents: each load goes on after the id the one
// before read last, and a design document is neither shown nor written.
TEST_F(CouchLoaderTest, DocumentPagesGoOnAfterTheLastIdRead)
{
    Json docs = numbered(25);
    // In byte order "_" comes before "d", so this design document sorts ahead of the others and
    // the very first load has to pass over it.
    docs.push_back({{"_id", "_design/v"}, {"views", Json::object()}});
    const QString db = makeDatabase(docs);
    const Json before = get("/" + db);
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, false);
    loader.makeFixedColumns();
    CouchLoadRequest request;
    request.database = db;
    request.documents = true;
    QStringList lastIds;
    // With batches of 4, a load of 10 ends in the middle of its third batch. The last one asks for
    // 50 when only 5 are left and must still count as completed.
    for (const qint64 wanted : {10, 10, 50}) {
        request.toLoad = wanted;
        request.batchSize = 4;
        const CouchLoadResult r = loader.load(request);
        EXPECT_TRUE(r.completed);
        lastIds << r.lastId;
        // The place to go on from is an id and not a row count, so the skipped design document
        // cannot shift the next page.
        request.after = r.lastId;
    }
    EXPECT_EQ(lastIds, QStringList({"d0009", "d0019", "d0024"}));
    const QStringList ids = column(grid, "_id");
    ASSERT_EQ(ids.size(), 25);
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(ids[i], QString::asprintf("d%04d", i));
    // An unchanged update_seq shows that reading documents this way writes nothing, not even a
    // design document that is removed again.
    EXPECT_EQ(get("/" + db)["update_seq"], before["update_seq"]);
    EXPECT_TRUE(prompt.script.messages.empty());
}

TEST_F(CouchLoaderTest, BatchesAfterTheFirstFollowKeysExactly)
{
    // Many rows share each key, and one document emits the same key twice.
    const QString db = makeDatabase(numbered(47));
    // The 47 documents give key 0 and key 1 16 rows each and key 2 15 rows. Document 5 also has
    // key 2 and emits it once more, which makes 16 there and 48 in all. Going on by key alone, or
    // by key and id, could not tell the two rows of document 5 apart.
    const QString map = "function(doc) { emit(doc.n % 3, doc.n); if (doc.n == 5) emit(2, 'again'); }";
    gui::GridModel whole;
    CouchGridLoader(client, whole, true).makeFixedColumns();
    // With 0 as both the number to load and the batch size, the whole result is loaded, which
    // gives the reference order.
    CouchGridLoader(client, whole, true).load({db, map, {}, 0, 0, 0});
    const QStringList expected = column(whole, "value");
    ASSERT_EQ(expected.size(), 48);
    // The sizes put the batch borders at different places: 1, 2 and 5 cut through the rows of one
    // key, 16 ends exactly where a key ends, 47 leaves a single row, and 100 needs no second
    // batch.
    for (int batch : {1, 2, 5, 16, 47, 100}) {
        gui::GridModel grid;
        CouchGridLoader loader(client, grid, true);
        loader.makeFixedColumns();
        loader.load({db, map, {}, 0, 48, batch});
        EXPECT_EQ(column(grid, "value"), expected) << "batch " << batch;
    }
    EXPECT_EQ(getCoachRecCount(client, db, map, ""), 48);
    EXPECT_TRUE(noDesignDocuments(db));
}

TEST_F(CouchLoaderTest, CountsFollowTheParameters)
{
    const QString db = makeDatabase(numbered(12));
    const QString map = getDefaultMapFunction();
    struct Case {
        const char *parameters;
        double count;
    };
    // The ids run from d0000 to d0011, so a start at d0008 leaves 4 rows and one at d0010 leaves
    // 2. "Limit" shows that the case of a parameter's name does not matter.
    const Case cases[] = {
        {"limit=5&descending=true", 5},
        {"Limit=5", 5},
        {"", 12},
        {"startkey=%22d0008%22", 4},
        {"include_docs=true&startkey=%22d0010%22", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(getCoachRecCount(client, db, map, c.parameters), c.count) << c.parameters;
    // Checked before the two failing counts below, which report one error each and bring the
    // number to 2.
    EXPECT_TRUE(prompt.script.errors().isEmpty());
    // A limit that is no number is the server's to refuse; the count is then 0.
    EXPECT_EQ(getCoachRecCount(client, db, map, "limit=abc"), 0);
    EXPECT_EQ(getCoachRecCount(client, "no_such_db", map, ""), 0);
    EXPECT_EQ(prompt.script.errors().size(), 2);
}

TEST_F(CouchLoaderTest, ParametersReachEveryBatch)
{
    const QString db = makeDatabase(numbered(30));
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, true);
    loader.makeFixedColumns();
    const CouchLoadResult r =
        loader.load({db, getDefaultMapFunction(), "descending=true&include_docs=true", 0, 25, 10});
    EXPECT_EQ(r.loaded, 25);
    const QStringList ids = column(grid, "_id");
    EXPECT_EQ(ids.first(), "d0029");
    EXPECT_EQ(ids.last(), "d0005");
}

TEST_F(CouchLoaderTest, RowsBecomeColumnsWithValuesAsRead)
{
    // The two documents differ in their attributes, so the second one has to add columns. "name"
    // and "Name" differ only in case and must stay two columns, and an attribute that is null
    // still gets one.
    const QString db = makeDatabase(Json::parse(R"([
        {"_id": "a", "name": "  spaced \"quoted\"  ", "n": 3, "ok": true, "tags": ["x"], "key": "k"},
        {"_id": "b", "Name": "other", "nothing": null}])"));
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, false);
    loader.makeFixedColumns();
    loader.load({db, getDefaultMapFunction(), {}, 0, 2, 100});
    QStringList visible;
    for (int c = 0; c < grid.columnCount(); ++c)
        visible << grid.column(grid.columnOfView(c)).caption;
    // In the order the server gives the attributes; "_id" is the row's own.
    EXPECT_EQ(visible, (QStringList{"_id", "name", "n", "ok", "tags", "key", "_rev", "Name", "nothing"}));
    for (const char *readOnly : {"_id", "_rev", "key"})
        EXPECT_TRUE(grid.column(gui::getColIndexByName(grid, readOnly)).readOnly) << readOnly;
    EXPECT_FALSE(grid.column(gui::getColIndexByName(grid, "name")).readOnly);
    gui::GridRow *a = grid.rowOfView(0);
    EXPECT_EQ(grid.value(a, gui::getColIndexByName(grid, "name")).toString(), "  spaced \"quoted\"  ");
    EXPECT_EQ(grid.value(a, gui::getColIndexByName(grid, "n")).toLongLong(), 3);
    // The cell keeps the JSON type and not just a text such as "true". Arrays, as checked next,
    // become indented JSON text.
    EXPECT_EQ(grid.value(a, gui::getColIndexByName(grid, "ok")).typeId(), QMetaType::Bool);
    EXPECT_EQ(grid.value(a, gui::getColIndexByName(grid, "tags")).toString(), "[\n  \"x\"\n]");
    // Besides its cells, the row gives back the document as it was loaded, with the blanks and
    // quotes of its strings unchanged.
    const auto loaded = docrows::loadedDocument(grid, a);
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["name"], "  spaced \"quoted\"  ");
    EXPECT_EQ((*loaded)["_id"], "a");
}

TEST_F(CouchLoaderTest, ScalarValuesShowTheRowItself)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a", "name": "x"}])"));
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, true);
    loader.makeFixedColumns();
    // The view's value is a plain string with no attributes to spread over columns, so the row's
    // own id, key and value are shown.
    loader.load({db, "function(doc) { emit(doc._id, doc.name); }", {}, 0, 1, 100});
    QStringList visible;
    for (int c = 0; c < grid.columnCount(); ++c)
        visible << grid.column(grid.columnOfView(c)).caption;
    EXPECT_EQ(visible, (QStringList{"_id", "key", "id", "value"}));
    EXPECT_EQ(column(grid, "value"), QStringList{"x"});
    EXPECT_FALSE(docrows::loadedDocument(grid, grid.rowOfView(0)));  // not a whole document
}

TEST_F(CouchLoaderTest, FirstAttachmentIsReadAsBytes)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "with blank", "a": 1}])"));
    // The length is passed explicitly. The loop then appends 300 bytes, so each byte value occurs
    // at least once, zero included, and a conversion through text would show.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 300; ++i)
        png.append(char(i));
    putAttachment(db, "with blank", "first.png", png, "image/png");
    // Each call reads the current revision first, so the second attachment builds on the revision
    // that the first one made.
    putAttachment(db, "with blank", "second.txt", "hello", "text/plain");
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, false);
    loader.makeFixedColumns();
    loader.load({db, getDefaultMapFunction(), {}, 0, 1, 100});
    const int att = gui::getColIndexByName(grid, "first.png");
    ASSERT_GE(att, 0);
    EXPECT_EQ(gui::getColIndexByName(grid, "second.txt"), -1);  // only the first attachment has a column
    const QVariant cell = grid.value(grid.rowOfView(0), att);
    // The cell holds the bytes in a text form, and binaryTextBytes turns it back for a comparison
    // with what was stored.
    EXPECT_EQ(QByteArray::fromStdString(binaryTextBytes(cell.toString())), png);
    // The stubs stay in a hidden column, which is how the row still knows of "second.txt" although
    // that attachment has no column.
    const int stubs = gui::getColIndexByName(grid, "_attachments");
    ASSERT_GE(stubs, 0);
    EXPECT_FALSE(grid.column(stubs).visible);
    const Json stubJson = Json::parse(grid.value(grid.rowOfView(0), stubs).toString().toStdString());
    EXPECT_TRUE(stubJson.contains("second.txt"));
}

TEST_F(CouchLoaderTest, UnreadableAttachmentShowsWhyInItsCell)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a"}])"));
    // The view's value names attachments that are not there, or are too large for a cell.
    const QString map = "function(doc) { emit(doc._id, {_id: doc._id, _attachments: {ghost: {length: 3}}}); "
                        "emit('big', {_id: doc._id, _attachments: {huge: {length: 1e9}}}); }";
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, true);
    loader.makeFixedColumns();
    // The keys sort as "a" before "big", so the row with ghost comes first and the one with huge
    // second.
    loader.load({db, map, {}, 0, 2, 100});
    const QString ghost = grid.value(grid.rowOfView(0), gui::getColIndexByName(grid, "ghost")).toString();
    EXPECT_TRUE(ghost.startsWith("Unable to read the attachment ghost: Error: not_found.")) << ghost.toStdString();
    // The message must not pass for binary content, or the cell would be taken for the
    // attachment's data.
    EXPECT_FALSE(isBinaryText(ghost));
    // No attachment huge exists on the server, yet the message is about its size and not about
    // not_found: the length in the stub is judged before anything is requested.
    const QString huge = grid.value(grid.rowOfView(1), gui::getColIndexByName(grid, "huge")).toString();
    EXPECT_TRUE(huge.contains("more than a grid cell holds")) << huge.toStdString();
}

TEST_F(CouchLoaderTest, MapFunctionWithQuotesCommentsAndLines)
{
    const QString db = makeDatabase(Json::parse(R"([{"_id": "a", "t": "say \"hi\""}, {"_id": "b", "t": "no"}])"));
    // The line comment makes the line breaks matter: joined into one line, the rest of the
    // function would belong to the comment and nothing would be emitted. The escaped quotes must
    // reach the server intact, or document "a" would not match.
    const QString map = mapFunctionFromText("  function(doc) {\r\n  // only the \"greeting\" one\r\n"
                                            "  if (doc.t == \"say \\\"hi\\\"\") emit(doc._id, doc);\r\n}\n");
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, true);
    loader.makeFixedColumns();
    loader.load({db, map, {}, 0, 10, 100});
    EXPECT_EQ(column(grid, "_id"), QStringList{"a"});
    // Text with nothing but white space stands for the default map function.
    EXPECT_EQ(mapFunctionFromText(" \n "), getDefaultMapFunction());
}

// Documents read beyond one batch: the next batch is read while the grid
// takes this one's, a batch with attachments reads them first, and a cancel
// leaves no request running; every document comes once, in id order.
TEST_F(CouchLoaderTest, DocumentBatchesReadAheadKeepAttachmentsAndEndOnCancel)
{
    const QString db = makeDatabase(numbered(30));
    // With batches of 4, d0013 is in the fourth batch, d0012 to d0015, so the attachment has to be
    // read in a batch that was itself read ahead.
    putAttachment(db, "d0013", "note.txt", "hello", "text/plain");
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, false);
    loader.makeFixedColumns();
    CouchLoadRequest request;
    request.database = db;
    request.documents = true;
    request.batchSize = 4;
    request.toLoad = 30;
    // The 18th row, d0017, is the second of the fifth batch, so the cancel comes in the middle of
    // a batch while later ones may already be under way.
    const CouchLoadResult first = loader.load(request, [](qint64 done, qint64) { return done < 18; });
    EXPECT_TRUE(first.cancelled);
    EXPECT_EQ(first.loaded, 18);
    EXPECT_FALSE(client.busy());
    // lastId has to be the last id the grid took, not the last one read from the server. Otherwise
    // the rows read ahead but never shown would be missing from the second load.
    request.after = first.lastId;
    request.toLoad = 30 - first.loaded;
    const CouchLoadResult rest = loader.load(request);
    EXPECT_TRUE(rest.completed);
    EXPECT_EQ(rest.loaded, 12);
    const QStringList ids = column(grid, "_id");
    ASSERT_EQ(ids.size(), 30);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(ids[i], QString::asprintf("d%04d", i));
    // Ids and rows run in step, so row 13 is d0013. Its cell holds the five bytes of "hello" as
    // marked base64 text.
    EXPECT_EQ(column(grid, "note.txt")[13], "&base64;aGVsbG8=");
    EXPECT_EQ(column(grid, "n")[29], "29");
    EXPECT_TRUE(prompt.script.messages.empty());
}

TEST_F(CouchLoaderTest, CancelKeepsTheRowsReadAndErrorsStopTheLoad)
{
    const QString db = makeDatabase(numbered(40));
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, false);
    loader.makeFixedColumns();
    // The callback runs after each row, and returning false ends the load. It does so at row 15,
    // halfway through the second batch, and the 15 rows stay in the grid.
    const CouchLoadResult r = loader.load({db, getDefaultMapFunction(), {}, 0, 40, 10},
                                          [](qint64 done, qint64) { return done < 15; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.loaded, 15);
    EXPECT_EQ(gui::getGridRowCount(&grid), 15);
    // The load went through a view, so this shows that a cancelled load cleans up as a completed
    // one does.
    EXPECT_TRUE(noDesignDocuments(db));

    // The failed load reports one error and leaves the 15 rows from before in the grid.
    const CouchLoadResult failed = loader.load({"no_such_db", getDefaultMapFunction(), {}, 0, 10, 10});
    EXPECT_FALSE(failed.completed);
    EXPECT_EQ(prompt.script.errors().size(), 1);
    EXPECT_EQ(gui::getGridRowCount(&grid), 15);

    // Empties the record, so that the comparison below sees only the error of addViewRow.
    prompt.script.clear();
    // A row without "value" is refused with a message that names the missing attribute.
    EXPECT_FALSE(loader.addViewRow({.row = Json::parse(R"({"id": "x", "key": "x"})"), .document = false, .id = {}, .attachments = {}}));
    EXPECT_EQ(prompt.script.errors(), QStringList{"Unable to retrieve data: Attribute [value] not found"});
}

// Documents read beyond one batch: the batches after the one the grid takes
// are read meanwhile, two ahead: while the grid holds the first batch's first
// row, the server is asked for the next two.
TEST(CouchLoaderReadAhead, TwoBatchesAreReadWhileTheGridTakesTheFirst)
{
    ScriptedCouch couch{"shop"};
    for (int i = 0; i < 25; ++i)
        couch.put(QString::asprintf(R"({"_id":"d%04d","n":%d})", i, i).toStdString());
    HttpClient client;
    client.setUrl(QString::fromStdString(couch.url()));
    ScopedScriptedPrompt prompt;
    gui::GridModel grid;
    CouchGridLoader loader(client, grid, false);
    loader.makeFixedColumns();
    CouchLoadRequest request;
    request.database = "shop";
    request.documents = true;
    request.batchSize = 5;
    request.toLoad = 25;
    // The batches after the first go on after the last id read, one more row each.
    const auto batchesAfterTheFirst = [&] {
        int n = 0;
        // With a batch size of 5, limit=6 marks a batch after the first: it starts at the last id
        // already read, and that row comes once more. The first batch has no such row and is not
        // counted.
        for (const RecordedRequest &r : couch.requests())
            n += r.target.starts_with("/shop/_all_docs?") && r.target.find("limit=6") != std::string::npos;
        return n;
    };
    int whileTheFirstRowWasHeld = 0;
    // Waiting inside the callback keeps the load at the first row, so requests that arrive
    // meanwhile can only come from reading ahead. The other rows pass without a wait.
    const CouchLoadResult r = loader.load(request, [&](qint64 done, qint64) {
        if (done != 1) return true;
        // Without read-ahead the count would never reach 2. The deadline turns that into a failed
        // expectation after 30 seconds instead of a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The server's log has no event to wait on.
        while ((whileTheFirstRowWasHeld = batchesAfterTheFirst()) < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    EXPECT_EQ(whileTheFirstRowWasHeld, 2);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.loaded, 25);
    ASSERT_EQ(grid.rowCount(), 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(grid.value(grid.rowOfView(i), gui::getColIndexByName(grid, "_id")).toString(), QString::asprintf("d%04d", i));
    // Every batch is read once (a last request may find the end).
    EXPECT_GE(batchesAfterTheFirst(), 4);
    // 25 documents in batches of 5 make one first batch and four after it. A fifth is allowed for
    // the request that finds nothing more, and a higher count would mean a batch was read twice.
    EXPECT_LE(batchesAfterTheFirst(), 5);
    EXPECT_FALSE(client.busy());
    EXPECT_TRUE(prompt.script.messages.empty());
}

} // namespace
