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

// The same, and also the compact forms other terminals take: a bare run of
// three or more hex digits is read as bytes two digits at a time
// ("48656C6C6F"; an odd count fails), and one comma or colon may stand
// between two tokens, with white space around it or not ("0x41,0x42",
// "41:42", "41, 42"). Every other token is one byte as above.
std::optional<QByteArray> parse_compact_hex_byte_list(const QString &text);
