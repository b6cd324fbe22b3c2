// Translations run in the real mongo shell against the MongoDB test server:
// each command must parse and select, delete or change exactly the documents
// the SQL statement names.
#include "sqltranslate/sql_translation.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using kelvara::sqltranslate::convertSQLToMongo;
namespace kt = kelvara::test;

namespace {

// people: one document per line, restored before every case.
const char *const kFixture = R"(
db.people.drop();
db.people.insertMany([
  {_id: 1, name: 'Joe', age: 31, city: 'Oslo'},
  {_id: 2, name: 'Ann', age: 25, city: 'Bergen', active: false},
  {_id: 3, name: 'Jon', age: 40},
  {_id: 4, name: 'Bob', age: 35, city: 'Oslo', active: true},
  {_id: 5, name: 'Jo.e', age: 19, city: 'Rome'},
  {_id: 6, name: 'a/b', age: 50, city: 'Oslo'}]);
db.o.drop();
db.o.insertMany([{_id: ObjectId('5a1b2c3d4e5f6a7b8c9d0e1f'), n: 1}, {_id: ObjectId('5a1b2c3d4e5f6a7b8c9d0e20'), n: 2}]);
)";

enum class Check { Result, RemainingIds, Document2, RemainingN, Updated };

struct RunCase {
    const char *sql;
    Check check;
    const char *expected; // compact JSON of what the check prints
};

const RunCase kCases[] = {
    {"select name, age from people where city = 'Oslo' order by age desc limit 2", Check::Result,
     R"([{"name":"a/b","age":50},{"name":"Bob","age":35}])"},
    {"select * from people where name = 'a/b'", Check::Result, R"([{"_id":6,"name":"a/b","age":50,"city":"Oslo"}])"},
    {"select _id, name from people order by _id limit 2, 1", Check::Result, R"([{"_id":2,"name":"Ann"},{"_id":3,"name":"Jon"}])"},
    {"select name from people where age >= 40 or name in ('Ann', 'Zed')", Check::Result,
     R"([{"name":"Ann"},{"name":"Jon"},{"name":"a/b"}])"},
    {"select distinct city from people where age < 30", Check::Result, R"(["Bergen","Rome"])"},
    {"delete from people where name like 'Jo%'", Check::RemainingIds, "[2,4,6]"},
    {"delete from people where name like 'Jo.%'", Check::RemainingIds, "[1,2,3,4,6]"},
    {"delete from people where name like '%/b'", Check::RemainingIds, "[1,2,3,4,5]"},
    {"delete from people where name like '%o%' and name not like '%.%'", Check::RemainingIds, "[2,5,6]"},
    {"delete from people where city = 'Oslo' or age > 30 and name = 'Ann'", Check::RemainingIds, "[2,3,5]"},
    {"delete from people where not city = 'Oslo'", Check::RemainingIds, "[1,4,6]"},
    {"delete from people where city is null", Check::RemainingIds, "[1,2,4,5,6]"},
    {"delete from people where age between 25 and 35", Check::RemainingIds, "[3,5,6]"},
    {"delete from people where age not between 25 and 35", Check::RemainingIds, "[1,2,4]"},
    {"delete from people where not (age > 30 and city = 'Oslo')", Check::RemainingIds, "[1,4,6]"},
    {"delete from people where (age = 40) is not true", Check::RemainingIds, "[3]"},
    {"delete from people where _id in (2, 4)", Check::RemainingIds, "[1,3,5,6]"},
    {"delete from people where name = 'select * from people where 1 = 1'", Check::RemainingIds, "[1,2,3,4,5,6]"},
    {"delete from o where _id = '5a1b2c3d4e5f6a7b8c9d0e1f'", Check::RemainingN, "[2]"},
    {"update people set city = 'Rome', age = null where _id = 2", Check::Document2,
     R"([{"_id":2,"name":"Ann","city":"Rome","active":false}])"},
    {"update people set name = 'it''s \"x\"' where name = 'Ann'", Check::Document2,
     R"([{"_id":2,"name":"it's \"x\"","age":25,"city":"Bergen","active":false}])"},
    {"select _id from people where active = false or active = true order by _id", Check::Result, R"([{"_id":2},{"_id":4}])"},
    {"delete from people where active = true", Check::RemainingIds, "[1,2,3,5,6]"},
    // Set functions, with and without GROUP BY, through the aggregation pipeline.
    {"select count(*) from people", Check::Result, R"([{"cntVar_":6}])"},
    {"select count(city), count(active), sum(age), avg(age), min(age), max(age) from people where age >= 25", Check::Result,
     R"([{"cntVar_city":4,"cntVar_active":2,"sum_age":181,"avg_age":36.2,"minVal_age":25,"maxVal_age":50}])"},
    {"select city, count(*), max(age) from people group by city order by city", Check::Result,
     R"([{"city":null,"cntVar_":1,"maxVal_age":40},{"city":"Bergen","cntVar_":1,"maxVal_age":25},)"
     R"({"city":"Oslo","cntVar_":3,"maxVal_age":50},{"city":"Rome","cntVar_":1,"maxVal_age":19}])"},
    {"select city, avg(age), min(age) from people where _id in (1, 4, 5) group by city order by city desc", Check::Result,
     R"([{"city":"Rome","avg_age":19,"minVal_age":19},{"city":"Oslo","avg_age":33,"minVal_age":31}])"},
    // ORDER BY and LIMIT after GROUP BY.
    {"select city, count(*) from people where age > 20 group by city order by count(*) desc, city limit 2", Check::Result,
     R"([{"city":"Oslo","cntVar_":3},{"city":null,"cntVar_":1}])"},
    {"select city, count(*) from people where age > 20 group by city order by cntVar_ desc, city limit 2, 1", Check::Result,
     R"([{"city":null,"cntVar_":1},{"city":"Bergen","cntVar_":1}])"},
    {"select city, sum(age) from people group by city order by sum(age) desc limit 1", Check::Result, R"([{"city":"Oslo","sum_age":116}])"},
    {"select _id, count(*) from people where _id < 3 group by _id order by _id desc", Check::Result,
     R"([{"_id":2,"cntVar_":1},{"_id":1,"cntVar_":1}])"},
    {"select count(*) from people limit 01", Check::Result, R"([{"cntVar_":6}])"},
    // An UPDATE changes every document it matches.
    {"update people set active = true, age = null where city = 'Oslo'", Check::Updated, R"({"matched":3,"modified":3,"ids":[1,4,6]})"},
};

std::string script()
{
    std::string js = "function reset() {" + std::string(kFixture) + "}\n";
    int i = 0;
    for (const RunCase &c : kCases) {
        const auto t = convertSQLToMongo(c.sql);
        std::string command = t.shellText;
        if (!command.empty() && command.back() == ';')
            command.pop_back();
        // The command goes into the script as written: the shell runs it as the user would.
        std::string run;
        switch (c.check) {
        case Check::Result:
            run = "let r = " + command + "; if (r && r.toArray) r = r.toArray();"
                  " if (Array.isArray(r) && typeof r[0] === 'string') r.sort(); out(r);";
            break;
        case Check::RemainingIds:
            run = command + "; out(db.people.find({}).sort({_id: 1}).toArray().map(d => d._id));";
            break;
        case Check::RemainingN: run = command + "; out(db.o.find({}).sort({n: 1}).toArray().map(d => d.n));"; break;
        case Check::Document2: run = command + "; out(db.people.find({_id: 2}).toArray());"; break;
        case Check::Updated:
            run = "const r = " + command + "; out({matched: r.matchedCount, modified: r.modifiedCount, ids: db.people.find({active: true, age: "
                  "{$exists: false}}).sort({_id: 1}).toArray().map(d => d._id)});";
            break;
        }
        js += "reset();\n{ const out = v => print('CASE " + std::to_string(i) + " ' + JSON.stringify(v));\n  try { " + run +
              " } catch (e) { print('CASE " + std::to_string(i) + " ' + e.name); } }\n";
        ++i;
    }
    return js;
}

TEST(ShellRun, TranslationsDoWhatTheStatementSays)
{
    for (const RunCase &c : kCases)
        ASSERT_TRUE(convertSQLToMongo(c.sql).ok()) << c.sql;

    kt::TempDir dir;
    const std::string scriptPath = dir.file("cases.js");
    kt::writeFile(scriptPath, script());

    const int port = kt::freePort();
    kt::ChildProcess server;
    server.startAndWaitForPort(kt::nodeExecutable(),
                               {kt::sourceDir() + "/tests/peers/mongo/server.js", "--port", std::to_string(port)}, port);

    QProcess shell;
    shell.setProgram(QString::fromStdString(kt::npmBin("mongosh")));
    shell.setArguments({QStringLiteral("--quiet"), QStringLiteral("--nodb"), QStringLiteral("--eval"),
                        QStringLiteral("db = connect('mongodb://127.0.0.1:%1/sqlrun')").arg(port),
                        QStringLiteral("--file"), QString::fromStdString(scriptPath)});
    shell.start();
    ASSERT_TRUE(shell.waitForFinished(120000)) << "mongo shell did not finish";
    const QString out = QString::fromUtf8(shell.readAllStandardOutput());
    const QString err = QString::fromUtf8(shell.readAllStandardError());

    std::map<int, std::string> results;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("CASE ")))
            continue;
        const int space = line.indexOf(QLatin1Char(' '), 5);
        results[line.mid(5, space - 5).toInt()] = line.mid(space + 1).trimmed().toStdString();
    }
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const auto found = results.find(static_cast<int>(i));
        ASSERT_NE(found, results.end()) << kCases[i].sql << "\nstdout:\n"
                                        << out.toStdString() << "\nstderr:\n"
                                        << err.toStdString();
        EXPECT_EQ(found->second, kCases[i].expected) << kCases[i].sql << "\n" << convertSQLToMongo(kCases[i].sql).shellText;
    }
}

} // namespace
