/*
 * Passes each notice to the Connection page first and then to the status bar; for a new notice the
 * page is told its kind, the bar a display time taken from the page's class.
 */
#include "app/status_notices.h"

#include "app/link_state_label.h"
#include "panels/connection_widget.h"

StatusNotices::StatusNotices(ConnectionWidget *page, LinkStateLabel *bar, QObject *parent)
    : QObject(parent), page(page), bar(bar)
{
}

void StatusNotices::passing(const QString &text)
{
    page->show_notice(text, ConnectionWidget::Notice::passing);
    bar->show_notice(text, ConnectionWidget::passing_notice_ms);
}

void StatusNotices::loss(const QString &text)
{
    page->show_notice(text, ConnectionWidget::Notice::loss);
    bar->show_notice(text, ConnectionWidget::loss_notice_ms);
}

void StatusNotices::end(const QString &text)
{
    page->end_notice(text);
    bar->end_notice(text);
}
