#pragma once
// The mongo shell runner: runs shell commands against a registered MongoDB
// database through the external shell (mongosh), with a script file in the
// working folder fed to its standard input and its output read back in the
// old mongo shell's form ("switched to db", one result after another).
#include "common/core/connection_config.h"
#include "common/mongo/process_runner.h"
#include "common/mongo/shell_locator.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace kelvara {
class PasswordCodec;
}

namespace kelvara::mongo {

class MongoClient;

// The working files of one run in the "data" folder: "run" N ".js" and "out" N ".json",
// each N the first free one, claimed by creating the file so runs going on at the same
// time never share or delete each other's files.
struct ShellRunFiles {
    QString scriptFile;
    QString outputFile;
    static ShellRunFiles choose(const QString &dataDir);
};

// What one run needs, read from a connConfig text.
struct ShellConnection {
    QString host;
    int port = 27017;
    QString database;   // the configuration's "database"
    QString user;
    QString password;   // in clear, decrypted
    QString mechanism;
    QString authdb;
    QString readPreference; // "primary" when empty
    int serverSelectionTimeoutMs = 10000;

    // Reads the configuration and decrypts the password with codec (as stored when
    // null).  Nothing, with *error set, for an undecryptable password or a user
    // whose password is empty after decryption; from a text, also for a text that
    // is no JSON object.
    static std::optional<ShellConnection> fromConfig(const ConnectionConfig &config, const PasswordCodec *codec, QString *error);
    static std::optional<ShellConnection> fromConfig(const QString &connConfig, const PasswordCodec *codec, QString *error);
    bool hasCredentials() const { return !user.isEmpty() && !password.isEmpty(); }
};

// The shell's argument list (the connection string and options; no password).
QStringList shellArguments(const ShellConnection &c);

// A JavaScript string literal holding text exactly, in printable ASCII only: no
// character of the text can end the literal or the line.  Every name or setting
// written into a shell script goes through it.
QString shellStringLiteral(const QString &text);

// The script: a login step with credentials, then the switch to database (when
// not empty), the batch size, the read preference when it is not "primary", and
// the command text.  The set-up lines print nothing.
QString buildShellScript(const ShellConnection &c, const QString &database, int batchSize, const QString &command);

// Turns mongosh's output into the old shell's form: no prompts, no deprecation
// warnings, "already on db" read as "switched to db".
QString normaliseShellOutput(const QString &raw);

struct ShellRunResult {
    bool ok = false;
    bool cancelled = false; // the stopper ended the shell (ok is false)
    QString output;      // normalised standard output
    QString errorOutput; // what the shell wrote to its error stream, Node's own warnings left out
    QString errorText;   // set when !ok
};

// The folder the shell runs with as its home (under dataDir), holding the
// shell's configuration file: telemetry, update checks, logging and history off.
QString shellHomeFor(const QString &dataDir);

// Writes the script (mode 0600), runs the shell with it as standard input and the
// output file as standard output and shellHomeFor(dataDir) as its home, reads the output and deletes both files.
// stopper (may be null) ends the shell from another thread: the run is then cancelled.
ShellRunResult runShellScript(const QString &shell, const ShellConnection &c, const QString &script,
                              const QString &dataDir, ProcessStopper *stopper = nullptr);

// Runs one shell command against database; the output lines, or nothing with
// *error set.  connection (may be null) gives the read preference in force.
std::optional<QStringList> runMongoShell(const MongoClient *connection, const QString &connConfig, const QString &database,
                                         const PasswordCodec *codec, QString *error, const QString &command);

// True when the server's version does not begin with "2." (an empty answer counts as compatible).
bool isCompatible30(const MongoClient *connection, const QString &connConfig, const QString &database,
                    const PasswordCodec *codec, QString *error);

// The server's version text, or nothing with *error set.
std::optional<QString> shellServerVersion(const MongoClient *connection, const QString &connConfig, const QString &database,
                                          const PasswordCodec *codec, QString *error);

std::optional<QStringList> shellGetCollectionNames(const MongoClient *connection, const QString &connConfig,
                                                   const QString &database, const PasswordCodec *codec, QString *error);

// One database's collection names, or why the shell could not list them.
struct ShellCollectionList {
    QString database;
    QStringList names;
    QString error; // empty when listed
};
// The collection names of several databases in one shell run, in the order
// given.  A run costs seconds, so a server's databases are listed together; a
// database the user may not list gets its error, the others their names.
// Nothing (with *error) when the run itself fails or prints no list.
std::optional<std::vector<ShellCollectionList>> shellGetCollectionNamesOf(const MongoClient *connection, const QString &connConfig,
                                                                          const QString &database, const QStringList &databases,
                                                                          const PasswordCodec *codec, QString *error);

// The collection's indexes as a JSON list of index objects.
std::optional<nlohmann::ordered_json> shellGetIndexes(const MongoClient *connection, const QString &connConfig,
                                                      const QString &database, const PasswordCodec *codec, QString *error,
                                                      const QString &collection);

// The shell expression that addresses a collection by name, safe for any name.
QString shellCollectionRef(const QString &collection);

// The text without its "//" line comments (the comment and its CR LF go).
QString stripLineComments(const QString &text);

} // namespace kelvara::mongo
