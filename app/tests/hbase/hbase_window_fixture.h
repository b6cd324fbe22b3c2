/*
 * Drives the HBase window through the real main window against a test peer. SetUp builds a fresh
 * window for each test; open() then goes through tableNode() and database(), so the tree is listed
 * again before the object is opened. The registered database index is shared by these helpers, and
 * watchProgress() must be called before the work whose messages a test wants to read in progress.
 */
#pragma once
// A main window with one registered HBase database on the test server (one
// server for the whole test binary), listed by the real connector, and the
// HBase window opened from its tree the way a double-click does.
#include "shell/main/object_windows.h"
#include "widecolumn/hbase/hbase_view.h"
#include "widecolumn/hbase/tests/hbase_fixture.h"

#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/progress_dialog.h"
#include "shell/connectors/hbase_connector.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/db_config_dialog.h"
#include "shell/main/main_window.h"
#include "tests/support/immediate_progress.h"
#include "tests/support/isolated_user_dirs.h"

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <optional>
#include <ostream>

// These stay in the global namespace, where QString lives, so that GoogleTest finds them by
// argument-dependent lookup and prints readable text in failures.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << '[' << l.join(" | ").toStdString() << ']'; }

namespace kelvara::hbase::testing {

class HBaseWindowTest : public HBaseTest {
protected:
    void SetUp() override
    {
        HBaseTest::SetUp();
        // Undoes settings left by an earlier test, such as the fetchSize that open() changes.
        setDefaultSettings();
        main = std::make_unique<MainWindow>();
        // Answers false at once in place of a modal dialog, which would block the test.
        main->execConfigDialog = [](DbConfigDialog &) { return false; };
        main->resize(1100, 750);
        main->show();
        registerObjectWindow(*main, DatabaseType::HBase, hbaseWindowKind());
    }
    void TearDown() override
    {
        // The list is a copy, so windows may leave the area while the loop runs.
        for (QMdiSubWindow *w : main->mdiArea()->subWindowList())
            w->close();
        QApplication::processEvents();
        main.reset();
    }
    QString connConfig(int port) const
    {
        return QStringLiteral(R"({"host": "127.0.0.1", "port": %1, "encoding": "UTF8", "infoport": 60010})").arg(port);
    }
    // Registers the server (once per test) and lists its tables as the connector does.
    QModelIndex database(int port = -1)
    {
        DatabaseTreeModel &tree = main->tree();
        // With the default -1 an existing entry is reused; a port of 0 or more adds another entry,
        // which later calls without a port then list.
        if (!db_.isValid() || port >= 0) {
            db_ = tree.addDatabase(QStringLiteral("Local HBase"), QStringLiteral("HBase"),
                                   connConfig(port >= 0 ? port : peer_->port()));
        }
        // Clearing first prevents duplicate rows, but table indexes obtained earlier become stale.
        tree.removeChildren(db_);
        HBaseConnector().connectAndList(tree, db_, tree.text(db_, DatabaseTreeModel::ConfigColumn));
        return db_;
    }
    QModelIndex tableNode(const QString &name)
    {
        const QModelIndex db = database();
        DatabaseTreeModel &tree = main->tree();
        for (int r = 0; r < tree.rowCount(db); ++r)
            if (tree.text(tree.index(r, 0, db), DatabaseTreeModel::NameColumn) == name)
                return tree.index(r, 0, db);
        return {};
    }
    HBaseView *open(const QString &name, int fetchSize = 100)
    {
        settings().fetchSize = fetchSize;
        const int before = int(main->mdiArea()->subWindowList().size());
        main->openObject(tableNode(name));
        const auto subs = main->mdiArea()->subWindowList();
        // An unchanged count means no window was added, so callers get null.
        if (int(subs.size()) == before)
            return nullptr;
        return qobject_cast<HBaseView *>(subs.last()->widget());
    }
    // Records what the progress dialog says while something runs.
    void watchProgress(QWidget *window)
    {
        immediateProgress_.emplace();
        auto *timer = new QTimer(window);
        QObject::connect(timer, &QTimer::timeout, window, [this, window] {
            // Only consecutive repeats are dropped: A, A, B, A is recorded as A, B, A.
            for (auto *d : window->findChildren<gui::ProgressDialog *>())
                if (d->isVisible() && (progress.isEmpty() || progress.last() != d->statusLabel()->text()))
                    progress << d->statusLabel()->text();
        });
        // A zero interval fires on each pass of the event loop, so text shown without events being
        // processed is missed.
        timer->start(0);
    }

    ScopedScriptedPrompt prompts;
    test::IsolatedUserDirs dirs;
    std::unique_ptr<MainWindow> main;
    QPersistentModelIndex db_;
    QStringList progress;
    std::optional<test::ImmediateProgress> immediateProgress_;
};

} // namespace kelvara::hbase::testing
