#pragma once
// Pieces of a Thrift reply read by hand (our own readers of the replies a
// load reads most, which read into rows already made): the struct's fields
// and the message frame, as the generated client reads them.
#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocol.h>

#include <string>

namespace kelvara::thrift {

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

} // namespace kelvara::thrift
