#pragma once

// The characters the logs break a paragraph at, as a text cursor does when it
// inserts plain text: LF, CR (CR LF within one text is one break), U+2029 and
// the two frame marks U+FDD0 and U+FDD1.
constexpr bool is_paragraph_break(char16_t unit)
{
    return unit == u'\n' || unit == u'\r' || unit == 0x2029 || unit == 0xFDD0 || unit == 0xFDD1;
}
