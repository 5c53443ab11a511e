#include "app/panel_splitter.h"

#include <QBoxLayout>
#include <QEvent>
#include <QWidgetItem>

namespace {

// Answers for a part of the window as the part itself would in a layout,
// but only keeps the geometry it is given: the layout it is in measures.
class MeasuredItem : public QLayoutItem
{
public:
    explicit MeasuredItem(QLayoutItem *part) : part(part) {}

    QSize sizeHint() const override { return part->sizeHint(); }
    QSize minimumSize() const override { return part->minimumSize(); }
    QSize maximumSize() const override { return part->maximumSize(); }
    Qt::Orientations expandingDirections() const override { return part->expandingDirections(); }
    bool hasHeightForWidth() const override { return part->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return part->heightForWidth(width); }
    int minimumHeightForWidth(int width) const override { return part->minimumHeightForWidth(width); }
    bool isEmpty() const override { return part->isEmpty(); }
    QSizePolicy::ControlTypes controlTypes() const override { return part->controlTypes(); }
    void setGeometry(const QRect &rect) override { given = rect; }
    QRect geometry() const override { return given; }

private:
    QLayoutItem *part;
    QRect given;
};

// The handle takes the place of the layout's spacing and looks like it:
// a window that was never split shows no trace of it.
class PlainHandle : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

PanelSplitter::PanelSplitter(int spacing, QWidget *parent) : QSplitter(Qt::Vertical, parent), spacing(spacing)
{
    setHandleWidth(spacing);
    // A lower part dragged to nothing could not be told from one hidden
    // with the toggle button.
    setChildrenCollapsible(false);
    connect(this, &QSplitter::splitterMoved, this, [this] { chosen = true; });
}

void PanelSplitter::set_parts(QWidget *upper, QWidget *lower)
{
    upper_part = upper;
    lower_part = lower;
    addWidget(upper);
    addWidget(lower);
    // The lower part keeps its height; the upper one takes the rest.
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    handle(1)->setToolTip(QStringLiteral("Drag to share the height between the logs and the panels below"));
}

QSplitterHandle *PanelSplitter::createHandle()
{
    return new PlainHandle(orientation(), this);
}

void PanelSplitter::resizeEvent(QResizeEvent *event)
{
    QSplitter::resizeEvent(event);
    follow_layout_rule();
}

bool PanelSplitter::event(QEvent *event)
{
    const bool handled = QSplitter::event(event);
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::ShowToParent:
        follow_layout_rule();
        break;
    default:
        break;
    }
    return handled;
}

void PanelSplitter::follow_layout_rule()
{
    if (chosen || !upper_part || !lower_part || lower_part->isHidden())
        return;
    auto *upper_layout = qobject_cast<QBoxLayout *>(upper_part->layout());
    if (!upper_layout || upper_layout->count() < 2)
        return;
    // The box layout the window had, measured without moving anything.
    QWidgetItem lower_item(lower_part);
    auto *logs = new MeasuredItem(upper_layout->itemAt(0));
    auto *row = new MeasuredItem(upper_layout->itemAt(1));
    auto *lower = new MeasuredItem(&lower_item);
    QVBoxLayout rule;
    rule.setContentsMargins(0, 0, 0, 0);
    rule.setSpacing(spacing);
    rule.addItem(logs);
    rule.addItem(row);
    rule.addItem(lower);
    rule.setGeometry(contentsRect());
    const QRect row_rect = row->geometry();
    const QRect lower_rect = lower->geometry();
    const QList<int> wanted{row_rect.bottom() + 1 - contentsRect().top(), lower_rect.height()};
    if (sizes() != wanted)
        setSizes(wanted);
}
