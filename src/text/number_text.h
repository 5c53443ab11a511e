#pragma once

#include "text/digit_scanner.h"

#include <QString>
#include <optional>

// Locale-independent readings of numbers typed by the user or received from a
// device. White space around the number (Unicode spaces included) is allowed,
// as are a sign and single underscores between digits.

// Decimal whole number; fails when empty, malformed or outside 64-bit range.
std::optional<qint64> parse_whole_number(const QString &text);

// Decimal fractional number: digits with at most one point, optional
// exponent, or inf / infinity / nan in any letter case. Magnitudes beyond a
// double become infinity, tiny ones zero.
std::optional<double> parse_decimal_fraction(QStringView text);

// The same grammar without the inf / infinity / nan words: a number as typed
// into a settings field.
std::optional<double> parse_decimal_number(QStringView text);
