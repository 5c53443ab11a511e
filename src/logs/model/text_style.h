#pragma once

#include <QtGlobal>

// How received text is drawn where the device chose with SGR escape
// sequences: colours as 0xRRGGBB, each only when set.
struct TextStyle
{
    enum Flag : quint8 {
        bold = 1,
        faint = 2,
        italic = 4,
        underline = 8,
        inverse = 16,
        has_foreground = 32,
        has_background = 64,
    };
    quint32 foreground = 0;
    quint32 background = 0;
    quint8 flags = 0;

    bool is_plain() const { return flags == 0; }
    bool has(Flag flag) const { return (flags & flag) != 0; }
    void set(Flag flag, bool on) { flags = quint8(on ? flags | flag : flags & ~flag); }
    bool operator==(const TextStyle &other) const
    {
        return flags == other.flags && (!has(has_foreground) || foreground == other.foreground)
               && (!has(has_background) || background == other.background);
    }
    bool operator!=(const TextStyle &other) const { return !(*this == other); }
};

// Colour `index` of xterm's 256: the 16 named ones, the 6×6×6 cube, the 24
// greys; as 0xRRGGBB.
quint32 xterm_colour(int index);
