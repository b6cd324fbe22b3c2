#include "shell/main/database_tree_model.h"

#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {
QStringList names(const DatabaseTreeModel &m, bool visibleOnly = false)
{
    QStringList out;
    for (int i = 0; i < m.databaseCount(); ++i)
        if (!visibleOnly || !m.isHidden(m.databaseAt(i)))
            out << m.text(m.databaseAt(i), DatabaseTreeModel::NameColumn);
    return out;
}
} // namespace

TEST(DatabaseTreeModel, DuplicatesAreSameNameAndTypeIgnoringCase)
{
    DatabaseTreeModel m;
    m.addDatabase("Host:27017@Shop", "MongoDB", "{}");
    EXPECT_TRUE(m.isDuplicate("host:27017@shop", "mongodb"));
    EXPECT_FALSE(m.isDuplicate("host:27017@shop", "CouchDB"));
    EXPECT_FALSE(m.isDuplicate("host:27017@shop", "MongoDB", m.databaseAt(0)));
}

TEST(DatabaseTreeModel, PanelAndFindFilters)
{
    DatabaseTreeModel m;
    m.addDatabase("alpha", "MongoDB", "{}");
    m.addDatabase("beta", "HBase", "{}");
    m.addDatabase("Alphabet", "HBase", "{}");
    m.applyFilter("HBase", "");
    EXPECT_EQ(names(m, true), QStringList({"beta", "Alphabet"}));
    m.applyFilter("All Databases", "ALPHA");
    EXPECT_EQ(names(m, true), QStringList({"alpha", "Alphabet"}));
    m.applyFilter("all databases", "  ");
    EXPECT_EQ(names(m, true), QStringList({"alpha", "beta", "Alphabet"}));
}

TEST(DatabaseTreeModel, MoveUpAndDown)
{
    DatabaseTreeModel m;
    for (const char *n : {"a", "b", "c"})
        m.addDatabase(n, "MongoDB", "{}");
    EXPECT_FALSE(m.moveUp(m.databaseAt(0)));
    EXPECT_TRUE(m.moveUp(m.databaseAt(2)));
    EXPECT_EQ(names(m), QStringList({"a", "c", "b"}));
    EXPECT_TRUE(m.moveDown(m.databaseAt(0)));
    EXPECT_EQ(names(m), QStringList({"c", "a", "b"}));
    EXPECT_FALSE(m.moveDown(m.databaseAt(2)));
    // Children move with their database.
    const auto c = m.databaseAt(0);
    m.removeChildren(c);
    m.addObject(c, "ks", "Keyspace", "", "KeySpace");
    m.moveDown(c);
    EXPECT_EQ(m.text(m.index(0, 0, m.databaseAt(1)), DatabaseTreeModel::NameColumn), "ks");
}

TEST(DatabaseTreeModel, ConnectionStateFollowsTheFirstChild)
{
    DatabaseTreeModel m;
    const auto db = m.addDatabase("a", "MongoDB", "{}");
    EXPECT_FALSE(m.isConnected(db));
    m.removeChildren(db);
    const auto obj = m.addObject(db, "shop", "Database", "", "Database");
    const auto coll = m.addObject(obj, "orders", "Collection", "shop", "Collection");
    m.connection(db) = 42;
    EXPECT_TRUE(m.isConnected(db));
    EXPECT_EQ(m.databaseOf(coll), db);
    EXPECT_EQ(m.level(coll), 2);
    EXPECT_EQ(std::any_cast<int>(m.connection(coll)), 42);
    m.resetToPlaceholder(db);
    EXPECT_FALSE(m.isConnected(db));
    EXPECT_FALSE(m.connection(db).has_value());
    EXPECT_EQ(m.rowCount(db), 1);
}

// Node pictures follow the level and the node kind; registered databases show their kind's colour.
TEST(DatabaseTreeModel, NodePicturesFollowLevelAndKind)
{
    DatabaseTreeModel m;
    auto picture = [&m](const QModelIndex &i) {
        return m.data(i, Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    };
    const QModelIndex mongo = m.addDatabase("a", "MongoDB", "{}");
    const QModelIndex cass = m.addDatabase("b", "Cassandra", "{}");
    EXPECT_TRUE(m.data(m.index(0, 0, mongo), Qt::DecorationRole).isNull()); // "Connecting..." has none
    m.removeChildren(mongo);
    const QModelIndex db = m.addObject(mongo, "shop", "Database", {}, "Database");
    const QModelIndex coll = m.addObject(db, "customers", "Collection", "shop", "Collection");
    const QModelIndex fs = m.addObject(db, "fs", "GridFS", "shop", "GridFS");
    EXPECT_FALSE(picture(mongo).isNull());
    EXPECT_NE(picture(mongo), picture(cass));
    EXPECT_NE(picture(mongo), picture(db));
    EXPECT_NE(picture(coll), picture(fs));
    EXPECT_NE(picture(db), picture(coll));
    EXPECT_TRUE(m.data(m.index(mongo.row(), DatabaseTreeModel::TypeColumn), Qt::DecorationRole).isNull());
}
