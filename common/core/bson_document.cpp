/*
 * Implements the owning handles over libbson. The put methods describe the new value in a
 * bson_value_t that borrows the caller's bytes, then hand it to replaceOrAppend, where libbson
 * copies it into the document. BSON is one contiguous buffer, so replacing or removing a field
 * rebuilds the document in a second bson_t, which then takes the place of the old one. Array
 * handles ignore field names when adding and take the next key from a cached count that is tied to
 * the document length. A BsonValue owns a deep copy of one value and uses BSON_TYPE_EOD as its
 * empty state.
 */
#include "common/core/bson_document.h"

#include <cstring>
#include <vector>

namespace kelvara {

namespace {
// libbson takes key lengths as int and measures the key itself when given -1. Passing the real
// length lets a string_view that has no terminating NUL serve as a key.
int keyLength(std::string_view name) { return static_cast<int>(name.size()); }

// Writes doc as JSON with one of libbson's writers, taking and freeing its text
// (none when it could not write one).
std::string writeJson(char *(*writer)(const bson_t *, size_t *), const bson_t *doc) {
    size_t len = 0;
    char *s = writer(doc, &len);
    std::string out = s ? std::string(s, len) : std::string();
    bson_free(s);
    return out;
}

// Finds a top-level or dotted field.
bool findDescendant(const bson_t *doc, const char *dottedKey, bson_iter_t *found) {
    bson_iter_t it;
    return bson_iter_init(&it, doc) && bson_iter_find_descendant(&it, dottedKey, found);
}
} // namespace

// Parses into d; on failure d stays an empty document and err says why.
bool BsonDocument::parseInto(BsonDocument &d, std::string_view json, bson_error_t &err) {
    // doc_ must already be initialised here. bson_init_from_json sets up the bson_t from scratch,
    // so the old buffer is released first or it would leak.
    bson_destroy(&d.doc_);
    if (bson_init_from_json(&d.doc_, json.data(), static_cast<ssize_t>(json.size()), &err)) return true;
    // A failed parse leaves no usable bson_t behind, and the destructor will still call
    // bson_destroy on it, so it is made a valid empty document again.
    bson_init(&d.doc_);
    return false;
}

BsonDocument::BsonDocument() { bson_init(&doc_); }
BsonDocument::BsonDocument(bool array) : array_(array) { bson_init(&doc_); }
BsonDocument::BsonDocument(const bson_t *src) { bson_copy_to(src, &doc_); }

BsonDocument BsonDocument::copyOf(const bson_t *doc, bool array) {
    BsonDocument d(doc);
    d.array_ = array;
    return d;
}

BsonDocument BsonDocument::fromData(const uint8_t *data, size_t length, bool array) {
    BsonDocument d(array);
    bson_t view;
    // The view only borrows data. bson_init_static refuses bytes whose length header does not
    // agree with length, and the result is then an empty document that still carries the array
    // flag.
    if (bson_init_static(&view, data, length)) {
        // bson_copy_to initialises its target itself, so the empty document made by the
        // constructor has to be released before it.
        bson_destroy(&d.doc_);
        bson_copy_to(&view, &d.doc_);
    }
    return d;
}

BsonDocument BsonDocument::fromExtendedJson(std::string_view json, std::string *error) {
    BsonDocument d;
    bson_error_t err;
    // error is written only on failure; after a successful parse the caller's string keeps
    // whatever it held.
    if (!parseInto(d, json, err) && error) *error = err.message;
    return d;
}

BsonDocument BsonDocument::fromJson(const std::string &json) {
    BsonDocument d;
    bson_error_t err;
    if (!parseInto(d, json, err)) throw BsonError(err);
    return d;
}

// The cached key count is not copied: keyedLength_ starts at 0, so the first append to the copy
// counts the keys anew.
BsonDocument::BsonDocument(const BsonDocument &other) : array_(other.array_) { bson_copy_to(&other.doc_, &doc_); }

BsonDocument &BsonDocument::operator=(const BsonDocument &other) {
    // Without this check a self-assignment would free the very bytes it is about to copy.
    if (this != &other) {
        bson_destroy(&doc_);
        bson_copy_to(&other.doc_, &doc_);
        array_ = other.array_;
        keyedLength_ = 0;
    }
    return *this;
}

BsonDocument::BsonDocument(BsonDocument &&other) noexcept : array_(other.array_) {
    // bson_t may point into itself (inline storage), so moving means copying
    // the bytes; bson_steal does exactly that and leaves the source empty.
    bson_steal(&doc_, &other.doc_);
    // Gives the moved-from handle a valid bson_t again, so it can be reused or destroyed. Its
    // array flag stays as it was.
    bson_init(&other.doc_);
    other.keyedLength_ = 0;
}

BsonDocument &BsonDocument::operator=(BsonDocument &&other) noexcept {
    if (this != &other) {
        bson_destroy(&doc_);
        bson_steal(&doc_, &other.doc_);
        bson_init(&other.doc_);
        array_ = other.array_;
        keyedLength_ = 0;
        other.keyedLength_ = 0;
    }
    return *this;
}

BsonDocument::~BsonDocument() { bson_destroy(&doc_); }

std::string BsonDocument::relaxedJson() const {
    return writeJson(array_ ? bson_array_as_json : bson_as_relaxed_extended_json, &doc_);
}

std::string BsonDocument::canonicalJson() const { return writeJson(bson_as_canonical_extended_json, &doc_); }

std::optional<std::string> BsonDocument::stringField(const char *dottedKey) const {
    bson_iter_t found;
    // The type check comes before the read, so a number or null under that key gives nothing
    // rather than converted text.
    if (!findDescendant(&doc_, dottedKey, &found) || !BSON_ITER_HOLDS_UTF8(&found)) return std::nullopt;
    uint32_t len = 0;
    const char *s = bson_iter_utf8(&found, &len);
    return std::string(s, len);
}

std::optional<int64_t> BsonDocument::intField(const char *dottedKey) const {
    bson_iter_t found;
    if (!findDescendant(&doc_, dottedKey, &found)) return std::nullopt;
    // A bool reads as 0 or 1 and a double loses its fraction, so 3.7 gives 3. A decimal128 or a
    // numeric string counts as another kind and gives nothing.
    if (!BSON_ITER_HOLDS_NUMBER(&found) && !BSON_ITER_HOLDS_BOOL(&found)) return std::nullopt;
    return bson_iter_as_int64(&found);
}

// Scans from the front and returns a copy of the first match, so with repeated names the earliest
// wins. Names are compared by length and bytes, which makes a dot an ordinary character here,
// unlike in stringField and intField.
BsonValue BsonDocument::value(std::string_view name) const {
    bson_iter_t it;
    if (!bson_iter_init(&it, &doc_))
        return {};
    while (bson_iter_next(&it)) {
        if (bson_iter_key_len(&it) == name.size() && std::memcmp(bson_iter_key(&it), name.data(), name.size()) == 0)
            return BsonValue::fromIter(it);
    }
    return {};
}

// No stored element has the type BSON_TYPE_EOD, so a field that holds null still counts as
// present.
bool BsonDocument::contains(std::string_view name) const { return value(name).isValid(); }

// Even an empty BSON document is 5 bytes long, so a keyedLength_ of 0 never matches and forces a
// count. An array with keys "0", "1" and "2" gives "3".
std::string BsonDocument::nextKey() const {
    // Every change of the key count changes the length; the count is taken
    // again whenever the length is not the one it was known for.
    if (keyedLength_ != doc_.len) {
        keyedCount_ = count();
        keyedLength_ = doc_.len;
    }
    return std::to_string(keyedCount_);
}

// nextKey must run first: it brings keyedCount_ up to date, so the increment below is right. Count
// and length then advance together, and a run of appends counts the keys only once. If the append
// fails, both stay and the next value gets the same key.
void BsonDocument::appendNext(const bson_value_t &value) {
    const std::string key = nextKey();
    const uint32_t before = doc_.len;
    appendRaw(key, value);
    if (doc_.len != before) {  // not when the document could not take it
        ++keyedCount_;
        keyedLength_ = doc_.len;
    }
}

void BsonDocument::appendRaw(std::string_view key, const bson_value_t &value) {
    bson_append_value(&doc_, key.data(), keyLength(key), &value);
}

// Only the first field of that name is replaced; later duplicates are copied as they are. Putting
// a = 9 into {a:1, b:2, a:3} gives {a:9, b:2, a:3}.
void BsonDocument::replaceOrAppend(std::string_view name, const bson_value_t &value) {
    if (array_) {
        append(value);
        return;
    }
    if (!contains(name)) {
        appendRaw(name, value);
        return;
    }
    bson_t rebuilt;
    bson_init(&rebuilt);
    bson_iter_t it;
    bson_iter_init(&it, &doc_);
    bool replaced = false;
    while (bson_iter_next(&it)) {
        const bool same = !replaced && bson_iter_key_len(&it) == name.size() &&
                          std::memcmp(bson_iter_key(&it), name.data(), name.size()) == 0;
        if (same) {
            bson_append_value(&rebuilt, name.data(), keyLength(name), &value);
            replaced = true;
        } else {
            bson_append_iter(&rebuilt, bson_iter_key(&it), static_cast<int>(bson_iter_key_len(&it)), &it);
        }
    }
    // The old buffer may go only now, since the iterator was reading from it during the loop.
    // Stealing then hands over the rebuilt bytes, so rebuilt needs no destroy of its own.
    bson_destroy(&doc_);
    bson_steal(&doc_, &rebuilt);
}

void BsonDocument::put(std::string_view name, const bson_value_t &value) { replaceOrAppend(name, value); }

// v points straight at sub's buffer, and libbson copies from it during the call, so sub is left
// unchanged and may be destroyed afterwards. The const_cast is there because bson_value_t has only
// a non-const pointer.
void BsonDocument::put(std::string_view name, const BsonDocument &sub) {
    bson_value_t v;
    v.value_type = sub.array_ ? BSON_TYPE_ARRAY : BSON_TYPE_DOCUMENT;
    v.value.v_doc.data = const_cast<uint8_t *>(bson_get_data(&sub.doc_));
    v.value.v_doc.data_len = sub.doc_.len;
    replaceOrAppend(name, v);
}

void BsonDocument::putNull(std::string_view name) {
    bson_value_t v;
    v.value_type = BSON_TYPE_NULL;
    replaceOrAppend(name, v);
}

void BsonDocument::putBool(std::string_view name, bool b) {
    bson_value_t v;
    v.value_type = BSON_TYPE_BOOL;
    v.value.v_bool = b;
    replaceOrAppend(name, v);
}

void BsonDocument::putInt32(std::string_view name, int32_t i) {
    bson_value_t v;
    v.value_type = BSON_TYPE_INT32;
    v.value.v_int32 = i;
    replaceOrAppend(name, v);
}

void BsonDocument::putInt64(std::string_view name, int64_t i) {
    bson_value_t v;
    v.value_type = BSON_TYPE_INT64;
    v.value.v_int64 = i;
    replaceOrAppend(name, v);
}

void BsonDocument::putDouble(std::string_view name, double d) {
    bson_value_t v;
    v.value_type = BSON_TYPE_DOUBLE;
    v.value.v_double = d;
    replaceOrAppend(name, v);
}

void BsonDocument::putString(std::string_view name, std::string_view utf8) {
    bson_value_t v;
    v.value_type = BSON_TYPE_UTF8;
    // The length travels with the pointer, so the view needs no terminating NUL. The pointer only
    // has to stay valid until replaceOrAppend returns.
    v.value.v_utf8.str = const_cast<char *>(utf8.data());
    v.value.v_utf8.len = static_cast<uint32_t>(utf8.size());
    replaceOrAppend(name, v);
}

void BsonDocument::putDateTime(std::string_view name, int64_t ms) {
    bson_value_t v;
    v.value_type = BSON_TYPE_DATE_TIME;
    v.value.v_datetime = ms;
    replaceOrAppend(name, v);
}

void BsonDocument::putBinary(std::string_view name, const std::string &bytes, bson_subtype_t subtype) {
    bson_value_t v;
    v.value_type = BSON_TYPE_BINARY;
    v.value.v_binary.subtype = subtype;
    v.value.v_binary.data = reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.data()));
    v.value.v_binary.data_len = static_cast<uint32_t>(bytes.size());
    replaceOrAppend(name, v);
}

void BsonDocument::putObjectId(std::string_view name, const bson_oid_t &oid) {
    bson_value_t v;
    v.value_type = BSON_TYPE_OID;
    bson_oid_copy(&oid, &v.value.v_oid);
    replaceOrAppend(name, v);
}

// Skips the scan that put makes for an existing name, so building a document of many fields does
// not walk all earlier ones for each new field.
void BsonDocument::appendField(std::string_view name, const bson_value_t &value) {
    if (array_)
        append(value);
    else
        appendRaw(name, value);
}

void BsonDocument::appendField(std::string_view name, const BsonDocument &sub) {
    if (array_) {
        append(sub);
        return;
    }
    bson_value_t v;
    v.value_type = sub.array_ ? BSON_TYPE_ARRAY : BSON_TYPE_DOCUMENT;
    v.value.v_doc.data = const_cast<uint8_t *>(bson_get_data(&sub.doc_));
    v.value.v_doc.data_len = sub.doc_.len;
    appendRaw(name, v);
}

void BsonDocument::append(const bson_value_t &value) { appendNext(value); }

void BsonDocument::append(const BsonDocument &sub) {
    bson_value_t v;
    v.value_type = sub.array_ ? BSON_TYPE_ARRAY : BSON_TYPE_DOCUMENT;
    v.value.v_doc.data = const_cast<uint8_t *>(bson_get_data(&sub.doc_));
    v.value.v_doc.data_len = sub.doc_.len;
    appendNext(v);
}

// On an array the name is the index as text. The elements that stay are renumbered without a gap:
// removing "1" from keys "0", "1", "2" leaves "0" and "1", the latter holding what was under "2".
bool BsonDocument::remove(std::string_view name) {
    if (!contains(name))
        return false;
    bson_t rebuilt;
    bson_init(&rebuilt);
    bson_iter_t it;
    bson_iter_init(&it, &doc_);
    bool removed = false;
    uint32_t index = 0;
    while (bson_iter_next(&it)) {
        if (!removed && bson_iter_key_len(&it) == name.size() &&
            std::memcmp(bson_iter_key(&it), name.data(), name.size()) == 0) {
            removed = true;
            continue;
        }
        if (array_) {
            const std::string key = std::to_string(index++);
            bson_append_iter(&rebuilt, key.c_str(), static_cast<int>(key.size()), &it);
        } else {
            bson_append_iter(&rebuilt, bson_iter_key(&it), static_cast<int>(bson_iter_key_len(&it)), &it);
        }
    }
    bson_destroy(&doc_);
    bson_steal(&doc_, &rebuilt);
    return true;
}

// bson_equal compares the raw bytes, so field order and number types count: {a:1, b:2} differs
// from {b:2, a:1}, and an int32 1 differs from an int64 1.
bool BsonDocument::operator==(const BsonDocument &o) const { return array_ == o.array_ && bson_equal(&doc_, &o.doc_); }

// bson_iter_value fills a cache inside the iterator, hence the const_cast, and its result points
// into the iterated document. The constructor makes a deep copy, so the BsonValue may outlive
// both.
BsonValue BsonValue::fromIter(const bson_iter_t &it) { return BsonValue(*bson_iter_value(const_cast<bson_iter_t *>(&it))); }

BsonValue BsonValue::fromDocument(const BsonDocument &doc) {
    bson_value_t v;
    v.value_type = doc.isArray() ? BSON_TYPE_ARRAY : BSON_TYPE_DOCUMENT;
    v.value.v_doc.data = const_cast<uint8_t *>(bson_get_data(doc.get()));
    v.value.v_doc.data_len = doc.get()->len;
    return BsonValue(v);
}

BsonValue &BsonValue::operator=(const BsonValue &o) {
    if (this != &o) {
        // copyFrom overwrites value_ without freeing it, so what it owned has to be released
        // first.
        clear();
        copyFrom(o);
    }
    return *this;
}

BsonValue &BsonValue::operator=(BsonValue &&o) noexcept {
    if (this != &o) {
        clear();
        value_ = o.value_;
        // The struct copy above shares o's heap pointers. Marking o empty leaves a single owner,
        // so the memory is freed once.
        o.value_.value_type = BSON_TYPE_EOD;
    }
    return *this;
}

BsonDocument BsonValue::document() const {
    if (value_.value_type != BSON_TYPE_DOCUMENT && value_.value_type != BSON_TYPE_ARRAY)
        return {};
    return BsonDocument::fromData(value_.value.v_doc.data, value_.value.v_doc.data_len,
                                  value_.value_type == BSON_TYPE_ARRAY);
}

// Two invalid values are equal. Doubles compare by their bits, so 0.0 and -0.0 differ, while a NaN
// equals one with the same bits.
bool BsonValue::operator==(const BsonValue &o) const {
    if (value_.value_type != o.value_.value_type)
        return false;
    if (!isValid())
        return true;
    // Compare through one-field documents: libbson compares the bytes.
    BsonDocument a, b;
    a.put("v", value_);
    b.put("v", o.value_);
    return a == b;
}

void BsonValue::clear() {
    if (value_.value_type != BSON_TYPE_EOD)
        bson_value_destroy(&value_);
    // bson_value_destroy does not make the value empty, so the type is reset here; a second
    // clear() then does nothing.
    value_.value_type = BSON_TYPE_EOD;
}

// Expects value_ to own nothing yet, as in the copy constructor or after clear().
void BsonValue::copyFrom(const BsonValue &o) {
    if (o.isValid())
        bson_value_copy(&o.value_, &value_);
    else
        value_.value_type = BSON_TYPE_EOD;
}

std::string oidToHex(const bson_oid_t &oid) {
    // An ObjectId has 12 bytes, which make 24 hex digits, plus one byte for the NUL that libbson
    // writes.
    char buf[25];
    bson_oid_to_string(&oid, buf);
    return std::string(buf, 24);
}

} // namespace kelvara
