#include "net/https_client.h"

HttpsClient::HttpsClient(HttpsClientOptions options) : options(std::move(options)) {}

HttpsResponse HttpsClient::get(const QString &) const
{
    HttpsResponse response;
    response.error = QStringLiteral("not implemented");
    return response;
}
