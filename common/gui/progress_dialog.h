#pragma once
// The progress dialog of long operations on the GUI thread, and the guard
// every long operation runs under.
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvara::gui {

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    // Owned by the calling window; frees itself when closed.
    explicit ProgressDialog(QWidget *owner);

    bool cancelled() const { return cancelled_; }
    QLabel *statusLabel() const { return status_; }
    QProgressBar *bar() const { return bar_; }
    QPushButton *cancelButton() const { return cancel_; }

    // Bar to done*100/total, the label to text, repaint, then let the GUI
    // process pending messages once (a click on Cancel arrives here).
    void showProgress(int done, int total, const QString &text);
    // Closes and frees the dialog (the caller's only way to close it).
    void finish();

signals:
    void shown();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QLabel *status_;
    QProgressBar *bar_;
    QPushButton *cancel_;
    QWidget *spinner_;
    bool cancelled_ = false;
    bool finishing_ = false;
};

// How long a wait or a load may run before its progress dialog shows; a
// quicker one shows nothing and costs no repaint.  Tests set 0 to watch the
// dialog of every load.
int progressDelayMs();
void setProgressDelayMs(int ms);

// Runs a long operation: wait cursor, the window (and the application's main
// window) disabled, the progress dialog shown; everything restored on every
// way out.
class LongOperation {
public:
    // showNow false keeps the dialog hidden until something shows it (a wait
    // that passes progressDelayMs(), or the caller); the windows are disabled
    // from then on, as no input reaches them while the GUI thread is busy.
    explicit LongOperation(QWidget *window, QWidget *mainWindow = nullptr, bool showNow = true);
    ~LongOperation();
    LongOperation(const LongOperation &) = delete;
    LongOperation &operator=(const LongOperation &) = delete;

    ProgressDialog *dialog() const { return dialog_; }
    bool cancelled() const { return dialog_ && dialog_->cancelled(); }
    // Updates the dialog when done is a multiple of every (every 1: each item).
    void step(int done, int total, const QString &text, int every = 10);
    // True once the operation has run longer than progressDelayMs().
    bool progressDue() const { return started_.elapsed() >= progressDelayMs(); }
    // Runs work on a helper thread while this thread waits for it; once the
    // wait passes showAfterMs (negative: until the operation has run for
    // progressDelayMs()) the dialog is shown and the GUI handles its events
    // until work ends (a blocking server call cannot be interrupted: Cancel
    // takes effect when it returns).  Rethrows what work threw.  Work must not
    // touch widgets.
    void waitFor(const std::function<void()> &work, int showAfterMs = -1);
    // Closes the dialog and restores the windows now.
    void finish();

private:
    void disableWindows();

    QPointer<ProgressDialog> dialog_;
    QPointer<QWidget> window_, mainWindow_;
    QElapsedTimer started_;
    bool windowWasEnabled_ = true, mainWasEnabled_ = true;
    bool disabled_ = false;
    bool finished_ = false;
};

} // namespace kelvara::gui
