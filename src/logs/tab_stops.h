#pragma once

#include <QFont>

class QPaintDevice;

// The hex log's tab stop for a font: four spaces, as a text edit's usual tab
// stop, unless a pair of hex digits and a space are wider: with a
// proportional font a TAB after a wide pair such as "FC" could otherwise end
// a hair after it, and the pairs would run together.
qreal hex_tab_stop(const QFont &font);

// Where a text layout in `font` with tab stops `distance` apart puts its first.
qreal first_tab_stop(const QFont &font, qreal distance);

// A text edit's document lays out on its viewport, which scales tab stops by
// the screen's resolution against the one fonts are made for; a text layout
// on its own scales by the font's. The distance that puts a text layout's
// tab stops where a text edit on `device` with `tab_distance` has them; -1
// if it cannot be measured.
qreal layout_tab_distance(const QFont &font, qreal tab_distance, QPaintDevice *device);
