#pragma once
// The application's prompt: message boxes, questions and file dialogs on
// QMessageBox, QFileDialog and QInputDialog.  The app installs one with
// setPrompt() at start.  While one of them is open no progress dialog shows
// and the windows an operation disabled take input (ProgressSetAside), so a
// box never opens behind a progress dialog or over a window that ignores it.
#include "common/core/prompt.h"

class QMessageBox;
class QWidget;

namespace kelvara::gui {

class WidgetPrompt : public Prompt {
public:
    // parent: the window dialogs are shown over (the active window when null).
    explicit WidgetPrompt(QWidget *parent = nullptr) : parent_(parent) {}

    void error(const QString &text) override;
    void warning(const QString &text) override;
    void information(const QString &text) override;
    Answer question(const QString &text, QuestionButtons buttons = QuestionButtons::YesNo) override;
    std::optional<QString> openFileName(const QString &caption, const QString &filter,
                                        const QString &dir = {}) override;
    std::optional<QString> openExecutableName(const QString &caption, const QString &filter,
                                              const QString &dir = {}) override;
    std::optional<QString> saveFileName(const QString &caption, const QString &filter,
                                        const QString &suggested = {}) override;
    std::optional<QStringList> openFileNames(const QString &caption, const QString &filter,
                                             const QString &dir = {}) override;
    std::optional<QString> inputText(const QString &caption, const QString &label,
                                     const QString &initial = {}) override;

    // Qt's filter syntax from either "A (*.a)|*.a|B|*.b" or "A (*.a);;B (*.b)".
    static QString qtFilter(const QString &filter);
    // Widens a message box so the window's title bar has room for its whole
    // title (as the platform shows it, with the application's name) beside
    // the title bar's buttons: a box with a short text is otherwise so narrow
    // that "Information" shows as "Informati...".
    static void fitTitle(QMessageBox &box);

private:
    QWidget *owner() const;
    QWidget *parent_;
};

} // namespace kelvara::gui
