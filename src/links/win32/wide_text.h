#pragma once

#include <string>

// The facility speaks UTF-8; Windows speaks UTF-16.
std::wstring wide_from_utf8(const std::string &text);
std::string utf8_from_wide(const wchar_t *text, int length);
