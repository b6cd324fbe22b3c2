#pragma once
// A main window with the Couchbase test server registered and connected the
// way the connector leaves it: the buckets "shop" (250 documents), "sasl"
// (password "saslpw") and "proxied" (its own text-protocol port), and any the
// test asks for.  Windows open from the tree as a double-click opens them.
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/cell_text.h"
#include "common/gui/data_grid.h"
#include "documentstores/couchbase/bucket_admin.h"
#include "documentstores/couchbase/tests/couchbase_cluster.h"
#include "documentstores/couchbase/couchbase_view.h"
#include "shell/connectors/connectors.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/db_config_dialog.h"
#include "shell/main/main_window.h"
#include "shell/main/object_windows.h"
#include "tests/support/isolated_user_dirs.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace kelvara::testing {

// The grid row whose key (first column) is key; nullptr when none.
inline gui::GridRow *rowOf(const gui::GridModel &m, const QString &key)
{
    for (int r = 0; r < m.rowCount(); ++r)
        if (gui::cellText(m.value(m.rowOfView(r), 0)) == key) return m.rowOfView(r);
    return nullptr;
}

// Types into a cell as a user does: the grid's editor, then Enter.
inline void type(gui::DataGrid *grid, gui::GridRow *row, const QString &column, const QString &text)
{
    gui::GridModel &m = *grid->gridModel();
    ASSERT_NE(row, nullptr);
    grid->setFocus();
    grid->focusRow(row, gui::getColIndexByName(m, column));
    const QModelIndex idx = grid->currentIndex();
    grid->edit(idx);
    QWidget *editor = grid->indexWidget(idx);
    ASSERT_NE(editor, nullptr) << column.toStdString();
    auto *line = editor->findChild<QLineEdit *>();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, text);
    QTest::keyClick(line, Qt::Key_Return);
}

// The text of a shown row's cell in the column of that name.
inline QString cell(const gui::GridModel &m, int row, const QString &column)
{
    return gui::cellText(m.value(m.rowOfView(row), gui::getColIndexByName(m, column)));
}

// The ids of the grid's rows, in view order.
inline QStringList ids(const gui::GridModel &m)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << cell(m, r, "id");
    return out;
}

class CouchbaseWindowFixture {
public:
    // nodes: the cluster's data ports (nodes), the vbuckets split between them.
    explicit CouchbaseWindowFixture(const std::vector<std::string> &extraArgs = {}, int documents = 250, int nodes = 1)
        : cluster(test::seedDocuments("shop", documents), extraArgs, nodes)
    {
        setDefaultSettings();
        main = std::make_unique<MainWindow>();
        main->execConfigDialog = [](DbConfigDialog &) { return false; };
        main->resize(1100, 750);
        main->show();
        registerConnectors(*main);
        registerObjectWindow(*main, DatabaseType::Couchbase, couchbaseWindowKind());
        db = addDatabase(QStringLiteral("Local Couchbase"), cluster);
    }
    ~CouchbaseWindowFixture()
    {
        for (QMdiSubWindow *w : main->mdiArea()->subWindowList()) w->close();
        QApplication::processEvents();
        main.reset();
    }
    // Registers a cluster (password stored encrypted), logging in as the
    // administrator unless a user is given, and connects it, as expanding its node does.
    QPersistentModelIndex addDatabase(const QString &name, const test::CouchbaseCluster &c,
                                      const QString &user = QStringLiteral("Administrator"),
                                      const QString &password = QStringLiteral("password"))
    {
        const QPersistentModelIndex node =
            main->tree().addDatabase(name, QStringLiteral("Couchbase"), c.registeredConfig(user, password));
        main->connectDatabase(node);
        return node;
    }
    QModelIndex bucketNode(const QString &name, const QModelIndex &database = {}) const
    {
        const QModelIndex parent = database.isValid() ? database : QModelIndex(db);
        for (int r = 0; r < main->tree().rowCount(parent); ++r)
            if (main->tree().text(main->tree().index(r, 0, parent), DatabaseTreeModel::NameColumn) == name)
                return main->tree().index(r, 0, parent);
        return {};
    }
    CouchbaseView *openBucket(const QString &name, qint64 rowLimit = 100, const QModelIndex &database = {})
    {
        settings().fetchSize = int(rowLimit);
        main->openObject(bucketNode(name, database));
        auto *sub = main->mdiArea()->subWindowList().last();
        return qobject_cast<CouchbaseView *>(sub->widget());
    }

    // Drops the bucket and makes it again with no password on a text-protocol
    // port of its own, holding documents {"id": "doc-NNN", "n": i, "name": "new i"};
    // the port, 0 after a failure.
    int makeBucketAgainOnItsOwnPort(const QString &name, int documents)
    {
        auto admin = cluster.client();
        EXPECT_TRUE(dropBucket(*admin, cluster.clusterUrl(), name).ok);
        NewBucketForm form;
        form.name = name;
        form.authType = QStringLiteral("None");
        form.proxyPort = test::freePort();
        const BucketCommandOutcome made = createBucket(*admin, cluster.clusterUrl(), form);
        EXPECT_TRUE(made.ok) << made.message.toStdString();
        if (!made.ok) return 0;
        auto writer = cluster.writer(name, "");
        for (int i = 0; i < documents; ++i) {
            const QString key = QStringLiteral("doc-%1").arg(i, 3, 10, QLatin1Char('0'));
            if (!writer->add(key, QStringLiteral(R"({"id":"%1","n":%2,"name":"new %2"})").arg(key).arg(i)).ok()) {
                ADD_FAILURE() << "document " << i << " was not written";
                return 0;
            }
        }
        return form.proxyPort;
    }
    // Drops the bucket and makes it again empty, with a SASL password.
    bool makeBucketAgainEmpty(const QString &name, const QString &password)
    {
        auto admin = cluster.client();
        EXPECT_TRUE(dropBucket(*admin, cluster.clusterUrl(), name).ok);
        NewBucketForm empty;
        empty.name = name;
        empty.authType = QStringLiteral("Sasl");
        empty.password = empty.repeatPassword = password;
        return createBucket(*admin, cluster.clusterUrl(), empty).ok;
    }

    test::IsolatedUserDirs dirs;
    test::CouchbaseCluster cluster;
    std::unique_ptr<MainWindow> main;
    QPersistentModelIndex db;
};

} // namespace kelvara::testing
