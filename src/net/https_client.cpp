#include "net/https_client.h"

#include <curl/curl.h>

#include <memory>

namespace {

// libcurl's process-wide set-up must run once before the first handle, and its
// clean-up after the last. A function-local static gives both, thread-safely.
class CurlLibrary
{
public:
    CurlLibrary() : result(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
    ~CurlLibrary()
    {
        if (result == CURLE_OK)
            curl_global_cleanup();
    }
    CurlLibrary(const CurlLibrary &) = delete;
    CurlLibrary &operator=(const CurlLibrary &) = delete;

    const CURLcode result;
};

CURLcode ensure_curl_library()
{
    static const CurlLibrary library;
    return library.result;
}

struct EasyHandleDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

struct HeaderListDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

struct BodySink
{
    QByteArray body;
    bool too_large = false;
};

// Called from inside libcurl: nothing may be thrown through it. Returning less
// than was offered aborts the transfer.
size_t collect_body(char *data, size_t size, size_t count, void *user_data)
{
    auto *sink = static_cast<BodySink *>(user_data);
    const size_t bytes = size * count;
    if (bytes > size_t(HttpsClient::max_body_bytes - sink->body.size())) {
        sink->too_large = true;
        return 0;
    }
    try {
        sink->body.append(data, int(bytes));
    } catch (...) {
        return 0;
    }
    return bytes;
}

QString curl_error_text(CURLcode code, const char *detail)
{
    if (detail[0] != '\0')
        return QString::fromUtf8(detail);
    return QString::fromUtf8(curl_easy_strerror(code));
}

} // namespace

HttpsClient::HttpsClient(HttpsClientOptions options) : options(std::move(options)) {}

HttpsResponse HttpsClient::get(const QString &url) const
{
    HttpsResponse response;
    try {
        const CURLcode init = ensure_curl_library();
        if (init != CURLE_OK) {
            response.error = QString::fromUtf8(curl_easy_strerror(init));
            return response;
        }
        std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
        if (!handle) {
            response.error = QStringLiteral("Could not create an HTTP request");
            return response;
        }
        CURL *curl = handle.get();

        char error_buffer[CURL_ERROR_SIZE] = {};
        BodySink sink;
        const QByteArray url_bytes = url.toUtf8();
        const QByteArray ca_bundle = options.ca_bundle_path.toLocal8Bit();
        std::unique_ptr<curl_slist, HeaderListDeleter> connect_to;
        if (!options.connect_to_host.isEmpty()) {
            // Any host and port of the URL goes to the given address instead;
            // the URL's host name still drives SNI and certificate checks.
            const QByteArray entry =
                QStringLiteral("::%1:%2").arg(options.connect_to_host).arg(options.connect_to_port).toUtf8();
            connect_to.reset(curl_slist_append(nullptr, entry.constData()));
            if (!connect_to) {
                response.error = QStringLiteral("Out of memory");
                return response;
            }
        }

        CURLcode setup = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (setup == CURLE_OK)
                setup = curl_easy_setopt(curl, option, value);
        };
        set(CURLOPT_ERRORBUFFER, error_buffer);
        set(CURLOPT_URL, url_bytes.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
        set(CURLOPT_PROTOCOLS, long(CURLPROTO_HTTPS));
        set(CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTPS));
#endif
        set(CURLOPT_HTTPGET, 1L);
        // A redirect answer is returned as it is; its status makes the caller fail.
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // The program takes no environment variables: an inherited proxy
        // setting must neither divert nor stall the check.
        set(CURLOPT_PROXY, "");
        set(CURLOPT_TIMEOUT_MS, long(total_time_limit_ms));
        set(CURLOPT_CONNECTTIMEOUT_MS, long(connect_time_limit_ms));
        // Signals would disturb the rest of the program; the resolver is
        // threaded, so the time limits still hold without them.
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(max_body_bytes));
        set(CURLOPT_WRITEFUNCTION, &collect_body);
        set(CURLOPT_WRITEDATA, static_cast<void *>(&sink));
        if (!ca_bundle.isEmpty()) {
            // Only the given roots, none of the system's.
            set(CURLOPT_CAINFO, ca_bundle.constData());
            set(CURLOPT_CAPATH, static_cast<const char *>(nullptr));
        }
        if (connect_to)
            set(CURLOPT_CONNECT_TO, connect_to.get());
        if (setup != CURLE_OK) {
            response.error = curl_error_text(setup, error_buffer);
            return response;
        }

        const CURLcode result = curl_easy_perform(curl);
        if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED) {
            response.error = QStringLiteral("The answer is larger than %1 bytes").arg(max_body_bytes);
            return response;
        }
        if (result != CURLE_OK) {
            response.error = curl_error_text(result, error_buffer);
            return response;
        }
        long status = 0;
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
            response.error = QStringLiteral("No status in the answer");
            return response;
        }
        response.ok = true;
        response.status = status;
        response.body = std::move(sink.body);
    } catch (...) {
        response = HttpsResponse();
        response.error = QStringLiteral("The request could not be made");
    }
    return response;
}

QString libcurl_version()
{
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    return info && info->version ? QString::fromLatin1(info->version) : QString();
}
