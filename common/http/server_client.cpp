/*
 * Makes the HTTP client for a registered server from its configuration and password.
 */
#include "common/http/server_client.h"

#include "common/http/couchdb_rest.h"

namespace kelvara {

std::unique_ptr<HttpClient> makeServerClient(const ConnectionConfig &config, const QString &password, const char *portKey)
{
    // Decides the client's protocol and the URL's scheme together, so the two cannot disagree.
    const bool plain = configIsPlainHttp(config);
    auto client = std::make_unique<HttpClient>(plain ? HttpClient::Protocol::Http : HttpClient::Protocol::Https);
    configureHttpClient(*client, config, password);
    client->setUrl((plain ? QStringLiteral("http://") : QStringLiteral("https://")) + configHostPort(config, portKey));
    return client;
}

} // namespace kelvara
