#pragma once
// A small blocking TCP client for the memcached protocols: connect and read
// time-outs, exact-length reads and line reads over one socket.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvara {

// A failed connect, a broken or closed connection or a time-out.
class TcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TcpClient {
public:
    // Used when a time-out is 0 or less: no wait is ever unbounded.
    static constexpr int kDefaultConnectTimeoutMs = 10000;
    static constexpr int kDefaultReadTimeoutMs = 30000;

    TcpClient() = default;
    TcpClient(std::string host, int port) : host_(std::move(host)), port_(port) {}
    ~TcpClient();
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    void setHost(const std::string &host) { host_ = host; }
    const std::string &host() const { return host_; }
    void setPort(int port) { port_ = port; }
    int port() const { return port_; }
    // Milliseconds; 0 or less means the default above.
    void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    int connectTimeout() const { return connectTimeoutMs_; }
    // Milliseconds for every read and write; 0 or less means the default above.
    void setReadTimeout(int ms);
    int readTimeout() const { return readTimeoutMs_; }

    // A limit on the whole of what is read and written until clearDeadline():
    // a peer that trickles its bytes, each within the read time-out, still
    // cannot hold the caller past it.  Reads and writes after it throw TcpError.
    void setDeadline(int ms);
    void clearDeadline() { deadlineMs_ = 0; }
    // A deadline for one exchange, lifted on every way out.
    class Deadline {
    public:
        Deadline(TcpClient &tcp, int ms) : tcp_(tcp) { tcp_.setDeadline(ms); }
        ~Deadline() { tcp_.clearDeadline(); }
        Deadline(const Deadline &) = delete;
        Deadline &operator=(const Deadline &) = delete;

    private:
        TcpClient &tcp_;
    };

    // Ends a connect, read or write that waits in another thread: it fails at
    // once with TcpError ("Cancelled"), and so does every later call until
    // clearAbort().  Safe to call from any thread, at any time.
    void abort();
    void clearAbort() { aborted_ = false; }
    bool aborted() const { return aborted_; }

    // Connects to host:port, dropping an open connection first. Throws TcpError.
    void connect();
    // True while the socket is open and the peer has not closed its side.
    bool connected() const;
    void disconnect();

    // Sends every byte or throws TcpError (the connection is then closed).
    void write(std::string_view bytes);
    // Reads exactly n bytes or throws TcpError (the connection is then closed).
    std::string readExact(std::size_t n);
    // Reads one line up to LF; the line end (LF or CR LF) is not returned.
    // A line longer than maxLength comes back in pieces of maxLength bytes.
    std::string readLine(std::size_t maxLength = 65536);

private:
    [[noreturn]] void fail(const std::string &what);
    void applyTimeouts();
    std::string timedOut(const char *what) const;
    void fill();
    // Waits until the socket is ready for events, within the read time-out and
    // the deadline; throws TcpError (closing the connection) when neither is left.
    void waitReady(short events, const char *what);

    std::string host_;
    int port_ = 0;
    int connectTimeoutMs_ = 0;
    int readTimeoutMs_ = 0;
    int fd_ = -1;       // written by the owning thread only, under fdMutex_
    std::mutex fdMutex_; // keeps abort() from shutting down a socket that is being closed
    std::atomic<bool> aborted_{false};
    int deadlineMs_ = 0; // 0: no deadline
    std::chrono::steady_clock::time_point deadline_;
    std::string buffer_; // bytes received but not yet handed out
    std::size_t bufferPos_ = 0;
};

} // namespace kelvara
