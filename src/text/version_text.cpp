#include "text/version_text.h"

std::optional<VersionTriple> parse_version(const QString &)
{
    return std::nullopt;
}

bool is_newer_version(const VersionTriple &, const VersionTriple &)
{
    return false;
}
