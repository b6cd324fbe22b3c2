// Random and mutated statements through the translator: it must end in shell
// text or a message, never a crash, hang or leak, and never both or neither.
// The same text is parsed as SQL of its own and, when it parses, run against
// a small in-memory database, and its SQL text read again: errors are fine,
// crashes and leaks are not.
#include "sqltranslate/sql_evaluation.h"
#include "sqltranslate/sql_parser.h"
#include "sqltranslate/sql_text.h"
#include "sqltranslate/sql_translation.h"
#include "sqltranslate/tests/memory_database.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Products of row sources grow fast; only statements with few of them run.
bool smallEnoughToRun(std::string_view sql)
{
    std::string lower(sql);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int sources = 0;
    for (char c : lower)
        sources += c == ',' ? 1 : 0;
    for (const char *word : {"select", "join", "values", "from"})
        for (std::size_t p = lower.find(word); p != std::string::npos; p = lower.find(word, p + 1))
            ++sources;
    return sources <= 8;
}

void runParsed(std::string_view sql)
{
    using namespace kelvara::sql;
    StatementPtr statement;
    try {
        SqlParser parser;
        statement = parser.parseSql(sql);
    } catch (const SqlError &) {
        return;
    }
    if (!statement)
        return;
    // The SQL text of any tree is written without fault and is itself read
    // without fault (it may be refused).
    const std::string text = sqlText(*statement);
    try {
        SqlParser again;
        (void)again.parseSql(text);
    } catch (const SqlError &) {
    }
    if (!smallEnoughToRun(sql))
        return;
    test::MemoryEngine engine;
    SqlDatabase *db = engine.currentDatabase();
    db->createTable("t", {test::column("a", DataType::Int), test::column("b", DataType::VarChar)});
    db->createTable("test", {test::column("a", DataType::Int), test::column("name", DataType::VarChar)});
    db->table("t")->insertRecord({std::make_shared<SqlInteger>(1), std::make_shared<SqlString>("x")});
    db->table("t")->insertRecord({std::make_shared<SqlNull>(), std::make_shared<SqlString>("y")});
    db->table("test")->insertRecord({std::make_shared<SqlInteger>(2), std::make_shared<SqlNull>()});
    SqlScope scope;
    scope.set("USER", std::make_shared<SqlString>("u"));
    try {
        SqlExecResult result = execute(*statement, engine, &scope);
        if (result.cursor)
            for (; !result.cursor->eof(); result.cursor->next())
                for (int i = 0; i < result.cursor->fieldCount(); ++i)
                    (void)result.cursor->fieldAt(i)->value->isNull();
    } catch (const SqlError &) {
    } catch (const SqlLiteralError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view sql(reinterpret_cast<const char *>(data), size);
    const auto t = kelvara::sqltranslate::convertSQLToMongo(sql);
    bool blank = true;
    for (char c : sql)
        blank = blank && static_cast<unsigned char>(c) <= 32;
    if (blank ? (!t.shellText.empty() || !t.message.empty()) : (t.shellText.empty() == t.message.empty()))
        std::abort();
    if (!t.shellText.empty() && t.shellText.rfind("db.", 0) != 0)
        std::abort();
    runParsed(sql);
    return 0;
}
