#pragma once
// Where a text too long for a message box goes whole (a server's stack
// trace): the application's debug log when it is on.  Any thread may log.
#include <QString>
#include <functional>

namespace kelvara {

using DiagnosticSink = std::function<void(const QString &text)>;

// Replaces the sink; an empty one drops what is logged.
void setDiagnosticSink(DiagnosticSink sink);
void logDiagnostic(const QString &text);

} // namespace kelvara
