#pragma once
// How a client routine reaches the server: a window hands it a runner that
// makes each call off the GUI thread (behind its progress dialog); without one
// the call is made where the routine runs (tests, the transfer thread).
#include <functional>

namespace kelvara {

using CallRunner = std::function<void(const std::function<void()> &work)>;

inline void runCall(const CallRunner &runner, const std::function<void()> &work)
{
    if (runner)
        runner(work);
    else
        work();
}

} // namespace kelvara
