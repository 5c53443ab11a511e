#pragma once

#include <QByteArray>
#include <QString>

// Two uppercase hex digits per byte, a TAB between bytes and a line feed after
// the last one: 3n characters for n bytes.
QString hex_line(const QByteArray &bytes);
