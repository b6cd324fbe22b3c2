#include "common/mongo/mongo_shell.h"

#include "common/core/json_text.h"
#include "common/core/password_codec.h"
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/mongo/mongo_client.h"
#include "common/mongo/process_runner.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <sys/stat.h>

namespace kelvara::mongo {

namespace {

const QString kLoginFailedMarker = QStringLiteral("Kelvara: MongoDB authentication failed");
constexpr int kLoginFailedExit = 3;

// The shell's error stream without the warnings Node itself writes there
// ("(node:123) ...Warning: ..." and its "(Use `node --trace-warnings ...`" hint),
// which say nothing about the command.
QString shellErrorStream(const QByteArray &raw)
{
    QStringList kept;
    for (const QString &line : QString::fromUtf8(raw).remove(QLatin1Char('\r')).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1String("(node:")) || t.startsWith(QLatin1String("(Use `node "))) continue;
        kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

// Claims the first free name by creating the file (readable by the owner only).
// A name in use is passed over and never deleted: it may belong to a run that is
// still going, in a background task or in another window of the application.
QString claimName(const QString &dataDir, const QString &prefix, const QString &ext)
{
    for (int n = 0;; ++n) {
        const QString path = dataDir + prefix + QString::number(n) + ext;
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return path;
        // Not there and still not made: the folder refuses it, and the run reports that.
        if (!f.exists())
            return path;
    }
}

// A member as the shell takes it: a text trimmed, a number in up to 15 digits,
// anything else (null, true, a list) as nothing.
QString configText(const ConnectionConfig &config, const char *key)
{
    const StoredMember m = config.stored(key);
    switch (m.kind) {
    case StoredMember::Kind::Text: return m.text.trimmed();
    case StoredMember::Kind::Integer:
    case StoredMember::Kind::Real: return QString::number(m.text.toDouble(), 'g', 15);
    default: return {};
    }
}

QString readPreferenceFor(const MongoClient *connection, const ShellConnection &c)
{
    if (connection) return QString::fromStdString(connection->readPreferenceName());
    return c.readPreference.isEmpty() ? QStringLiteral("primary") : c.readPreference;
}

QString unparsedCollectionList()
{
    return QStringLiteral("Unable to parse collection list. Please verify if you have configured shell path for mongosh shell "
                          "executable version 3.0 or later.");
}

// A JSON value as text: a string's own characters, anything else as JSON.
QString jsonText(const nlohmann::ordered_json &v)
{
    return QString::fromStdString(v.is_string() ? v.get<std::string>() : writeJson(v));
}

// The text from the first "[" on, parsed as one JSON value; trailing lines are ignored.
std::optional<nlohmann::ordered_json> parseListFrom(const QString &text)
{
    const qsizetype start = text.indexOf(QLatin1Char('['));
    if (start < 0) return std::nullopt;
    const std::string s = text.mid(start).toStdString();
    const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    // The runner prints each list on one line; read that line.
    const std::string line = end < 0 ? s : text.mid(start, end - start).toStdString();
    nlohmann::ordered_json j = parseJson(line);
    if (j.is_discarded() || !j.is_array()) return std::nullopt;
    return j;
}

// Runs a command that prints one JSON list, and reads that list; unparsed is
// the error when the output holds no list.
std::optional<nlohmann::ordered_json> runListCommand(const MongoClient *connection, const QString &connConfig,
                                                     const QString &database, const PasswordCodec *codec, QString &err,
                                                     const QString &command, const QString &unparsed)
{
    if (!ensureMongoShell()) {
        err = missingMongoShellText();
        return std::nullopt;
    }
    const std::optional<QStringList> lines = runMongoShell(connection, connConfig, database, codec, &err, command);
    if (!lines || !err.isEmpty()) return std::nullopt;
    std::optional<nlohmann::ordered_json> list = parseListFrom(lines->join(QLatin1Char('\n')));
    if (!list) err = unparsed;
    return list;
}

// The shell's configuration, read before it connects or evaluates anything: no
// telemetry, no update check, no log of the evaluated lines (the user's
// commands) and no history; nested documents are printed whole.
const char kShellConfig[] =
    R"({"enableTelemetry":false,"disableLogging":true,"updateURL":"","historyLength":0,"inspectDepth":100})";

} // namespace

QString shellHomeFor(const QString &dataDir)
{
    QString home = dataDir;
    if (!home.endsWith(QLatin1Char('/'))) home += QLatin1Char('/');
    home += QStringLiteral("shell");
    const QString configDir = home + QStringLiteral("/.mongodb/mongosh");
    QDir().mkpath(configDir);
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Written only when it differs, and then whole: runs going on at the same
    // time read either the old file or the new one, never a part.
    const QString configFile = configDir + QStringLiteral("/config");
    QFile current(configFile);
    if (!current.open(QIODevice::ReadOnly) || current.readAll() != QByteArray(kShellConfig)) {
        current.close();
        QSaveFile f(configFile);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(kShellConfig);
            f.commit();
        }
    }
    return home;
}

QString shellStringLiteral(const QString &text)
{
    // Pure ASCII out: every other character is a \u escape of its UTF-16 unit, so
    // nothing (a line or paragraph separator, NUL, a lone surrogate) can end the
    // literal or the line, and the text reaches the shell exactly as it was.
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'"' || u == u'\\') {
            out += QLatin1Char('\\');
            out += ch;
        } else if (u >= 0x20 && u < 0x7f) {
            out += ch;
        } else {
            out += QLatin1String("\\u");
            for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(hex[(u >> shift) & 0xf]);
        }
    }
    out += QLatin1Char('"');
    return out;
}

ShellRunFiles ShellRunFiles::choose(const QString &dataDir)
{
    QString dir = dataDir;
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return ShellRunFiles{claimName(dir, QStringLiteral("run"), QStringLiteral(".js")),
                         claimName(dir, QStringLiteral("out"), QStringLiteral(".json"))};
}

std::optional<ShellConnection> ShellConnection::fromConfig(const QString &connConfig, const PasswordCodec *codec, QString *error)
{
    const auto config = parseConnConfig(DatabaseType::MongoDB, connConfig);
    if (!config) {
        if (error) *error = QStringLiteral("Unable to parse connection string.");
        return std::nullopt;
    }
    return fromConfig(*config, codec, error);
}

std::optional<ShellConnection> ShellConnection::fromConfig(const ConnectionConfig &o, const PasswordCodec *codec, QString *error)
{
    ShellConnection c;
    c.host = configText(o, "host");
    const QString port = configText(o, "port");
    c.port = port.isEmpty() ? 27017 : port.toInt();
    c.database = configText(o, "database");
    c.user = configText(o, "user");
    c.mechanism = configText(o, "mechanism");
    c.authdb = configText(o, "authdb");
    c.readPreference = configText(o, "readpref");
    const QString stored = configText(o, "password");
    if (!c.user.isEmpty() && !stored.isEmpty()) {
        if (codec) {
            QString why;
            const std::optional<QString> plain = codec->decryptString(stored, &why);
            if (!plain) {
                if (error) *error = QString::fromLatin1(kPasswordDecryptError);
                return std::nullopt;
            }
            c.password = plain->trimmed();
        } else {
            c.password = stored;
        }
        if (c.password.isEmpty()) {
            if (error) *error = QStringLiteral("Unable to find MongoDB user password for the user ") + c.user;
            return std::nullopt;
        }
    }
    return c;
}

QStringList shellArguments(const ShellConnection &c)
{
    QString host = c.host.isEmpty() ? QStringLiteral("127.0.0.1") : c.host;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString uri = QStringLiteral("mongodb://") + QString::fromLatin1(QUrl::toPercentEncoding(host, "[]:")) +
                        QLatin1Char(':') + QString::number(c.port) + QLatin1Char('/') +
                        QString::fromLatin1(QUrl::toPercentEncoding(c.database)) +
                        QStringLiteral("?directConnection=true&appName=Kelvara&serverSelectionTimeoutMS=") +
                        QString::number(c.serverSelectionTimeoutMs);
    // An empty prompt keeps the piped REPL's output free of "db>" prefixes.  The
    // rest of the shell's set-up is its configuration file (shellHomeFor).
    return {uri, QStringLiteral("--quiet"), QStringLiteral("--norc"), QStringLiteral("--shell"), QStringLiteral("--eval"),
            QStringLiteral("prompt = ''")};
}

QString buildShellScript(const ShellConnection &c, const QString &database, int batchSize, const QString &command)
{
    QStringList lines;
    if (c.hasCredentials()) {
        // The login runs inside the script so the password never appears on a command line.
        QString creds = QStringLiteral("{ user: ") + shellStringLiteral(c.user) + QStringLiteral(", pwd: ") + shellStringLiteral(c.password);
        // mongosh has no MONGODB-CR; it then chooses the server's SCRAM mechanism itself.
        if (!c.mechanism.isEmpty() && c.mechanism.compare(QLatin1String("MONGODB-CR"), Qt::CaseInsensitive) != 0)
            creds += QStringLiteral(", mechanism: ") + shellStringLiteral(c.mechanism);
        creds += QStringLiteral(" }");
        const QString authDb = !c.authdb.isEmpty() ? c.authdb : (!c.database.isEmpty() ? c.database : QStringLiteral("admin"));
        lines << QStringLiteral("(function () { try { db.getSiblingDB(%1).auth(%2); } catch (e) { print(%3 + ': ' + e.message); quit(%4); } })()")
                     .arg(shellStringLiteral(authDb), creds, shellStringLiteral(kLoginFailedMarker), QString::number(kLoginFailedExit));
    }
    // Names and settings go in as string literals only.  Each set-up line prints
    // nothing ("void"), so the output is the command's alone.
    if (!database.trimmed().isEmpty())
        lines << QStringLiteral("void (db = db.getSiblingDB(") + shellStringLiteral(database.trimmed()) + QStringLiteral("))");
    lines << QStringLiteral("void (DBQuery.shellBatchSize = ") + QString::number(batchSize) + QLatin1Char(')');
    const QString rp = c.readPreference.isEmpty() ? QStringLiteral("primary") : c.readPreference;
    if (rp != QLatin1String("primary")) lines << QStringLiteral("void db.getMongo().setReadPref(") + shellStringLiteral(rp) + QLatin1Char(')');
    lines << command;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString normaliseShellOutput(const QString &raw)
{
    QString text = raw;
    text.remove(QLatin1Char('\r'));
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("DeprecationWarning:"))) continue;
        if (line.startsWith(QLatin1String("already on db "))) {
            out << QStringLiteral("switched to db ") + line.mid(14);
            continue;
        }
        // The REPL's continuation prompt left at the end of input.
        if (line == QLatin1String("... ") || line == QLatin1String("...")) continue;
        out << line;
    }
    while (!out.isEmpty() && out.first().trimmed().isEmpty()) out.removeFirst();
    while (!out.isEmpty() && out.last().trimmed().isEmpty()) out.removeLast();
    return out.join(QLatin1Char('\n'));
}

ShellRunResult runShellScript(const QString &shell, const ShellConnection &c, const QString &script, const QString &dataDir,
                              ProcessStopper *stopper)
{
    ShellRunResult r;
    QDir().mkpath(dataDir);
    const ShellRunFiles files = ShellRunFiles::choose(dataDir);
    {
        QFile f(files.scriptFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            r.errorText = QStringLiteral("Unable to write the shell script ") + files.scriptFile + QStringLiteral(": ") + f.errorString();
            QFile::remove(files.outputFile);
            return r;
        }
        f.write(script.toUtf8());
    }
    // The output file is held open from the start: after the run it is read only if
    // its name still stands for this file, so a folder changed meanwhile (another
    // copy of the application clearing it, say) can never hand over another run's output.
    QFile out(files.outputFile);
    const bool outputOpen = out.open(QIODevice::ReadOnly);
    ProcessRequest request;
    request.program = shell;
    request.arguments = shellArguments(c);
    request.workDir = dataDir;
    request.stdinFile = files.scriptFile;
    request.stdoutFile = files.outputFile;
    // A home of the application's own: the shell reads its configuration from
    // there before anything else, and the user's own shell settings, logs and
    // history stay as they are.
    request.extraEnvironment << QStringLiteral("HOME=") + shellHomeFor(dataDir);
    request.stopper = stopper;
    const ProcessResult pr = runProcessAndWait(request);
    QFile::remove(files.scriptFile);

    QString output;
    bool haveOutput = false;
    if (outputOpen) {
        struct stat held {}, named {};
        haveOutput = ::fstat(out.handle(), &held) == 0 && ::stat(QFile::encodeName(files.outputFile).constData(), &named) == 0 &&
                     held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (haveOutput) output = QString::fromUtf8(out.readAll());
        out.close();
    }
    if (haveOutput) QFile::remove(files.outputFile);

    if (!pr.started) {
        r.errorText = QStringLiteral("Unable to start the MongoDB shell ") + shell + QStringLiteral(": ") + pr.errorText;
        return r;
    }
    if (!pr.finished) {
        r.cancelled = pr.stopped;
        r.errorText = QStringLiteral("The MongoDB shell run was cancelled.");
        return r;
    }
    r.output = normaliseShellOutput(output);
    if (pr.crashed || pr.exitCode != 0) {
        QString detail;
        const qsizetype m = r.output.indexOf(kLoginFailedMarker);
        if (m >= 0) {
            detail = r.output.mid(m + kLoginFailedMarker.size() + 2).section(QLatin1Char('\n'), 0, 0).trimmed();
            r.errorText = QStringLiteral("MongoDB authentication failed for the user ") + c.user +
                          (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
            return r;
        }
        detail = (QString::fromUtf8(pr.errorOutput).trimmed() + QLatin1Char('\n') + r.output).trimmed();
        r.errorText = QStringLiteral("The MongoDB shell ended with exit code %1").arg(pr.exitCode) +
                      (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail.right(2000));
        return r;
    }
    if (!haveOutput) {
        r.errorText = QStringLiteral("Unable to retrieve command result. Please check if result JSON file exists ") + files.outputFile;
        return r;
    }
    r.errorOutput = shellErrorStream(pr.errorOutput);
    r.ok = true;
    return r;
}

std::optional<QStringList> runMongoShell(const MongoClient *connection, const QString &connConfig, const QString &database,
                                         const PasswordCodec *codec, QString *error, const QString &command)
{
    QString localError;
    QString &err = error ? *error : localError;
    err.clear();
    std::optional<ShellConnection> c = ShellConnection::fromConfig(connConfig, codec, &err);
    if (!c) return std::nullopt;
    c->readPreference = readPreferenceFor(connection, *c);
    const QString shell = resolveMongoShell();
    if (shell.isEmpty()) {
        err = missingMongoShellText();
        return std::nullopt;
    }
    const QString script = buildShellScript(*c, database, settings().maxfetchSize, command);
    const ShellRunResult r = runShellScript(shell, *c, script, getAppDataDir() + QStringLiteral("data/"));
    if (!r.ok) {
        err = r.errorText;
        return std::nullopt;
    }
    // The set-up lines print nothing, so all of the output is the command's; a
    // "switched to" in it is data (a name, a value), never a place to cut.
    const QString text = r.output.trimmed();
    if (text.isEmpty()) return QStringList();
    return text.split(QLatin1Char('\n'));
}

std::optional<QString> shellServerVersion(const MongoClient *connection, const QString &connConfig, const QString &database,
                                          const PasswordCodec *codec, QString *error)
{
    const std::optional<QStringList> lines = runMongoShell(connection, connConfig, database, codec, error, QStringLiteral("db.version()"));
    if (!lines) return std::nullopt;
    return lines->isEmpty() ? QString() : lines->last().trimmed();
}

bool isCompatible30(const MongoClient *connection, const QString &connConfig, const QString &database,
                    const PasswordCodec *codec, QString *error)
{
    const std::optional<QString> v = shellServerVersion(connection, connConfig, database, codec, error);
    if (!v || (error && !error->isEmpty())) return false;
    return !v->startsWith(QLatin1String("2."));
}

QString shellCollectionRef(const QString &collection)
{
    return QStringLiteral("db.getCollection(") + shellStringLiteral(collection) + QLatin1Char(')');
}

std::optional<QStringList> shellGetCollectionNames(const MongoClient *connection, const QString &connConfig,
                                                   const QString &database, const PasswordCodec *codec, QString *error)
{
    QString localError;
    QString &err = error ? *error : localError;
    // mongosh shortens long lists when it prints them; as JSON the list stays whole.
    const std::optional<nlohmann::ordered_json> list =
        runListCommand(connection, connConfig, database, codec, err, QStringLiteral("print(EJSON.stringify(db.getCollectionNames()))"),
                       unparsedCollectionList());
    if (!list) return std::nullopt;
    QStringList names;
    for (const auto &e : *list) names << jsonText(e);
    return names;
}

std::optional<std::vector<ShellCollectionList>> shellGetCollectionNamesOf(const MongoClient *connection, const QString &connConfig,
                                                                          const QString &database, const QStringList &databases,
                                                                          const PasswordCodec *codec, QString *error)
{
    QString localError;
    QString &err = error ? *error : localError;
    QStringList quoted;
    for (const QString &d : databases) quoted << shellStringLiteral(d);
    // Each database on its own, so one that may not be listed does not hide the others.
    const QString script = QStringLiteral("(function () { const out = []; for (const name of [") + quoted.join(QLatin1Char(',')) +
                           QStringLiteral("]) { try { out.push({ db: name, names: db.getSiblingDB(name).getCollectionNames() }); }"
                                          " catch (e) { out.push({ db: name, error: String(e && e.message ? e.message : e) }); } }"
                                          " print(EJSON.stringify(out)); })()");
    const std::optional<nlohmann::ordered_json> list =
        runListCommand(connection, connConfig, database, codec, err, script, unparsedCollectionList());
    if (!list) return std::nullopt;
    std::vector<ShellCollectionList> out;
    for (const auto &entry : *list) {
        if (!entry.is_object() || !entry.contains("db") || !entry["db"].is_string()) continue;
        ShellCollectionList one;
        one.database = QString::fromStdString(entry["db"].get<std::string>());
        if (entry.contains("error")) {
            one.error = jsonText(entry["error"]);
        } else {
            for (const auto &n : entry.value("names", nlohmann::ordered_json::array())) one.names << jsonText(n);
        }
        out.push_back(std::move(one));
    }
    if (out.size() != size_t(databases.size())) {
        err = unparsedCollectionList();
        return std::nullopt;
    }
    return out;
}

std::optional<nlohmann::ordered_json> shellGetIndexes(const MongoClient *connection, const QString &connConfig,
                                                      const QString &database, const PasswordCodec *codec, QString *error,
                                                      const QString &collection)
{
    QString localError;
    QString &err = error ? *error : localError;
    return runListCommand(
        connection, connConfig, database, codec, err,
        QStringLiteral("print(EJSON.stringify(") + shellCollectionRef(collection) + QStringLiteral(".getIndexes(), { relaxed: true }))"),
        QStringLiteral("Unable to parse index JSON list. Please verify if you have configured shell path for mongosh shell executable version 3.0 or later."));
}

QString stripLineComments(const QString &text)
{
    QString t = text;
    for (;;) {
        const qsizetype c = t.indexOf(QLatin1String("//"));
        if (c < 0) return t;
        const QString before = t.left(c);
        const qsizetype nl = t.indexOf(QLatin1Char('\n'), c + 2);
        t = before + (nl < 0 ? QString() : t.mid(nl + 1));
    }
}

} // namespace kelvara::mongo
