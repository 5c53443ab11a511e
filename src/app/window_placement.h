#pragma once

#include <QMargins>
#include <QRect>

// Where a window of the wanted geometry (its inside, without the frame that
// the window manager adds around it) goes on a screen whose free area is
// `available`: unchanged where it fits, otherwise made smaller and moved so
// that it and its frame lie within that area, so that no control of it is
// out of reach.
QRect fitted_window_geometry(const QRect &wanted, const QRect &available, const QMargins &frame);
