#pragma once

#include <QByteArray>
#include <QString>

// Overrides for tests only: the shipped program never sets them, and no option,
// file or environment variable reaches them.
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

// One verified HTTPS GET with a hard time limit: the chain and host name are
// checked against the trusted roots, redirects are not followed, no proxy is
// used and the body is capped. Safe to use from several threads, one request
// per call.
class HttpsClient
{
public:
    static constexpr int total_time_limit_ms = 5000;
    static constexpr int connect_time_limit_ms = 3000;
    static constexpr int max_body_bytes = 64 * 1024;

    explicit HttpsClient(HttpsClientOptions options = {});

    // Never throws; every failure is reported in the response.
    HttpsResponse get(const QString &url) const;

private:
    HttpsClientOptions options;
};

// The version of the libcurl the program runs with, as it says it.
QString libcurl_version();
