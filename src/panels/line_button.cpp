/*
 * Paints the button as usual, then covers a disabled one with the parent's window colour, partly
 * transparent, over its whole area.
 */
#include "panels/line_button.h"

#include <QPainter>

void LineButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    if (isEnabled())
        return;
    const QWidget *page = parentWidget() ? parentWidget() : this;
    QColor veil = page->palette().color(QPalette::Window);
    veil.setAlphaF(disabled_veil);
    QPainter painter(this);
    painter.fillRect(rect(), veil);
}
