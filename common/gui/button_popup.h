#pragma once
// A floating panel of a window: a bold header, the caller's controls, and
// buttons at the bottom right.  A click reports the button's index in the
// order the buttons were given, so one handler serves them all.
#include <QFrame>
#include <QStringList>

class QPushButton;
class QVBoxLayout;

namespace kelvara::gui {

class ButtonPopup : public QFrame {
    Q_OBJECT
public:
    ButtonPopup(QWidget *owner, const QString &objectName, const QString &header, const QStringList &buttons);

    // Where the caller puts its controls (between the header and the buttons).
    QVBoxLayout *content() const { return content_; }
    QPushButton *button(int index) const { return buttons_.value(index); }
    // Shows the panel below anchor, centred on it.
    void showBelow(QWidget *anchor);
    // Clicks the button of that index (what a test or a keyboard shortcut does).
    void click(int index);

signals:
    void buttonClicked(int index);

private:
    QVBoxLayout *content_ = nullptr;
    QList<QPushButton *> buttons_;
};

} // namespace kelvara::gui
