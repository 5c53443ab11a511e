#pragma once

#include <QByteArray>
#include <QString>

// Two uppercase hex digits per byte, a TAB between bytes and a line feed after
// the last one: 3n characters for n bytes.
QString hex_line(const QByteArray &bytes);

// Appends two uppercase hex digits per byte with `separator` between bytes
// and `terminator` after the last one, as 8-bit text for files: 3n bytes for
// n bytes, nothing for none.
void append_hex_text(QByteArray &out, const char *data, qint64 size, char separator, char terminator);
