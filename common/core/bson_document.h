#pragma once
// Owning C++ handles over libbson: a document (or array) and a single value.
// Every routine that reads or builds MongoDB documents passes these around, so
// nobody has to pair bson_init/bson_destroy by hand.
#include <bson/bson.h>

#include <QMetaType>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvara {

class BsonValue;

// A failed libbson or driver call: the error's domain, code (the server's
// code where a server answered, 0 when none) and message.
class BsonError : public std::runtime_error {
public:
    BsonError(uint32_t domain, uint32_t code, const std::string &message)
        : std::runtime_error(message), domain_(domain), code_(code) {}
    explicit BsonError(const bson_error_t &e) : std::runtime_error(e.message), domain_(e.domain), code_(e.code) {}
    uint32_t domain() const { return domain_; }
    uint32_t code() const { return code_; }

private:
    uint32_t domain_;
    uint32_t code_;
};

// An owned bson_t.  An array is a document whose keys are "0", "1", ...;
// isArray() tells which one a handle was made as.
class BsonDocument {
public:
    BsonDocument();
    explicit BsonDocument(bool array);
    // Copies an existing document.
    explicit BsonDocument(const bson_t *src);
    // The same, made as an array when array is true.
    static BsonDocument copyOf(const bson_t *doc, bool array = false);
    static BsonDocument fromData(const uint8_t *data, size_t length, bool array = false);
    // MongoDB extended JSON (libbson's parser); an invalid text gives an empty
    // document and, when error is given, libbson's message.
    static BsonDocument fromExtendedJson(std::string_view json, std::string *error = nullptr);
    // The same, throwing BsonError for a text that does not parse.
    static BsonDocument fromJson(const std::string &json);
    static BsonDocument newArray() { return BsonDocument(true); }

    BsonDocument(const BsonDocument &other);
    BsonDocument &operator=(const BsonDocument &other);
    BsonDocument(BsonDocument &&other) noexcept;
    BsonDocument &operator=(BsonDocument &&other) noexcept;
    ~BsonDocument();

    const bson_t *get() const { return &doc_; }
    bson_t *get() { return &doc_; }
    operator const bson_t *() const { return &doc_; }
    bool isArray() const { return array_; }
    uint32_t count() const { return bson_count_keys(&doc_); }
    bool isEmpty() const { return count() == 0; }
    // The driver code's spelling of isEmpty().
    bool empty() const { return isEmpty(); }

    // Relaxed and canonical extended JSON of libbson (an array as a JSON array).
    std::string relaxedJson() const;
    std::string canonicalJson() const;

    // The value of a field, or an invalid BsonValue when there is none.
    BsonValue value(std::string_view name) const;
    // contains() looks for a top-level field of exactly that name (dots
    // included); has() also takes a dotted path into subdocuments ("a.b").
    bool contains(std::string_view name) const;
    bool has(const char *name) const { return bson_has_field(&doc_, name); }
    // A top-level or dotted field as text / integer; nothing when absent or of another kind.
    std::optional<std::string> stringField(const char *dottedKey) const;
    std::optional<int64_t> intField(const char *dottedKey) const;

    // Puts a field: an existing field of that name keeps its place and takes
    // the new value; a new name is appended.  On an array the name is ignored
    // and the value appended.
    void put(std::string_view name, const bson_value_t &value);
    void put(std::string_view name, const BsonDocument &subdocument);
    void putNull(std::string_view name);
    void putBool(std::string_view name, bool v);
    void putInt32(std::string_view name, int32_t v);
    void putInt64(std::string_view name, int64_t v);
    void putDouble(std::string_view name, double v);
    void putString(std::string_view name, std::string_view utf8);
    void putDateTime(std::string_view name, int64_t msSinceEpoch);
    void putBinary(std::string_view name, const std::string &bytes, bson_subtype_t subtype = BSON_SUBTYPE_BINARY);
    void putObjectId(std::string_view name, const bson_oid_t &oid);

    // Appends a field without looking for one of the same name (the caller
    // knows the name is new, or wants a repeated name kept).
    void appendField(std::string_view name, const bson_value_t &value);
    void appendField(std::string_view name, const BsonDocument &subdocument);

    // Appends to an array (key = current count).
    void append(const bson_value_t &value);
    void append(const BsonDocument &subdocument);

    // Removes the first field of that name; false when there is none.
    bool remove(std::string_view name);

    bool operator==(const BsonDocument &o) const;

private:
    static bool parseInto(BsonDocument &d, std::string_view json, bson_error_t &err);
    void replaceOrAppend(std::string_view name, const bson_value_t &value);
    void appendRaw(std::string_view key, const bson_value_t &value);
    std::string nextKey() const;
    void appendNext(const bson_value_t &value);

    bson_t doc_;
    bool array_ = false;
    // The key count as of the document's length keyedLength_, so appending
    // to an array does not count its keys again each time (0: not known).
    mutable uint32_t keyedLength_ = 0;
    mutable uint32_t keyedCount_ = 0;
};

// An owned copy of one BSON value of any type (ObjectId, decimal128, binary,
// regex, timestamp, a whole subdocument...).  Grid cells hold one to keep the
// value a user did not touch exactly as it was read.
class BsonValue {
public:
    BsonValue() { value_.value_type = BSON_TYPE_EOD; }
    explicit BsonValue(const bson_value_t &v) { bson_value_copy(&v, &value_); }
    static BsonValue fromIter(const bson_iter_t &it);
    static BsonValue fromDocument(const BsonDocument &doc);

    BsonValue(const BsonValue &o) { copyFrom(o); }
    BsonValue &operator=(const BsonValue &o);
    BsonValue(BsonValue &&o) noexcept : value_(o.value_) { o.value_.value_type = BSON_TYPE_EOD; }
    BsonValue &operator=(BsonValue &&o) noexcept;
    ~BsonValue() { clear(); }

    bool isValid() const { return value_.value_type != BSON_TYPE_EOD; }
    bson_type_t type() const { return value_.value_type; }
    const bson_value_t &raw() const { return value_; }
    // A document or array value as its own handle (empty otherwise).
    BsonDocument document() const;

    bool operator==(const BsonValue &o) const;

private:
    void clear();
    void copyFrom(const BsonValue &o);
    bson_value_t value_{};
};

// Hex text of an ObjectId.
std::string oidToHex(const bson_oid_t &oid);

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::BsonValue)
Q_DECLARE_METATYPE(kelvara::BsonDocument)
