/*
 * Converts text between UTF-8 and UTF-16, calling the system once to measure and once to fill.
 */
#include "links/win32/wide_text.h"

#include <windows.h>

std::wstring wide_from_utf8(const std::string &text)
{
    if (text.empty())
        return {};
    // The length is passed explicitly, so no terminator is counted: the two bytes of "é" give a
    // length of 1.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

std::string utf8_from_wide(const wchar_t *text, int length)
{
    if (length <= 0)
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}
