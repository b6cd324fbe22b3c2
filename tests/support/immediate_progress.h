#pragma once
// Makes every load and wait show its progress dialog at once, so a test can
// watch its texts or press Cancel.  Header-only: for tests linking the GUI library.
#include "common/gui/progress_dialog.h"

namespace kelvara::test {

class ImmediateProgress {
public:
    ImmediateProgress() : old_(gui::progressDelayMs()) { gui::setProgressDelayMs(0); }
    ~ImmediateProgress() { gui::setProgressDelayMs(old_); }
    ImmediateProgress(const ImmediateProgress &) = delete;
    ImmediateProgress &operator=(const ImmediateProgress &) = delete;

private:
    int old_;
};

} // namespace kelvara::test
