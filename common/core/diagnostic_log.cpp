/*
 * One mutex guards the shared sink and stays held while it runs, so a sink must not log itself.
 */
#include "common/core/diagnostic_log.h"

#include <mutex>

namespace kelvara {

namespace {
std::mutex gMutex;
DiagnosticSink gSink;
} // namespace

void setDiagnosticSink(DiagnosticSink sink)
{
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

void logDiagnostic(const QString &text)
{
    std::lock_guard lock(gMutex);
    if (gSink)
        gSink(text);
}

} // namespace kelvara
