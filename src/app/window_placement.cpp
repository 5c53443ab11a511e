/*
 * Settles the size first and the position after it, since the room left for moving depends on the
 * final size.
 */
#include "app/window_placement.h"

#include <algorithm>

QRect fitted_window_geometry(const QRect &wanted, const QRect &available, const QMargins &frame)
{
    if (available.isEmpty() || available.contains(wanted.marginsAdded(frame)))
        return wanted;
    const QRect inside = available.marginsRemoved(frame);
    const int width = std::max(1, std::min(wanted.width(), inside.width()));
    const int height = std::max(1, std::min(wanted.height(), inside.height()));
    // The inner max keeps clamp's upper bound from falling below its lower one when the frame
    // leaves no room.
    const int x = std::clamp(wanted.x(), inside.left(), std::max(inside.left(), inside.left() + inside.width() - width));
    // With the inside starting at 30 and 1002 high, a window 600 high wanted at 900 moves up to 30
    // + 1002 - 600 = 432.
    const int y = std::clamp(wanted.y(), inside.top(), std::max(inside.top(), inside.top() + inside.height() - height));
    return {x, y, width, height};
}
