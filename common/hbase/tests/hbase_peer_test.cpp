// The client's calls against the HBase test server, as the HBase window, the
// table designer, the row writer and the transfer make them.
#include "common/core/server_wait_watch.h"
#include "common/hbase/hbase_client.h"
#include "common/hbase/tests/hbase_suite.h"
#include "common/hbase/tests/hbase_values.h"

#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace kelvara;
using namespace kelvara::hbase;
using kelvara::test::family;

namespace {

// isDelete keeps its default, so the mutation writes a cell; tests that delete set the flag
// themselves.
Mutation put(const std::string &column, const std::string &value)
{
    Mutation m;
    m.column = column;
    m.value = value;
    return m;
}

// Row key -> "column=value" cells of every row a scanner gives, one scannerGet at a time.
std::vector<std::pair<std::string, std::vector<std::string>>> drain(HbaseClient &api, ScannerID id)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    // An empty reply is the only sign that the scanner is at its end. The scanner stays open until
    // then and is closed here, so callers can pass the id straight from scannerOpen and forget it.
    for (;;) {
        std::vector<TRowResult> r;
        api.scannerGet(r, id);
        if (r.empty())
            break;
        // The cells follow the order of the column map, which is by column name. Expected lists
        // must be written in that order, with "cf:" before "cf:bin".
        std::vector<std::string> cells;
        for (const auto &[col, cell] : r[0].columns)
            cells.push_back(col + "=" + cell.value);
        rows.emplace_back(r[0].row, cells);
    }
    api.scannerClose(id);
    return rows;
}

std::vector<std::string> keys(const std::vector<std::pair<std::string, std::vector<std::string>>> &rows)
{
    std::vector<std::string> k;
    for (const auto &r : rows)
        k.push_back(r.first);
    return k;
}

// The tests work on table_ through the api() of the base suite, and some reach for conn_ or peer_
// when the connection itself is what they test.
class HBasePeerTest : public test::HBaseSuite {
protected:
    void createTable(const std::string &name, const std::vector<std::string> &families)
    {
        std::vector<ColumnDescriptor> ds;
        for (const auto &f : families)
            ds.push_back(family(f));
        api().createTable(name, ds);
    }
};

} // namespace

TEST_F(HBasePeerTest, CreatedTableDescribesItsFamiliesWithEveryField)
{
    // Each setting gets its own value here and mostly another one in the second family, so a field
    // that is lost or mixed up between families shows.
    ColumnDescriptor a = family("a:");
    a.maxVersions = 5;
    a.compression = "GZ";
    a.inMemory = true;
    a.bloomFilterType = "ROWCOL";
    a.blockCacheEnabled = false;
    a.timeToLive = 3600;
    ColumnDescriptor b = family("b"); // designer defaults, sent without the colon
    b.maxVersions = 3;
    b.compression = "NONE";
    b.bloomFilterType = "NONE";
    b.blockCacheEnabled = true;
    b.timeToLive = -1;
    api().createTable(table_, {a, b});

    std::map<std::string, ColumnDescriptor> ds;
    api().getColumnDescriptors(ds, table_);
    ASSERT_EQ(ds.size(), 2u);
    const ColumnDescriptor &ra = ds.at("a:");
    EXPECT_EQ(ra.name, "a:");
    EXPECT_EQ(ra.maxVersions, 5);
    EXPECT_EQ(ra.compression, "GZ");
    EXPECT_TRUE(ra.inMemory);
    EXPECT_EQ(ra.bloomFilterType, "ROWCOL");
    EXPECT_FALSE(ra.blockCacheEnabled);
    EXPECT_EQ(ra.timeToLive, 3600);
    // Sent as "b" but found under "b:": the server gives the colon back whether or not it was
    // sent.
    const ColumnDescriptor &rb = ds.at("b:");
    EXPECT_EQ(rb.maxVersions, 3);
    EXPECT_FALSE(rb.inMemory);
    EXPECT_TRUE(rb.blockCacheEnabled);
    EXPECT_EQ(rb.timeToLive, -1);

    // Truncation re-creates a table from the descriptors exactly as they came back.
    api().disableTable(table_);
    // Only a disabled table can be deleted, hence the call before this one.
    api().deleteTable(table_);
    std::vector<ColumnDescriptor> kept;
    for (const auto &[n, d] : ds)
        kept.push_back(d);
    api().createTable(table_, kept);
    std::map<std::string, ColumnDescriptor> again;
    api().getColumnDescriptors(again, table_);
    // Compares whole descriptors, so a field that does not survive the second round trip fails
    // here even if it is not checked by name above.
    EXPECT_EQ(again, ds);
}

TEST_F(HBasePeerTest, TableLifecycleFollowsEnableAndDisableState)
{
    createTable(table_, {"cf"});
    std::vector<std::string> names;
    api().getTableNames(names);
    EXPECT_NE(std::find(names.begin(), names.end(), table_), names.end());
    EXPECT_TRUE(api().isTableEnabled(table_));

    // The order matters from here on: each refusal depends on the state that the calls before it
    // left, and a refused call must leave that state as it was.
    EXPECT_THROW(api().deleteTable(table_), IOError) << "an enabled table cannot be deleted";
    EXPECT_THROW(api().enableTable(table_), IOError) << "already enabled";
    api().disableTable(table_);
    EXPECT_FALSE(api().isTableEnabled(table_));
    EXPECT_THROW(api().disableTable(table_), IOError) << "already disabled";
    // A disabled table takes neither writes nor scans. The same write is repeated after
    // enableTable to show that the state was the only obstacle.
    EXPECT_THROW(api().mutateRow(table_, "r", {put("cf:q", "v")}, {}), IOError);
    EXPECT_THROW(api().scannerOpen(table_, "", {}, {}), IOError);
    api().enableTable(table_);
    api().mutateRow(table_, "r", {put("cf:q", "v")}, {});
    // Only the absence of an error is checked for the two compactions.
    api().compact(table_);
    api().majorCompact(table_);

    api().disableTable(table_);
    api().deleteTable(table_);
    // The list from the first call is used again. It has to be replaced and not added to, or the
    // old entry would still be found.
    api().getTableNames(names);
    EXPECT_EQ(std::find(names.begin(), names.end(), table_), names.end());
}

TEST_F(HBasePeerTest, RefusesWhatHBaseRefuses)
{
    createTable(table_, {"cf"});
    const std::string missing = "NoSuchTable";

    // Unknown tables: IOError on every call that names one.
    EXPECT_THROW(api().isTableEnabled(missing), IOError);
    std::map<std::string, ColumnDescriptor> ds;
    EXPECT_THROW(api().getColumnDescriptors(ds, missing), IOError);
    EXPECT_THROW(api().disableTable(missing), IOError);
    EXPECT_THROW(api().deleteTable(missing), IOError);
    EXPECT_THROW(api().compact(missing), IOError);
    EXPECT_THROW(api().mutateRow(missing, "r", {put("cf:q", "v")}, {}), IOError);
    EXPECT_THROW(api().deleteAllRow(missing, "r", {}), IOError);
    EXPECT_THROW(api().scannerOpen(missing, "", {}, {}), IOError);
    EXPECT_THROW(api().scannerOpenWithScan(missing, TScan(), {}), IOError);

    // Creating: a name in use, no families, bad names and settings.
    EXPECT_THROW(createTable(table_, {"cf"}), AlreadyExists);
    // A fresh name, so that the refusal comes from the missing families and not from a name in
    // use.
    EXPECT_THROW(createTable(table_ + "_none", {}), IOError);
    EXPECT_THROW(createTable("bad name", {"cf"}), IllegalArgument);
    EXPECT_THROW(createTable("", {"cf"}), IllegalArgument);
    // "cf" and "cf:" name the same family, so this is a duplicate.
    EXPECT_THROW(createTable(table_ + "_dup", {"cf", "cf:"}), IllegalArgument);
    struct BadFamily {
        const char *why;
        ColumnDescriptor d;
    };
    // Each entry has a single thing wrong with it, so the refusal can be put down to that setting;
    // the text names it when a check fails.
    std::vector<BadFamily> bad;
    // Nothing is left of this name once the colon is taken off.
    bad.push_back({"empty name", family(":")});
    ColumnDescriptor v = family("cf");
    v.maxVersions = 0;
    bad.push_back({"no versions", v});
    ColumnDescriptor c = family("cf");
    c.compression = "ZIP";
    bad.push_back({"unknown compression", c});
    ColumnDescriptor bl = family("cf");
    bl.bloomFilterType = "row";
    bad.push_back({"bloom filter type in lower case", bl});
    for (const auto &b : bad) {
        EXPECT_THROW(api().createTable(table_ + "_bad", {b.d}), IllegalArgument) << b.why;
        std::vector<std::string> names;
        // Looked up after each refusal, so a table that was created in spite of the error is
        // noticed at once and not blamed on a later entry.
        api().getTableNames(names);
        EXPECT_EQ(std::find(names.begin(), names.end(), table_ + "_bad"), names.end()) << b.why;
    }

    // Rows: an empty row key, and an unknown family (nothing of the row is written).
    EXPECT_THROW(api().mutateRow(table_, "", {put("cf:q", "v")}, {}), IllegalArgument);
    // The valid put comes first on purpose: if mutations were applied one by one, "cf:q" would be
    // stored before the error and the scan below would find it.
    EXPECT_THROW(api().mutateRow(table_, "r", {put("cf:q", "v"), put("nope:q", "v")}, {}), IOError);
    EXPECT_TRUE(drain(api(), api().scannerOpen(table_, "", {}, {})).empty());

    // Deleting a row without a key is refused too, but undeclared, as an application error.
    EXPECT_THROW(api().deleteAllRow(table_, "", {}), apache::thrift::TApplicationException);

    // Scanners: unknown and closed ids.
    std::vector<TRowResult> r;
    EXPECT_THROW(api().scannerGet(r, 987654), IllegalArgument);
    // This id was valid once, unlike the one above. After the close, reading and closing again are
    // both refused.
    const ScannerID id = api().scannerOpen(table_, "", {}, {});
    api().scannerClose(id);
    EXPECT_THROW(api().scannerGet(r, id), IllegalArgument);
    EXPECT_THROW(api().scannerClose(id), IllegalArgument);
}

TEST_F(HBasePeerTest, RefusalsCarryTheServerMessage)
{
    // Written as try and catch because the text of the error is checked, not only its type. The
    // server's message has to come through hbaseErrorMessage with the table's name in it.
    try {
        api().isTableEnabled("NoSuchTable");
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_TRUE(hbaseErrorMessage(e).contains("TableNotFoundException: NoSuchTable")) << e.what();
    }
}

TEST_F(HBasePeerTest, MutationsKeepBytesAndTheLatestVersion)
{
    ColumnDescriptor cf = family("cf:");
    // Room for two versions, so "old" may still be stored when "new" is read: the scan has to pick
    // the latest one.
    cf.maxVersions = 2;
    api().createTable(table_, {cf});
    const std::string utf8 = "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac";
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty.
    const std::string binary("\x00\x01\xff", 3);
    api().mutateRow(table_, utf8, {put("cf:text", utf8), put("cf:bin", binary), put("cf", "family cell")}, {});
    api().mutateRow(table_, "r2", {put("cf:q", "old")}, {});
    api().mutateRow(table_, "r2", {put("cf:q", "new")}, {});

    std::vector<TRowResult> rows;
    const ScannerID id = api().scannerOpen(table_, "", {}, {});
    // Ten is more than the two rows written, so one call fetches them all.
    api().scannerGetList(rows, id, 10);
    api().scannerClose(id);
    ASSERT_EQ(rows.size(), 2u);
    // "g" is 0x67 and "r" is 0x72, so the "gr..." key sorts before "r2" although it was written
    // first as well.
    EXPECT_EQ(rows[1].row, "r2"); // rows come in byte order
    EXPECT_EQ(rows[1].columns.at("cf:q").value, "new");
    EXPECT_EQ(rows[0].row, utf8);
    EXPECT_EQ(rows[0].columns.at("cf:text").value, utf8);
    EXPECT_EQ(rows[0].columns.at("cf:bin").value, binary);
    EXPECT_EQ(rows[0].columns.at("cf:").value, "family cell"); // a column without qualifier comes back as "cf:"
    EXPECT_GT(rows[0].columns.at("cf:text").timestamp, 0);

    // Posting rewrites a row's columns; deleteAllRow removes the whole row.
    api().mutateRow(table_, utf8, {put("cf:bin", "")}, {});
    api().deleteAllRow(table_, "r2", {});
    const auto left = drain(api(), api().scannerOpen(table_, "", {}, {}));
    ASSERT_EQ(left.size(), 1u);
    // Writing an empty value keeps the cell: "cf:bin" is still listed, with nothing after the "=".
    // The columns that the call did not name are untouched.
    EXPECT_EQ(left[0].second, (std::vector<std::string>{"cf:=family cell", "cf:bin=", "cf:text=" + utf8}));
}

TEST_F(HBasePeerTest, DeleteMutationsRemoveCellsBeforeThePutsOfTheSameCall)
{
    createTable(table_, {"a", "b"});
    // "a:" is a column of its own with an empty qualifier, not a name for the whole family.
    api().mutateRow(table_, "r1", {put("a:x", "1"), put("a:y", "2"), put("a:", "own"), put("b:z", "3")}, {});
    api().mutateRow(table_, "r2", {put("a:x", "only")}, {});
    Mutation delX;
    delX.isDelete = true;
    delX.column = "a:x";
    // Copied from delX, so isDelete is already set and only the column changes.
    Mutation delOwn = delX;
    delOwn.column = "a:";
    Mutation delFamilyB = delX;
    // Without a colon the delete takes in the whole family, so "b:z" goes although it is never
    // named. With the colon, as in "a:" above, it takes only the column without qualifier.
    delFamilyB.column = "b";
    // A delete and a put of one cell in one call: the put wins, as on HBase.
    api().mutateRow(table_, "r1", {delX, delOwn, delFamilyB, put("a:x", "again")}, {});
    // Deleting a row's last cell leaves no row.
    api().mutateRow(table_, "r2", {delX}, {});
    const auto rows = drain(api(), api().scannerOpen(table_, "", {}, {}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "r1");
    // "a:x" was deleted and then written anew, "a:" and "b:z" are gone, and "a:y" was not named
    // and keeps its "2".
    EXPECT_EQ(rows[0].second, (std::vector<std::string>{"a:x=again", "a:y=2"}));

    // A delete naming an unknown family is refused like a put, and nothing of the call is applied.
    Mutation bad = delX;
    bad.column = "nope:q";
    // The valid delete comes first, so "a:x" would be missing from the next scan if the call were
    // applied in part.
    EXPECT_THROW(api().mutateRow(table_, "r1", {delX, bad}, {}), IOError);
    EXPECT_EQ(drain(api(), api().scannerOpen(table_, "", {}, {}))[0].second,
              (std::vector<std::string>{"a:x=again", "a:y=2"}));
    // A disabled table takes no write.
    api().disableTable(table_);
    EXPECT_THROW(api().mutateRow(table_, "r1", {delX}, {}), IOError);
    EXPECT_THROW(api().deleteAllRow(table_, "r1", {}), IOError);
}

TEST_F(HBasePeerTest, ScannersPageThroughRowsAndKeepTheirPlace)
{
    createTable(table_, {"a", "b"});
    for (const char *k : {"k1", "k2", "k3", "k4", "k5"})
        api().mutateRow(table_, k, {put("a:x", std::string("ax-") + k), put("b:y", std::string("by-") + k)}, {});

    // Two scanners on one table are independent.
    const ScannerID first = api().scannerOpen(table_, "", {}, {});
    // The start row itself is included: this scanner's first row is "k4".
    const ScannerID second = api().scannerOpen(table_, "k4", {}, {});
    std::vector<TRowResult> r;
    // Takes k1 and k2. The other scanner then reads k4, which must not move this one, so the next
    // call here gives the remaining k3, k4 and k5.
    api().scannerGetList(r, first, 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].row, "k2");
    api().scannerGet(r, second);
    EXPECT_EQ(r.at(0).row, "k4");
    // Asking for more rows than are left is no error; the reply is just shorter.
    api().scannerGetList(r, first, 1000);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].row, "k3");
    api().scannerGetList(r, first, 1000);
    EXPECT_TRUE(r.empty()); // exhausted, still open
    api().scannerGet(r, first);
    EXPECT_TRUE(r.empty());
    api().scannerClose(first);
    api().scannerClose(second);

    // A scan description: start and stop row (stop excluded), no filter.
    TScan scan;
    // The __set_ methods also mark an optional field as present. A plain assignment would leave it
    // out of the message, and the server would not see it.
    scan.__set_startRow("k2");
    scan.__set_stopRow("k4");
    scan.__set_caching(0);
    scan.__set_filterString("");
    EXPECT_EQ(keys(drain(api(), api().scannerOpenWithScan(table_, scan, {}))), (std::vector<std::string>{"k2", "k3"}));
}

TEST_F(HBasePeerTest, FilterStringsSelectRowsAndCells)
{
    createTable(table_, {"cf", "meta"});
    // The rows differ where the filters need it: apricot has no "meta" cell, cherry has no price,
    // and "Import" has a capital letter for the substring test, which ignores case.
    api().mutateRow(table_, "apple", {put("cf:color", "red"), put("cf:price", "10"), put("meta:src", "farm")}, {});
    api().mutateRow(table_, "apricot", {put("cf:color", "orange"), put("cf:price", "25")}, {});
    api().mutateRow(table_, "banana", {put("cf:color", "yellow"), put("cf:price", "05"), put("meta:src", "Import")}, {});
    api().mutateRow(table_, "cherry", {put("cf:color", "red"), put("meta:src", "farm")}, {});

    // Prices compare as bytes, not as numbers: "10" and "05" are below "2", "25" is above. Cherry
    // has no price and passes the plain filter, but the first "true" in the longer form drops rows
    // without the column.
    struct Case {
        const char *filter;
        // AND binds tighter than OR: in "'apr' OR 'c' AND red", apricot passes by its prefix alone
        // although it is orange. SKIP drops a whole row as soon as one cell fails, so the rows
        // with "farm" go.
        std::vector<std::string> rows;
        // Filters on values, qualifiers and families cut single cells, and a row with none left
        // vanishes. SingleColumnValueFilter decides on whole rows, so apple keeps all three cells.
        std::vector<std::string> cellsOfFirst; // empty: not checked
    } cases[] = {
        {"PrefixFilter ('ap')", {"apple", "apricot"}, {}},
        {"RowFilter (>=, 'binary:b')", {"banana", "cherry"}, {}},
        {"RowFilter (=, 'binaryprefix:ba')", {"banana"}, {}},
        {"RowFilter (=, 'regexstring:^a.*t$')", {"apricot"}, {}},
        {"RowFilter (!=, 'substring:AN')", {"apple", "apricot", "cherry"}, {}},
        {"ValueFilter (=, 'binary:red')", {"apple", "cherry"}, {"cf:color=red"}},
        {"ValueFilter (=, 'substring:IMPORT')", {"banana"}, {"meta:src=Import"}},
        {"QualifierFilter (=, 'binary:price')", {"apple", "apricot", "banana"}, {"cf:price=10"}},
        {"FamilyFilter (=, 'binary:meta')", {"apple", "banana", "cherry"}, {"meta:src=farm"}},
        {"SingleColumnValueFilter ('cf', 'color', =, 'binary:red')", {"apple", "cherry"},
         {"cf:color=red", "cf:price=10", "meta:src=farm"}},
        {"SingleColumnValueFilter ('cf', 'price', <, 'binary:2')", {"apple", "banana", "cherry"}, {}},
        {"SingleColumnValueFilter ('cf', 'price', <, 'binary:2', true, true)", {"apple", "banana"}, {}},
        {"KeyOnlyFilter ()", {"apple", "apricot", "banana", "cherry"}, {"cf:color=", "cf:price=", "meta:src="}},
        {"FirstKeyOnlyFilter ()", {"apple", "apricot", "banana", "cherry"}, {"cf:color=red"}},
        {"PageFilter (2)", {"apple", "apricot"}, {}},
        {"PrefixFilter ('a') AND ValueFilter (=, 'binary:red')", {"apple"}, {"cf:color=red"}},
        {"PrefixFilter ('b') OR PrefixFilter ('c')", {"banana", "cherry"}, {}},
        {"PrefixFilter ('apr') OR PrefixFilter ('c') AND ValueFilter (=, 'binary:red')", {"apricot", "cherry"}, {}},
        {"(PrefixFilter ('apr') OR PrefixFilter ('c')) AND KeyOnlyFilter ()", {"apricot", "cherry"},
         {"cf:color=", "cf:price="}},
        {"SKIP ValueFilter (!=, 'binary:farm')", {"apricot", "banana"}, {}},
        {"WHILE RowFilter (<, 'binary:b')", {"apple", "apricot"}, {}},
        {"PrefixFilter ('zz')", {}, {}},
        {"PrefixFilter('it''s')", {}, {}},
    };
    for (const auto &c : cases) {
        TScan scan;
        // Empty start and stop rows mean the whole table, so the filter alone decides which rows
        // come.
        scan.__set_startRow("");
        scan.__set_stopRow("");
        scan.__set_caching(0);
        scan.__set_filterString(c.filter);
        const auto rows = drain(api(), api().scannerOpenWithScan(table_, scan, {}));
        EXPECT_EQ(keys(rows), c.rows) << c.filter;
        // The check for rows keeps a wrong result from reading rows[0] of an empty list; the
        // comparison of the keys has already reported it.
        if (!c.cellsOfFirst.empty() && !rows.empty()) {
            EXPECT_EQ(rows[0].second, c.cellsOfFirst) << c.filter;
        }
    }
}

TEST_F(HBasePeerTest, MalformedFilterStringsFailTheScannerOpen)
{
    createTable(table_, {"cf"});
    // The error has to come when the scanner is opened, not at the first read. No id is returned
    // then, so there is no scanner to close.
    for (const char *filter : {
             "PrefixFilter ('a'",                                 // unclosed
             "PrefixFilter ('a') and PrefixFilter ('b')",         // operators are upper case only
             "NoSuchFilter ('a')",                                 //
             "RowFilter (LESS, 'binary:a')",                       // compare operators are symbols
             "RowFilter (<, 'regexstring:a')",                     // regex takes = and != only
             "RowFilter (=, 'nosuch:a')",                          //
             "PageFilter ('2')",                                   //
             "PrefixFilter ('a') AND",                             //
             "PrefixFilter ('unterminated)",                       //
         }) {
        TScan scan;
        scan.__set_filterString(filter);
        EXPECT_THROW(api().scannerOpenWithScan(table_, scan, {}), apache::thrift::TApplicationException) << filter;
    }
    // The connection stays usable after a refused filter.
    EXPECT_TRUE(api().isTableEnabled(table_));
}

TEST_F(HBasePeerTest, ReopenedConnectionWorksAgain)
{
    createTable(table_, {"cf"});
    // Opened before the reconnect and read after it, with the same id.
    const ScannerID id = api().scannerOpen(table_, "", {}, {});
    conn_->reopen();
    EXPECT_TRUE(conn_->isOpen());
    EXPECT_TRUE(api().isTableEnabled(table_));
    // Scanners live on the server, not in the connection.
    std::vector<TRowResult> r;
    api().scannerGet(r, id);
    // The table has no rows, so an empty reply is right. A forgotten scanner would throw
    // IllegalArgument instead.
    EXPECT_TRUE(r.empty());
    api().scannerClose(id);
    conn_->close();
    EXPECT_FALSE(conn_->isOpen());
}

// A test can tell which thread waited for the server: the connect and each
// call's send and receive are noted on the thread that made them.
TEST_F(HBasePeerTest, CallsAreNotedOnTheThreadThatMadeThem)
{
    // A connection of its own, not yet open, so that the connect happens while the watch is
    // running.
    HBaseConnection c("127.0.0.1", peer_->port());
    std::vector<std::string> opened, waits;
    {
        const ServerWaitWatch watch;
        // The first open also asks the server which transport it speaks.
        c.open();
        // Kept as the baseline: everything noted after it belongs to the calls made below.
        opened = watch.waits();
        // Joined before anything is checked, so the other thread's call is complete and the two
        // threads never use the connection at the same time.
        std::thread([&] {
            std::vector<std::string> names;
            c.api().getTableNames(names);
        }).join();
        EXPECT_EQ(watch.waits(), opened) << "a call of another thread was noted on this one";
        std::vector<std::string> names;
        c.api().getTableNames(names);
        // Copied out before the watch goes out of scope at the end of this block.
        waits = watch.waits();
    }
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front(), "Thrift connect");
    // One call adds at least a send and a receive. The first entry after the baseline, at index
    // opened.size(), must therefore be the send, and the last one the receive.
    ASSERT_GE(waits.size(), opened.size() + 2);
    EXPECT_EQ(waits[opened.size()], "Thrift send");
    EXPECT_EQ(waits.back(), "Thrift receive");
}

// The gateway's process restarted as HBase's is: while it is down its port
// refuses connections and those it had are closed; its scanners are gone and
// the new process counts them from 0 again; the tables stay, as the cluster
// keeps them.
TEST(HBasePeerGateway, ARestartClosesConnectionsForgetsScannersAndCountsThemFromZero)
{
    // A server of its own, because stopping the gateway cuts every connection to it.
    test::HBasePeer server;
    auto c = server.connect();
    c->api().createTable("t", {family("cf")});
    c->api().mutateRow("t", "r", {put("cf:q", "kept")}, {});
    EXPECT_EQ(c->api().scannerOpen("t", "", {}, {}), 0);
    // The second scanner gives an id that is valid now but unknown after the restart, where it is
    // tried again.
    EXPECT_EQ(c->api().scannerOpen("t", "", {}, {}), 1);

    server.stopGateway();
    EXPECT_TRUE(c->broken()) << "the stopped gateway left a connection open";
    HBaseConnection refused("127.0.0.1", server.port(), std::chrono::milliseconds(2000));
    try {
        refused.open();
        // Reports without leaving the test, unlike FAIL(), so the gateway is still started again
        // below.
        ADD_FAILURE() << "a stopped gateway took a connection";
    } catch (const std::exception &e) {
        EXPECT_TRUE(thrift::connectionRefused(e)) << e.what();
    }

    server.startGateway();
    std::vector<TRowResult> rows;
    // Id 1 was open before the stop, and the new process has not handed out any id yet. The answer
    // is a refusal by the server, so the old client object has reached the new process without a
    // reopen here.
    EXPECT_THROW(c->api().scannerGetList(rows, 1, 1), IllegalArgument);
    const ScannerID id = c->api().scannerOpen("t", "", {}, {});
    // Counting starts over, so an id kept from before a restart can later name a different
    // scanner.
    EXPECT_EQ(id, 0);
    c->api().scannerGetList(rows, id, 5);
    ASSERT_EQ(rows.size(), 1u);
    // Written before the stop and read after it, so the row outlived the gateway.
    EXPECT_EQ(rows[0].columns.at("cf:q").value, "kept");
}

TEST(HBaseConnection, UnreachableServerFailsToOpen)
{
    // A port that was free a moment ago, so no server is expected to answer on it.
    HBaseConnection c("127.0.0.1", test::freePort(), std::chrono::milliseconds(2000));
    EXPECT_THROW(c.open(), apache::thrift::transport::TTransportException);
    EXPECT_FALSE(c.isOpen());
}

TEST(HBaseConnection, ReadsHostAndPortFromTheConnectionConfiguration)
{
    // Blanks around the host are cut off, and a port given as text is read as a number.
    auto a = HBaseConnection::fromConnConfig(R"({"host":" db.local ","port":"9090"})");
    EXPECT_EQ(a->host(), "db.local");
    EXPECT_EQ(a->port(), 9090);
    auto b = HBaseConnection::fromConnConfig(R"({"host":"h","port":9095})");
    EXPECT_EQ(b->port(), 9095);
    // A whole number written with a fraction is the same port, as the tree reads it.
    EXPECT_EQ(HBaseConnection::fromConnConfig(R"({"host":"h","port":9096.0})")->port(), 9096);
    // Refused are an empty text, text that is not JSON, a missing host or port, a port that is no
    // number, one above 65535 and one with a real fraction. 9096.5 fails where 9096.0 above is
    // accepted.
    for (const char *bad : {"", "not json", R"({"port":9090})", R"({"host":"h"})", R"({"host":"h","port":"x"})",
                            R"({"host":"h","port":70000})", R"({"host":"h","port":9096.5})"})
        EXPECT_THROW(HBaseConnection::fromConnConfig(bad), std::invalid_argument) << bad;
}
