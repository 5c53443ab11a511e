#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// "0x01 0xAB ...": two uppercase digits per byte, single spaces, empty for no bytes.
QString render_hex_byte_list(const QByteArray &bytes);

// Tokens split at runs of white space, each a base-16 number (sign, 0x/0X
// prefix and single underscores between digits allowed) in 0..255.
// Fails as a whole when any token fails; no tokens give an empty sequence.
std::optional<QByteArray> parse_hex_byte_list(const QString &text);
