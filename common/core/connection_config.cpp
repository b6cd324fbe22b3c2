/*
 * Converts connection configurations between JSON text and ConnectionConfig. One member table per
 * database type, pairing JSON keys with pointers to fields, drives writing, parsing and stored(),
 * so the three agree on a type's keys. Parsing also records the kind and text each member had, and
 * stored() returns that record as long as the field still has the value it was read as.
 * withClearPasswords takes the encrypted passwords from stored() and puts the decrypted ones in
 * their fields.
 */
#include "common/core/connection_config.h"

#include "common/core/json_text.h"
#include "common/core/password_codec.h"
#include "common/core/prompt.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace kelvara {

using ordered_json = nlohmann::ordered_json;

namespace {

enum class Kind { Text, Number };

// Only the pointer that matches kind is set; the other stays null and must not be used.
// blankBeforeComma changes the separator written after this member.
struct Member {
    const char *key;
    Kind kind;
    QString ConnectionConfig::*text = nullptr;
    int ConnectionConfig::*number = nullptr;
    bool blankBeforeComma = false;
};

Member text(const char *k, QString ConnectionConfig::*f) { return {k, Kind::Text, f, nullptr, false}; }
Member number(const char *k, int ConnectionConfig::*f, bool blank = false) { return {k, Kind::Number, nullptr, f, blank}; }

// The order of the entries is the order in which buildConnConfig writes them. The tables are built
// on first use and live until the program ends, so the returned reference stays valid.
const std::vector<Member> &membersOf(DatabaseType t)
{
    using C = ConnectionConfig;
    static const std::vector<Member> mongo = {
        text("host", &C::host),         number("port", &C::port),       text("database", &C::database),
        text("user", &C::user),         text("password", &C::password), text("mechanism", &C::mechanism),
        text("authdb", &C::authdb),     text("readpref", &C::readpref), text("alias", &C::alias)};
    static const std::vector<Member> cassandra = {
        text("host", &C::host),         number("port", &C::port, true), text("user", &C::user),
        text("password", &C::password), text("encoding", &C::encoding), text("readlevel", &C::readlevel),
        text("writelevel", &C::writelevel)};
    static const std::vector<Member> hbase = {text("host", &C::host), number("port", &C::port),
                                              text("encoding", &C::encoding), number("infoport", &C::infoport)};
    static const std::vector<Member> couchdb = {
        text("host", &C::host),         number("port", &C::port),
        text("user", &C::user),         text("password", &C::password),
        text("protocol", &C::protocol), text("proxyauthtype", &C::proxyauthtype),
        text("proxyhost", &C::proxyhost), number("proxyport", &C::proxyport, true),
        text("proxyuser", &C::proxyuser), text("proxypwd", &C::proxypwd),
        text("databases", &C::databases)};
    static const std::vector<Member> couchbase = {
        text("host", &C::host),         number("port", &C::port),
        number("restport", &C::restport), text("user", &C::user),
        text("password", &C::password), text("protocol", &C::protocol),
        text("proxyauthtype", &C::proxyauthtype), text("proxyhost", &C::proxyhost),
        number("proxyport", &C::proxyport, true), text("proxyuser", &C::proxyuser),
        text("proxypwd", &C::proxypwd)};
    switch (t) {
    case DatabaseType::MongoDB: return mongo;
    case DatabaseType::Cassandra: return cassandra;
    case DatabaseType::HBase: return hbase;
    case DatabaseType::CouchDB: return couchdb;
    case DatabaseType::Couchbase: return couchbase;
    }
    return mongo;
}

StoredMember::Kind storedKind(const ordered_json &v)
{
    using K = StoredMember::Kind;
    if (v.is_null()) return K::Null;
    if (v.is_string()) return K::Text;
    // Has to come before is_number(), which is true for integers as well and would report them as
    // Real.
    if (v.is_number_integer()) return K::Integer;
    if (v.is_number()) return K::Real;
    if (v.is_boolean()) return K::Boolean;
    return K::Other;
}

// Indexed by the numeric value of DatabaseType, so the names must keep the order of the enum.
// databaseTypeFromName casts the index back and has the count of 5 written into its loop.
const char *const kTypeNames[] = {"MongoDB", "Cassandra", "HBase", "CouchDB", "Couchbase"};

} // namespace

QString databaseTypeName(DatabaseType t) { return QString::fromLatin1(kTypeNames[static_cast<int>(t)]); }

std::optional<DatabaseType> databaseTypeFromName(const QString &name)
{
    for (int i = 0; i < 5; ++i)
        if (name == QLatin1String(kTypeNames[i]))
            return static_cast<DatabaseType>(i);
    return std::nullopt;
}

// The text is put together by hand to control its spacing, and dump() is used just to quote and
// escape keys and strings. A Cassandra text starts like { "host" : "h", "port" : 9042 , "user" :
// "u", with the extra blank coming from the port's blankBeforeComma.
QString buildConnConfig(const ConnectionConfig &c)
{
    std::string out = "{ ";
    const auto &members = membersOf(c.type);
    for (size_t i = 0; i < members.size(); ++i) {
        const Member &m = members[i];
        if (i > 0)
            out += members[i - 1].blankBeforeComma ? " , " : ", ";
        out += ordered_json(m.key).dump();
        out += " : ";
        if (m.kind == Kind::Number)
            out += std::to_string(c.*(m.number));
        else
            out += ordered_json((c.*(m.text)).toStdString()).dump();
    }
    out += " }";
    return QString::fromStdString(out);
}

std::optional<ConnectionConfig> parseConnConfig(DatabaseType type, const QString &text, QString *error)
{
    const ordered_json j = parseJson(text.toStdString());
    if (!j.is_object()) {
        if (error)
            *error = QStringLiteral("Unable to parse configuration JSON string ") + text;
        return std::nullopt;
    }
    ConnectionConfig c;
    c.type = type;
    for (const Member &m : membersOf(type)) {
        const auto it = j.find(m.key);
        // Creates an entry even for a key the text lacks. stored() can then return that untouched
        // entry instead of making one up from the field's default.
        StoredMember &held = c.storedMembers[m.key];
        if (it == j.end())
            continue;
        held.kind = storedKind(*it);
        if (it->is_string())
            held.text = QString::fromStdString(it->get<std::string>());
        else if (!it->is_null())
            held.text = QString::fromStdString(it->dump());
        // A real number is not taken into the field, which keeps its default, but held still has
        // its kind and text, and storedPort reads the port from there. Text is trimmed first, so "
        // 9042 " gives 9042, and text that is no number gives 0.
        if (m.kind == Kind::Number) {
            if (it->is_number_integer())
                c.*(m.number) = it->get<int>();
            else if (it->is_string())
                c.*(m.number) = QString::fromStdString(it->get<std::string>()).trimmed().toInt();
            // Remembers the field after conversion, so that stored() can notice a later change to
            // it.
            held.readAs = c.*(m.number);
        } else if (it->is_string()) {
            c.*(m.text) = QString::fromStdString(it->get<std::string>());
        } else if (!it->is_null()) {
            // A value of another kind is kept as its JSON text, so the number 123 becomes "123". A
            // null leaves the default.
            c.*(m.text) = QString::fromStdString(it->dump());
        }
    }
    if (type == DatabaseType::MongoDB) {
        // These flags tell a key that is absent from one that is present but empty, which the text
        // fields alone cannot show.
        c.hasMechanism = j.contains("mechanism");
        c.hasAuthdb = j.contains("authdb");
        c.hasReadpref = j.contains("readpref");
        c.hasAlias = j.contains("alias");
    }
    return c;
}

ConnectionConfig parseConnConfigOrEmpty(DatabaseType type, const QString &text)
{
    ConnectionConfig empty;
    empty.type = type;
    return parseConnConfig(type, text).value_or(empty);
}

// A port read from the text "9042" is returned as Text "9042" while port is still 9042. Once port
// is set to 9043, the result is Integer "9043". A config that was never parsed has no records, so
// its members are described from the fields. A key the type does not have gives a default
// StoredMember.
StoredMember ConnectionConfig::stored(std::string_view key) const
{
    for (const Member &m : membersOf(type)) {
        if (key != m.key)
            continue;
        const auto it = storedMembers.find(key);
        const StoredMember held = it != storedMembers.end() ? it->second : StoredMember();
        const bool asRead = it != storedMembers.end() &&
                            (m.kind == Kind::Text ? held.text == this->*(m.text) : held.readAs == this->*(m.number));
        if (asRead)
            return held;
        StoredMember now;
        now.kind = m.kind == Kind::Text ? StoredMember::Kind::Text : StoredMember::Kind::Integer;
        now.text = m.kind == Kind::Text ? this->*(m.text) : QString::number(this->*(m.number));
        now.readAs = m.kind == Kind::Number ? this->*(m.number) : 0;
        return now;
    }
    return {};
}

std::optional<QString> decryptStoredPassword(const QString &stored)
{
    // No stored password is not a failure: the result holds an empty string, whereas nullopt means
    // that decryption failed and the user was told.
    if (stored.isEmpty())
        return QString();
    std::optional<QString> plain = ds().decryptString(stored);
    if (!plain)
        prompt().error(QString::fromLatin1(kPasswordDecryptError));
    return plain;
}

// Works on its own copy, so the caller's config keeps the encrypted text, and one failed password
// gives no config at all. Do not run it on its own result: stored() would then return the clear
// text, and that would be decrypted again.
std::optional<ConnectionConfig> withClearPasswords(ConnectionConfig config)
{
    for (const auto &[key, field] : {std::pair{"password", &ConnectionConfig::password}, std::pair{"proxypwd", &ConnectionConfig::proxypwd}}) {
        // Whatever the text holds there is taken as the encrypted form: a value
        // that is not (a number, say) fails to decrypt and is never sent as it stands.
        const std::optional<QString> clear = decryptStoredPassword(config.stored(key).text);
        if (!clear)
            return std::nullopt;
        config.*field = *clear;
    }
    return config;
}

// A MongoDB alias that is not blank replaces the whole name. Otherwise MongoDB gives
// "h:27017@db:user", HBase just "h:port", and the others "h:9042@user"; the user part is left out
// when empty.
QString connectionDisplayName(const ConnectionConfig &c)
{
    const QString hostPort = c.host + QLatin1Char(':') + QString::number(c.port);
    QString name;
    switch (c.type) {
    case DatabaseType::MongoDB:
        if (!c.alias.trimmed().isEmpty())
            return c.alias.trimmed();
        name = hostPort + QLatin1Char('@') + c.database;
        if (!c.user.isEmpty())
            name += QLatin1Char(':') + c.user;
        break;
    case DatabaseType::HBase:
        name = hostPort;
        break;
    default:
        name = hostPort;
        if (!c.user.isEmpty())
            name += QLatin1Char('@') + c.user;
        break;
    }
    return name.trimmed();
}

} // namespace kelvara
