#pragma once
// What a window opened by the application uses of it beyond ChildWindowHost:
// the registered databases.  The main window implements it; the openers of
// the browsers and the transfer window are handed it.
#include "common/gui/child_window_host.h"

namespace kelvara {

class RegisteredDatabases;

class ApplicationHost : public ChildWindowHost {
public:
    virtual RegisteredDatabases &registeredDatabases() const = 0;
};

} // namespace kelvara
