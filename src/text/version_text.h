#pragma once

#include <QString>
#include <optional>

// Three dot-separated whole numbers (major, minor, build). Each part is kept
// exactly, however large, so that comparisons never overflow.
struct VersionTriple
{
    QString parts[3];
};

std::optional<VersionTriple> parse_version(const QString &text);

// True when a is a later version than b, comparing part by part as numbers.
bool is_newer_version(const VersionTriple &a, const VersionTriple &b);
