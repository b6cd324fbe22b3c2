#pragma once
// Finding the mongo shell (mongosh): the setting MongoDBshellExe, else where
// scripts/setup installs it (node_modules/.bin under the source tree, or beside
// the program), else mongosh on the PATH; the user is asked only when none is found.
#include <QString>
#include <QStringList>
#include <optional>

namespace kelvara::mongo {

// The shell's name on this platform, in messages, dialogs and the search.
inline constexpr const char *kMongoShellName = "mongosh";

// The first executable node_modules/.bin/mongosh in the given folders or any
// folder above one of them, then mongosh on the PATH; empty when none.
QString findMongoShell(const QStringList &startFolders);

// Where findMongoShell starts by default: the program's folder and the source
// tree the program was built from.
QStringList mongoShellSearchFolders();
// Replaces those folders (tests that need a machine without a findable shell); nothing restores them.
void setMongoShellSearchFolders(const std::optional<QStringList> &folders);

// The shell program: the setting MongoDBshellExe when it names an executable
// file; otherwise the one findMongoShell finds, which the setting then keeps.
// Empty when there is none.
QString resolveMongoShell();

// resolveMongoShell(), asking the user for the file when there is none.  Nothing
// when the user cancels (that action stops; the application goes on): the one
// error then is cancelText, or missingMongoShellText() when that is empty.
std::optional<QString> ensureMongoShell(const QString &cancelText = {});

// The message when no shell is there and the user gave none.
QString missingMongoShellText();

} // namespace kelvara::mongo
