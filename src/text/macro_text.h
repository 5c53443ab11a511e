#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The bytes a macro's text stands for: the text as UTF-8, with the escapes
// \r, \n, \t, \\ and \xHH (exactly two hex digits, either case) read as the
// one byte each names. Any other backslash, a \x without two hex digits and
// a lone backslash at the end fail the whole text; `failure`, when given,
// then says why, with the character position (from 1).
std::optional<QByteArray> macro_text_bytes(const QString &text, QString *failure = nullptr);
