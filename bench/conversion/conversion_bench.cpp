// BSON -> readable JSON text and reading a 50 MB JSON document file, each
// beside libbson's own JSON routines and a plain nlohmann parse.
#include "common/core/document_file.h"
#include "common/core/json_conversion.h"
#include "common/core/json_text.h"
#include "common/core/json_writer.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace kelvara;

// A document of the kinds a collection usually holds.
BsonDocument sampleDocument(int i) {
    // Each field takes a different conversion path: object id, escaped text, 32- and 64-bit
    // integers, double, bool, date, nested document, arrays of strings and of documents, and null.
    // Most values vary with i so the documents are not identical.
    BsonDocument d;
    bson_oid_t oid;
    // A null context makes libbson use its default one. The ids differ from run to run but are
    // always 12 bytes, so the byte totals stay the same.
    bson_oid_init(&oid, nullptr);
    d.putObjectId("_id", oid);
    d.putString("name", "Customer number " + std::to_string(i) + " with a \"quoted\" nickname");
    d.putInt32("age", 20 + i % 60);
    // Starts at 2^53 + 1, the first integer a double cannot hold, so a conversion that went
    // through double would alter digits here.
    d.putInt64("account", 9007199254740993LL + i);
    d.putDouble("balance", 1234.5678 + i * 0.01);
    d.putBool("active", i % 2 == 0);
    // BSON dates count milliseconds, so each document is one minute later than the one before.
    d.putDateTime("created", 1577927100000LL + static_cast<int64_t>(i) * 60000);
    BsonDocument address;
    address.putString("street", "12 Long Road");
    address.putString("city", "Springfield");
    address.putString("zip", "12345");
    d.put("address", address);
    BsonDocument tags = BsonDocument::newArray();
    for (const char *t : {"alpha", "beta", "gamma"}) {
        // The value only points at the string literal, which lives as long as the program, so
        // nothing is freed here. The cast is needed because the libbson field is not const.
        bson_value_t v;
        v.value_type = BSON_TYPE_UTF8;
        v.value.v_utf8.str = const_cast<char *>(t);
        v.value.v_utf8.len = static_cast<uint32_t>(strlen(t));
        tags.append(v);
    }
    d.put("tags", tags);
    BsonDocument orders = BsonDocument::newArray();
    for (int k = 0; k < 3; ++k) {
        BsonDocument o;
        o.putInt32("item", k);
        o.putDouble("price", 9.99 * (k + 1));
        // Brackets inside a string are not structure: a reader that finds a document's end by
        // counting brackets has to skip strings, or it would split this document in the wrong
        // place.
        o.putString("note", "brace } and bracket ] inside a string");
        orders.append(o);
    }
    d.put("orders", orders);
    d.putNull("deleted");
    return d;
}

// Built on the first call and shared from then on. The benchmarks call it before their timed loop,
// so building the documents is not measured.
const std::vector<BsonDocument> &documents() {
    static const std::vector<BsonDocument> docs = [] {
        setRegionalFormat(RegionalFormat::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)));
        std::vector<BsonDocument> v;
        for (int i = 0; i < 1000; ++i)
            v.push_back(sampleDocument(i));
        return v;
    }();
    return docs;
}

// The BSON input size, used as the throughput base of all four conversions. Their rates stay
// comparable although the texts they produce differ in length.
int64_t bsonBytes() {
    int64_t n = 0;
    for (const auto &d : documents())
        n += d.get()->len;
    return n;
}

void BM_Bson_ToJsonReadable_Kelvara(benchmark::State &state) {
    const auto &docs = documents();
    for (auto _ : state)
        for (const auto &d : docs)
            benchmark::DoNotOptimize(TJsonWriter::toJsonReadable(d));
    state.SetBytesProcessed(state.iterations() * bsonBytes());
}
BENCHMARK(BM_Bson_ToJsonReadable_Kelvara)->Unit(benchmark::kMillisecond);

void BM_Bson_ToJson_Kelvara(benchmark::State &state) {
    const auto &docs = documents();
    for (auto _ : state)
        for (const auto &d : docs)
            benchmark::DoNotOptimize(TJsonWriter::toJson(d));
    state.SetBytesProcessed(state.iterations() * bsonBytes());
}
BENCHMARK(BM_Bson_ToJson_Kelvara)->Unit(benchmark::kMillisecond);

void BM_Bson_RelaxedExtendedJson_Libbson(benchmark::State &state) {
    const auto &docs = documents();
    for (auto _ : state)
        for (const auto &d : docs) {
            size_t len = 0;
            // The caller owns the returned string, so it is freed inside the loop. The other
            // conversions likewise destroy their result strings within the timed part.
            char *s = bson_as_relaxed_extended_json(d.get(), &len);
            benchmark::DoNotOptimize(s);
            bson_free(s);
        }
    state.SetBytesProcessed(state.iterations() * bsonBytes());
}
BENCHMARK(BM_Bson_RelaxedExtendedJson_Libbson)->Unit(benchmark::kMillisecond);

void BM_Bson_ToTreeAndDump4_Nlohmann(benchmark::State &state) {
    const auto &docs = documents();
    for (auto _ : state)
        for (const auto &d : docs)
            benchmark::DoNotOptimize(bsonToJsonObj(d).dump(4));
    state.SetBytesProcessed(state.iterations() * bsonBytes());
}
BENCHMARK(BM_Bson_ToTreeAndDump4_Nlohmann)->Unit(benchmark::kMillisecond);

// ---- the 50 MB document file ------------------------------------------------

struct DocumentFile {
    // Removes the directory and the file in it when destroyed, so it has to live as long as the
    // path is in use.
    QTemporaryDir dir;
    QString path;
    // Bytes as counted while writing, the throughput base of the file benchmarks.
    qint64 size = 0;
    // Documents written; each file benchmark must read exactly this many.
    int count = 0;
};

// Written once, on first use, and kept until the program exits. If the file cannot be opened the
// program aborts, as no file benchmark could run without it.
const DocumentFile &documentFile() {
    static const std::unique_ptr<DocumentFile> file = [] {
        auto f = std::make_unique<DocumentFile>();
        f->path = f->dir.filePath("bench.jsn");
        JsonDocumentWriter w(f->path);
        if (!w.open())
            std::abort();
        const auto &docs = documents();
        qint64 written = 0;
        // Cycles through the 1,000 samples, so document 1,000 repeats document 0. The size is
        // tested before each write, so the file ends with the whole document that reaches 50 MB.
        for (int i = 0; written < 50LL * 1024 * 1024; ++i) {
            const std::string text = TJsonWriter::toJsonReadable(prepareBsonForJson(docs[static_cast<size_t>(i) % docs.size()]));
            w.writeText(text);
            written += static_cast<qint64>(text.size()) + 2;
            ++f->count;
        }
        w.close();
        f->size = written;
        return f;
    }();
    return *file;
}

void BM_File_ReadNextJsonObj_Kelvara(benchmark::State &state) {
    const DocumentFile &f = documentFile();
    for (auto _ : state) {
        QFile file(f.path);
        file.open(QIODevice::ReadOnly);
        const qint64 size = file.size();
        qint64 pos = 0;
        int n = 0;
        // Depends on readNextJsonObj moving pos past the text it returns. An empty text ends the
        // loop, and the count below shows whether that came too early.
        while (pos <= size) {
            const QString text = readNextJsonObj(file, pos);
            if (text.isEmpty())
                break;
            ++n;
        }
        if (n != f.count)
            state.SkipWithError("wrong document count");
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_File_ReadNextJsonObj_Kelvara)->Unit(benchmark::kMillisecond);

void BM_File_ReadNextJsonObjAndParse_Kelvara(benchmark::State &state) {
    const DocumentFile &f = documentFile();
    for (auto _ : state) {
        JsonDocumentReader r(f.path);
        Json obj;
        int n = 0;
        // Any status but Document stops the loop, an error as well as the end; only the count
        // tells them apart.
        while (r.next(obj) == JsonDocumentReader::Status::Document)
            ++n;
        if (n != f.count)
            state.SkipWithError("wrong document count");
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_File_ReadNextJsonObjAndParse_Kelvara)->Unit(benchmark::kMillisecond);

void BM_File_JsonReader_Libbson(benchmark::State &state) {
    const DocumentFile &f = documentFile();
    const QByteArray path = f.path.toLocal8Bit();
    for (auto _ : state) {
        bson_error_t error;
        bson_json_reader_t *reader = bson_json_reader_new_from_file(path.constData(), &error);
        bson_t doc = BSON_INITIALIZER;
        int n = 0;
        while (bson_json_reader_read(reader, &doc, &error) > 0) {
            ++n;
            // Empties the document but keeps its buffer for the next read; without this the next
            // document's fields would be added to those already there.
            bson_reinit(&doc);
        }
        bson_destroy(&doc);
        bson_json_reader_destroy(reader);
        if (n != f.count)
            state.SkipWithError("wrong document count");
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_File_JsonReader_Libbson)->Unit(benchmark::kMillisecond);

void BM_File_Parse_Nlohmann(benchmark::State &state) {
    const DocumentFile &f = documentFile();
    for (auto _ : state) {
        std::ifstream in(f.path.toStdString(), std::ios::binary);
        int n = 0;
        // Skips the white space between documents first. After the last one, peek then reports the
        // end, and no parse is tried on an empty rest, which would throw.
        while (in >> std::ws && in.peek() != std::char_traits<char>::eof()) {
            Json obj;
            in >> obj;
            ++n;
        }
        if (n != f.count)
            state.SkipWithError("wrong document count");
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_File_Parse_Nlohmann)->Unit(benchmark::kMillisecond);

// ---- one object of many names ------------------------------------------------

// An object of n distinct member names: the time per name stays the same as n grows.
void BM_Json_ObjectOfManyNames_Kelvara(benchmark::State &state) {
    const auto n = static_cast<int>(state.range(0));
    // For n = 2 the text is {"member name 0":0,"member name 1":1}. The names are distinct, so the
    // parsed size must equal n.
    std::string text = "{";
    for (int i = 0; i < n; ++i)
        text += (i ? ",\"member name " : "\"member name ") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    for (auto _ : state) {
        Json v;
        if (!readJson(text, v) || v.size() != static_cast<size_t>(n))
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(v);
    }
    // One item is one name, so a steady items rate across the sizes means linear time. With a
    // linear search per name, the rate at 400,000 would be about 400 times lower than at 1,000.
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Json_ObjectOfManyNames_Kelvara)->Arg(1000)->Arg(10000)->Arg(40000)->Arg(100000)->Arg(400000)
    ->Unit(benchmark::kMillisecond);

} // namespace

// Runs the benchmarks registered above. The samples and the file are made on demand, so a filter
// that leaves out the file benchmarks also avoids writing the 50 MB.
BENCHMARK_MAIN();
