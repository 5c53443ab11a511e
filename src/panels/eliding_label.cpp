/*
 * Cuts the text to the current width at each paint, so a resize or new text needs no bookkeeping.
 */
#include "panels/eliding_label.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

ElidingLabel::ElidingLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // Ignored makes the layout disregard the width hint, which QLabel derives from the whole text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QSize whole = QLabel::minimumSizeHint();
    // A text narrower than twelve "x" keeps its own smaller minimum.
    return {std::min(whole.width(), fontMetrics().horizontalAdvance(QLatin1Char('x')) * 12), whole.height()};
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    // The tooltip follows whether the text is cut, on every paint.
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip)
        setToolTip(tip);
    QPainter painter(this);
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}
