#pragma once
// The real main window with every connector installed, databases registered
// through the configuration dialog as a user fills it, and the test servers
// each kind connects to, on free ports of 127.0.0.1.
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "shell/connectors/connectors.h"
#include "shell/main/database_tree_model.h"
#include "shell/main/db_config_dialog.h"
#include "shell/main/main_window.h"
#include "tests/support/isolated_user_dirs.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QTreeView>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::test {

// A server run as a child process, stopped with the object.
class Peer {
public:
    Peer(const std::string &program, std::vector<std::string> args, int waitPort, const std::string &workDir = {})
    {
        process_.startAndWaitForPort(program, args, waitPort, {}, workDir);
    }
    std::string log() const { return process_.log(); }
    int pid() const { return process_.pid(); }

private:
    ChildProcess process_;
};

inline std::unique_ptr<Peer> startMongo(int port, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> args{sourceDir() + "/tests/peers/mongo/server.js", "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Peer>(nodeExecutable(), args, port);
}

inline std::unique_ptr<Peer> startCassandra(int port, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> args{"--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Peer>(kelvara::test::cassandraPeerProgram(), args, port);
}

inline std::unique_ptr<Peer> startHBase(int port, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> args{"--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Peer>(kelvara::test::hbasePeerProgram(), args, port);
}

// One field of the configuration dialog: its row caption and the text typed.
using Rows = std::map<QString, QString>;

class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setDefaultSettings();
        window = std::make_unique<MainWindow>();
        registerConnectors(*window);
    }
    void TearDown() override { window.reset(); }

    DatabaseTreeModel &tree() { return window->tree(); }

    // Registers a database through the dialog and returns its node.
    QModelIndex add(DatabaseType type, const Rows &rows)
    {
        window->execConfigDialog = [type, rows](DbConfigDialog &d) {
            if (!d.chosenType())
                d.chooseType(type);
            for (const auto &[caption, text] : rows)
                d.setRowText(type, caption, text);
            return d.validate();
        };
        window->action("actAddDB")->trigger();
        return tree().databaseAt(tree().databaseCount() - 1);
    }

    // Focuses the database and runs Connect; true when it is connected after.
    bool connect(const QModelIndex &db)
    {
        window->treeView()->setCurrentIndex(db);
        window->action("actConnect")->trigger();
        return tree().isConnected(db);
    }

    // The children of a node as "name|label|context|kind".
    QStringList children(const QModelIndex &node)
    {
        QStringList out;
        for (int i = 0; i < tree().rowCount(node); ++i) {
            const QModelIndex c = tree().index(i, 0, node);
            out << tree().text(c, DatabaseTreeModel::NameColumn) + "|" + tree().text(c, DatabaseTreeModel::TypeColumn) +
                       "|" + tree().text(c, DatabaseTreeModel::ConfigColumn) + "|" +
                       tree().text(c, DatabaseTreeModel::KindColumn);
        }
        return out;
    }
    QStringList childNames(const QModelIndex &node)
    {
        QStringList out;
        for (int i = 0; i < tree().rowCount(node); ++i)
            out << tree().text(tree().index(i, 0, node), DatabaseTreeModel::NameColumn);
        return out;
    }
    QModelIndex child(const QModelIndex &node, const QString &name)
    {
        for (int i = 0; i < tree().rowCount(node); ++i)
            if (tree().text(tree().index(i, 0, node), DatabaseTreeModel::NameColumn) == name)
                return tree().index(i, 0, node);
        return {};
    }
    // The node shows only its placeholder and holds no connection.
    void expectNotConnected(const QModelIndex &db)
    {
        EXPECT_FALSE(tree().isConnected(db));
        EXPECT_EQ(childNames(db), QStringList{DatabaseTreeModel::kPlaceholder});
        EXPECT_FALSE(tree().connection(db).has_value());
        EXPECT_FALSE(window->treeView()->isExpanded(db));
    }
    QStringList errors() const { return prompt.script.errors(); }
    QStringList infos() const { return prompt.script.texts(PromptKind::Information); }

    IsolatedUserDirs dirs;
    ScopedScriptedPrompt prompt;
    std::unique_ptr<MainWindow> window;
};

} // namespace kelvara::test
