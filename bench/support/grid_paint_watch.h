#pragma once
// What the open benchmarks of every kind wait for: a window's rows shown,
// that is the view grid holding them and its viewport painted with them, not
// only loaded into the model.
#include "common/gui/data_grid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

namespace kelvara::bench {

// Sees every paint of a data grid's viewport (an application-wide filter, so
// it sees windows made after it) and remembers one made while the grid held
// rows rows.
class GridPaintWatch : public QObject {
public:
    explicit GridPaintWatch(int rows) : rows_(rows) { qApp->installEventFilter(this); }
    ~GridPaintWatch() override { qApp->removeEventFilter(this); }
    GridPaintWatch(const GridPaintWatch &) = delete;
    GridPaintWatch &operator=(const GridPaintWatch &) = delete;

    // Forgets the paints seen so far.
    void reset() { painted_ = false; }
    // Runs the event loop until a grid of the rows has painted (at once when
    // one already has); false when none did within timeoutMs.  Spins rather
    // than sleeps, so the time measured ends with the paint.  With shownBy,
    // also done once that grid holds the rows, has laid them out and the
    // event loop has had one more pass, which paints what the layout asked to
    // be painted: rows appended below the rows in view, or read again as they
    // were, change nothing in the viewport, which is then not painted again.
    bool wait(const gui::DataGrid *shownBy = nullptr, int timeoutMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        bool laidOut = false;
        while (!painted_ && t.elapsed() < timeoutMs) {
            QApplication::processEvents(QEventLoop::AllEvents);
            if (laidOut) return true;
            laidOut = shownBy && shownBy->gridModel()->rowCount() == rows_ && shownBy->rowsLaidOut();
        }
        return painted_;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // The filter runs before the paint; the paint is over when the event
        // loop's call returns, which is when wait() looks.
        if (e->type() == QEvent::Paint && !painted_) {
            auto *grid = qobject_cast<gui::DataGrid *>(o->parent());
            if (grid && o == grid->viewport() && grid->gridModel()->rowCount() == rows_) painted_ = true;
        }
        return false;
    }

private:
    int rows_;
    bool painted_ = false;
};

} // namespace kelvara::bench
