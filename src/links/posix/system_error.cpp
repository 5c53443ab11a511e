#include "links/system_error.h"

#include <cstring>

std::string system_text(int error_number)
{
    // strerror's words come in the locale's encoding, UTF-8 on every
    // desktop this runs on.
    return std::strerror(error_number);
}
