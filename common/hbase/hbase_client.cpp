#include "common/hbase/hbase_client.h"

#include "common/core/connection_config.h"
#include "common/core/diagnostic_log.h"
#include "common/hbase/hbase_config.h"

#include <QRegularExpression>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

namespace kelvara::hbase {

using apache::thrift::transport::TTransportException;
using thrift::ThriftTransport;

namespace {

// The transport each server answered on, so a later connection to a buffered
// server does not wait for the framed question first.
std::mutex gKnownMutex;
std::map<std::string, ThriftTransport> gKnown;

std::string serverKey(const std::string &host, int port) { return host + ':' + std::to_string(port); }

std::optional<ThriftTransport> knownTransport(const std::string &key)
{
    std::lock_guard lock(gKnownMutex);
    const auto it = gKnown.find(key);
    return it == gKnown.end() ? std::nullopt : std::optional(it->second);
}

void rememberTransport(const std::string &key, ThriftTransport t)
{
    std::lock_guard lock(gKnownMutex);
    gKnown[key] = t;
}

const char *transportName(ThriftTransport t) { return t == ThriftTransport::Framed ? "framed" : "buffered"; }

// The server's answer that it has no such method.
bool isUnknownMethod(const std::exception &e)
{
    const auto *a = dynamic_cast<const apache::thrift::TApplicationException *>(&e);
    return a && a->getType() == apache::thrift::TApplicationException::UNKNOWN_METHOD;
}

} // namespace

HBaseConnection::HBaseConnection(const std::string &host, int port, std::chrono::milliseconds connectTimeout,
                                 std::chrono::milliseconds ioTimeout)
    : host_(host), port_(port)
{
    thrift::ThriftLimits limits;
    limits.connectTimeout = connectTimeout;
    limits.receiveTimeout = ioTimeout;
    channel_ = std::make_unique<thrift::ThriftChannel>(host, port, limits);
    channel_->setServerFrameLimit({2 * 1024 * 1024, "a framed HBase Thrift server",
                                   "hbase.regionserver.thrift.framed.max_frame_size_in_mb"});
    newClient();
}

HBaseConnection::~HBaseConnection() { close(); }

void HBaseConnection::newClient()
{
    client_ = std::make_unique<HbaseClient>(channel_->protocol());
    ++connectionNumber_;
}

std::unique_ptr<HBaseConnection> HBaseConnection::fromConnConfig(const QString &connConfig)
{
    QString error;
    const auto cfg = parseConnConfig(DatabaseType::HBase, connConfig, &error);
    if (!cfg)
        throw std::invalid_argument(error.toStdString());
    return fromConnConfig(*cfg);
}

std::unique_ptr<HBaseConnection> HBaseConnection::fromConnConfig(const ConnectionConfig &config)
{
    return connectionFor(config);
}

void HBaseConnection::open()
{
    if (!transport_) {
        findTransport();
        return;
    }
    if (channel_->isOpen()) return;
    reopen();
}

void HBaseConnection::close() noexcept { channel_->close(); }

bool HBaseConnection::isOpen() const { return channel_->isOpen(); }

void HBaseConnection::reopen()
{
    if (!transport_) {
        findTransport();
        return;
    }
    channel_->reopen();
    newClient();
}

void HBaseConnection::reopenQuietly() noexcept
{
    try {
        reopen();
    } catch (...) {
        // Still unreachable: the next call says so.
    }
}

HbaseClient &HBaseConnection::api()
{
    if (!transport_)
        findTransport();
    else if (channel_->reopenIfBroken())
        newClient();
    return *client_;
}

void HBaseConnection::interrupt() noexcept
{
    ++interrupts_;
    channel_->interrupt();
}

void HBaseConnection::forgetKnownTransports()
{
    std::lock_guard lock(gKnownMutex);
    gKnown.clear();
}

HBaseConnection::Probe HBaseConnection::probe(ThriftTransport transport, std::chrono::milliseconds wait,
                                              unsigned interruptsBefore, std::string &why)
{
    channel_->setTransport(transport);
    channel_->reopen(); // an unreachable server fails here, on either transport alike
    newClient();
    if (interrupts_.load() != interruptsBefore)
        throw thrift::cancelledCall();
    const thrift::ThriftLimits saved = channel_->limits();
    thrift::ThriftLimits limits = saved;
    limits.receiveTimeout = std::min(limits.receiveTimeout, wait);
    limits.callDeadline = std::min(limits.callDeadline, wait);
    channel_->setLimits(limits);
    Probe result = Probe::Refused;
    const auto answered = [this] {
        return channel_->lastOutcome() == thrift::CallOutcome::Answered && !channel_->broken();
    };
    try {
        try {
            // The Thrift2 gateway (hbase thrift2) listens on the same port and answers this question too.
            result = client_->getThriftServerType() == TThriftServerType::TWO ? Probe::Thrift2 : Probe::Answered;
        } catch (const std::exception &e) {
            // A gateway older than the question (HBase before 2.2) does not
            // know it, of either interface.  A Thrift2 one knows no call of
            // the Thrift1 interface either: it is asked one that needs
            // nothing of the cluster and touches nothing, the next rows of a
            // scanner no gateway hands out (they count from 0), none of them.
            if (!isUnknownMethod(e) || !answered())
                throw;
            try {
                std::vector<TRowResult> none;
                client_->scannerGetList(none, -1, 0);
                result = Probe::Answered;
            } catch (const std::exception &second) {
                if (!answered())
                    throw;
                result = isUnknownMethod(second) ? Probe::Thrift2 : Probe::Answered;
            }
        }
    } catch (const std::exception &e) {
        // Any other answer is an answer all the same.
        if (answered())
            result = Probe::Answered;
        else if (const auto *t = dynamic_cast<const TTransportException *>(&e);
                 t && t->getType() == TTransportException::TIMED_OUT)
            result = Probe::TimedOut;
        why = e.what();
    }
    channel_->setLimits(saved);
    return result;
}

void HBaseConnection::findTransport()
{
    const unsigned interruptsBefore = interrupts_.load();
    const auto checkInterrupt = [&] {
        if (interrupts_.load() != interruptsBefore)
            throw thrift::cancelledCall();
    };
    const std::string key = serverKey(host_, port_);
    const std::chrono::milliseconds fullWait = channel_->limits().receiveTimeout;
    const std::chrono::milliseconds shortWait = std::min(probeWait_, fullWait);
    // The transport this server answered on before is asked first, with the
    // full wait.  Otherwise framed first, with the short wait: a buffered
    // server never answers a framed request, while a framed server refuses a
    // buffered one at once (its first bytes are no frame length it takes).
    std::vector<std::pair<ThriftTransport, std::chrono::milliseconds>> tries;
    if (const auto known = knownTransport(key)) {
        const ThriftTransport other = *known == ThriftTransport::Framed ? ThriftTransport::Buffered : ThriftTransport::Framed;
        tries = {{*known, fullWait}, {other, other == ThriftTransport::Framed ? shortWait : fullWait}};
    } else {
        tries = {{ThriftTransport::Framed, shortWait}, {ThriftTransport::Buffered, fullWait}};
    }
    QStringList reasons;
    bool framedTimedOut = false;
    const auto tryOne = [&](ThriftTransport t, std::chrono::milliseconds wait) {
        checkInterrupt();
        std::string why;
        const Probe p = probe(t, wait, interruptsBefore, why);
        if (p == Probe::Thrift2) {
            channel_->close();
            throw HBaseTransportError("This HBase Thrift server speaks the Thrift2 interface; Kelvara needs the "
                                      "Thrift1 gateway (hbase thrift start).");
        }
        if (p == Probe::Answered) {
            transport_ = t;
            rememberTransport(key, t);
            return true;
        }
        checkInterrupt();
        if (t == ThriftTransport::Framed && p == Probe::TimedOut && wait < fullWait)
            framedTimedOut = true;
        reasons << QStringLiteral("%1: %2").arg(QLatin1String(transportName(t)), QString::fromStdString(why));
        return false;
    };
    for (const auto &[t, wait] : tries)
        if (tryOne(t, wait))
            return;
    // The framed question went unanswered within the short wait and the
    // buffered one was refused: a framed server slow to answer, asked again.
    if (framedTimedOut && tryOne(ThriftTransport::Framed, fullWait))
        return;
    channel_->close();
    logDiagnostic(QStringLiteral("The HBase server %1 answered on no transport: ").arg(QString::fromStdString(key)) +
                  reasons.join(QStringLiteral("; ")));
    throw HBaseTransportError("The server " + key +
                              " did not answer as an HBase Thrift server on the framed or the buffered transport "
                              "with the binary protocol; gateways in compact-protocol or HTTP mode are not supported.");
}

QString withoutStackTrace(const QString &text)
{
    // "\tat org.apache.hadoop.hbase.Class.method(Class.java:123)" and the like.
    static const QRegularExpression frame(QStringLiteral("^\\s+at \\S+\\(.*\\)\\s*$"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 1; i < lines.size(); ++i)
        if (frame.match(lines[i]).hasMatch()) {
            QString head = lines.mid(0, i).join(QLatin1Char('\n')).trimmed();
            return head.isEmpty() ? lines[0].trimmed() : head;
        }
    return text;
}

namespace {

std::optional<std::string> serverText(const std::exception &e)
{
    if (const auto *io = dynamic_cast<const IOError *>(&e))
        return io->message;
    if (const auto *ia = dynamic_cast<const IllegalArgument *>(&e))
        return ia->message;
    if (const auto *ae = dynamic_cast<const AlreadyExists *>(&e))
        return ae->message;
    return std::nullopt;
}

} // namespace

QString hbaseErrorMessage(const std::exception &e)
{
    const auto text = serverText(e);
    if (!text)
        return QString::fromUtf8(e.what());
    const QString whole = QString::fromStdString(*text);
    const QString head = withoutStackTrace(whole);
    if (head != whole)
        logDiagnostic(whole);
    return head;
}

QString hbaseErrorDetail(const std::exception &e)
{
    const auto text = serverText(e);
    if (!text)
        return {};
    const QString whole = QString::fromStdString(*text);
    return withoutStackTrace(whole) == whole ? QString() : whole;
}

} // namespace kelvara::hbase
