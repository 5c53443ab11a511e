#include "panels/history_widget.h"

#include <QLineEdit>

HistoryWidget::HistoryWidget(QLineEdit *send_textbox, QWidget *parent)
    : QWidget(parent), send_textbox(send_textbox)
{
}

void HistoryWidget::add_message(const QString &) {}

QStringList HistoryWidget::get_messages() const
{
    return {};
}

void HistoryWidget::copy_to_send_textbox(QListWidgetItem *) {}

void HistoryWidget::clear_history() {}
