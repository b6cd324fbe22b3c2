// The translator's output for whole statements: exact shell text for what it
// accepts and the exact message for what it refuses.
#include "sqltranslate/sql_translation.h"

#include <gtest/gtest.h>

#include <string>

using kelvara::sqltranslate::convertSQLToMongo;

namespace {

// Expected texts are written with [CR] and [CRLF] for the line breaks.
std::string breaks(std::string s)
{
    // The closing bracket is part of each mark, so [CR] does not match inside [CRLF] and the order
    // of the two passes does not matter. The first pair names its type because a bare braced pair
    // gives the compiler nothing to deduce the list's element type from.
    for (const auto &[mark, text] : {std::pair<std::string, std::string>{"[CRLF]", "\r\n"}, {"[CR]", "\r"}}) {
        // The search goes on behind the inserted text, so replaced characters are not scanned
        // again: [CR]{ at position 0 becomes a carriage return and {, and the next search starts
        // at 1.
        for (std::size_t p = s.find(mark); p != std::string::npos; p = s.find(mark, p + text.size()))
            s.replace(p, mark.size(), text);
    }
    return s;
}

// Used by two suites that read the expected text differently: Accepted expands its line break
// marks, while Aggregated compares it with the output after compact has removed the layout.
struct Case {
    const char *sql;
    const char *expected;
};

// GoogleTest finds this function through the type of its argument, so it has to stay in the
// namespace of Case. Without it a failing test would be described by the raw bytes of the struct
// instead of by its SQL.
void PrintTo(const Case &c, std::ostream *os) { *os << c.sql; }

// Carries no state; it gives the parameter lists below a common suite to attach to. A test is
// named after its list and its position in that list, so putting a case in the middle renumbers
// those after it.
class Accepted : public ::testing::TestWithParam<Case> {};

// Conditions are compared as exact text, so the choice of operator matters. NOT turns into the
// opposite operator for =, <>, IN and IS NULL, but NOT a > 1 becomes $not around $gt: in MongoDB
// that also matches documents without the field, which $lte would not. NOT over an OR is wrapped
// in $nor. BETWEEN is written as two bounds, and when it is joined by AND they merge into the same
// list: x between 1 and 5 and y = 2 gives one $and with three entries.
TEST_P(Accepted, GivesExactShellText)
{
    const auto t = convertSQLToMongo(GetParam().sql);
    // Checked ahead of the text so that an unexpected refusal shows its reason first; both checks
    // run in any case.
    EXPECT_EQ(t.message, "");
    // The comparison covers line breaks and indentation too, so a change in layout fails here even
    // if the command means the same.
    EXPECT_EQ(t.shellText, breaks(GetParam().expected));
}

// The first case shows how the clauses are spread: WHERE becomes the first argument of find(), the
// column list the second, and ORDER BY and LIMIT become chained calls. Arguments are separated by
// a lone CR, while lines inside an object end in CRLF. Setting a column to NULL moves it from $set
// to $unset. A string of 24 hexadecimal digits compared with _id becomes an ObjectId.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, Accepted, ::testing::Values(
    Case{"select a, b from t where x = 5 order by a desc limit 10",
         R"(db.t.find( [CR]{[CRLF]  "x":5[CRLF]},[CR]{[CRLF]  "a":1,[CRLF]  "b":1,[CRLF]  "_id":0[CRLF]}[CR]).sort({ a: -1 }).limit(10);)"},
    Case{"select * from t", "db.t.find( [CR]{},[CR]{}[CR]);"},
    Case{"select distinct city from t where x = 1", R"(db.t.distinct( "city", [CR]{[CRLF]  "x":1[CRLF]}[CR]);)"},
    Case{"delete from t where name like 'Jo%'", R"(db.t.remove( [CR]{[CRLF]  "name":/^Jo/[CRLF]}[CR]);)"},
    Case{"update t set a = 1, b = null where _id = '5a1b2c3d4e5f6a7b8c9d0e1f'",
         R"(db.t.updateMany( [CR]{[CRLF]  "_id":ObjectId("5a1b2c3d4e5f6a7b8c9d0e1f")[CRLF]},[CR]{[CR] $set : {"a" : 1},[CR] $unset : {"b" : 1}[CR]}[CR]);)"},
    // Set functions run as an aggregation pipeline: mongosh and servers since 4.2 have no group().
    Case{"select dept, count(*), sum(salary) from emp group by dept",
         R"(db.emp.aggregate( [CR][[CRLF]  {[CRLF]    "$group":{[CRLF]      "_id":{[CRLF]        "dept":{[CRLF]          "$ifNull":[[CRLF]            "$dept",[CRLF]            null[CRLF]          ][CRLF]        }[CRLF]      },[CRLF]      "cntVar_":{[CRLF]        "$sum":1[CRLF]      },[CRLF]      "sum_salary":{[CRLF]        "$sum":"$salary"[CRLF]      }[CRLF]    }[CRLF]  },[CRLF]  {[CRLF]    "$project":{[CRLF]      "_id":0,[CRLF]      "dept":"$_id.dept",[CRLF]      "cntVar_":"$cntVar_",[CRLF]      "sum_salary":"$sum_salary"[CRLF]    }[CRLF]  }[CRLF]][CR]);)"}));

// MongoDB returns _id unless told otherwise, so the projection ends with "_id":0 when the column
// was not selected, and SELECT * needs no projection at all. An alias has no place in find() and
// is dropped. Limits are read as decimal, so 010, 08 gives limit(10) and skip(8). Sort keys that
// are plain names stay bare and others are quoted, as "a.b" is. A collection name that would not
// read as a JavaScript property, such as my-coll, goes through getCollection.
INSTANTIATE_TEST_SUITE_P(SelectForms, Accepted, ::testing::Values(
    Case{"select _id, name from t", R"(db.t.find( [CR]{},[CR]{[CRLF]  "_id":1,[CRLF]  "name":1[CRLF]}[CR]);)"},
    Case{"select name from t", R"(db.t.find( [CR]{},[CR]{[CRLF]  "name":1,[CRLF]  "_id":0[CRLF]}[CR]);)"},
    Case{"select \"first name\" from t", R"(db.t.find( [CR]{},[CR]{[CRLF]  "first name":1,[CRLF]  "_id":0[CRLF]}[CR]);)"},
    Case{"select price as p from t", R"(db.t.find( [CR]{},[CR]{[CRLF]  "price":1,[CRLF]  "_id":0[CRLF]}[CR]);)"},
    Case{"SELECT * FROM t LIMIT 5", "db.t.find( [CR]{},[CR]{}[CR]).limit(5);"},
    Case{"select * from t limit 10, 5", "db.t.find( [CR]{},[CR]{}[CR]).limit(10).skip(5);"},
    Case{"select * from t limit 010, 08", "db.t.find( [CR]{},[CR]{}[CR]).limit(10).skip(8);"},
    Case{"select * from t order by a", "db.t.find( [CR]{},[CR]{}[CR]).sort({ a: 1 });"},
    Case{"select * from t order by a asc, b desc", "db.t.find( [CR]{},[CR]{}[CR]).sort({ a: 1,b: -1 });"},
    Case{"select * from t order by a desc, b", "db.t.find( [CR]{},[CR]{}[CR]).sort({ a: -1,b: 1 });"},
    Case{"select * from t order by \"a.b\" desc", R"(db.t.find( [CR]{},[CR]{}[CR]).sort({ "a.b": -1 });)"},
    Case{"select\r\n*\r\nfrom t;", "db.t.find( [CR]{},[CR]{}[CR]);"},
    Case{"select * from t -- the whole collection\r\n", "db.t.find( [CR]{},[CR]{}[CR]);"},
    Case{"select * from app.users", "db.app.users.find( [CR]{},[CR]{}[CR]);"},
    Case{"select * from my-coll", R"(db.getCollection("my-coll").find( [CR]{},[CR]{}[CR]);)"},
    Case{"select * from \"2024 orders\"", R"(db.getCollection("2024 orders").find( [CR]{},[CR]{}[CR]);)"}));

// The pipelines, compared without their line breaks and indentation.
std::string compact(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bounds test comes before the look at the next character. A CR that ends the text
        // therefore falls through to the branch below and is dropped there.
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            // Steps over the CR and LF, then over the indentation that follows. Spaces elsewhere
            // are kept, which is why the expected pipelines still have one in "aggregate( [" and
            // names such as "first name" survive.
            for (i += 2; i < s.size() && s[i] == ' '; ++i) {
            }
            // The loop above stops on the first character to keep, and the outer loop is about to
            // advance, so one step back prevents that character from being skipped. At least two
            // characters were passed, so the index cannot fall below zero.
            --i;
        } else if (s[i] != '\r') {
            // Reached by everything except a CR; a lone CR matches neither branch and disappears.
            out += s[i];
        }
    }
    return out;
}

// Separate from Accepted because the comparison goes through compact. Pipelines nest deeply, and
// with the line break marks the expected texts would be hard to read.
class Aggregated : public ::testing::TestWithParam<Case> {};

TEST_P(Aggregated, GivesThePipeline)
{
    const auto t = convertSQLToMongo(GetParam().sql);
    EXPECT_EQ(t.message, "");
    // Layout is not checked here. The GROUP BY case among the worked examples compares one
    // pipeline with all its line breaks.
    EXPECT_EQ(compact(t.shellText), GetParam().expected);
}

// Stages come in the order $match, $group, $project, $sort, $skip, $limit. Each output name joins
// a prefix for the function and the column, so max(salary) is maxVal_salary and count(*) is a bare
// cntVar_. $ifNull puts documents that lack the group column together with those where it is null.
// $project then lifts the keys out of _id, and $sort has to use the names it produces. $skip must
// precede $limit: LIMIT 2, 1 the other way round would leave one row instead of two. Names match
// regardless of case, and the output keeps the SELECT spelling.
INSTANTIATE_TEST_SUITE_P(SetFunctions, Aggregated, ::testing::Values(
    Case{"select count(*) from t",
         R"(db.t.aggregate( [{"$group":{"_id":null,"cntVar_":{"$sum":1}}},{"$project":{"_id":0,"cntVar_":"$cntVar_"}}]);)"},
    Case{"select dept, avg(salary) from emp group by dept",
         R"(db.emp.aggregate( [{"$group":{"_id":{"dept":{"$ifNull":["$dept",null]}},"avg_salary":{"$avg":"$salary"}}},)"
         R"({"$project":{"_id":0,"dept":"$_id.dept","avg_salary":"$avg_salary"}}]);)"},
    Case{"select dept, max(salary), min(salary) from emp where age > 30 group by dept",
         R"(db.emp.aggregate( [{"$match":{"age":{"$gt":30}}},{"$group":{"_id":{"dept":{"$ifNull":["$dept",null]}},)"
         R"("maxVal_salary":{"$max":"$salary"},"minVal_salary":{"$min":"$salary"}}},)"
         R"({"$project":{"_id":0,"dept":"$_id.dept","maxVal_salary":"$maxVal_salary","minVal_salary":"$minVal_salary"}}]);)"},
    // COUNT(x) counts the documents whose x is there and not null; COUNT(*) counts them all.
    Case{"select count(*), count(city) from t",
         R"(db.t.aggregate( [{"$group":{"_id":null,"cntVar_":{"$sum":1},)"
         R"("cntVar_city":{"$sum":{"$cond":[{"$eq":[{"$ifNull":["$city",null]},null]},0,1]}}}},)"
         R"({"$project":{"_id":0,"cntVar_":"$cntVar_","cntVar_city":"$cntVar_city"}}]);)"},
    // The same aggregate twice is accumulated and shown once; an alias is dropped.
    Case{"select sum(a), sum(a) as total from t",
         R"(db.t.aggregate( [{"$group":{"_id":null,"sum_a":{"$sum":"$a"}}},{"$project":{"_id":0,"sum_a":"$sum_a"}}]);)"},
    // Columns in the order of the SELECT list, read from the key they match.
    Case{"select a, B, min(c) from t group by b, a",
         R"(db.t.aggregate( [{"$group":{"_id":{"b":{"$ifNull":["$b",null]},"a":{"$ifNull":["$a",null]}},"minVal_c":{"$min":"$c"}}},)"
         R"({"$project":{"_id":0,"a":"$_id.a","B":"$_id.b","minVal_c":"$minVal_c"}}]);)"},
    Case{"select \"first name\", count(*) from t group by \"first name\"",
         R"(db.t.aggregate( [{"$group":{"_id":{"first name":{"$ifNull":["$first name",null]}},"cntVar_":{"$sum":1}}},)"
         R"({"$project":{"_id":0,"first name":"$_id.first name","cntVar_":"$cntVar_"}}]);)"},
    // ORDER BY a set function, an output name or a group column; LIMIT n, m skips m.
    Case{"select city, count(*) from t where age > 20 group by city order by count(*) desc, city limit 2, 1",
         R"(db.t.aggregate( [{"$match":{"age":{"$gt":20}}},{"$group":{"_id":{"city":{"$ifNull":["$city",null]}},"cntVar_":{"$sum":1}}},)"
         R"({"$project":{"_id":0,"city":"$_id.city","cntVar_":"$cntVar_"}},{"$sort":{"cntVar_":-1,"city":1}},{"$skip":1},{"$limit":2}]);)"},
    Case{"select City, sum(n) from t group by city order by sum_n, CITY asc limit 5",
         R"(db.t.aggregate( [{"$group":{"_id":{"city":{"$ifNull":["$city",null]}},"sum_n":{"$sum":"$n"}}},)"
         R"({"$project":{"_id":0,"City":"$_id.city","sum_n":"$sum_n"}},{"$sort":{"sum_n":1,"City":1}},{"$limit":5}]);)"},
    // A group column named _id is the output's _id.
    Case{"select _id, count(*) from t group by _id order by _id",
         R"(db.t.aggregate( [{"$group":{"_id":{"_id":{"$ifNull":["$_id",null]}},"cntVar_":{"$sum":1}}},)"
         R"({"$project":{"_id":"$_id._id","cntVar_":"$cntVar_"}},{"$sort":{"_id":1}}]);)"},
    // LIMIT 0 leaves the number open, as it does for find().
    Case{"select count(*) from t limit 0",
         R"(db.t.aggregate( [{"$group":{"_id":null,"cntVar_":{"$sum":1}}},{"$project":{"_id":0,"cntVar_":"$cntVar_"}}]);)"}));

// Without WHERE the query object is {}, which matches every document. Numbers keep the digits they
// were written with, so 1.50 stays 1.50, while TRUE becomes lower case as JavaScript needs. A
// doubled quote in SQL is one quote in the value, and double quotes inside a value are escaped.
// The tables settings and somewhere contain the words set and where, which must not be taken for
// keywords.
INSTANTIATE_TEST_SUITE_P(UpdateAndDelete, Accepted, ::testing::Values(
    Case{"update t set a = 'x'", R"(db.t.updateMany( [CR]{},[CR]{[CR] $set : {"a" : "x"}[CR]}[CR]);)"},
    Case{"update t set a = NULL", R"(db.t.updateMany( [CR]{},[CR]{[CR] $unset : {"a" : 1}[CR]}[CR]);)"},
    Case{"update t set a=1.50,b=-2,c=TRUE where d='q'",
         R"(db.t.updateMany( [CR]{[CRLF]  "d":"q"[CRLF]},[CR]{[CR] $set : {"a" : 1.50,[CR]"b" : -2,[CR]"c" : true}[CR]}[CR]);)"},
    Case{"update t set name = 'New York'", R"(db.t.updateMany( [CR]{},[CR]{[CR] $set : {"name" : "New York"}[CR]}[CR]);)"},
    Case{"update t set q = 'say \"hi\"', r = 'it''s'",
         R"(db.t.updateMany( [CR]{},[CR]{[CR] $set : {"q" : "say \"hi\"",[CR]"r" : "it's"}[CR]}[CR]);)"},
    Case{"update settings set a = 1", R"(db.settings.updateMany( [CR]{},[CR]{[CR] $set : {"a" : 1}[CR]}[CR]);)"},
    Case{"delete from somewhere", "db.somewhere.remove( [CR]{}[CR]);"},
    Case{"DELETE FROM t WHERE a = 1", R"(db.t.remove( [CR]{[CRLF]  "a":1[CRLF]}[CR]);)"}));

// Query objects, shown through a DELETE so only the object varies.
INSTANTIATE_TEST_SUITE_P(WhereClauses, Accepted, ::testing::Values(
    Case{"delete from t where age > 30", R"(db.t.remove( [CR]{[CRLF]  "age":{[CRLF]    "$gt":30[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where age>=30", R"(db.t.remove( [CR]{[CRLF]  "age":{[CRLF]    "$gte":30[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where age < = 30", R"(db.t.remove( [CR]{[CRLF]  "age":{[CRLF]    "$lte":30[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where name <> 'Bob'", R"(db.t.remove( [CR]{[CRLF]  "name":{[CRLF]    "$ne":"Bob"[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where name != 'Bob'", R"(db.t.remove( [CR]{[CRLF]  "name":{[CRLF]    "$ne":"Bob"[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where 30 < age", R"(db.t.remove( [CR]{[CRLF]  "age":{[CRLF]    "$gt":30[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where a = 1 and b = 2", R"(db.t.remove( [CR]{[CRLF]  "$and":[[CRLF]    {[CRLF]      "a":1[CRLF]    },[CRLF]    {[CRLF]      "b":2[CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where a = 1 or b = 2", R"(db.t.remove( [CR]{[CRLF]  "$or":[[CRLF]    {[CRLF]      "a":1[CRLF]    },[CRLF]    {[CRLF]      "b":2[CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where a = 1 and (b = 2 or c = 3)",
         R"(db.t.remove( [CR]{[CRLF]  "$and":[[CRLF]    {[CRLF]      "a":1[CRLF]    },[CRLF]    {[CRLF]      "$or":[[CRLF]        {[CRLF]          "b":2[CRLF]        },[CRLF]        {[CRLF]          "c":3[CRLF]        }[CRLF]      ][CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where (a = 1)", R"(db.t.remove( [CR]{[CRLF]  "a":1[CRLF]}[CR]);)"},
    Case{"delete from t where x in(1, 2, 'a')", R"(db.t.remove( [CR]{[CRLF]  "x":{[CRLF]    "$in":[[CRLF]      1,[CRLF]      2,[CRLF]      "a"[CRLF]    ][CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where X IN(1, 2)", R"(db.t.remove( [CR]{[CRLF]  "X":{[CRLF]    "$in":[[CRLF]      1,[CRLF]      2[CRLF]    ][CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where x not in(1)", R"(db.t.remove( [CR]{[CRLF]  "x":{[CRLF]    "$nin":[[CRLF]      1[CRLF]    ][CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where name like '%Jo%'", R"(db.t.remove( [CR]{[CRLF]  "name":/Jo/[CRLF]}[CR]);)"},
    Case{"delete from t where name like 'abc'", R"(db.t.remove( [CR]{[CRLF]  "name":/abc/[CRLF]}[CR]);)"},
    Case{"delete from t where name LIKE '%son'", R"(db.t.remove( [CR]{[CRLF]  "name":/son$/[CRLF]}[CR]);)"},
    Case{"delete from t where name not like 'Jo%'", R"(db.t.remove( [CR]{[CRLF]  "name":{[CRLF]    "$not":/^Jo/[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where active = true", R"(db.t.remove( [CR]{[CRLF]  "active":true[CRLF]}[CR]);)"},
    Case{"delete from t where active <> FALSE", R"(db.t.remove( [CR]{[CRLF]  "active":{[CRLF]    "$ne":false[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where a in (true, 1)", R"(db.t.remove( [CR]{[CRLF]  "a":{[CRLF]    "$in":[[CRLF]      true,[CRLF]      1[CRLF]    ][CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where a is null", R"(db.t.remove( [CR]{[CRLF]  "a":null[CRLF]}[CR]);)"},
    Case{"delete from t where a IS NOT NULL", R"(db.t.remove( [CR]{[CRLF]  "a":{[CRLF]    "$ne":null[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where _id = '5a1b2c3d4e5f6a7b8c9d0e1f'", R"(db.t.remove( [CR]{[CRLF]  "_id":ObjectId("5a1b2c3d4e5f6a7b8c9d0e1f")[CRLF]}[CR]);)"},
    Case{"delete from t where _id <> '5a1b2c3d4e5f6a7b8c9d0e1f'", R"(db.t.remove( [CR]{[CRLF]  "_id":{[CRLF]    "$ne":ObjectId("5a1b2c3d4e5f6a7b8c9d0e1f")[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where _id = 'not-an-object-id-24chrs'", R"(db.t.remove( [CR]{[CRLF]  "_id":"not-an-object-id-24chrs"[CRLF]}[CR]);)"},
    Case{"delete from t where x between 1 and 5", R"(db.t.remove( [CR]{[CRLF]  "$and":[[CRLF]    {[CRLF]      "x":{[CRLF]        "$gte":1[CRLF]      }[CRLF]    },[CRLF]    {[CRLF]      "x":{[CRLF]        "$lte":5[CRLF]      }[CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where x between 1 AND 5", R"(db.t.remove( [CR]{[CRLF]  "$and":[[CRLF]    {[CRLF]      "x":{[CRLF]        "$gte":1[CRLF]      }[CRLF]    },[CRLF]    {[CRLF]      "x":{[CRLF]        "$lte":5[CRLF]      }[CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where x between 1 and 5 and y = 2", R"(db.t.remove( [CR]{[CRLF]  "$and":[[CRLF]    {[CRLF]      "x":{[CRLF]        "$gte":1[CRLF]      }[CRLF]    },[CRLF]    {[CRLF]      "x":{[CRLF]        "$lte":5[CRLF]      }[CRLF]    },[CRLF]    {[CRLF]      "y":2[CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where a = \"x\"", R"(db.t.remove( [CR]{[CRLF]  "a":"x"[CRLF]}[CR]);)"},
    Case{"delete from t where 'my field' = 1", R"(db.t.remove( [CR]{[CRLF]  "my field":1[CRLF]}[CR]);)"},
    Case{"delete from t where date = 1", R"(db.t.remove( [CR]{[CRLF]  "date":1[CRLF]}[CR]);)"},
    Case{"delete from t where price = 1.5", R"(db.t.remove( [CR]{[CRLF]  "price":1.5[CRLF]}[CR]);)"},
    Case{"delete from t where a = -2", R"(db.t.remove( [CR]{[CRLF]  "a":-2[CRLF]}[CR]);)"},
    Case{"delete from t where t.a = 1", R"(db.t.remove( [CR]{[CRLF]  "t.a":1[CRLF]}[CR]);)"},
    Case{"delete from t where path = 'a/b'", R"(db.t.remove( [CR]{[CRLF]  "path":"a/b"[CRLF]}[CR]);)"},
    Case{"delete from t where v = 'back\\slash\ttab'", "db.t.remove( [CR]{[CRLF]  \"v\":\"back\\\\slash\\ttab\"[CRLF]}[CR]);"}));

// The faults the translator must never repeat: keywords inside words or
// quotes, precedence, NOT, and quoted text kept as written.
INSTANTIATE_TEST_SUITE_P(MendedFaults, Accepted, ::testing::Values(
    Case{"delete from t where brand = 1", R"(db.t.remove( [CR]{[CRLF]  "brand":1[CRLF]}[CR]);)"},
    Case{"delete from t where name = 'Oregon'", R"(db.t.remove( [CR]{[CRLF]  "name":"Oregon"[CRLF]}[CR]);)"},
    Case{"delete from t where name = 'select x from y where z'", R"(db.t.remove( [CR]{[CRLF]  "name":"select x from y where z"[CRLF]}[CR]);)"},
    Case{"delete from t where a = 'a=b' or b = 'x>=y'",
         R"(db.t.remove( [CR]{[CRLF]  "$or":[[CRLF]    {[CRLF]      "a":"a=b"[CRLF]    },[CRLF]    {[CRLF]      "b":"x>=y"[CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where s = 'a  (b) and c'", R"(db.t.remove( [CR]{[CRLF]  "s":"a  (b) and c"[CRLF]}[CR]);)"},
    Case{"delete from t where zip = '30'", R"(db.t.remove( [CR]{[CRLF]  "zip":"30"[CRLF]}[CR]);)"},
    Case{"delete from t where a = 1 or b = 2 and c = 3",
         R"(db.t.remove( [CR]{[CRLF]  "$or":[[CRLF]    {[CRLF]      "a":1[CRLF]    },[CRLF]    {[CRLF]      "$and":[[CRLF]        {[CRLF]          "b":2[CRLF]        },[CRLF]        {[CRLF]          "c":3[CRLF]        }[CRLF]      ][CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where not a = 1", R"(db.t.remove( [CR]{[CRLF]  "a":{[CRLF]    "$ne":1[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where not a <> 1", R"(db.t.remove( [CR]{[CRLF]  "a":1[CRLF]}[CR]);)"},
    Case{"delete from t where not a > 1", R"(db.t.remove( [CR]{[CRLF]  "a":{[CRLF]    "$not":{[CRLF]      "$gt":1[CRLF]    }[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where not a in (1)", R"(db.t.remove( [CR]{[CRLF]  "a":{[CRLF]    "$nin":[[CRLF]      1[CRLF]    ][CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where not a is null", R"(db.t.remove( [CR]{[CRLF]  "a":{[CRLF]    "$ne":null[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where not not a = 1", R"(db.t.remove( [CR]{[CRLF]  "a":1[CRLF]}[CR]);)"},
    Case{"delete from t where not (a = 1 or b = 2)",
         R"(db.t.remove( [CR]{[CRLF]  "$nor":[[CRLF]    {[CRLF]      "$or":[[CRLF]        {[CRLF]          "a":1[CRLF]        },[CRLF]        {[CRLF]          "b":2[CRLF]        }[CRLF]      ][CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where x not between 1 and 5",
         R"(db.t.remove( [CR]{[CRLF]  "$or":[[CRLF]    {[CRLF]      "x":{[CRLF]        "$lt":1[CRLF]      }[CRLF]    },[CRLF]    {[CRLF]      "x":{[CRLF]        "$gt":5[CRLF]      }[CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    Case{"delete from t where (a = 1) is true", R"(db.t.remove( [CR]{[CRLF]  "a":1[CRLF]}[CR]);)"},
    Case{"delete from t where (a = 1) is not true", R"(db.t.remove( [CR]{[CRLF]  "a":{[CRLF]    "$ne":1[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where a = 1 -- and b = 2\r\n and c = 3",
         R"(db.t.remove( [CR]{[CRLF]  "$and":[[CRLF]    {[CRLF]      "a":1[CRLF]    },[CRLF]    {[CRLF]      "c":3[CRLF]    }[CRLF]  ][CRLF]}[CR]);)"},
    // LIKE patterns are escaped for the regular expression and its slashes.
    Case{"delete from t where f like 'a.b%'", R"(db.t.remove( [CR]{[CRLF]  "f":/^a\.b/[CRLF]}[CR]);)"},
    Case{"delete from t where f like '%/*x*/%'", R"(db.t.remove( [CR]{[CRLF]  "f":/\/\*x\*\//[CRLF]}[CR]);)"},
    Case{"delete from t where f like 'a%b'", R"(db.t.remove( [CR]{[CRLF]  "f":/^a.*b$/[CRLF]}[CR]);)"},
    Case{"delete from t where f like '%'", R"(db.t.remove( [CR]{[CRLF]  "f":{[CRLF]    "$ne":null[CRLF]  }[CRLF]}[CR]);)"},
    Case{"delete from t where f like ''", R"(db.t.remove( [CR]{[CRLF]  "f":/^$/[CRLF]}[CR]);)"},
    // Only LIKE makes a regular expression; a slash-delimited value is text.
    Case{"delete from t where f = '/abc/'", R"(db.t.remove( [CR]{[CRLF]  "f":"/abc/"[CRLF]}[CR]);)"},
    Case{"delete from t where f = '}\"'", R"(db.t.remove( [CR]{[CRLF]  "f":"}\""[CRLF]}[CR]);)"},
    // Names from the statement are written as names or as quoted strings, never as code.
    Case{R"(select * from "a"");db.x();//")", R"(db.getCollection("a\");db.x();//").find( [CR]{},[CR]{}[CR]);)"},
    Case{R"(select * from t order by "a})//")", R"(db.t.find( [CR]{},[CR]{}[CR]).sort({ "a})//": 1 });)"},
    Case{R"(select distinct "c""x" from t)", R"(db.t.distinct( "c\"x", [CR]{}[CR]);)"},
    Case{R"(select "p""q" from t)", R"(db.t.find( [CR]{},[CR]{[CRLF]  "p\"q":1,[CRLF]  "_id":0[CRLF]}[CR]);)"},
    Case{R"(update t set "n""m" = 1)", R"(db.t.updateMany( [CR]{},[CR]{[CR] $set : {"n\"m" : 1}[CR]}[CR]);)"},
    // Integers keep every digit.
    Case{"delete from t where n = 9007199254740993", R"(db.t.remove( [CR]{[CRLF]  "n":9007199254740993[CRLF]}[CR]);)"}));

// Kept apart from Case because the second text is a message, compared as it stands, with no marks
// to expand.
struct Refusal {
    const char *sql;
    // Two wordings differ by one word and must not be merged. "in SQL statement" is given in the
    // statement checks for a clause that is empty or has an empty entry, as in limit 1, with
    // nothing after the comma. "in the SQL statement" is given when the entries are there but not
    // accepted, as in limit 1, 2, 3. Some messages also begin or end with a space, which the
    // comparison includes.
    const char *message;
};

// Needed beside the overload for Case, since this is a different type; it too shows the SQL when a
// test fails.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.sql; }

class Refused : public ::testing::TestWithParam<Refusal> {};

// A refusal has two halves: the exact message and no command at all. A half-built command next to
// a message would fail, so callers are not handed something they might run.
TEST_P(Refused, GivesMessageAndNoText)
{
    const auto t = convertSQLToMongo(GetParam().sql);
    EXPECT_EQ(t.message, GetParam().message);
    // Guards against text from clauses that were already translated before the fault was found.
    EXPECT_EQ(t.shellText, "");
}

// Given when the input does not have the outline of one of the three statements, for example
// SELECT without FROM, UPDATE without SET or DELETE without FROM. Faults inside a recognised
// outline get a more specific message.
constexpr const char *kUnable =
    "Unable to parse valid SELECT, UPDATE, or DELETE SQL statement. Please check the SQL statement syntax.";
// One message stands for every fault in the condition, whatever its cause. The tests for deep
// nesting and very long conditions expect it as well.
constexpr const char *kWhere = "Invalid WHERE clause.";
// Covers more than a missing AS. An entry of the column list that is neither a column nor a
// complete call ends up here too, such as a quoted string, a * beside other columns, or
// count(distinct a).
constexpr const char *kAlias = "Invalid column list clause in the SQL statement. AS keyword is not found for column alias.";
// For entries that do have the form of a call but an unknown function or an argument it does not
// take: upper(a), sum(*), count() with nothing in it, or a dotted column.
constexpr const char *kAggregate = "Invalid aggregate function call.";

// Grouping has three rules with a message each: a plain column beside a set function needs GROUP
// BY, at least one group column must be selected, and there must be a set function. Selected
// columns must match a group column as a whole, so a is not found in abc. A group column called
// cntVar_ is refused because count(*) uses that name for its output, and names with a dot or a
// leading $ are refused as group keys. The limit 9223372036854775808 is one more than a signed
// 64-bit integer holds.
INSTANTIATE_TEST_SUITE_P(StatementChecks, Refused, ::testing::Values(
    Refusal{"insert into t values (1)", kUnable},
    Refusal{"select a", kUnable},
    Refusal{"selectx from t", kUnable},
    Refusal{"update t where a = 1", kUnable},
    Refusal{"delete t", kUnable},
    Refusal{"delete a, b from t", kUnable},
    Refusal{"select a, from t", "Invalid column list in SQL SELECT statement."},
    Refusal{"select a,, b from t", "Invalid column list in SQL SELECT statement."},
    Refusal{"select * from", "Table name is not specified."},
    Refusal{"select * from where a = 1", "Table name is not specified."},
    Refusal{"select * from t,", "Invalid FROM table clause in SQL statement."},
    Refusal{"select a from t group by", "Invalid GROUP BY clause in SQL statement."},
    Refusal{"select a from t group by a,", "Invalid GROUP BY clause in SQL statement."},
    Refusal{"select a, count(*) from t group by a having", "HAVING clause is not specified."},
    Refusal{"select a, count(*) from t group by a having ,x", "Invalid HAVING clause in SQL statement."},
    Refusal{"select * from t order by", "Invalid ORDER BY clause in SQL statement."},
    Refusal{"select * from t limit", "Invalid LIMIT clause in SQL statement."},
    Refusal{"select * from t limit 1,", "Invalid LIMIT clause in SQL statement."},
    Refusal{"update set a = 1", "Table name is not specified."},
    Refusal{"update t, set a = 1", "Invalid FROM table clause in SQL statement."},
    Refusal{"update t set a = 1,", "Invalid column list in SQL UPDATE statement."},
    Refusal{"select from t", "No column list is specified."},
    Refusal{"update t set where a = 1", "No column list is specified."},
    Refusal{"select * from t1, t2", "More than one table is specified in the SQL statement."},
    Refusal{"delete from t1, t2 where a = 1", "More than one table is specified in the SQL statement."},
    Refusal{"select a, count(*) from t group by a having count(*) > 1, a = 2", "Invalid HAVING clause in the SQL statement."},
    Refusal{"select * from t limit 1, 2, 3", "Invalid LIMIT clause in the SQL statement."},
    Refusal{"select price p from t", kAlias},
    Refusal{"select a as from t", kAlias},
    Refusal{"select distinct a, distinct b from t", kAlias},
    Refusal{"select distinct a, b from t", kAlias},
    Refusal{"select *, a from t", kAlias},
    Refusal{"select 'a' from t", kAlias},
    Refusal{"update t set a 1", "Invalid column list clause in the SQL UPDATE statement."},
    Refusal{"update t set a = b + 1", "Invalid column list clause in the SQL UPDATE statement."},
    Refusal{"update t set a >= 1", "Invalid column list clause in the SQL UPDATE statement."},
    Refusal{"select * from my table", "Invalid table list clause in the SQL statement."},
    Refusal{"select * from 'tab'", "Invalid table list clause in the SQL statement."},
    Refusal{"select * from t$x", "Invalid table list clause in the SQL statement."},
    Refusal{"select * from a join b on a.x = b.x", "Invalid table list clause in the SQL statement."},
    Refusal{"select a, count(*) from t group by a b", "Invalid GROUP BY clause in the SQL statement."},
    Refusal{"select * from t order by a descending", "Invalid ORDER BY clause in the SQL statement."},
    Refusal{"select * from t order by a b", "Invalid ORDER BY clause in the SQL statement."},
    Refusal{"select * from t limit 10 offset 5", "Invalid LIMIT clause in the SQL statement."},
    Refusal{"select * from t limit x", "Invalid LIMIT clause in the SQL statement."},
    Refusal{"select * from t limit 5);db.dropDatabase(", "Invalid LIMIT clause in the SQL statement."},
    Refusal{"select name, count(*) from emp group by dept", "Invalid GROUP BY clause or aggregation column list. "},
    Refusal{"select a, count(*) from emp group by abc", "Invalid GROUP BY clause or aggregation column list. "},
    Refusal{"select dept, count(*) from emp", "GROUP BY clause is not specified for aggregate functions in the SQL statement."},
    Refusal{"select count(*) from emp group by dept", "No GROUP BY columns are specified in SELECT clause."},
    Refusal{"select dept from emp group by dept", "No group functions are specified for GROUP BY SQL statement."},
    Refusal{"select count() from t", kAggregate},
    Refusal{"select sum(*) from t", kAggregate},
    Refusal{"select sum(a.b) from t", kAggregate},
    Refusal{"select upper(a) from t", kAggregate},
    Refusal{"select count(distinct a) from t", kAlias},
    Refusal{"select count(* from t", kAlias},
    Refusal{"select sum($x) from t", kAggregate},
    Refusal{"select a, count(*) from t group by a order by b", "Invalid ORDER BY clause in the SQL statement."},
    Refusal{"select a, count(*) from t group by a order by sum(x)", "Invalid ORDER BY clause in the SQL statement."},
    Refusal{"select a, count(*) from t group by a order by count(*) x", "Invalid ORDER BY clause in the SQL statement."},
    Refusal{"select * from t order by count(*)", "Invalid ORDER BY clause in the SQL statement."},
    Refusal{"select \"a.b\", count(*) from t group by \"a.b\"", "Invalid GROUP BY clause in the SQL statement."},
    Refusal{"select \"$a\", count(*) from t group by \"$a\"", "Invalid GROUP BY clause in the SQL statement."},
    Refusal{"select * from t limit 99999999999999999999", "Invalid LIMIT clause in the SQL statement."},
    Refusal{"select cntVar_, count(*) from t group by cntVar_", "Invalid GROUP BY clause or aggregation column list. "},
    Refusal{"select count(*) from t limit 1, 9223372036854775808", "Invalid LIMIT clause in the SQL statement."},
    Refusal{"update t set = 1", " Unable to parse column name in UPDATE SET clause."},
    Refusal{"update t set $where = 1", " Unable to parse column name in UPDATE SET clause."},
    Refusal{"update t set a =", " Unable to parse column value in UPDATE SET clause."},
    Refusal{"update t set a = b", " Unable to parse column value in UPDATE SET clause."},
    Refusal{"update t set a = db.dropDatabase", " Unable to parse column value in UPDATE SET clause."},
    Refusal{"update t set a = 'x", " Unable to parse column value in UPDATE SET clause."}));

// Clauses whose text the command could not carry are refused, not dropped.
INSTANTIATE_TEST_SUITE_P(NothingDropped, Refused, ::testing::Values(
    Refusal{"delete from t where a = 1 limit 1", "Invalid LIMIT clause in the SQL statement."},
    Refusal{"delete from t order by a", "Invalid ORDER BY clause in the SQL statement."},
    Refusal{"update t set a = 1 where b = 2 group by b", "Invalid GROUP BY clause in the SQL statement."},
    Refusal{"select a, count(*) from t group by a having count(*) > 1", "Invalid HAVING clause in the SQL statement."},
    Refusal{"select distinct a from t limit 3", "Invalid LIMIT clause in the SQL statement."},
    Refusal{"select * from t limit 5 where a = 1", "Invalid LIMIT clause in SQL statement."},
    Refusal{"select * from t where a = 1 where b = 2", kWhere},
    Refusal{"select * from t where a = 1 union select * from u", kWhere}));

// A condition must compare a field with a constant, so a = b, 1 = 1, arithmetic, function calls,
// parameters and subqueries are refused. a = null is refused although a is null is accepted, since
// in SQL the comparison is never true. A quoted name gets no exemption from the rule on $:
// '$where' would be an operator in the query object, not a field. A number too large for 64 bits
// is refused rather than rounded. Text after the end of the condition, such as a second statement,
// refuses the whole input.
INSTANTIATE_TEST_SUITE_P(WhereChecks, Refused, ::testing::Values(
    Refusal{"select * from t where", kWhere},
    Refusal{"delete from t where a = 1 and", kWhere},
    Refusal{"delete from t where (a = 1 and", kWhere},
    Refusal{"delete from t where a = 1)", kWhere},
    Refusal{"delete from t where upper(name) = 'BOB'", kWhere},
    Refusal{"delete from t where a + 1 = 2", kWhere},
    Refusal{"delete from t where a = b", kWhere},
    Refusal{"delete from t where 1 = 1", kWhere},
    Refusal{"delete from t where a = null", kWhere},
    Refusal{"delete from t where a = :p", kWhere},
    Refusal{"delete from t where a in (select b from u)", kWhere},
    Refusal{"delete from t where exists (select * from u)", kWhere},
    Refusal{"delete from t where a like b", kWhere},
    Refusal{"delete from t where key = 1", kWhere},
    Refusal{"delete from t where a is true", kWhere},
    Refusal{"delete from t where a = 'x", kWhere},
    Refusal{"delete from t where a = 1 /* open", kWhere},
    Refusal{"delete from t where '$where' = 'sleep(1000)'", kWhere},
    Refusal{"delete from t where a = 1e", kWhere},
    Refusal{"delete from t where a = 99999999999999999999", kWhere},
    Refusal{"delete from t where a = 1; drop table t", kWhere},
    Refusal{"delete from t where a = 1 select * from u", kWhere}));

// Blank input is a third outcome beside text and message: both are empty. An empty message alone
// therefore does not tell a caller that there is a command to run.
TEST(Translation, BlankInputGivesNothingAndNoMessage)
{
    // Covers no characters at all, spaces alone, and a mix of line break, tab and space.
    for (const char *blank : {"", "   ", "\r\n\t "}) {
        const auto t = convertSQLToMongo(blank);
        EXPECT_EQ(t.shellText, "");
        EXPECT_EQ(t.message, "");
    }
}

// The brackets are balanced and a single pair is accepted elsewhere, so it is the depth of 5000
// that causes the refusal. The result must be an ordinary message, since running out of stack
// would end the whole test program.
TEST(Translation, DeepNestingIsRefusedNotOverflowed)
{
    std::string sql = "delete from t where ";
    sql += std::string(5000, '(') + "a = 1" + std::string(5000, ')');
    // Nesting has no message of its own; it is reported like any other fault in the condition.
    EXPECT_EQ(convertSQLToMongo(sql).message, kWhere);
}

// Looks at size in two directions: many predicates, where there is a bound, and many columns,
// where a statement of about the same length must still be translated.
TEST(Translation, LongStatementsEndInTextOrMessage)
{
    // Many predicates: within the bound it translates, far beyond it is refused.
    std::string some = "delete from t where a = 0";
    // Adds 1 to 199 to the opening a = 0, which makes 200 predicates.
    for (int i = 1; i < 200; ++i)
        some += " or a = " + std::to_string(i);
    const auto ok = convertSQLToMongo(some);
    // Prints the translator's message on failure, which tells a refusal apart from a command that
    // is merely wrong.
    EXPECT_TRUE(ok.ok()) << ok.message;
    // The last predicate must be in the output, so a translation that stopped partway along the
    // chain would not pass.
    EXPECT_NE(ok.shellText.find("\"a\":199"), std::string::npos);

    std::string huge = "delete from t where a = 0";
    // Nine characters are added per round, so the condition grows to more than eleven thousand
    // predicates, far above the 200 accepted before.
    while (huge.size() < 100000)
        huge += " or a = 1";
    // The refusal has to come as a message and not as a crash or an exception, either of which
    // would stop the test here.
    EXPECT_EQ(convertSQLToMongo(huge).message, kWhere);

    std::string columns = "select a0";
    // The loop is bounded by the length of the text while i only numbers the columns. All names
    // differ, and there are more than thirteen thousand of them by the end.
    for (int i = 1; columns.size() < 100000; ++i)
        columns += ", a" + std::to_string(i);
    columns += " from t";
    // As long as the refused condition above, yet accepted: length alone is no reason to refuse a
    // statement.
    EXPECT_TRUE(convertSQLToMongo(columns).ok());
}

// The inputs mix a zero byte, bytes that are not valid UTF-8, and statements that break off inside
// a bracket, a quote or a BETWEEN. The one with the zero byte is built with an explicit length of
// 15, because a string made from the bare literal would end at that byte.
TEST(Translation, ArbitraryBytesNeverCrash)
{
    // A fixed spread of awkward inputs; the fuzz target covers random ones.
    const std::string inputs[] = {
        std::string("select \0 from t", 15), "select * from t where a = '\xff\xfe'", "select * from t where \x80 = 1",
        "delete from t where ((((", "delete from t where ))))", "update t set a = '", "select \"", "delete from t where a in (",
        "select * from t where a between 1", "select * from t where a between 1 and", "select count(",
    };
    // None of these inputs is blank, so the case where text and message are both empty does not
    // apply to them.
    for (const std::string &in : inputs) {
        const auto t = convertSQLToMongo(in);
        // True when exactly one of the two is empty, so both a silent result and a command
        // accompanied by a message fail. Which of the two an input gives is left open, and an
        // input may move from refused to accepted without a change here.
        EXPECT_TRUE(t.shellText.empty() != t.message.empty()) << in;
    }
}

} // namespace
