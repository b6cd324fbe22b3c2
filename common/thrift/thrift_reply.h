#pragma once
// Pieces of a Thrift reply read by hand (our own readers of the replies a
// load reads most, which read into rows already made): the struct's fields
// and the message frame, as the generated client reads them; and a reply read
// straight from its frame in memory on a channel (ThriftChannel).
#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocol.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::thrift {

// The bytes left of the reply being read on a channel's protocol, when its
// frame is in memory whole (the framed transport), with the largest value and
// container that protocol takes.  Borrowed, not read: the reader marks what it
// took with replyBytesRead.
struct ReplyBytes {
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    int32_t maxString = 0;
    int32_t maxElements = 0;
};
// Nothing on the buffered transport (its reply is not in memory) or on a
// protocol that is not a channel's.
std::optional<ReplyBytes> replyBytes(apache::thrift::protocol::TProtocol &in);
// The first n of those bytes were read: the protocol goes on after them.
void replyBytesRead(apache::thrift::protocol::TProtocol &in, uint32_t n);

// Reads the fields of a struct, calling field(id, type) for each; a field it
// does not take (false) is skipped.
template <class Field>
void readFields(apache::thrift::protocol::TProtocol &in, Field &&field)
{
    std::string name;
    apache::thrift::protocol::TType type;
    int16_t id;
    in.readStructBegin(name);
    for (;;) {
        in.readFieldBegin(name, type, id);
        if (type == apache::thrift::protocol::T_STOP) break;
        if (!field(id, type)) in.skip(type);
        in.readFieldEnd();
    }
    in.readStructEnd();
}

// Ends the reply's message and its read.
inline void endReply(apache::thrift::protocol::TProtocol &in)
{
    in.readMessageEnd();
    in.getTransport()->readEnd();
}

// Reads the message header of method's reply.  An exception the server sent
// instead, or a message that is not method's reply, is read to its end and
// thrown as the generated client throws it.
inline void readReplyBegin(apache::thrift::protocol::TProtocol &in, const char *method)
{
    using apache::thrift::TApplicationException;
    namespace tt = apache::thrift::protocol;
    std::string name;
    tt::TMessageType kind;
    int32_t seqid = 0;
    in.readMessageBegin(name, kind, seqid);
    if (kind == tt::T_EXCEPTION) {
        TApplicationException x;
        x.read(&in);
        endReply(in);
        throw x;
    }
    if (kind != tt::T_REPLY || name != method) {
        in.skip(tt::T_STRUCT);
        endReply(in);
        throw TApplicationException(kind != tt::T_REPLY ? TApplicationException::INVALID_MESSAGE_TYPE
                                                         : TApplicationException::WRONG_METHOD_NAME,
                                    std::string(method) + " was answered by " + name + ".");
    }
}

// A reply's body read straight from its frame in memory (binary protocol),
// without the protocol's calls for each value.  It takes only what the
// channel's protocol would read the same way: a size past the frame's end or
// above the limits, a type code the protocol does not skip, nesting deeper
// than a reply of ours holds, throws NotPlain, and the caller reads the reply
// again through the protocol from its start, which gives the channel's error
// (or, where the protocol takes what this does not, its reading).
class FrameReader {
public:
    struct NotPlain {};

    explicit FrameReader(const ReplyBytes &bytes)
        : begin_(bytes.data), at_(bytes.data), end_(bytes.data + bytes.size), maxString_(bytes.maxString),
          maxElements_(bytes.maxElements)
    {
    }

    // Bytes read so far, and whether they are all of the frame.
    uint32_t taken() const { return uint32_t(at_ - begin_); }
    bool atEnd() const { return at_ == end_; }

    int8_t byte() { return int8_t(*take(1)); }
    int16_t i16() { return int16_t(__builtin_bswap16(load<uint16_t>(take(2)))); }
    int32_t i32() { return int32_t(__builtin_bswap32(load<uint32_t>(take(4)))); }
    int64_t i64() { return int64_t(__builtin_bswap64(load<uint64_t>(take(8)))); }

    // A string or binary value, into out's room.
    void string(std::string &out)
    {
        const std::string_view v = view();
        out.clear();
        out.append(v.data(), v.size());
    }
    // A string or binary value where it lies in the frame.
    std::string_view view()
    {
        const uint32_t n = stringSize();
        return {reinterpret_cast<const char *>(take(n)), n};
    }

    // A list's (or set's) element type and size.
    uint32_t listBegin(apache::thrift::protocol::TType &element)
    {
        element = apache::thrift::protocol::TType(byte());
        return count(i32(), minSize(element));
    }
    uint32_t mapBegin(apache::thrift::protocol::TType &key, apache::thrift::protocol::TType &value)
    {
        key = apache::thrift::protocol::TType(byte());
        value = apache::thrift::protocol::TType(byte());
        const int32_t n = i32();
        return count(n, minSize(key) + minSize(value));
    }

    // The fields of a struct, as readFields over the protocol.
    template <class Field>
    void fields(Field &&field)
    {
        Nested nested(*this);
        for (;;) {
            const auto type = apache::thrift::protocol::TType(byte());
            if (type == apache::thrift::protocol::T_STOP) break;
            const int16_t id = i16();
            if (!field(id, type)) skip(type);
        }
    }

    // A value not taken, as the protocol skips it.
    void skip(apache::thrift::protocol::TType type)
    {
        namespace tt = apache::thrift::protocol;
        switch (type) {
        case tt::T_BOOL:
        case tt::T_BYTE: take(1); return;
        case tt::T_I16: take(2); return;
        case tt::T_I32: take(4); return;
        case tt::T_I64:
        case tt::T_DOUBLE: take(8); return;
        case tt::T_STRING: take(stringSize()); return;
        case tt::T_STRUCT: fields([](int16_t, tt::TType) { return false; }); return;
        case tt::T_MAP: {
            Nested nested(*this);
            tt::TType k, v;
            for (uint32_t i = 0, n = mapBegin(k, v); i < n; ++i) {
                skip(k);
                skip(v);
            }
            return;
        }
        case tt::T_LIST:
        case tt::T_SET: {
            Nested nested(*this);
            tt::TType e;
            for (uint32_t i = 0, n = listBegin(e); i < n; ++i) skip(e);
            return;
        }
        default: throw NotPlain{};
        }
    }

private:
    // Well below the protocol's recursion limit.
    static constexpr int kMaxDepth = 16;
    struct Nested {
        explicit Nested(FrameReader &r) : r(r)
        {
            if (++r.depth_ > kMaxDepth) throw NotPlain{};
        }
        ~Nested() { --r.depth_; }
        FrameReader &r;
    };

    const uint8_t *take(uint32_t n)
    {
        if (uint64_t(end_ - at_) < n) throw NotPlain{};
        const uint8_t *p = at_;
        at_ += n;
        return p;
    }

    // The wire's big-endian numbers are turned round whole.
    static_assert(std::endian::native == std::endian::little);
    template <class T>
    static T load(const uint8_t *p)
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    uint32_t stringSize()
    {
        const int32_t n = i32();
        if (n < 0 || n > maxString_ || uint32_t(n) > uint32_t(end_ - at_)) throw NotPlain{};
        return uint32_t(n);
    }

    uint32_t count(int32_t n, uint32_t elementBytes) const
    {
        if (n < 0 || n > maxElements_ || uint64_t(n) * elementBytes > uint64_t(end_ - at_)) throw NotPlain{};
        return uint32_t(n);
    }

    // The fewest bytes a value of the type takes, as the channel's protocol counts them.
    static uint32_t minSize(apache::thrift::protocol::TType t)
    {
        namespace tt = apache::thrift::protocol;
        switch (t) {
        case tt::T_BOOL:
        case tt::T_BYTE:
        case tt::T_STRUCT: return 1;
        case tt::T_I16: return 2;
        case tt::T_I32:
        case tt::T_STRING: return 4;
        case tt::T_I64:
        case tt::T_DOUBLE: return 8;
        case tt::T_LIST:
        case tt::T_SET: return 5;
        case tt::T_MAP: return 6;
        default: throw NotPlain{};
        }
    }

    const uint8_t *begin_, *at_, *end_;
    int32_t maxString_, maxElements_;
    int depth_ = 0;
};

} // namespace kelvara::thrift
