#include "panels/history_widget.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const QString history_key = QStringLiteral("history");
constexpr int max_entries = 1000;

// The store hands back what it holds in the form it kept it: a one-entry list
// may come back as a plain string, an empty one as no value. Anything that is
// not text (put there by other software) is taken as no history rather than
// guessed at.
QStringList stored_texts(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QString:
        return {value.toString()};
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::QVariantList: {
        QStringList texts;
        for (const QVariant &item : value.toList()) {
            if (item.userType() != QMetaType::QString)
                return {};
            texts << item.toString();
        }
        return texts;
    }
    default:
        return {};
    }
}

} // namespace

HistoryWidget::HistoryWidget(QLineEdit *send_textbox, QWidget *parent)
    : QWidget(parent), send_textbox(send_textbox)
{
    settings = new QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"), this);

    auto *layout = new QVBoxLayout(this);
    history_list = new QListWidget(this);
    history_list->setSelectionMode(QAbstractItemView::SingleSelection);
    history_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(history_list, &QListWidget::itemDoubleClicked, this, &HistoryWidget::copy_to_send_textbox);

    clear_button = new QPushButton(QStringLiteral("Clear History"), this);
    connect(clear_button, &QPushButton::clicked, this, &HistoryWidget::clear_history);
    auto *button_row = new QHBoxLayout;
    button_row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_row->addWidget(clear_button);

    layout->addWidget(history_list);
    layout->addLayout(button_row);

    // Shown exactly as stored, and not written back: starting the program
    // must not change what the user has.
    history_list->addItems(stored_texts(settings->value(history_key, QStringList())));
}

void HistoryWidget::add_message(const QString &message)
{
    bool present = false;
    for (int row = 0; row < history_list->count() && !present; ++row)
        present = history_list->item(row)->text() == message;
    if (!present)
        history_list->addItem(message);

    while (history_list->count() > max_entries)
        delete history_list->takeItem(0);

    // Rewritten whole and flushed on every send, so a crash loses nothing.
    settings->setValue(history_key, get_messages());
    settings->sync();
}

QStringList HistoryWidget::get_messages() const
{
    QStringList messages;
    messages.reserve(history_list->count());
    for (int row = 0; row < history_list->count(); ++row)
        messages << history_list->item(row)->text();
    return messages;
}

void HistoryWidget::copy_to_send_textbox(QListWidgetItem *item)
{
    if (item)
        send_textbox->setText(item->text());
}

void HistoryWidget::clear_history()
{
    history_list->clear();
    settings->setValue(history_key, QStringList());
    settings->sync();
}
