#pragma once

#include "net/https_client.h"

// Points the start-up update check at a closed loopback port, so a window
// built in a test settles at once without reaching any other address.
inline HttpsClientOptions offline_update_options()
{
    HttpsClientOptions options;
    options.connect_to_host = QStringLiteral("127.0.0.1");
    options.connect_to_port = 1;
    return options;
}
