#pragma once

#include <string>

// Failures of the serial port and the socket are told in the operating
// system's own words, as UTF-8.
#ifdef _WIN32
std::string system_text(unsigned long error_code); // FormatMessage's words for a Win32 or Winsock code
#else
std::string system_text(int error_number);         // strerror's words
#endif

inline void set_error(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

// A number in a refusal text: whole numbers without a fraction, "nan" and
// "inf" as such, whatever the locale.
std::string number_text(double value);
