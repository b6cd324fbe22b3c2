#include "common/gui/progress_dialog.h"

#include "common/core/call_cancel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara::gui {

namespace {

// A circle of dots that turns by itself every 100 ms while shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(40, 40);
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 1) % 12;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override { timer_.start(); }
    void hideEvent(QHideEvent *) override { timer_.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            QColor c(40, 90, 160);
            c.setAlphaF(0.15 + 0.85 * (((i - angle_ + 12) % 12) / 11.0));
            p.setBrush(c);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(0, -14), 3, 3);
            p.rotate(30);
        }
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

} // namespace

ProgressDialog::ProgressDialog(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Status..."));
    setFixedSize(493, 136);
    auto *lay = new QHBoxLayout(this);
    spinner_ = new Spinner(this);
    lay->addWidget(spinner_, 0, Qt::AlignTop);
    auto *col = new QVBoxLayout;
    status_ = new QLabel(tr("Load Progress ::"));
    bar_ = new QProgressBar;
    bar_->setRange(0, 100);
    bar_->setValue(0);
    cancel_ = new QPushButton(tr("Cancel"));
    cancel_->setDefault(true);
    col->addWidget(status_);
    col->addWidget(bar_);
    col->addWidget(cancel_, 0, Qt::AlignRight);
    lay->addLayout(col, 1);
    connect(cancel_, &QPushButton::clicked, this, &ProgressDialog::cancel);
}

void ProgressDialog::cancel()
{
    const bool first = !cancelled_;
    cancelled_ = true;
    if (first) emit cancelRequested();
}

void ProgressDialog::showProgress(int done, int total, const QString &text)
{
    bar_->setValue(total > 0 ? int(qint64(done) * 100 / total) : 0);
    status_->setText(text);
    bar_->repaint();
    status_->repaint();
    QCoreApplication::processEvents();
}

void ProgressDialog::finish()
{
    finishing_ = true;
    close();
}

void ProgressDialog::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    emit shown();
    QWidget *owner = parentWidget();
    if (!owner) return;
    if (owner->isWindow()) {
        move(owner->frameGeometry().topLeft() + QPoint(50, 50));
    } else {
        const QRect w = owner->window()->frameGeometry();
        move(w.center() - QPoint(width() / 2, height() / 2));
    }
}

void ProgressDialog::closeEvent(QCloseEvent *e)
{
    // Only the caller closes it; Cancel sets the flag instead.
    if (!finishing_) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void ProgressDialog::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        e->ignore();
        return;
    }
    QDialog::keyPressEvent(e);
}

namespace {
std::atomic<int> progressDelay{500};

// The operations alive now and the dialogs of the program's own open now (GUI thread).
std::vector<LongOperation *> &liveOperations()
{
    static std::vector<LongOperation *> ops;
    return ops;
}
int setAsideDepth = 0;
} // namespace

int progressDelayMs() { return progressDelay; }
void setProgressDelayMs(int ms) { progressDelay = ms; }

LongOperation::LongOperation(QWidget *window, QWidget *mainWindow, bool showNow) : window_(window), mainWindow_(mainWindow)
{
    started_.start();
    liveOperations().push_back(this);
    if (!ProgressSetAside::active()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        cursorSet_ = true;
    }
    if (showNow) showDialog();
}

ProgressDialog *LongOperation::makeDialog() const
{
    made_ = true;
    auto *self = const_cast<LongOperation *>(this);
    dialog_ = new ProgressDialog(window_);
    if (!text_.isEmpty()) dialog_->statusLabel()->setText(text_);
    // Cancelled before it was made: the dialog says so too (nothing hears it yet).
    if (cancelled_) dialog_->cancel();
    // Disabling every child of both windows costs more than a quick load: done once the dialog shows.
    QObject::connect(dialog_, &ProgressDialog::shown, dialog_, [self] {
        self->disableWindows();
        if (self->onShown_) self->onShown_();
    });
    QObject::connect(dialog_, &ProgressDialog::cancelRequested, dialog_, [self] { self->noteCancel(); });
    return dialog_;
}

ProgressDialog *LongOperation::dialog() const
{
    if (!made_ && !finished_) makeDialog();
    return dialog_;
}

bool LongOperation::dialogShown() const { return dialog_ && dialog_->isVisible(); }

void LongOperation::noteCancel()
{
    if (cancelled_) return;
    cancelled_ = true;
    if (onCancel_) onCancel_();
}

void LongOperation::cancel()
{
    if (dialog_) dialog_->cancel();
    else noteCancel();
}

void LongOperation::showDialog()
{
    if (finished_ || ProgressSetAside::active()) return;
    ProgressDialog *d = dialog();
    if (!d || d->isVisible()) return;
    if (!cursorSet_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        cursorSet_ = true;
    }
    d->show();
}

void LongOperation::setAside()
{
    if (finished_) return;
    if (dialog_ && dialog_->isVisible()) dialog_->hide();
    if (disabled_) {
        disabled_ = false;
        if (window_) window_->setEnabled(windowWasEnabled_);
        if (mainWindow_ && mainWindow_ != window_) mainWindow_->setEnabled(mainWasEnabled_);
    }
    if (cursorSet_) {
        cursorSet_ = false;
        QApplication::restoreOverrideCursor();
    }
}

ProgressSetAside::ProgressSetAside()
{
    if (setAsideDepth++ > 0) return;
    for (LongOperation *op : liveOperations()) op->setAside();
}

ProgressSetAside::~ProgressSetAside()
{
    if (--setAsideDepth > 0) return;
    // A call still running shows its dialog again; one that is over stays out of sight.
    const std::vector<LongOperation *> ops = liveOperations();
    for (LongOperation *op : ops)
        if (op->waiting_ && op->progressDue()) op->showDialog();
}

bool ProgressSetAside::active() { return setAsideDepth > 0; }

void LongOperation::disableWindows()
{
    if (disabled_ || finished_) return;
    disabled_ = true;
    // The dialog stays usable: it is a separate top-level window.
    if (window_) {
        windowWasEnabled_ = window_->isEnabled();
        window_->setEnabled(false);
    }
    if (mainWindow_ && mainWindow_ != window_) {
        mainWasEnabled_ = mainWindow_->isEnabled();
        mainWindow_->setEnabled(false);
    }
    if (dialog_) dialog_->setEnabled(true);
}

LongOperation::~LongOperation()
{
    finish();
    std::erase(liveOperations(), this);
}

void LongOperation::step(int done, int total, const QString &text, int every)
{
    if (every > 0 && done % every == 0)
        if (ProgressDialog *d = dialog()) d->showProgress(done, total, text);
}

namespace {
// A wait this short is spent blocked: a quick answer costs no event processing.
constexpr int kQuietMs = 40;
// How long a helper looks for its next call, and the GUI thread for the end
// of a call, before they sleep: a load's calls follow each other within
// microseconds and a local server answers within a fraction of a
// millisecond, while waking a sleeping thread takes the scheduler's time.
constexpr auto kLookAgain = std::chrono::microseconds(150);

// The helper threads server calls run on, kept from one call to the next
// (starting a thread for each call cost more than a quick call): one for
// each call running at once (a wait's event loop may run another window's
// call meanwhile).  They live as long as the program.
class CallHelpers {
public:
    static CallHelpers &instance()
    {
        static auto *helpers = new CallHelpers;
        return *helpers;
    }
    // Runs job on an idle helper, or on a new one when none is idle.  The
    // helper never touches what job refers to once job has returned.
    void run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> l(lock_);
        for (Helper *h : helpers_)
            if (h->idle) {
                h->idle = false;
                h->job = std::move(job);
                h->pending.store(true, std::memory_order_release);
                if (h->sleeping) h->wake.notify_one();
                return;
            }
        auto *h = new Helper;
        h->idle = false;
        h->job = std::move(job);
        h->pending.store(true, std::memory_order_release);
        helpers_.push_back(h);
        std::thread([this, h] { serve(*h); }).detach();
    }

private:
    struct Helper {
        std::function<void()> job;
        std::atomic<bool> pending{false};
        std::condition_variable wake;
        bool idle = true, sleeping = false;
    };
    void serve(Helper &h)
    {
        for (;;) {
            // A call that follows at once is taken without sleeping.
            const auto until = std::chrono::steady_clock::now() + kLookAgain;
            while (!h.pending.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> l(lock_);
                h.sleeping = true;
                h.wake.wait(l, [&] { return h.pending.load(std::memory_order_acquire); });
                h.sleeping = false;
                job = std::move(h.job);
                h.job = nullptr;
                h.pending.store(false, std::memory_order_relaxed);
            }
            job();
            job = nullptr;
            std::lock_guard<std::mutex> l(lock_);
            h.idle = true;
        }
    }

    std::mutex lock_;
    std::vector<Helper *> helpers_;
};
} // namespace

bool LongOperation::waitFor(const std::function<void()> &work, const CallOptions &options)
{
    const bool interruptible = bool(options.interrupt);
    if (interruptible && !options.passFailure && cancelled()) return false;
    if (!options.text.isEmpty()) {
        if (dialog_) dialog_->statusLabel()->setText(options.text);
        else text_ = options.text;
    }

    std::mutex lock;
    std::condition_variable ended;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    // Lives on this thread: the helper posts its end to it, and a post still
    // pending when the wait is over goes with it.
    QObject waker;
    QEventLoop loop;
    waiting_ = true;
    struct NotWaiting {
        bool &waiting;
        ~NotWaiting() { waiting = false; }
    } notWaiting{waiting_};
    // Set before the hook interrupts, so a call the helper has not taken to its
    // connection yet is not sent on a connection made anew.
    std::atomic<bool> callCancelled{false};
    CallHelpers::instance().run([&] {
        try {
            const CallCancelScope scope(callCancelled);
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Told under the lock: once this thread sees the call over, the helper
        // has let go of everything here (the wait's locals go with it).
        std::lock_guard<std::mutex> g(lock);
        done.store(true, std::memory_order_release);
        ended.notify_all();
        QMetaObject::invokeMethod(&waker, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    const auto isDone = [&] {
        std::lock_guard<std::mutex> g(lock);
        return done.load(std::memory_order_relaxed);
    };

    bool interrupted = false;
    // Calls the hook again while the call runs, for a client that ends only the request in progress.
    QTimer again;
    if (interruptible && options.interruptEveryMs > 0) {
        QObject::connect(&again, &QTimer::timeout, &waker, [&] { options.interrupt(); });
        if (cancelled()) {
            interrupted = true;
            callCancelled.store(true, std::memory_order_release);
            again.start(options.interruptEveryMs);
        }
    }
    // Cancel, pressed in the dialog (made now or later) or asked for, interrupts this call.
    struct CancelHook {
        std::function<void()> &hook;
        std::function<void()> before;
        ~CancelHook() { hook = std::move(before); }
    } cancelHook{onCancel_, std::exchange(onCancel_, [&] {
                     if (interrupted || !interruptible) return;
                     interrupted = true;
                     callCancelled.store(true, std::memory_order_release);
                     options.interrupt();
                     if (options.interruptEveryMs > 0) again.start(options.interruptEveryMs);
                 })};

    int showAfter = options.showAfterMs;
    if (showAfter < 0) showAfter = int(std::max<qint64>(0, progressDelayMs() - started_.elapsed()));
    const bool dialogUp = dialog_ && dialog_->isVisible();
    bool over = false;
    if (!dialogUp) {
        // A quick answer is looked for before sleeping on it.
        const auto until = std::chrono::steady_clock::now() + kLookAgain;
        while (!done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        std::unique_lock<std::mutex> l(lock);
        over = ended.wait_for(l, std::chrono::milliseconds(std::min(showAfter, kQuietMs)), [&] { return done.load(); });
    }
    if (!over && !dialogUp && showAfter > kQuietMs && !isDone()) {
        // Until the dialog is due the GUI paints and runs its timers; input
        // waits for the end of the call (the windows are not disabled yet).
        QTimer due;
        due.setSingleShot(true);
        QObject::connect(&due, &QTimer::timeout, &loop, &QEventLoop::quit);
        due.start(showAfter - kQuietMs);
        if (!isDone()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!isDone()) {
        showDialog();
        if (!isDone()) loop.exec();
    }
    if (!isDone() && !interrupted && interruptible) {
        // The loop ended without the call: the application is quitting.  The
        // call is interrupted rather than waited for.
        interrupted = true;
        callCancelled.store(true, std::memory_order_release);
        options.interrupt();
    }
    {
        // The helper is done with this call once it has said so.
        std::unique_lock<std::mutex> l(lock);
        ended.wait(l, [&] { return done.load(); });
    }
    again.stop();
    if (interrupted && !options.passFailure) return false;
    if (failure) std::rethrow_exception(failure);
    return !cancelled();
}

bool runServerCall(QWidget *window, QWidget *mainWindow, const std::function<void()> &work, const CallOptions &options)
{
    LongOperation op(window, mainWindow, false);
    return op.waitFor(work, options);
}

void LongOperation::finish()
{
    if (finished_) return;
    finished_ = true;
    if (dialog_) {
        QObject::disconnect(dialog_, &ProgressDialog::shown, nullptr, nullptr);
        dialog_->finish();
    }
    if (disabled_) {
        if (window_) window_->setEnabled(windowWasEnabled_);
        if (mainWindow_ && mainWindow_ != window_) mainWindow_->setEnabled(mainWasEnabled_);
    }
    if (cursorSet_) {
        cursorSet_ = false;
        QApplication::restoreOverrideCursor();
    }
}

} // namespace kelvara::gui
