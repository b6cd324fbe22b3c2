#include "common/thrift/thrift_channel.h"

#include "common/core/server_wait_watch.h"

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TVirtualProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/socket.h>

namespace kelvara::thrift {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::protocol::TVirtualProtocol;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using Clock = std::chrono::steady_clock;

namespace {

std::string megabytes(int bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

} // namespace

// The socket: each receive and send waits at most for what is left of the
// call's deadline, and a call can be broken off from another thread.
class DeadlineSocket : public TSocket {
public:
    DeadlineSocket(const std::string &host, int port, std::shared_ptr<TConfiguration> config)
        : TSocket(host, port, std::move(config))
    {
    }

    void setWaits(std::chrono::milliseconds receive, std::chrono::milliseconds deadline)
    {
        receive_ = receive;
        deadlineLength_ = deadline;
    }
    void startDeadline() { deadline_ = Clock::now() + deadlineLength_; }
    void clearDeadline() { deadline_.reset(); }

    void open() override
    {
        noteServerWait("Thrift connect");
        TSocket::open();
    }

    uint32_t read(uint8_t *buf, uint32_t len) override
    {
        noteServerWait("Thrift receive");
        limitWait(true);
        try {
            return TSocket::read(buf, len);
        } catch (const TTransportException &e) {
            throw overDeadline(e);
        }
    }

    void write(const uint8_t *buf, uint32_t len) override
    {
        noteServerWait("Thrift send");
        limitWait(false);
        try {
            TSocket::write(buf, len);
        } catch (const TTransportException &e) {
            throw overDeadline(e);
        }
    }

    void close() override
    {
        std::lock_guard lock(fdMutex_);
        TSocket::close();
    }

    // A blocked receive or send returns at once; the call fails.
    void shutdownNow() noexcept
    {
        std::lock_guard lock(fdMutex_);
        const auto fd = getSocketFD();
        if (fd != THRIFT_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
    }

private:
    void limitWait(bool receiving)
    {
        auto wait = receive_;
        if (deadline_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
            if (left.count() <= 0) throw deadlineError();
            wait = std::min(wait, left);
        }
        const int ms = int(std::max<std::chrono::milliseconds::rep>(1, wait.count()));
        if (receiving && ms != appliedReceive_) {
            setRecvTimeout(ms);
            appliedReceive_ = ms;
        } else if (!receiving && ms != appliedSend_) {
            setSendTimeout(ms);
            appliedSend_ = ms;
        }
    }

    TTransportException deadlineError() const
    {
        const auto s = std::chrono::duration_cast<std::chrono::duration<double>>(deadlineLength_).count();
        char text[32];
        std::snprintf(text, sizeof text, "%g", s);
        return TTransportException(TTransportException::TIMED_OUT,
                                   std::string("The server did not answer within ") + text + " seconds.");
    }

    TTransportException overDeadline(const TTransportException &e) const
    {
        if (e.getType() == TTransportException::TIMED_OUT && deadline_ && Clock::now() >= *deadline_) return deadlineError();
        return e;
    }

    std::chrono::milliseconds receive_{30000};
    std::chrono::milliseconds deadlineLength_{120000};
    std::optional<Clock::time_point> deadline_;
    int appliedReceive_ = -1, appliedSend_ = -1;
    std::mutex fdMutex_;
};

// The framed transport: a reply is one frame, read whole and at most
// maxFrameBytes long; reading past its end is an error, never a read of the
// next frame.
class FrameTransport : public TFramedTransport {
public:
    FrameTransport(std::shared_ptr<TTransport> socket, std::shared_ptr<TConfiguration> config, int maxFrame,
                   ThriftChannel *channel)
        // A large reply's buffer is given back after it is read.
        : TFramedTransport(std::move(socket), DEFAULT_BUFFER_SIZE, 1024 * 1024, std::move(config)), maxFrame_(maxFrame),
          channel_(channel)
    {
    }

    // A new reply starts with a new frame: nothing of an earlier one is read.
    void startReply()
    {
        setReadBuffer(rBuf_.get(), 0);
        frameRead_ = false;
    }
    uint32_t leftInFrame() const { return static_cast<uint32_t>(rBound_ - rBase_); }
    bool frameRead() const { return frameRead_; }

    void flush() override
    {
        TFramedTransport::flush();
        channel_->requestSent();
    }

    // Closes without sending what a broken call left unsent.
    void dropConnection() noexcept
    {
        try {
            transport_->close();
        } catch (...) {
        }
    }

protected:
    bool readFrame() override
    {
        if (frameRead_)
            throw TTransportException(TTransportException::CORRUPTED_DATA,
                                      "The server's reply runs past the end of its frame: the stream is corrupt.");
        uint8_t head[4];
        uint32_t got = 0;
        while (got < sizeof head) {
            const uint32_t n = transport_->read(head + got, uint32_t(sizeof head) - got);
            if (n == 0) {
                if (got == 0) return false;
                throw TTransportException(TTransportException::END_OF_FILE,
                                          "The server closed the connection inside a frame header.");
            }
            got += n;
        }
        const int32_t size = int32_t(uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3]);
        if (size < 0)
            throw TTransportException(TTransportException::CORRUPTED_DATA,
                                      "The server sent a frame of negative length: the stream is corrupt.");
        if (size > maxFrame_)
            throw TTransportException(TTransportException::CORRUPTED_DATA,
                                      "The server's reply of " + std::to_string(size) + " bytes is larger than the " +
                                          megabytes(maxFrame_) + " this client accepts.");
        if (uint32_t(size) > rBufSize_) {
            rBuf_.reset(new uint8_t[size_t(size)]);
            rBufSize_ = uint32_t(size);
        }
        transport_->readAll(rBuf_.get(), uint32_t(size));
        setReadBuffer(rBuf_.get(), uint32_t(size));
        frameRead_ = true;
        return true;
    }

private:
    int maxFrame_;
    ThriftChannel *channel_;
    bool frameRead_ = false;
};

// The binary protocol with every declared size checked before anything is
// allocated for it: against the limits and against the bytes the reply's
// frame still holds (each element takes at least its smallest encoding).
class BoundedProtocol : public TVirtualProtocol<BoundedProtocol, TBinaryProtocol> {
public:
    BoundedProtocol(std::shared_ptr<FrameTransport> frames, std::shared_ptr<DeadlineSocket> socket, ThriftChannel *channel,
                    const ThriftLimits &limits)
        : TVirtualProtocol<BoundedProtocol, TBinaryProtocol>(frames), frames_(std::move(frames)),
          socket_(std::move(socket)), channel_(channel), maxString_(limits.maxStringBytes),
          maxElements_(limits.maxContainerElements)
    {
        setStringSizeLimit(maxString_);
        setContainerSizeLimit(maxElements_);
        setStrict(true, true);
    }

    uint32_t writeMessageBegin(const std::string &name, const TMessageType type, const int32_t seqid)
    {
        channel_->callStarting();
        return TBinaryProtocol::writeMessageBegin(name, type, seqid);
    }

    uint32_t readMessageBegin(std::string &name, TMessageType &type, int32_t &seqid)
    {
        frames_->startReply();
        return TBinaryProtocol::readMessageBegin(name, type, seqid);
    }

    uint32_t readMessageEnd()
    {
        if (const uint32_t left = frames_->leftInFrame())
            throw TProtocolException(TProtocolException::INVALID_DATA,
                                     "The server's reply holds " + std::to_string(left) +
                                         " bytes after its end: the stream is corrupt.");
        if (socket_->hasPendingDataToRead())
            throw TProtocolException(TProtocolException::INVALID_DATA,
                                     "The server sent data after its reply: the stream is corrupt.");
        channel_->callAnswered();
        return 0;
    }

    uint32_t readListBegin(TType &elemType, uint32_t &size)
    {
        int8_t e = 0;
        int32_t n = 0;
        uint32_t r = readByte(e);
        r += readI32(n);
        elemType = TType(e);
        size = checkCount(n, minSize(elemType), "list");
        return r;
    }

    uint32_t readSetBegin(TType &elemType, uint32_t &size)
    {
        int8_t e = 0;
        int32_t n = 0;
        uint32_t r = readByte(e);
        r += readI32(n);
        elemType = TType(e);
        size = checkCount(n, minSize(elemType), "set");
        return r;
    }

    uint32_t readMapBegin(TType &keyType, TType &valType, uint32_t &size)
    {
        int8_t k = 0, v = 0;
        int32_t n = 0;
        uint32_t r = readByte(k);
        r += readByte(v);
        r += readI32(n);
        keyType = TType(k);
        valType = TType(v);
        size = checkCount(n, minSize(keyType) + minSize(valType), "map");
        return r;
    }

    uint32_t readString(std::string &str)
    {
        int32_t size = 0;
        const uint32_t r = readI32(size);
        if (size < 0) throw corrupt("a value of negative length");
        if (size > maxString_)
            throw TProtocolException(TProtocolException::SIZE_LIMIT,
                                     "The server's reply holds a value of " + std::to_string(size) +
                                         " bytes, more than the " + megabytes(maxString_) + " this client accepts.");
        if (uint32_t(size) > frames_->leftInFrame()) throw shortFrame(std::to_string(size) + " bytes");
        return r + readStringBody(str, size);
    }

    uint32_t readBinary(std::string &str) { return readString(str); }

private:
    static TProtocolException corrupt(const std::string &what)
    {
        return TProtocolException(TProtocolException::NEGATIVE_SIZE,
                                  "The server's reply declares " + what + ": the stream is corrupt.");
    }

    TProtocolException shortFrame(const std::string &what) const
    {
        return TProtocolException(TProtocolException::INVALID_DATA,
                                  "The server's reply declares " + what + " but its frame holds only " +
                                      std::to_string(frames_->leftInFrame()) + " more bytes: the stream is corrupt.");
    }

    uint32_t checkCount(int32_t n, uint32_t elementBytes, const char *kind) const
    {
        if (n < 0) throw corrupt(std::string("a ") + kind + " of negative size");
        if (n > maxElements_)
            throw TProtocolException(TProtocolException::SIZE_LIMIT,
                                     std::string("The server's reply holds a ") + kind + " of " + std::to_string(n) +
                                         " elements, more than the " + std::to_string(maxElements_) +
                                         " this client accepts.");
        if (uint64_t(n) * elementBytes > frames_->leftInFrame())
            throw shortFrame(std::string("a ") + kind + " of " + std::to_string(n) + " elements");
        return uint32_t(n);
    }

    // The fewest bytes one value of the type takes on the wire.
    static uint32_t minSize(TType t)
    {
        using namespace apache::thrift::protocol;
        switch (t) {
        case T_BOOL:
        case T_BYTE:
        case T_STRUCT: return 1; // a struct is at least its stop byte
        case T_I16: return 2;
        case T_I32:
        case T_STRING: return 4;
        case T_I64:
        case T_DOUBLE: return 8;
        case T_LIST:
        case T_SET: return 5;
        case T_MAP: return 6;
        default:
            throw TProtocolException(TProtocolException::INVALID_DATA,
                                     "The server's reply holds an unknown type code " + std::to_string(int(t)) +
                                         ": the stream is corrupt.");
        }
    }

    std::shared_ptr<FrameTransport> frames_;
    std::shared_ptr<DeadlineSocket> socket_;
    ThriftChannel *channel_;
    int32_t maxString_, maxElements_;
};

ThriftChannel::ThriftChannel(std::string host, int port, ThriftLimits limits)
    : host_(std::move(host)), port_(port), limits_(limits)
{
    build();
}

ThriftChannel::~ThriftChannel() { close(); }

void ThriftChannel::build()
{
    auto config = std::make_shared<TConfiguration>(limits_.maxFrameBytes, limits_.maxFrameBytes);
    auto socket = std::make_shared<DeadlineSocket>(host_, port_, config);
    socket->setConnTimeout(int(limits_.connectTimeout.count()));
    socket->setRecvTimeout(int(limits_.receiveTimeout.count()));
    socket->setSendTimeout(int(limits_.receiveTimeout.count()));
    socket->setWaits(limits_.receiveTimeout, limits_.callDeadline);
    auto frames = std::make_shared<FrameTransport>(socket, config, limits_.maxFrameBytes, this);
    auto protocol = std::make_shared<BoundedProtocol>(frames, socket, this, limits_);
    std::lock_guard lock(socketMutex_);
    socket_ = std::move(socket);
    frames_ = std::move(frames);
    protocol_ = std::move(protocol);
    shutDown_ = false;
}

void ThriftChannel::open()
{
    broken_ = true;
    inCall_ = false;
    frames_->open();
    broken_ = false;
}

void ThriftChannel::close() noexcept
{
    if (frames_) frames_->dropConnection();
    broken_ = true;
    inCall_ = false;
}

bool ThriftChannel::isOpen() const { return socket_ && socket_->isOpen(); }

void ThriftChannel::reopen()
{
    // Whatever the last call did, a call that has to wait for a new connection has sent nothing yet.
    lastOutcome_ = CallOutcome::NotSent;
    close();
    build();
    open();
}

bool ThriftChannel::broken() const { return broken_ || shutDown_ || !isOpen(); }

bool ThriftChannel::reopenIfBroken()
{
    if (!broken()) return false;
    reopen();
    return true;
}

std::shared_ptr<apache::thrift::protocol::TProtocol> ThriftChannel::protocol() const { return protocol_; }

void ThriftChannel::setLimits(const ThriftLimits &limits)
{
    limits_ = limits;
    socket_->setWaits(limits_.receiveTimeout, limits_.callDeadline);
}

void ThriftChannel::interrupt() noexcept
{
    std::lock_guard lock(socketMutex_);
    if (!socket_) return;
    socket_->shutdownNow();
    shutDown_ = true;
}

void ThriftChannel::callStarting()
{
    inCall_ = true;
    sent_ = false;
    broken_ = true; // until the whole reply is read
    lastOutcome_ = CallOutcome::NotSent;
    socket_->startDeadline();
}

void ThriftChannel::requestSent()
{
    if (!inCall_) return;
    sent_ = true;
    lastOutcome_ = CallOutcome::Unknown;
}

void ThriftChannel::callAnswered()
{
    inCall_ = false;
    broken_ = false;
    lastOutcome_ = CallOutcome::Answered;
    socket_->clearDeadline();
}

} // namespace kelvara::thrift
