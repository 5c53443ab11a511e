#include "net/update_check.h"

#include "text/version_text.h"

UpdateCheckOutcome check_for_update(const HttpsClient &client, const QString &site_host,
                                    const QString &current_version)
{
    try {
        const HttpsResponse response =
            client.get(QStringLiteral("https://%1/version.php?fn=OrvandelSerialTerminal").arg(site_host));
        // Only a plain 200 carries a version; any other status, even a success, does not.
        if (!response.ok || response.status != 200)
            return UpdateCheckOutcome::failed;
        // Every byte must reach the parser. The one-argument conversion stops
        // at the first NUL ("1.0.0", NUL, "junk" would pass), and every
        // conversion drops a leading byte order mark; bytes that are not
        // UTF-8 become U+FFFD, which no version text holds.
        if (response.body.startsWith("\xEF\xBB\xBF"))
            return UpdateCheckOutcome::failed;
        const QString body = QString::fromUtf8(response.body.constData(), response.body.size());
        const std::optional<VersionTriple> latest = parse_version(body.trimmed());
        const std::optional<VersionTriple> current = parse_version(current_version);
        if (!latest || !current)
            return UpdateCheckOutcome::failed;
        return is_newer_version(*latest, *current) ? UpdateCheckOutcome::update_available
                                                   : UpdateCheckOutcome::latest_version;
    } catch (...) {
        return UpdateCheckOutcome::failed;
    }
}
