#pragma once

#include <QString>
#include <optional>

// Three dot-separated whole numbers (major, minor, build). Each part is kept
// as its normalised decimal digits (an optional "-", then no leading zeros;
// zero is "0"), however large, so that comparisons never overflow.
struct VersionTriple
{
    QString parts[3];
};

// Reads "major.minor.build". Each part may have white space around it, one
// leading sign, leading zeros and single underscores between digits; anything
// else fails.
std::optional<VersionTriple> parse_version(const QString &text);

// True when a is a later version than b, comparing part by part as numbers.
bool is_newer_version(const VersionTriple &a, const VersionTriple &b);
