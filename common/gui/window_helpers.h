#pragma once
// Small helpers every window uses at creation and in its header.
#include <QString>

class QWidget;

namespace kelvara::gui {

// The hourglass for the life of this object, restored on every way out.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// Empties the caption of every button of the window that shows an icon
// (its tool tip keeps the text).
void clearButtonCaptions(QWidget *window);
// " (host:port)" from a connection configuration ("port" only when present);
// empty when the text is no JSON object.
QString getHostPortText(const QString &connConfig);

} // namespace kelvara::gui
