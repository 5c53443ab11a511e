#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Decodes UTF-8, dropping every byte that is not part of a valid sequence
// (no replacement character). A byte order mark is kept as a character.
QString decode_utf8_dropping_invalid(const QByteArray &bytes);

// The same into `out`, which has room for `size` units (the text never
// needs more units than bytes); returns the units written.
int decode_utf8_dropping_invalid(const char *data, int size, char16_t *out);

// Calls use(QStringView) with the decoded text of the bytes and returns what
// it returns. Short input, such as one received line, is decoded on the
// stack: no allocation per chunk.
template <typename Use>
decltype(auto) with_decoded_utf8(const char *data, int size, Use use)
{
    constexpr int on_stack = 256;
    if (size <= on_stack) {
        char16_t units[on_stack];
        const int length = decode_utf8_dropping_invalid(data, size, units);
        return use(QStringView(units, length));
    }
    const QString text = decode_utf8_dropping_invalid(QByteArray::fromRawData(data, size));
    return use(QStringView(text));
}
