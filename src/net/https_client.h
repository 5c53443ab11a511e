#pragma once

#include <QByteArray>
#include <QString>

// Overrides for tests only: the shipped program never sets them.
struct HttpsClientOptions
{
    QString ca_bundle_path;   // empty: the system's trusted roots
    QString connect_to_host;  // empty: connect to the URL's own host
    int connect_to_port = 0;
};

struct HttpsResponse
{
    bool ok = false;  // false: the request itself failed (see error)
    long status = 0;
    QByteArray body;
    QString error;
};

// One verified HTTPS GET with a hard time limit.
class HttpsClient
{
public:
    explicit HttpsClient(HttpsClientOptions options = {});
    HttpsResponse get(const QString &url) const;

private:
    HttpsClientOptions options;
};
