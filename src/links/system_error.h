#pragma once

#include <QString>
#include <cstring>

// Failures of the serial port and the socket are told in the operating
// system's own words.
inline QString system_text(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

inline void set_error(QString *error, const QString &text)
{
    if (error)
        *error = text;
}
