#pragma once
// The Cancel of the server call a thread makes for a window.  Cancel is
// pressed while the call is under way from the window's view, but the thread
// that makes it may not have reached its connection yet: the interrupt then
// finds nothing to break off, and a client that opens a connection anew for
// the call would send it after all.  The thread that runs the call holds a
// CallCancelScope; the window sets its flag before it interrupts, and a client
// asks callCancelRequested() before it connects or sends.
// Header-only, so every client library can ask without linking another.
#include <atomic>

namespace kelvara {

namespace callcancel_detail {
inline thread_local const std::atomic<bool> *current = nullptr;
} // namespace callcancel_detail

// Cancel was pressed for the call this thread is making.
inline bool callCancelRequested()
{
    const std::atomic<bool> *flag = callcancel_detail::current;
    return flag && flag->load(std::memory_order_acquire);
}

// The calls this thread makes while it lives are cancelled once cancelled is set.
class CallCancelScope {
public:
    explicit CallCancelScope(const std::atomic<bool> &cancelled) : before_(callcancel_detail::current)
    {
        callcancel_detail::current = &cancelled;
    }
    ~CallCancelScope() { callcancel_detail::current = before_; }
    CallCancelScope(const CallCancelScope &) = delete;
    CallCancelScope &operator=(const CallCancelScope &) = delete;

private:
    const std::atomic<bool> *before_;
};

} // namespace kelvara
