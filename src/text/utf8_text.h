#pragma once

#include <QByteArray>
#include <QString>

// Decodes UTF-8, dropping every byte that is not part of a valid sequence
// (no replacement character). A byte order mark is kept as a character.
QString decode_utf8_dropping_invalid(const QByteArray &bytes);
