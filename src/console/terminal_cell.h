#pragma once

#include <QtGlobal>

// One character cell of the terminal's screen as the emulation left it.
// Colours are 0xRRGGBB, or `default_colour` for the view's own text or
// background colour.
struct TerminalCell
{
    static constexpr quint32 default_colour = 0x01000000;
    // The right half of a character two cells wide.
    static constexpr char32_t wide_tail = 0xFFFFFFFF;

    enum Attribute : quint16 {
        bold = 1 << 0,
        underline = 1 << 1,
        italic = 1 << 2,
        blink = 1 << 3,
        reverse = 1 << 4,
        strike = 1 << 5,
        double_underline = 1 << 6,
    };

    // 0 for a cell nothing was written to (shown as a space).
    char32_t character = 0;
    quint32 foreground = default_colour;
    quint32 background = default_colour;
    quint16 attributes = 0;
    quint8 width = 1;

    bool same_look(const TerminalCell &other) const
    {
        return foreground == other.foreground && background == other.background && attributes == other.attributes;
    }
    bool is_blank() const
    {
        return (character == 0 || character == U' ') && background == default_colour
               && (attributes & (reverse | underline | double_underline | strike)) == 0;
    }
};
