#include "shell/connectors/connector_config.h"

#include "common/core/prompt.h"

#include <cmath>

namespace kelvara::connectors {

std::optional<ConnectionConfig> readConfig(DatabaseType type, const QString &text)
{
    std::optional<ConnectionConfig> config = parseConnConfig(type, text);
    if (!config)
        prompt().error(QStringLiteral("Unable to parse configuration JSON string ") + text);
    return config;
}

QString configText(const ConnectionConfig &config, const char *key)
{
    const StoredMember m = config.stored(key);
    if (m.kind == StoredMember::Kind::Real)
        return QString::number(m.text.toDouble(), 'f', 0);
    return m.text;
}

std::optional<int> configPort(const ConnectionConfig &config, const char *key, const QString &configTextForMessage)
{
    const StoredMember m = config.stored(key);
    long long port = 0;
    bool ok = false;
    if (m.kind == StoredMember::Kind::Integer) {
        port = m.text.toLongLong(&ok);
    } else if (m.kind == StoredMember::Kind::Real) {
        const double d = m.text.toDouble();
        ok = std::floor(d) == d;
        port = static_cast<long long>(d);
    } else if (m.kind == StoredMember::Kind::Text) {
        port = m.text.trimmed().toLongLong(&ok);
    }
    if (!ok || port < 1 || port > 65535) {
        prompt().error(QStringLiteral("Invalid \"") + QString::fromLatin1(key) +
                       QStringLiteral("\" in the connection configuration ") + configTextForMessage);
        return std::nullopt;
    }
    return static_cast<int>(port);
}

} // namespace kelvara::connectors
