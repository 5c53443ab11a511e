#pragma once

#include <QString>

class QSettings;

// What the connection page shows, as the texts of its fields: remembered
// from the last link that opened and shown again at the next start.
struct ConnectionChoice
{
    QString type; // "Serial", "TCP" or "RFC 2217"
    QString port;
    QString baud_rate;
    QString data_bits;
    QString stop_bits;
    QString parity;
    QString timeout;
    QString flow_control;
    QString host;
    QString tcp_port;
    QString tcp_timeout;
};

// The choice kept in `store`'s current group; a key that is missing or does
// not hold text reads as a null text, which the page leaves at its default.
ConnectionChoice read_connection_choice(const QSettings &store);
void write_connection_choice(QSettings &store, const ConnectionChoice &choice);
