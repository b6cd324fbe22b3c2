#include "common/thrift/thrift_channel.h"
#include "common/thrift/thrift_reply.h"

#include "common/core/call_cancel.h"
#include "common/core/server_wait_watch.h"

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TVirtualProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace kelvara::thrift {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::protocol::TVirtualProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using Clock = std::chrono::steady_clock;

namespace {

std::string megabytes(int bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

// "3.4 MB": a request's size, to a tenth of a megabyte.
std::string tenthsOfMegabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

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
        if (callCancelRequested()) throw cancelledCall();
        try {
            TSocket::open();
        } catch (const TTransportException &) {
            if (shut_) throw cancelledCall();
            throw;
        }
        // Shut down before its socket was made: connected all the same.
        if (shut_) {
            close();
            throw cancelledCall();
        }
    }

    uint32_t read(uint8_t *buf, uint32_t len) override
    {
        noteServerWait("Thrift receive");
        limitWait(true);
        uint32_t n = 0;
        try {
            n = TSocket::read(buf, len);
        } catch (const TTransportException &e) {
            if (shut_) throw cancelledCall();
            throw overDeadline(e);
        }
        // The end of the stream a shutdown makes is no close by the server.
        if (n == 0 && len > 0 && shut_) throw cancelledCall();
        received_ += n;
        return n;
    }

    // Bytes received on this connection so far.
    uint64_t received() const { return received_; }

    void write(const uint8_t *buf, uint32_t len) override
    {
        noteServerWait("Thrift send");
        // Cancelled before this connection could be shut down (a connection of
        // the call made since): what is left of the request stays here.
        if (callCancelRequested()) {
            shutdownNow();
            throw cancelledCall();
        }
        limitWait(false);
        try {
            TSocket::write(buf, len);
        } catch (const TTransportException &e) {
            if (shut_) throw cancelledCall();
            throw overDeadline(e);
        }
    }

    void close() override
    {
        std::lock_guard lock(fdMutex_);
        TSocket::close();
    }

    // A look between two calls that does not wait: anything to read (the end
    // of the stream, an error, bytes no call asked for) means the server
    // closed the connection or the stream is out of step; either way it can
    // carry no further call.
    bool closedByServer()
    {
        std::lock_guard lock(fdMutex_);
        const auto fd = getSocketFD();
        if (fd == THRIFT_INVALID_SOCKET) return true;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // A blocked receive or send returns at once and the call fails
    // "Cancelled", as does every later use of this connection.
    void shutdownNow() noexcept
    {
        shut_ = true;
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
    uint64_t received_ = 0;
    std::mutex fdMutex_;
    std::atomic<bool> shut_{false};
};

// What the protocol asks of the transport under it about the reply it reads.
class ReplyTransport {
public:
    virtual ~ReplyTransport() = default;
    // A new reply starts: nothing of an earlier one is read.
    virtual void startReply() = 0;
    // The bytes the reply can still hold: what is left of its frame, or of
    // the largest reply taken when nothing marks its end.
    virtual uint32_t leftInReply() const = 0;
    // The reply's bytes are all in memory (a frame read whole), so a declared
    // size that fits leftInReply() costs no more than what has arrived.
    virtual bool replyInMemory() const = 0;
    // Bytes the reply's frame holds after the end of the message read.
    virtual uint32_t unreadInFrame() const = 0;
    // Bytes received after the end of the reply (read ahead into a buffer).
    virtual bool readPastReply() const = 0;
    // Why a declared size does not fit: "... but its frame holds only N more bytes".
    virtual std::string roomText() const = 0;
    // The first n bytes left of a reply in memory were read another way.
    virtual void skipInMemory(uint32_t n) = 0;
    virtual void openConnection() = 0;
    // Closes without sending what a broken call left unsent.
    virtual void dropConnection() noexcept = 0;
};

// What either transport does for the channel: it tells the channel when a
// request has left, and closes without sending what a broken call left unsent.
template <class Base>
class ChannelTransport : public Base, public ReplyTransport {
public:
    template <class... Args>
    explicit ChannelTransport(ThriftChannel *channel, Args &&...args)
        : Base(std::forward<Args>(args)...), channel_(channel)
    {
    }

    void openConnection() override { this->open(); }

    void flush() override
    {
        Base::flush();
        channel_->requestSent();
    }

    void dropConnection() noexcept override
    {
        try {
            this->transport_->close();
        } catch (...) {
        }
    }

protected:
    ThriftChannel *channel() const { return channel_; }

private:
    ThriftChannel *channel_;
};

// The framed transport: a reply is one frame, read whole and at most
// maxFrameBytes long; reading past its end is an error, never a read of the
// next frame.
class FrameTransport : public ChannelTransport<TFramedTransport> {
public:
    FrameTransport(std::shared_ptr<TTransport> socket, std::shared_ptr<TConfiguration> config, int maxFrame,
                   ThriftChannel *channel)
        // A large reply's buffer is given back after it is read.  The buffer size
        // goes as a value: forwarded by reference, the class constant would need a
        // definition libthrift does not have (a Debug build does not link).
        : ChannelTransport(channel, std::move(socket), uint32_t{DEFAULT_BUFFER_SIZE}, 1024 * 1024, std::move(config)),
          maxFrame_(maxFrame)
    {
    }

    void startReply() override
    {
        // Never a null buffer, not even an empty one: libthrift's readAll adds
        // the length asked for to the read pointer before it compares.  (The
        // buffer starts out null and is given back after a large reply.)
        if (!rBuf_) {
            rBuf_.reset(new uint8_t[kFirstBuffer]);
            rBufSize_ = kFirstBuffer;
        }
        setReadBuffer(rBuf_.get(), 0);
        frameRead_ = false;
    }
    uint32_t leftInReply() const override { return static_cast<uint32_t>(rBound_ - rBase_); }
    bool replyInMemory() const override { return true; }
    uint32_t unreadInFrame() const override { return leftInReply(); }
    bool readPastReply() const override { return false; }
    std::string roomText() const override
    {
        return "its frame holds only " + std::to_string(leftInReply()) + " more bytes";
    }
    void skipInMemory(uint32_t n) override { rBase_ += std::min(n, leftInReply()); }

    void flush() override
    {
        // The frame's length leads the write buffer.
        channel()->requestFrame(uint64_t(wBase_ - wBuf_.get()) - sizeof(int32_t));
        try {
            ChannelTransport::flush();
        } catch (const TTransportException &e) {
            channel()->checkRefusedFrame(e);
            throw;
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
    static constexpr uint32_t kFirstBuffer = 512;
    int maxFrame_;
    bool frameRead_ = false;
};

// The buffered (unframed) transport: a reply has no length ahead of it, so
// it is bounded as it arrives: once it has taken maxReply bytes, reading on
// is an error.  Bytes read ahead past the reply's end are seen by the
// protocol, which refuses them.
class BufferedTransport : public ChannelTransport<TBufferedTransport> {
public:
    BufferedTransport(std::shared_ptr<DeadlineSocket> socket, std::shared_ptr<TConfiguration> config, int maxReply,
                      ThriftChannel *channel)
        : ChannelTransport(channel, socket, kBuffer, kBuffer, std::move(config)), socket_(std::move(socket)),
          maxReply_(uint64_t(maxReply))
    {
    }

    void startReply() override { start_ = socket_->received() - buffered(); }
    uint32_t leftInReply() const override
    {
        const uint64_t taken = socket_->received() - buffered() - start_;
        return taken >= maxReply_ ? 0 : uint32_t(maxReply_ - taken);
    }
    bool replyInMemory() const override { return false; }
    uint32_t unreadInFrame() const override { return 0; }
    bool readPastReply() const override { return buffered() > 0; }
    void skipInMemory(uint32_t) override {}
    std::string roomText() const override
    {
        return "a reply of at most " + megabytes(int(maxReply_)) + " can hold only " + std::to_string(leftInReply()) +
               " more bytes";
    }

protected:
    uint32_t readSlow(uint8_t *buf, uint32_t len) override
    {
        if (leftInReply() == 0)
            throw TTransportException(TTransportException::CORRUPTED_DATA,
                                      "The server's reply is larger than the " + megabytes(int(maxReply_)) +
                                          " this client accepts.");
        return TBufferedTransport::readSlow(buf, len);
    }

private:
    static constexpr uint32_t kBuffer = 64 * 1024;
    uint64_t buffered() const { return uint64_t(rBound_ - rBase_); }

    std::shared_ptr<DeadlineSocket> socket_;
    uint64_t maxReply_;
    uint64_t start_ = 0;
};

// The binary protocol with every declared size checked before anything is
// allocated for it: against the limits and against the bytes the reply can
// still hold (each element takes at least its smallest encoding).
class BoundedProtocol : public TVirtualProtocol<BoundedProtocol, TBinaryProtocol> {
public:
    BoundedProtocol(std::shared_ptr<TTransport> transport, std::shared_ptr<ReplyTransport> replies,
                    std::shared_ptr<DeadlineSocket> socket, ThriftChannel *channel, const ThriftLimits &limits)
        : TVirtualProtocol<BoundedProtocol, TBinaryProtocol>(std::move(transport)), replies_(std::move(replies)),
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
        replies_->startReply();
        return TBinaryProtocol::readMessageBegin(name, type, seqid);
    }

    uint32_t readMessageEnd()
    {
        if (const uint32_t left = replies_->unreadInFrame())
            throw TProtocolException(TProtocolException::INVALID_DATA,
                                     "The server's reply holds " + std::to_string(left) +
                                         " bytes after its end: the stream is corrupt.");
        if (replies_->readPastReply() || socket_->hasPendingDataToRead())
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
        if (uint32_t(size) > replies_->leftInReply()) throw shortReply(std::to_string(size) + " bytes");
        if (replies_->replyInMemory()) return r + readStringBody(str, size);
        // Not yet arrived: taken piece by piece, so memory grows only with the bytes that came.
        str.clear();
        uint32_t got = 0;
        while (got < uint32_t(size)) {
            const uint32_t piece = std::min<uint32_t>(uint32_t(size) - got, kStringPiece);
            str.resize(got + piece);
            trans_->readAll(reinterpret_cast<uint8_t *>(str.data()) + got, piece);
            got += piece;
        }
        return r + got;
    }

    uint32_t readBinary(std::string &str) { return readString(str); }

    std::optional<ReplyBytes> replyBytes()
    {
        if (!replies_->replyInMemory()) return std::nullopt;
        uint32_t size = 0;
        const uint8_t *data = trans_->borrow(nullptr, &size);
        if (!data) return std::nullopt;
        return ReplyBytes{data, size, maxString_, maxElements_};
    }
    void replyBytesRead(uint32_t n) { replies_->skipInMemory(n); }

private:
    static TProtocolException corrupt(const std::string &what)
    {
        return TProtocolException(TProtocolException::NEGATIVE_SIZE,
                                  "The server's reply declares " + what + ": the stream is corrupt.");
    }

    TProtocolException shortReply(const std::string &what) const
    {
        return TProtocolException(TProtocolException::INVALID_DATA, "The server's reply declares " + what + " but " +
                                                                        replies_->roomText() +
                                                                        ": the stream is corrupt.");
    }

    uint32_t checkCount(int32_t n, uint32_t elementBytes, const char *kind) const
    {
        if (n < 0) throw corrupt(std::string("a ") + kind + " of negative size");
        if (n > maxElements_)
            throw TProtocolException(TProtocolException::SIZE_LIMIT,
                                     std::string("The server's reply holds a ") + kind + " of " + std::to_string(n) +
                                         " elements, more than the " + std::to_string(maxElements_) +
                                         " this client accepts.");
        if (uint64_t(n) * elementBytes > replies_->leftInReply())
            throw shortReply(std::string("a ") + kind + " of " + std::to_string(n) + " elements");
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

    static constexpr uint32_t kStringPiece = 1024 * 1024;

    std::shared_ptr<ReplyTransport> replies_;
    std::shared_ptr<DeadlineSocket> socket_;
    ThriftChannel *channel_;
    int32_t maxString_, maxElements_;
};

ThriftChannel::ThriftChannel(std::string host, int port, ThriftLimits limits, ThriftTransport transport)
    : host_(std::move(host)), port_(port), limits_(limits), transport_(transport)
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
    std::shared_ptr<TTransport> transport;
    std::shared_ptr<ReplyTransport> replies;
    if (transport_ == ThriftTransport::Framed) {
        auto frames = std::make_shared<FrameTransport>(socket, config, limits_.maxFrameBytes, this);
        transport = frames;
        replies = frames;
    } else {
        auto buffered = std::make_shared<BufferedTransport>(socket, config, limits_.maxFrameBytes, this);
        transport = buffered;
        replies = buffered;
    }
    auto protocol = std::make_shared<BoundedProtocol>(transport, replies, socket, this, limits_);
    std::lock_guard lock(socketMutex_);
    socket_ = std::move(socket);
    replies_ = std::move(replies);
    protocol_ = std::move(protocol);
    shutDown_ = false;
}

void ThriftChannel::open()
{
    broken_ = true;
    inCall_ = false;
    replies_->openConnection();
    broken_ = false;
}

void ThriftChannel::close() noexcept
{
    if (replies_) replies_->dropConnection();
    broken_ = true;
    inCall_ = false;
}

bool ThriftChannel::isOpen() const { return socket_ && socket_->isOpen(); }

void ThriftChannel::reopen() { reopenAfter(interrupts_.load()); }

void ThriftChannel::reopenAfter(unsigned interruptsBefore)
{
    // Whatever the last call did, a call that has to wait for a new connection has sent nothing yet.
    lastOutcome_ = CallOutcome::NotSent;
    // Cancel pressed for this call before it got here: the interrupt shut the
    // old connection on its behalf, and no new one is made for it.
    if (callCancelRequested()) throw cancelledCall();
    close();
    build();
    open();
    // A cancel that came while the connection was made anew, before the new
    // socket could be shut down, ends the call here: nothing is sent after it.
    if (interrupts_.load() != interruptsBefore || callCancelRequested()) {
        close();
        shutDown_ = true;
        throw cancelledCall();
    }
}

bool ThriftChannel::broken() const { return broken_ || shutDown_ || !isOpen() || socket_->closedByServer(); }

bool ThriftChannel::reopenIfBroken()
{
    const unsigned interruptsBefore = interrupts_.load();
    if (!broken()) return false;
    reopenAfter(interruptsBefore);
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
    ++interrupts_;
    // Set first, so a failure the shutdown causes is never taken for the server's.
    shutDown_ = true;
    if (socket_) socket_->shutdownNow();
}

void ThriftChannel::callStarting()
{
    inCall_ = true;
    sent_ = false;
    requestBytes_ = 0;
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

bool connectionRefused(const std::exception &openFailure)
{
    // The socket's message ends in the system's text for the error (in the
    // user's language, as strerror gives it), so the same text is looked for.
    const auto *e = dynamic_cast<const TTransportException *>(&openFailure);
    return e && e->getType() == TTransportException::NOT_OPEN &&
           std::string_view(e->what()).find(std::generic_category().message(ECONNREFUSED)) != std::string_view::npos;
}

void ThriftChannel::checkRefusedFrame(const std::exception &failure)
{
    const auto *e = dynamic_cast<const TTransportException *>(&failure);
    // Once the whole request has left, a server whose limit was raised may have
    // carried it out: a reply lost then is an unknown outcome, whatever the size.
    if (!e || !frameLimit_ || transport_ != ThriftTransport::Framed || requestBytes_ <= frameLimit_->bytes || sent_ ||
        shutDown_)
        return;
    // A wait that ran out or a cancel is no closed connection.
    if (e->getType() == TTransportException::TIMED_OUT || e->getType() == TTransportException::INTERRUPTED)
        return;
    // The server read the frame's length and closed the connection before the
    // rest of it could be sent: nothing of the request was carried out.
    lastOutcome_ = CallOutcome::NotSent;
    throw RequestTooLarge("The request was " + tenthsOfMegabytes(requestBytes_) + ", more than the " +
                          megabytes(int(frameLimit_->bytes)) + " " + frameLimit_->server + " takes by default (" +
                          frameLimit_->setting + "): the server closed the connection without carrying it out.");
}

std::optional<ReplyBytes> replyBytes(apache::thrift::protocol::TProtocol &in)
{
    auto *bounded = dynamic_cast<BoundedProtocol *>(&in);
    if (!bounded) return std::nullopt;
    return bounded->replyBytes();
}

void replyBytesRead(apache::thrift::protocol::TProtocol &in, uint32_t n)
{
    if (auto *bounded = dynamic_cast<BoundedProtocol *>(&in)) bounded->replyBytesRead(n);
}

TTransportException cancelledCall() { return TTransportException(TTransportException::INTERRUPTED, "Cancelled"); }

bool callCancelled(const std::exception &e)
{
    const auto *t = dynamic_cast<const TTransportException *>(&e);
    return t && t->getType() == TTransportException::INTERRUPTED;
}

bool serverLost(const std::exception &e)
{
    const auto *t = dynamic_cast<const TTransportException *>(&e);
    if (!t) return false;
    switch (t->getType()) {
    case TTransportException::CORRUPTED_DATA:
    case TTransportException::BAD_ARGS:
    case TTransportException::INTERRUPTED: // a cancel
    case TTransportException::INTERNAL_ERROR: return false;
    default: return true;
    }
}

} // namespace kelvara::thrift
