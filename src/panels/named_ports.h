#pragma once

#include <QString>
#include <QStringList>

// Ports the user opened by name (a /dev/serial/by-id/… link, a pseudo-
// terminal, COM12), which the system's list of serial ports may not show.
// Kept in the settings store, newest first, for as long as they exist.

// At most this many names are kept.
constexpr int most_named_ports = 16;

// The names kept; anything stored there that is not text is left out.
QStringList read_named_ports();
void write_named_ports(const QStringList &names);

// Whether the device a name stands for is there now: the path (a link
// followed to its end) on POSIX, the device name on Windows. Looks at the
// name only; never opens the device.
bool port_name_exists(const QString &name);
