#pragma once
// Our readers of Thrift replies beside the generated client on the same
// bytes (the differential fuzz targets of the readers): what each gave, and
// whether ours may give it.  A reply is read from memory and on a channel's
// framed transport, served by a ReplyServer.
#include "common/thrift/thrift_channel.h"
#include "tests/peers/thrift/reply_server.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace kelvara::test {

// A fuzz input (not empty) as a message for method's caller: its first byte
// picks the head (a reply, an exception, a reply to otherMethod, a call), the
// rest is the body.
struct FuzzedMessage {
    std::string bytes;
    // A reply or an exception for method: the others our readers refuse,
    // where the generated client skips the message and reads on after it.
    bool answersTheCall = false;
};
inline FuzzedMessage fuzzedMessage(const std::uint8_t *data, std::size_t size, const std::string &method,
                                   const std::string &otherMethod)
{
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: return {thriftMessage(2, method, body), true};
    case 1: return {thriftMessage(3, method, body), true};
    case 2: return {thriftMessage(2, otherMethod, body), false};
    default: return {thriftMessage(1, method, body), false};
    }
}

// Small enough that a declared size costs little before the bytes run out.
inline thrift::ThriftLimits replyReaderLimits()
{
    thrift::ThriftLimits l;
    l.maxStringBytes = 64 * 1024;
    l.maxContainerElements = 1000;
    return l;
}

// What a read gave: what it read (as text, every field and mark), an
// exception of the server (the interface's, or Thrift's own application
// exception), or a refusal of a reply that does not read.
struct ReplyOutcome {
    enum Kind { Read, Server, Application, Refused } kind = Refused;
    std::string text;
};

// read() gives the text of what it read, or throws.
inline ReplyOutcome replyOutcome(const std::function<std::string()> &read)
{
    using apache::thrift::TApplicationException;
    try {
        return {ReplyOutcome::Read, read()};
    } catch (const TApplicationException &e) {
        // Our readers refuse a message that is no reply to the call, which
        // the generated client reads on past its end.
        if (e.getType() == TApplicationException::INVALID_MESSAGE_TYPE ||
            e.getType() == TApplicationException::WRONG_METHOD_NAME)
            return {ReplyOutcome::Refused, {}};
        return {ReplyOutcome::Application, std::to_string(int(e.getType())) + " " + e.what()};
    } catch (const apache::thrift::protocol::TProtocolException &) {
        return {ReplyOutcome::Refused, {}};
    } catch (const apache::thrift::transport::TTransportException &) {
        return {ReplyOutcome::Refused, {}};
    } catch (const apache::thrift::TException &e) {
        // The interface's exceptions print every field.
        return {ReplyOutcome::Server, e.what()};
    }
}

// Ours gave what the generated client gave, or refused a reply in which the
// generated client found no exception of the interface; a message that does
// not answer the call ours refuses.  Anything else aborts.
inline void expectSameReply(const char *where, const FuzzedMessage &message, const ReplyOutcome &generated,
                            const ReplyOutcome &ours)
{
    if (!message.answersTheCall) {
        if (ours.kind == ReplyOutcome::Refused) return;
    } else {
        if (ours.kind == generated.kind && ours.text == generated.text) return;
        if (ours.kind == ReplyOutcome::Refused && generated.kind != ReplyOutcome::Server) return;
    }
    std::fprintf(stderr, "%s%s: our reader gave\n%s\nwhere the generated client gave\n%s\n", where,
                 message.answersTheCall ? "" : ", a message that does not answer the call",
                 ours.kind == ReplyOutcome::Refused ? "a refusal" : ours.text.c_str(),
                 generated.kind == ReplyOutcome::Refused ? "a refusal" : generated.text.c_str());
    std::abort();
}

// A protocol that reads message from memory, within replyReaderLimits().
inline std::shared_ptr<apache::thrift::protocol::TBinaryProtocol> replyInMemory(const std::string &message)
{
    using apache::thrift::transport::TMemoryBuffer;
    auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t *>(const_cast<char *>(message.data())),
                                                  uint32_t(message.size()), TMemoryBuffer::COPY);
    auto protocol = std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffer);
    protocol->setStringSizeLimit(replyReaderLimits().maxStringBytes);
    protocol->setContainerSizeLimit(replyReaderLimits().maxContainerElements);
    return protocol;
}

// A generated client on a channel to a ReplyServer: each call sends the
// client's request and gets the reply given to it.
template <class Client>
class ReplyChannel {
public:
    explicit ReplyChannel(std::function<void(Client &)> send)
        : channel_("127.0.0.1", server_.port(), replyReaderLimits()), send_(std::move(send))
    {
    }

    // The client, its request sent, with message on its way back.
    Client &call(const std::string &message)
    {
        server_.push(message);
        if (channel_.reopenIfBroken() || !client_) client_ = std::make_unique<Client>(channel_.protocol());
        send_(*client_);
        return *client_;
    }

private:
    ReplyServer server_;
    thrift::ThriftChannel channel_;
    std::function<void(Client &)> send_;
    std::unique_ptr<Client> client_;
};

} // namespace kelvara::test
