/*
 * Redraws the log's frame sides on whole device pixels when the screen scale is fractional.
 * event() lets the scroll area handle a paint first, then draws over the result.
 * draw_frame_edges() reads each side's colour from a small sample painted by the style, maps the
 * frame to device pixels and fills strips one pixel thick there. It does nothing at whole scales
 * or without a frame.
 */
#include "logs/log_view.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <array>
#include <cmath>

// The frame of the log at fractional scales.

bool LogView::event(QEvent *event)
{
    const bool handled = QAbstractScrollArea::event(event);
    if (event->type() == QEvent::Paint) {
        QPainter painter(this);
        draw_frame_edges(painter, QPoint(0, 0));
    }
    return handled;
}

void LogView::draw_frame_edges(QPainter &painter, const QPoint &origin) const
{
    const qreal ratio = devicePixelRatioF();
    if (ratio == std::floor(ratio) || frameShape() == QFrame::NoFrame)
        return;
    // The colour of each side as the style draws it at a whole scale.
    QImage sample(QSize(9, 9), QImage::Format_ARGB32_Premultiplied);
    sample.fill(Qt::transparent);
    {
        QPainter sample_painter(&sample);
        QStyleOptionFrame option;
        initStyleOption(&option);
        option.rect = sample.rect();
        style()->drawControl(QStyle::CE_ShapedFrame, &option, &sample_painter, this);
    }
    // The middle pixels of the top, right, bottom and left sides, in the order of `sides` below:
    // one index picks from both.
    const std::array<QColor, 4> side_colours{sample.pixelColor(4, 0), sample.pixelColor(8, 4), sample.pixelColor(4, 8),
                                             sample.pixelColor(0, 4)};

    // The frame in device pixels, and the whole pixels inside it.
    const QTransform to_device = painter.deviceTransform();
    const QRectF exact = to_device.mapRect(QRectF(QRect(-origin, size())));
    // At scale 1.25 a frame 101 high that starts at device 2.5 ends at 128.75, so its top row is 3
    // and its bottom row 127.
    const int top = int(std::ceil(exact.top()));
    const int left = int(std::ceil(exact.left()));
    const int bottom = int(std::floor(exact.bottom())) - 1;
    const int right = int(std::floor(exact.right())) - 1;
    if (bottom <= top || right <= left)
        return;
    const std::array<QRect, 4> sides{QRect(left, top, right - left + 1, 1), QRect(right, top, 1, bottom - top + 1),
                                     QRect(left, bottom, right - left + 1, 1), QRect(left, top, 1, bottom - top + 1)};
    painter.save();
    // Device pixels from here on.
    painter.setWorldTransform(to_device.inverted() * painter.worldTransform());
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (size_t side = 0; side < sides.size(); ++side) {
        // A side the style leaves unpainted is still transparent in the sample and is skipped.
        if (side_colours[side].alpha() > 0)
            painter.fillRect(sides[side], side_colours[side]);
    }
    painter.restore();
}
