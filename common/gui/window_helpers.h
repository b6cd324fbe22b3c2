#pragma once
// Small helpers every window uses at creation and in its header.
#include "common/core/connection_config.h"

#include <QRect>
#include <QString>

class QPrinter;
class QPushButton;
class QTableWidgetItem;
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

// A push button with its caption, object name and tool tip.
QPushButton *namedButton(const QString &caption, const QString &name, const QString &hint);

// A part of a window (a page, a popup) made when it is first wanted: slot
// holds it from then on.
template <class Part, class Owner> Part *madeOnFirstUse(Part *&slot, Owner *owner)
{
    if (!slot) slot = new Part(owner);
    return slot;
}

// Empties the caption of every button of the window that shows an icon
// (its tool tip keeps the text).
void clearButtonCaptions(QWidget *window);
// Refuses a blank (or all-space) text in a grid cell: the cell gets back the
// last text it held that was not blank, and its grid does not signal that
// change.  True when the text is kept; the caller shows its own refusal.
bool keepNonBlankText(QTableWidgetItem *item);
// Moves a popup window next to what opened it: below area (anchor's own
// coordinates; the whole anchor when empty), centred on it, above it when
// there is no room below, and always inside the anchor's screen.
void placeBelow(QWidget *popup, QWidget *anchor, const QRect &area = {});
// placeBelow, then shows and raises the popup.
void showBelow(QWidget *popup, QWidget *anchor, const QRect &area = {});
// " (host:port)" from a connection configuration, each as stored ("port" only
// when present); from a text, empty when the text is no JSON object.
QString getHostPortText(const ConnectionConfig &config);
// "host:port" as stored, for messages that name the server.
QString getHostPort(const ConnectionConfig &config);
QString getHostPortText(const QString &connConfig);
// Prints a plain text (a log, a JSON document) in the fixed-width font.
void printPlainText(const QString &text, QPrinter *printer);
// A click outside the popup (a completion list) closes it and still reaches
// the widget it was meant for: here Qt's popups swallow the click that
// closes them, so the first click on "Run" would only close the list.
void passOutsideClicksThrough(QWidget *popup);

} // namespace kelvara::gui
