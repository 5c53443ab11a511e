/*
 * Turns a Windows error code into readable UTF-8 text, falling back on the bare number when the
 * system has no words.
 */
#include "links/system_error.h"
#include "links/win32/wide_text.h"

#include <windows.h>

std::string system_text(unsigned long error_code)
{
    wchar_t *buffer = nullptr;
    // Allocates the buffer itself and stores its address through the cast pointer; on failure
    // length is 0 and buffer stays null.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error_code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text = utf8_from_wide(buffer, int(length));
    if (buffer)
        ::LocalFree(buffer);
    // The system's texts end in a line break, which a status line must not.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        text = "System error " + std::to_string(error_code);
    return text;
}
