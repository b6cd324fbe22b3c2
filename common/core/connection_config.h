#pragma once
// The connection configuration (`connConfig`) of a registered database: a
// one-level JSON object text kept in the database tree and handed to every
// window and thread that connects to that database.
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

enum class DatabaseType { MongoDB, Cassandra, HBase, CouchDB, Couchbase };

// "MongoDB", "Cassandra", "HBase", "CouchDB", "Couchbase".
QString databaseTypeName(DatabaseType t);
std::optional<DatabaseType> databaseTypeFromName(const QString &name);

// How a configuration text held one member.  The configuration dialog writes
// texts and integers; older or hand-edited texts may hold a port as a text, a
// fraction, null or nothing, and each reader keeps its own rule for those.
struct StoredMember {
    enum class Kind : std::uint8_t { Missing, Null, Text, Integer, Real, Boolean, Other };
    Kind kind = Kind::Missing;
    QString text; // a text member's value; any other value as JSON writes it; empty when missing or null
    int readAs = 0; // a number member: the record's field as it was read

    // The value when it was stored as a text; empty otherwise.
    QString asText() const { return kind == Kind::Text ? text : QString(); }
};

// Every key any type uses; each type writes only its own (see buildConnConfig).
// `password` and `proxypwd` are the stored (encrypted, Base64) texts.
struct ConnectionConfig {
    DatabaseType type = DatabaseType::MongoDB;
    QString host;
    int port = 0;
    QString database;    // MongoDB
    QString user;
    QString password;
    QString mechanism;   // MongoDB
    QString authdb;      // MongoDB
    QString readpref;    // MongoDB
    QString alias;       // MongoDB
    QString encoding;    // Cassandra, HBase
    QString readlevel;   // Cassandra
    QString writelevel;  // Cassandra
    int infoport = 0;    // HBase
    int restport = 0;    // Couchbase
    QString protocol;    // CouchDB, Couchbase
    QString proxyauthtype;
    QString proxyhost;
    int proxyport = 0;
    QString proxyuser;
    QString proxypwd;
    // CouchDB: the databases to show when the server lists its databases to
    // administrators only (names separated by commas, as typed).
    QString databases;

    // True when a MongoDB configuration carried the key (older texts may lack them).
    bool hasMechanism = true, hasAuthdb = true, hasReadpref = true, hasAlias = true;

    // Each member of the type as parseConnConfig found it, by key.
    std::map<std::string, StoredMember, std::less<>> storedMembers;

    // A member of this type as the text stored it.  A field changed since it
    // was read (a password decrypted, say), and every field of a record not
    // read from a text, counts as stored as it now stands.
    StoredMember stored(std::string_view key) const;
};

// The configuration text: "{ " members ", " ... " }" in the type's key order,
// with the blank before the comma after a Cassandra "port" and a CouchDB or
// Couchbase "proxyport".  Keys and texts are written by the JSON library, so a
// quote or backslash in any value round-trips.
QString buildConnConfig(const ConnectionConfig &c);

// Reads a configuration text of the given type.  Nothing (and *error set) when the
// text is not a JSON object; missing keys keep their defaults.
std::optional<ConnectionConfig> parseConnConfig(DatabaseType type, const QString &text, QString *error = nullptr);
// The same, or a record of the type with nothing set when the text is no JSON
// object: its readers then give their defaults.
ConnectionConfig parseConnConfigOrEmpty(DatabaseType type, const QString &text);

// A stored (encrypted) password in clear; an empty one stays empty.  Nothing,
// after the error box, when it does not decrypt.
std::optional<QString> decryptStoredPassword(const QString &stored);

// The configuration with its stored password and proxy password in clear, for
// a client that logs in with them; nothing, after the error box, when one of
// them does not decrypt.
std::optional<ConnectionConfig> withClearPasswords(ConnectionConfig config);

// The name the database tree shows for a registered database.
QString connectionDisplayName(const ConnectionConfig &c);

} // namespace kelvara
