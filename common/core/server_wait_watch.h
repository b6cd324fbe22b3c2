#pragma once
// Which thread waits for a server.  Every client notes each send, receive and
// connect (noteServerWait); a ServerWaitWatch names one thread that must never
// wait for a server (the GUI thread while a window operation runs) and keeps
// what that thread waited for; a test may also act at each of its waits (press
// Cancel as a connection is made).  Unwatched, a note costs one atomic load.
// Header-only, so every client library can note without linking another.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvara {

namespace serverwait_detail {
inline std::atomic<bool> watching{false};
inline std::atomic<std::thread::id> watched{};
inline std::mutex lock;
inline std::vector<std::string> noted; // the first kept
inline std::size_t count = 0;
inline constexpr std::size_t kept = 20;
inline std::function<void(const std::string &)> action;
} // namespace serverwait_detail

// A client is about to send to, receive from or connect to its server (what:
// "Thrift receive", "HTTP request", ...).
inline void noteServerWait(const char *what)
{
    namespace d = serverwait_detail;
    if (!d::watching.load(std::memory_order_acquire) || d::watched.load() != std::this_thread::get_id()) return;
    std::function<void(const std::string &)> action;
    {
        std::lock_guard<std::mutex> g(d::lock);
        if (d::count++ < d::kept) d::noted.emplace_back(what);
        action = d::action;
    }
    if (action) action(what);
}

// Watches the thread that makes it while it lives; one at a time.
class ServerWaitWatch {
public:
    ServerWaitWatch()
    {
        namespace d = serverwait_detail;
        {
            std::lock_guard<std::mutex> g(d::lock);
            d::noted.clear();
            d::count = 0;
        }
        d::watched.store(std::this_thread::get_id());
        d::watching.store(true, std::memory_order_release);
    }
    ~ServerWaitWatch()
    {
        namespace d = serverwait_detail;
        d::watching.store(false, std::memory_order_release);
        std::lock_guard<std::mutex> g(d::lock);
        d::action = nullptr;
    }
    ServerWaitWatch(const ServerWaitWatch &) = delete;
    ServerWaitWatch &operator=(const ServerWaitWatch &) = delete;

    // Runs on the watched thread at each of its waits from now on, before it
    // waits (what: "Thrift connect").
    void onWait(std::function<void(const std::string &)> action)
    {
        std::lock_guard<std::mutex> g(serverwait_detail::lock);
        serverwait_detail::action = std::move(action);
    }

    // How often the watched thread waited for a server so far.
    std::size_t count() const
    {
        std::lock_guard<std::mutex> g(serverwait_detail::lock);
        return serverwait_detail::count;
    }
    // What it waited for, in order (the first 20 waits).
    std::vector<std::string> waits() const
    {
        std::lock_guard<std::mutex> g(serverwait_detail::lock);
        return serverwait_detail::noted;
    }
    // For a failure message: "3 server calls: Thrift connect, Thrift send, Thrift receive".
    std::string describe() const
    {
        std::string text = std::to_string(count()) + " server calls";
        const char *separator = ": ";
        for (const std::string &w : waits()) {
            text += separator + w;
            separator = ", ";
        }
        return text;
    }
};

} // namespace kelvara
