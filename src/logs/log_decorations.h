#pragma once

#include "journal/record_decorations.h"

#include <QColor>

// The colours of what is not received data.
inline QColor time_colour() { return QColor(0x80, 0x80, 0x80); }
inline QColor sent_colour() { return QColor(0x00, 0x00, 0xFF); }
inline QColor event_colour() { return time_colour(); }
// Behind every match of a search.
inline QColor search_highlight_colour() { return QColor(0xFF, 0xFF, 0x00); }
