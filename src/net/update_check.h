#pragma once

#include "net/https_client.h"

#include <QString>

enum class UpdateCheckOutcome { update_available, latest_version, failed };

// Asks https://<site_host>/version.php?fn=OrvandelSerialTerminal for the newest
// version and compares it with current_version. Never throws.
UpdateCheckOutcome check_for_update(const HttpsClient &client, const QString &site_host,
                                    const QString &current_version);
