// Values keep their types, bytes and order through every route a user edits
// them by: typed cells, the JSON view (text and tree), the JSON document file
// export and import, and grid rows saved as a collection.  Two documents hold
// every BSON type the test server stores; after each route the stored
// documents are compared with the expected ones at the BSON level (type,
// bytes and key order), under an English and a German regional format.
#include "mongodb/browser/mongodb_posting.h"
#include "app/tests/mongodb/mongodb_fixture.h"

#include "common/core/json_cell.h"
#include "common/core/json_conversion.h"
#include "common/core/prompt.h"
#include "common/gui/data_grid.h"
#include "common/gui/json_editor.h"
#include "common/gui/json_viewer.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace kelvara;
using gui::DataGrid;
using gui::GridModel;
using gui::GridRow;

namespace {

// Hexadecimal texts of the _id values in the two documents below. They serve as keys of the
// expected-document maps, as query filters and to find a grid row, so they must stay in step with
// kDocA and kDocB.
const char *const kIdA = "65b000000000000000000001";
const char *const kIdB = "65b000000000000000000002";

// Every BSON type the test server keeps (deprecated undefined and DBPointer aside),
// limits of the number types, dates far from 1970 and strings that read like other types.
const char *const kDocA = R"({"_id": {"$oid": "65b000000000000000000001"},
  "str": "plain text", "empty": "", "padded": "  padded  ", "trueText": "true", "zeros": "007",
  "quote": "say \"hi\" \\ back",
  "i32": {"$numberInt": "42"}, "i32max": {"$numberInt": "2147483647"}, "i32min": {"$numberInt": "-2147483648"},
  "i64": {"$numberLong": "9007199254740993"}, "i64small": {"$numberLong": "5"},
  "i64max": {"$numberLong": "9223372036854775807"}, "i64min": {"$numberLong": "-9223372036854775808"},
  "dbl": {"$numberDouble": "1.25"}, "whole": {"$numberDouble": "43.0"}, "negZero": {"$numberDouble": "-0.0"},
  "nan": {"$numberDouble": "NaN"}, "negInf": {"$numberDouble": "-Infinity"},
  "dec": {"$numberDecimal": "1.20"}, "decLong": {"$numberDecimal": "1234567890.123456789012345678901234"},
  "yes": true, "no": false, "nul": null,
  "date": {"$date": {"$numberLong": "1709287200123"}},
  "before1970": {"$date": {"$numberLong": "-2208988800000"}},
  "yearOne": {"$date": {"$numberLong": "-62135596800000"}},
  "after9999": {"$date": {"$numberLong": "253402300800000"}},
  "last": {"$date": {"$numberLong": "8640000000000000"}},
  "first": {"$date": {"$numberLong": "-8640000000000000"}},
  "oid": {"$oid": "65b0000000000000000000ff"},
  "regex": {"$regularExpression": {"pattern": "^ab+c$", "options": "imx"}},
  "ts": {"$timestamp": {"t": 1700000000, "i": 7}},
  "bin": {"$binary": {"base64": "AAECAw==", "subType": "00"}},
  "uuid": {"$binary": {"base64": "ASNFZ4mrze8BI0VniavN7w==", "subType": "04"}},
  "md5": {"$binary": {"base64": "1B2M2Y8AsgTpgAmY7PhCfg==", "subType": "05"}},
  "code": {"$code": "function () { return 1; }"},
  "scoped": {"$code": "function () { return x; }", "$scope": {"x": 1}},
  "symbol": {"$symbol": "sym"},
  "min": {"$minKey": 1}, "max": {"$maxKey": 1},
  "nested": {"a": {"$numberInt": "1"}, "b": {"$numberLong": "2"}, "c": {"$numberDecimal": "3.0"},
             "d": {"$oid": "65b0000000000000000000ee"}, "e": {"$date": {"$numberLong": "86400000"}},
             "s": "  x  ", "t": "true", "n": null, "deep": {"k": [1, "two"]}},
  "mixed": [{"$numberInt": "1"}, {"$numberLong": "2"}, {"$numberDouble": "3.5"}, "4", true, null, "",
            {"$numberDecimal": "5.50"}, {"$date": {"$numberLong": "0"}}, [1, [2]], {"x": "y"}]
})";

// Another key order than the first document's, and an attribute the first lacks.
const char *const kDocB = R"({"_id": {"$oid": "65b000000000000000000002"},
  "zeros": "0042", "i32": {"$numberInt": "7"}, "onlyB": "b only", "str": "second",
  "dec": {"$numberDecimal": "2.50"}, "date": {"$date": {"$numberLong": "0"}}})";

// Reads Qt's default locale, so the answer holds only while a RegionalScope has set the format
// under test.
bool german() { return QLocale().language() == QLocale::German; }

// The number text of the regional format: "1.30" or "1,30".
QString localNumber(const char *withPoint)
{
    // Swaps the decimal point alone: "2.75" becomes "2,75" under the German format. The input must
    // hold no group separators, as every point in it is replaced.
    QString s = QString::fromLatin1(withPoint);
    if (german()) s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

// The key must be present. The returned struct is a shallow copy: for strings, documents and the
// other pointer types it still points into doc's own bytes, so doc has to stay alive and unchanged
// while the result is in use.
bson_value_t valueOf(const BsonDocument &doc, const char *key)
{
    bson_iter_t it;
    EXPECT_TRUE(bson_iter_init_find(&it, doc.get(), key)) << key;
    return *bson_iter_value(&it);
}

// The raw value borrows the characters of s, and the const_cast is there because the libbson field
// is not const. Callers pass temporaries and hand the result on, so the BsonValue must not depend
// on s after the return.
BsonValue utf8(const std::string &s)
{
    bson_value_t v;
    v.value_type = BSON_TYPE_UTF8;
    v.value.v_utf8.str = const_cast<char *>(s.c_str());
    v.value.v_utf8.len = uint32_t(s.size());
    return BsonValue(v);
}

// The parser takes a whole document, so the value is wrapped under a key and taken out again: true
// is read as {"v": true}. A string has to come with its own JSON quotes.
BsonValue fromJsonValue(const std::string &extendedJson)
{
    return BsonDocument::fromJson("{\"v\": " + extendedJson + "}").value("v");
}

// What the plain JSON of a document file cannot carry, as the README names it:
// an int64 that fits int32 comes back an int32, a decimal128 a double when one
// holds its number (else the decimal with every digit), a regular
// expression its pattern, a timestamp a date, code and symbols text, MinKey and
// MaxKey empty strings, binary data of any subtype subtype 0, ObjectIds other
// than the document's _id their hexadecimal text.
BsonValue throughDocumentFile(const bson_value_t &v, bool topLevelId);

// Without a precision, to_chars writes the fewest digits that read back as the same double, with a
// point whatever the locale: 1.2 gives "1.2", not 1.19999.... Such a text has at most 24
// characters, so the buffer is large enough. It is not null-terminated, hence the string is built
// from the end pointer.
std::string shortestText(double d)
{
    char buf[40];
    const auto w = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, w.ptr);
}

// Two decimal texts name the same number ("1.20" and "1.2", "3.0" and "3").
bool sameNumber(const std::string &a, const std::string &b)
{
    // Brings a number to sign, significant digits and power of ten, so that equal numbers give
    // equal texts. "1.20" collects the digits 120 with two of them after the point, exponent -2;
    // dropping the last zero gives 12 and -1, so "12e-1". "1.2" gives 12 and -1 at once.
    const auto normal = [](const std::string &t) {
        std::string digits;
        long long exponent = 0, fraction = 0;
        bool inFraction = false, negative = false;
        size_t i = 0;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
        for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
            if (t[i] == '.') inFraction = true;
            else {
                digits.push_back(t[i]);
                if (inFraction) ++fraction;
            }
        }
        // The loop stops at the e, so the rest is the written exponent with its sign. Every digit
        // after the point then lowers it by one: "1.5e3" becomes 15 with exponent 2.
        if (i < t.size()) exponent = std::strtoll(t.c_str() + i + 1, nullptr, 10);
        exponent -= fraction;
        // For digits that are all zero the search returns npos; min turns that into the full
        // length, so the whole text is erased and the zero case below is reached.
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        while (!digits.empty() && digits.back() == '0') {
            digits.pop_back();
            ++exponent;
        }
        // Zero loses its sign and exponent here, so "-0.0", "0" and "0.00" all compare equal.
        if (digits.empty()) return std::string("0");
        return (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
    };
    return normal(a) == normal(b);
}

// Rebuilds a document or array value by value in its stored order; the overload for single values
// calls back here for nested ones. Array elements are appended without their keys. Only a call
// with top set lets the key _id keep its ObjectId, and nested calls pass false.
BsonDocument throughDocumentFile(const BsonDocument &doc, bool top)
{
    BsonDocument out(doc.isArray());
    bson_iter_t it;
    bson_iter_init(&it, doc.get());
    while (bson_iter_next(&it)) {
        const std::string key(bson_iter_key(&it), bson_iter_key_len(&it));
        const BsonValue v = throughDocumentFile(*bson_iter_value(&it), top && key == "_id");
        if (doc.isArray()) out.append(v.raw());
        else out.appendField(key, v.raw());
    }
    return out;
}

BsonValue throughDocumentFile(const bson_value_t &v, bool topLevelId)
{
    // Starts as a copy, so a case changes just the type tag and the member it needs. The members
    // of value share storage, so the cases read from v and write to out; reading out after a write
    // would see overwritten bytes.
    bson_value_t out = v;
    switch (v.value_type) {
    case BSON_TYPE_INT64:
        // Both limits are included. The 5 of "i64small" becomes an int32, while 9007199254740993
        // keeps its int64 type.
        if (v.value.v_int64 >= INT32_MIN && v.value.v_int64 <= INT32_MAX) {
            out.value_type = BSON_TYPE_INT32;
            out.value.v_int32 = int32_t(v.value.v_int64);
        }
        return BsonValue(out);
    case BSON_TYPE_DECIMAL128: {
        // A double when one holds the very number the file holds, else the decimal.
        const std::string text = decimal128Text(v.value.v_decimal128);
        // The double is accepted if its shortest text names the same number as the decimal. "1.20"
        // parses to 1.2, whose text "1.2" matches, so a double is expected. The 34 digits of
        // "decLong" are more than a double holds; its text names another number and the decimal
        // stays.
        const double d = std::strtod(text.c_str(), nullptr);
        // The finite check comes first, as sameNumber understands digits, a point and an exponent
        // but not "NaN" or "inf". It also catches a decimal too large for a double, which strtod
        // turns into infinity.
        if (!std::isfinite(d) || !sameNumber(shortestText(d), text)) return BsonValue(v);
        out.value_type = BSON_TYPE_DOUBLE;
        out.value.v_double = d;
        return BsonValue(out);
    }
    // The options have no place in the text, so "^ab+c$" with "imx" is expected back as a plain
    // string without them.
    case BSON_TYPE_REGEX: return utf8(v.value.v_regex.regex);
    case BSON_TYPE_TIMESTAMP:
        out.value_type = BSON_TYPE_DATE_TIME;
        // Seconds become milliseconds and the increment is dropped: t 1700000000 with i 7 gives
        // the date 1700000000000. The widening comes before the multiplication because the product
        // does not fit in 32 bits.
        out.value.v_datetime = int64_t(v.value.v_timestamp.timestamp) * 1000;
        return BsonValue(out);
    case BSON_TYPE_CODE: return utf8(std::string(v.value.v_code.code, v.value.v_code.code_len));
    // Just the code text is kept; the scope document, {"x": 1} in the first document, is lost.
    case BSON_TYPE_CODEWSCOPE: return utf8(std::string(v.value.v_codewscope.code, v.value.v_codewscope.code_len));
    case BSON_TYPE_SYMBOL: return utf8(std::string(v.value.v_symbol.symbol, v.value.v_symbol.len));
    case BSON_TYPE_MINKEY:
    case BSON_TYPE_MAXKEY: return utf8("");
    // The bytes and their length stay as copied from v. Only the subtype changes, so the "uuid"
    // value of subtype 4 and the "md5" value of subtype 5 both come back as 0.
    case BSON_TYPE_BINARY: out.value.v_binary.subtype = BSON_SUBTYPE_BINARY; return BsonValue(out);
    case BSON_TYPE_OID: return topLevelId ? BsonValue(v) : utf8(oidToHex(v.value.v_oid));
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
        // Nested values go through the same conversion, with false so that an ObjectId below the
        // top level becomes text even under the key _id.
        return BsonValue::fromDocument(throughDocumentFile(BsonValue(v).document(), false));
    // Strings, doubles, booleans, nulls, dates and int32 values among others are expected back
    // exactly as stored.
    default: return BsonValue(v);
    }
}

// A readable account of a document: each key with its BSON type, in order.
std::string keysAndTypes(const BsonDocument &doc)
{
    // Types are printed as their BSON numbers, so a string and an int32 read "str:2 i32:16".
    // Nested documents show as one entry. A failed comparison prints this next to the JSON, which
    // makes a swapped key or a changed type easy to spot.
    std::string out;
    bson_iter_t it;
    bson_iter_init(&it, doc.get());
    while (bson_iter_next(&it)) out += std::string(bson_iter_key(&it)) + ":" + std::to_string(int(bson_iter_type(&it))) + " ";
    return out;
}

// Sets the regional format for the test's life, as a user's settings would.
class RegionalScope {
public:
    // Both old settings are captured by the member initialisers, before the body replaces them.
    // Qt's default locale and the application's own format are separate settings and are changed
    // together, so that numbers and dates follow one region.
    explicit RegionalScope(const char *name) : savedFormat_(regionalFormat())
    {
        const QLocale locale{QString::fromLatin1(name)};
        QLocale::setDefault(locale);
        setRegionalFormat(RegionalFormat::fromLocale(locale));
    }
    ~RegionalScope()
    {
        QLocale::setDefault(savedLocale_);
        setRegionalFormat(savedFormat_);
    }

private:
    // A default-constructed QLocale takes the default locale of that moment, which is why this
    // member needs no explicit initialiser to remember the old one.
    QLocale savedLocale_;
    RegionalFormat savedFormat_;
};

// The parameter is a locale name. A route runs between seedAndOpen, which fills the collection and
// the stored map, and expectStored, which reads the collection back over the test's own connection
// instead of asking the window what it saved.
class ValueFidelityTest : public ::testing::TestWithParam<const char *> {
public: // the routes below drive the window through these
    ValueFidelityTest() : reader(fx.peer.options())
    {
        // The collection's tree entry is added under the first child of fx.db before a route opens
        // the collection by name.
        const QModelIndex shop = fx.main->tree().index(0, 0, fx.db);
        fx.main->tree().addObject(shop, "types", "Collection", "shop", "Collection");
    }

    // Returns a new handle on each call, a temporary at most call sites; the first overload of
    // read below exists to accept it.
    mongo::MongoCollection types() { return reader.database("shop").collection("types"); }

    // Both documents stored afresh, and the window opened on them.
    MongoDBView *seedAndOpen()
    {
        // Windows left by the previous route are closed and pending events handled before the data
        // beneath them is replaced.
        for (QMdiSubWindow *sub : fx.main->mdiArea()->subWindowList()) sub->close();
        QApplication::processEvents();
        types().deleteMany(BsonDocument().get());
        types().insertMany({BsonDocument::fromJson(kDocA), BsonDocument::fromJson(kDocB)});
        stored.clear();
        // The baseline is read back from the server rather than taken from the constants, so later
        // comparisons show what a route changed and not what the first insert may have done.
        for (const char *id : {kIdA, kIdB}) stored[id] = read(types(), id);
        MongoDBView *w = fx.openCollection("types");
        EXPECT_EQ(w->viewModel()->rowCount(), 2);
        return w;
    }

    // Inside this function coll has a name and is therefore an lvalue, so the call goes to the
    // overload below and does not recurse.
    BsonDocument read(mongo::MongoCollection &&coll, const char *id) { return read(coll, id); }
    BsonDocument read(mongo::MongoCollection &coll, const char *id)
    {
        const auto doc = coll.findOne(BsonDocument::fromJson(std::string(R"({"_id": {"$oid": ")") + id + "\"}}").get());
        EXPECT_TRUE(doc) << id;
        // The result is copied because doc ends with this function. A missing document is reported
        // and gives an empty one, so the caller's comparison still runs and prints the difference.
        return doc ? BsonDocument::copyOf(doc->get()) : BsonDocument();
    }

    // The stored documents of coll equal the expected ones, bytes and order.
    void expectStored(mongo::MongoCollection coll, const std::map<std::string, BsonDocument> &expected)
    {
        // The loop below looks up just the expected ids, so this count is what reveals an extra
        // document, such as an edit saved as an insert.
        EXPECT_EQ(coll.count(BsonDocument().get()), int64_t(expected.size()));
        for (const auto &[id, want] : expected) {
            const BsonDocument got = read(coll, id.c_str());
            EXPECT_TRUE(got == want) << "document " << id << "\n stored:   " << got.canonicalJson()
                                     << "\n expected: " << want.canonicalJson() << "\n stored keys:   " << keysAndTypes(got)
                                     << "\n expected keys: " << keysAndTypes(want);
        }
    }

    GridRow *rowOf(MongoDBView *w, const char *id)
    {
        GridModel *m = w->viewModel();
        // Rows are matched by the shown text of their _id, not by position, so the order in which
        // the grid lists the documents does not matter. If none matches, the test is marked failed
        // and null is returned.
        const int idCol = get_IdCol(*m);
        for (int r = 0; r < m->rowCount(); ++r)
            if (gui::cellText(m->value(m->rowOfView(r), idCol)) == QLatin1String(id)) return m->rowOfView(r);
        ADD_FAILURE() << "no row " << id;
        return nullptr;
    }

    // Gives the model's column number. The position on screen may differ, so code that needs a
    // model index converts it with viewOfColumn first.
    static int column(const GridModel &m, const char *name)
    {
        const int c = gui::getColIndexByName(m, QString::fromUtf8(name));
        EXPECT_GE(c, 0) << name;
        return c;
    }

    // Types into a cell through the grid's own editor, as a user does: the
    // editor opens with the cell's text, the text is replaced, Enter ends it.
    static void typeInto(DataGrid *g, GridRow *row, int c, const QString &text)
    {
        GridModel *m = g->gridModel();
        // Row and column arrive as model identities, while an index addresses what the view shows;
        // both are translated here.
        const QModelIndex idx = m->index(m->viewOfRow(row), m->viewOfColumn(c));
        g->setCurrentIndex(idx);
        g->edit(idx);
        QWidget *editor = g->indexWidget(idx);
        ASSERT_NE(editor, nullptr);
        // The line edit is searched for among the children of the cell's editor widget, so the
        // editor itself may be a container with buttons beside the text. A failed assertion leaves
        // this function only; the caller goes on and its later checks still run.
        auto *line = editor->findChild<QLineEdit *>();
        ASSERT_NE(line, nullptr);
        // With the old text selected, the first key replaces it instead of adding to it.
        line->selectAll();
        // Key by key, each carrying its character (QTest's own clicks take ASCII only).
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(line, &press);
            QApplication::sendEvent(line, &release);
        }
        // Checked before Enter, so that a character the editor refused or altered is reported here
        // and not as a puzzling stored value later.
        ASSERT_EQ(line->text(), text);
        QTest::keyClick(line, Qt::Key_Return);
        QApplication::processEvents();
    }

    // The button's state is part of the test: enabled before the click means the edit was noticed
    // as a pending change, and disabled afterwards means nothing is left to save.
    void post(MongoDBView *w)
    {
        ASSERT_TRUE(w->postButton(w->viewGrid())->isEnabled());
        QTest::mouseClick(w->postButton(w->viewGrid()), Qt::LeftButton);
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
        EXPECT_FALSE(w->postButton(w->viewGrid())->isEnabled());
    }

    // The JSON view of a row; edit changes the viewer before OK.
    void jsonView(MongoDBView *w, const char *id, const std::function<void(gui::JsonViewerDialog &)> &edit)
    {
        // The row is focused first because the button click does not say which document is meant.
        w->viewGrid()->focusRow(rowOf(w, id));
        // Stands in for the dialog's interactive run, so no one has to press OK. The lambda holds
        // edit and the caller's variables by reference, which is why the hook is cleared again
        // before this function returns.
        w->runViewer = [&](gui::JsonViewerDialog &d) {
            edit(d);
            d.okClicked();
            return true;
        };
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("bJSONView")), Qt::LeftButton);
        w->runViewer = nullptr;
    }

    // Replaces one exact piece of the viewer's JSON text.
    static void replaceInText(gui::JsonViewerDialog &d, const QString &from, const QString &to)
    {
        // The search text has to occur exactly once, since replace changes every occurrence. The
        // assertion before it catches the opposite case, where a changed layout of the viewer's
        // text would make the edit do nothing.
        QString text = d.memo()->toPlainText();
        ASSERT_TRUE(text.contains(from)) << from.toStdString() << " not in\n" << text.toStdString();
        text.replace(from, to);
        d.memo()->setPlainText(text);
    }

    // Empties the collection and imports a file into it through the window.
    void importThroughWindow(MongoDBView *w, const QString &file)
    {
        // The collection is emptied over the second connection, so whatever is found afterwards
        // came from the file. The file name must be queued before the import starts, as the
        // scripted prompt answers in place of a file dialog.
        types().deleteMany(BsonDocument().get());
        prompt.script.fileNames.push_back(file);
        w->importFromJson();
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
    }

    // Applies the losses of the plain JSON file to both stored documents; true marks them as top
    // level, so their _id stays an ObjectId.
    std::map<std::string, BsonDocument> expectedThroughFile() const
    {
        std::map<std::string, BsonDocument> out;
        for (const auto &[id, doc] : stored) out[id] = throughDocumentFile(doc, true);
        return out;
    }

    // The order of these members matters. The regional format is in force before the window is
    // built, and fx exists before reader, which connects with its options. Destruction runs
    // backwards, so the old format returns last.
    RegionalScope regional{GetParam()};
    kelvara::testing::MongoWindowFixture fx;
    ScopedScriptedPrompt prompt;
    mongo::MongoClient reader; // a connection of its own, as another user sees the server
    test::TempDir tmp;
    std::map<std::string, BsonDocument> stored; // the documents as first stored
};

// The stored documents with the first one's nested "a" set to a value.
std::map<std::string, BsonDocument> withNestedA(std::map<std::string, BsonDocument> docs, const char *extendedJson)
{
    // The map arrives by value, so the caller's stored documents keep their old "a". The nested
    // document is taken out, changed and put back, as an expectation is edited one level at a
    // time.
    BsonDocument nested = BsonValue(valueOf(docs[kIdA], "nested")).document();
    nested.put("a", fromJsonValue(extendedJson).raw());
    docs[kIdA].put("nested", nested);
    return docs;
}

// A route carries its action and its expectation together, so adding one to the table is enough to
// have it run under both regional formats.
struct Route {
    const char *name;
    // Drives the window; returns the stored documents the route should leave.
    std::function<std::map<std::string, BsonDocument>(ValueFidelityTest &, MongoDBView *)> run;
};

// All routes share one window fixture, but each starts from freshly stored documents, so no route
// depends on what an earlier one left behind.
TEST_P(ValueFidelityTest, EveryRouteChangesOnlyWhatTheUserChanged)
{
    using Docs = std::map<std::string, BsonDocument>;
    // A grid edit of one cell of the first document.
    auto cellEdit = [](const char *attribute, std::function<QString()> typed, std::function<std::string()> expectedJson) {
        // Captures by value, because the parameters of cellEdit are gone by the time the route
        // runs. The typed text and the expected JSON are produced by functions, so each is worked
        // out when the route is run.
        return [=](ValueFidelityTest &t, MongoDBView *w) {
            typeInto(w->viewGrid(), t.rowOf(w, kIdA), column(*w->viewModel(), attribute), typed());
            t.post(w);
            // The expectation is the full stored set with one attribute replaced, so a side effect
            // on another attribute or on the second document fails the route as well.
            Docs want = t.stored;
            want[kIdA].put(attribute, fromJsonValue(expectedJson()).raw());
            return want;
        };
    };
    // Wraps a fixed text in a function, giving constant and computed expectations the same form
    // for cellEdit.
    auto is = [](std::string json) { return [json] { return json; }; };
    // Writes the date as milliseconds since 1970 in UTC. For 2025-06-01 12:34:56.789 that is
    // 1748781296789, so a lost millisecond or a shift by the local time zone shows up in the
    // comparison.
    auto dateJson = [](const QDateTime &dt) {
        return [dt] { return R"({"$date": {"$numberLong": ")" + std::to_string(dt.toMSecsSinceEpoch()) + "\"}}"; };
    };
    const QDateTime newDate(QDate(2025, 6, 1), QTime(12, 34, 56, 789), Qt::UTC);
    const QDateTime farDate(QDate(12345, 6, 7), QTime(8, 9, 10), Qt::UTC);
    const Route routes[] = {
        {"edit a string", cellEdit("str", [] { return QStringLiteral("Neu ✓ ünïcode"); }, is(R"("Neu ✓ ünïcode")"))},
        {"edit an int32", cellEdit("i32", [] { return QStringLiteral("43"); }, is(R"({"$numberInt": "43"})"))},
        {"edit an int32 beyond 32 bits", cellEdit("i32max", [] { return QStringLiteral("2147483648"); }, is(R"({"$numberLong": "2147483648"})"))},
        {"edit an int64", cellEdit("i64", [] { return QStringLiteral("9007199254740995"); }, is(R"({"$numberLong": "9007199254740995"})"))},
        {"edit a small int64", cellEdit("i64small", [] { return QStringLiteral("6"); }, is(R"({"$numberLong": "6"})"))},
        {"edit a decimal128", cellEdit("dec", [] { return localNumber("1.30"); }, is(R"({"$numberDecimal": "1.30"})"))},
        {"edit a decimal128 of 34 digits", cellEdit("decLong", [] { return localNumber("9876543210.987654321098765432109876"); },
                                                   is(R"({"$numberDecimal": "9876543210.987654321098765432109876"})"))},
        {"edit a double", cellEdit("dbl", [] { return localNumber("2.75"); }, is(R"({"$numberDouble": "2.75"})"))},
        {"edit a double with a point", cellEdit("whole", [] { return QStringLiteral("44.5"); }, is(R"({"$numberDouble": "44.5"})"))},
        {"edit a whole double", cellEdit("whole", [] { return QStringLiteral("44"); }, is(R"({"$numberDouble": "44.0"})"))},
        {"edit a string that reads like a number", cellEdit("zeros", [] { return QStringLiteral("0099"); }, is(R"("0099")"))},
        {"edit a string that reads like a boolean", cellEdit("trueText", [] { return QStringLiteral("FALSE"); }, is(R"("FALSE")"))},
        {"edit a padded string", cellEdit("padded", [] { return QStringLiteral("  still padded "); }, is(R"("  still padded ")"))},
        {"edit a date", cellEdit("date", [=] { return dateTimeText(newDate); }, dateJson(newDate))},
        {"edit a date after 9999", cellEdit("after9999", [=] { return dateTimeText(farDate); }, dateJson(farDate))},
        {"edit a boolean", cellEdit("no", [] { return QStringLiteral("True"); }, is("true"))},
        {"edit an ObjectId", cellEdit("oid", [] { return QStringLiteral("65b0000000000000000000aa"); }, is(R"({"$oid": "65b0000000000000000000aa"})"))},
        {"edit a regular expression", cellEdit("regex", [] { return QStringLiteral("^x+$"); },
                                               is(R"({"$regularExpression": {"pattern": "^x+$", "options": "imx"}})"))},
        {"edit a value nested in a document",
         [](ValueFidelityTest &t, MongoDBView *w) {
             // The cell's own text with one value changed; the decimal, ObjectId and date
             // beside it are shown as JSON cannot hold them and still come back as they were.
             GridRow *a = t.rowOf(w, kIdA);
             const int c = column(*w->viewModel(), "nested");
             QString text = gui::cellText(w->viewModel()->value(a, c));
             // The cell writes a space before the colon, unlike the JSON view, whose text has "a":
             // 1. The comma in the search text makes sure the whole value is 1 and not the start
             // of a longer number.
             EXPECT_TRUE(text.contains(QLatin1String(R"("a" : 1,)"))) << text.toStdString();
             text.replace(QLatin1String(R"("a" : 1,)"), QLatin1String(R"("a" : 2,)"));
             typeInto(w->viewGrid(), a, c, text);
             t.post(w);
             return withNestedA(t.stored, R"({"$numberInt": "2"})");
         }},
        {"edit a nested value with the JSON editor of the cell popup",
         [](ValueFidelityTest &t, MongoDBView *w) {
             GridRow *a = t.rowOf(w, kIdA);
             DataGrid *g = w->viewGrid();
             g->focusRow(a, column(*w->viewModel(), "nested"));
             g->openCellPopup();
             gui::CellPopup *popup = g->popup();
             QPushButton *editJson = nullptr;
             for (QPushButton *b : popup->findChildren<QPushButton *>())
                 if (b->text() == QLatin1String("Edit JSON")) editJson = b;
             EXPECT_TRUE(editJson && editJson->isEnabled());
             // Clicking the button opens a modal dialog and does not return until it closes. The
             // timer is therefore set before the click and fires inside the dialog's own event
             // loop, where it finds the dialog as the active modal widget.
             QTimer::singleShot(0, [] {
                 auto *editor = qobject_cast<gui::JsonEditorDialog *>(QApplication::activeModalWidget());
                 ASSERT_NE(editor, nullptr);
                 GridModel *m = editor->model();
                 // The value is set as text, yet the stored result must be the int32 7, the type
                 // that "a" had before.
                 m->setValue(m->rowOfView(0), gui::getColIndexByName(*m, QStringLiteral("a")), QStringLiteral("7"));
                 // Closing the dialog is what lets the waiting click below return.
                 editor->okClicked();
             });
             if (editJson) editJson->click();
             popup->close();
             t.post(w);
             return withNestedA(t.stored, R"({"$numberInt": "7"})");
         }},
        {"edit the document of another key order",
         [](ValueFidelityTest &t, MongoDBView *w) {
             typeInto(w->viewGrid(), t.rowOf(w, kIdB), column(*w->viewModel(), "str"), QStringLiteral("changed"));
             t.post(w);
             Docs want = t.stored;
             // In this document "str" stands after "onlyB", unlike in the first one. It has to
             // keep that place rather than take on the column order of the grid.
             want[kIdB].put("str", utf8("changed").raw());
             return want;
         }},
        {"type into new cells of the document of another key order",
         [](ValueFidelityTest &t, MongoDBView *w) {
             GridRow *b = t.rowOf(w, kIdB);
             const GridModel &m = *w->viewModel();
             // In column order, which is the first document's: they follow the stored attributes in that order.
             typeInto(w->viewGrid(), b, column(m, "yes"), QStringLiteral("12"));
             typeInto(w->viewGrid(), b, column(m, "padded"), QStringLiteral("007"));
             typeInto(w->viewGrid(), b, column(m, "dbl"), localNumber("1.5"));
             typeInto(w->viewGrid(), b, column(m, "i64"), QStringLiteral("9007199254740995"));
             typeInto(w->viewGrid(), b, column(m, "nul"), QStringLiteral("true"));
             t.post(w);
             // The cells were typed in the order yes, padded, dbl, i64, nul, but the expected
             // order is padded, i64, dbl, yes, nul. Adding the attributes in this order builds the
             // expected document, so these calls must not be rearranged.
             Docs want = t.stored;
             // The same kind of input gets different types by column: "007" stays text in a column
             // of strings, while 12 typed in the boolean column "yes" becomes an int32 and "true"
             // in the column that held just a null becomes a boolean.
             want[kIdB].put("padded", utf8("007").raw());
             want[kIdB].put("i64", fromJsonValue(R"({"$numberLong": "9007199254740995"})").raw());
             want[kIdB].put("dbl", fromJsonValue(R"({"$numberDouble": "1.5"})").raw());
             want[kIdB].put("yes", fromJsonValue(R"({"$numberInt": "12"})").raw());
             want[kIdB].put("nul", fromJsonValue("true").raw());
             return want;
         }},
        {"retype the shown text into every cell",
         [](ValueFidelityTest &t, MongoDBView *w) {
             GridModel *m = w->viewModel();
             int typed = 0;
             for (const char *id : {kIdA, kIdB}) {
                 GridRow *row = t.rowOf(w, id);
                 for (int vc = 0; vc < m->columnCount(); ++vc) {
                     const int c = m->columnOfView(vc);
                     const QModelIndex idx = m->index(m->viewOfRow(row), vc);
                     // Binary cells take no typing (their popup edits them); empty ones hold nothing to retype.
                     if (w->viewGrid()->buttonOnlyCell(idx) || gui::cellText(m->value(row, c)).isEmpty()) continue;
                     // Types what the grid displays, in the regional format, so the test covers
                     // reading that text back: a shown number or date must lead to the same value
                     // and type.
                     typeInto(w->viewGrid(), row, c, idx.data(Qt::DisplayRole).toString());
                     ++typed;
                 }
             }
             // The first document has 43 attributes; without three binary values, the empty string
             // and the null, 38 remain. The second adds its 7, and its cells for attributes it
             // lacks are empty and skipped. The count fails if cells start being passed over
             // unnoticed.
             EXPECT_EQ(typed, 45); // every cell but the binary ones and the empty string and null
             // Retyping the same text may leave nothing to save, so a disabled button is accepted
             // here. Either way the stored documents must be unchanged.
             if (w->postButton(w->viewGrid())->isEnabled()) t.post(w);
             return t.stored;
         }},
        {"JSON view: one value changed in the text",
         [](ValueFidelityTest &t, MongoDBView *w) {
             // Both documents are edited before the single post, so this also covers pending
             // changes from two visits to the view saved together.
             t.jsonView(w, kIdA, [](gui::JsonViewerDialog &d) {
                 replaceInText(d, QStringLiteral(R"("str": "plain text")"), QStringLiteral(R"("str": "changed in the view")"));
             });
             t.jsonView(w, kIdB, [](gui::JsonViewerDialog &d) {
                 replaceInText(d, QStringLiteral(R"("i32": 7)"), QStringLiteral(R"("i32": 8)"));
             });
             t.post(w);
             Docs want = t.stored;
             want[kIdA].put("str", utf8("changed in the view").raw());
             want[kIdB].put("i32", fromJsonValue(R"({"$numberInt": "8"})").raw());
             return want;
         }},
        {"JSON view: typed values changed in the text",
         [](ValueFidelityTest &t, MongoDBView *w) {
             t.jsonView(w, kIdA, [](gui::JsonViewerDialog &d) {
                 // The view shows the decimal and the ObjectId as plain strings. Changing the
                 // characters inside such a string must keep the stored type, so "1.25" is
                 // expected as a decimal128 and not as text.
                 replaceInText(d, QStringLiteral(R"("dec": "1.20")"), QStringLiteral(R"("dec": "1.25")"));
                 replaceInText(d, QStringLiteral(R"("i64": 9007199254740993)"), QStringLiteral(R"("i64": 9007199254740995)"));
                 replaceInText(d, QStringLiteral(R"("zeros": "007")"), QStringLiteral(R"("zeros": "008")"));
                 replaceInText(d, QStringLiteral(R"("oid": "65b0000000000000000000ff")"), QStringLiteral(R"("oid": "65b0000000000000000000aa")"));
                 replaceInText(d, QStringLiteral(R"("a": 1,)"), QStringLiteral(R"("a": 5,)"));
                 // A JSON string stays a string, over a number and in a new attribute alike.
                 replaceInText(d, QStringLiteral(R"("i32min": -2147483648)"), QStringLiteral(R"("i32min": "-5")"));
                 // The new attributes are written ahead of _id on purpose: their place in the
                 // edited text must not decide their place in the stored document.
                 replaceInText(d, QStringLiteral(R"("_id": "65b000000000000000000001")"),
                               QStringLiteral(R"("added": "true", "added2": "0042", "added3": 12, "_id": "65b000000000000000000001")"));
             });
             t.post(w);
             Docs want = withNestedA(t.stored, R"({"$numberInt": "5"})");
             want[kIdA].put("dec", fromJsonValue(R"({"$numberDecimal": "1.25"})").raw());
             want[kIdA].put("i64", fromJsonValue(R"({"$numberLong": "9007199254740995"})").raw());
             want[kIdA].put("zeros", utf8("008").raw());
             want[kIdA].put("oid", fromJsonValue(R"({"$oid": "65b0000000000000000000aa"})").raw());
             // Here the view showed a bare number and the user wrote a quoted string, so the type
             // really changes, unlike "dec", which was shown in quotes from the start.
             want[kIdA].put("i32min", utf8("-5").raw());
             // Added attributes follow the stored ones.
             want[kIdA].put("added", utf8("true").raw());
             want[kIdA].put("added2", utf8("0042").raw());
             want[kIdA].put("added3", fromJsonValue(R"({"$numberInt": "12"})").raw());
             return want;
         }},
        {"JSON view: one value changed in the tree",
         [](ValueFidelityTest &t, MongoDBView *w) {
             t.jsonView(w, kIdA, [](gui::JsonViewerDialog &d) {
                 d.showTreePage();
                 gui::JsonTreeModel *tree = d.treeModel();
                 // Walks the top-level rows, with the key in column 0 and the value in column 1.
                 // If no row were named "str", nothing would change and post would report its
                 // disabled button.
                 for (int r = 0; r < tree->rowCount(); ++r)
                     if (tree->index(r, 0).data().toString() == QLatin1String("str"))
                         tree->setData(tree->index(r, 1), QStringLiteral("changed in the tree"));
             });
             t.post(w);
             Docs want = t.stored;
             want[kIdA].put("str", utf8("changed in the tree").raw());
             return want;
         }},
        {"export the collection to a JSON file, then import it",
         [](ValueFidelityTest &t, MongoDBView *w) {
             const QString file = QString::fromStdString(t.tmp.file("collection.jsn"));
             w->openExportPopup();
             // The two documents do not share all their attributes, so the export is asked for all
             // of them; a missing one would show up after the import.
             w->exportAllAttributesBox()->setChecked(true);
             w->exportFileEdit()->setText(file);
             w->exportPopupButton(1);
             EXPECT_TRUE(t.prompt.script.errors().isEmpty()) << t.prompt.script.errors().join("|").toStdString();
             t.importThroughWindow(w, file);
             return t.expectedThroughFile();
         }},
        {"export the grid to a JSON file, then import it",
         [](ValueFidelityTest &t, MongoDBView *w) {
             const QString file = QString::fromStdString(t.tmp.file("grid.jsn"));
             t.prompt.script.fileNames.push_back(file);
             // Two file names are queued in this route, this one for the export and another by
             // importThroughWindow. The _id has to be in the file because the documents are looked
             // up by it after the import.
             t.prompt.script.answers.push_back(Answer::Yes); // with the _id
             w->exportGridToJson(*w->viewModel(), true);
             t.importThroughWindow(w, file);
             return t.expectedThroughFile();
         }},
        {"save the grid as a new collection",
         [](ValueFidelityTest &t, MongoDBView *w) {
             t.prompt.script.answers.push_back(Answer::Yes); // with the _id
             EXPECT_TRUE(w->saveGridAsNewCollection(*w->viewModel(), QStringLiteral("copy"), true));
             // No file lies between the grid and the new collection, so the copy must match with
             // all its BSON types and none of the losses of the JSON routes. The stored set is
             // then returned as well, since the source collection must stay untouched.
             t.expectStored(t.reader.database("shop").collection("copy"), t.stored);
             return t.stored;
         }},
    };
    for (const Route &route : routes) {
        // Puts the route and the regional format into each failure message, as all routes run
        // inside one test.
        SCOPED_TRACE(std::string(route.name) + " (" + GetParam() + ")");
        // Drops answers, file names and errors left by the previous route, so that one it did not
        // use cannot answer a question in the next.
        prompt.script.clear();
        MongoDBView *w = seedAndOpen();
        const Docs want = route.run(*this, w);
        // Checked again here because routes that export or save a grid do not go through post.
        EXPECT_TRUE(prompt.script.errors().isEmpty()) << prompt.script.errors().join("|").toStdString();
        expectStored(types(), want);
    }
}

// The locale names contain just letters and an underscore, so they can serve directly as test name
// suffixes. Each one gets a fixture of its own.
INSTANTIATE_TEST_SUITE_P(RegionalFormats, ValueFidelityTest, ::testing::Values("en_US", "de_DE"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
