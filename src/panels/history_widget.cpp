#include "panels/history_widget.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// A row of an entry longer than a recorded send (left by an older version)
// shows the entry's first max_entry_characters; the whole text stays here.
constexpr int full_text_role = Qt::UserRole;

QString entry_text(const QListWidgetItem *item)
{
    const QVariant full_text = item->data(full_text_role);
    return full_text.isValid() ? full_text.toString() : item->text();
}

} // namespace

HistoryWidget::HistoryWidget(QLineEdit *send_textbox, QWidget *parent)
    : QWidget(parent), send_textbox(send_textbox)
{
    settings = HistoryWriter::open_store(this);
    connect(&writer, &HistoryWriter::write_finished, this, &HistoryWidget::report_write_outcome);

    auto *layout = new QVBoxLayout(this);
    history_list = new QListWidget(this);
    history_list->setSelectionMode(QAbstractItemView::SingleSelection);
    history_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row is one line: the page then lays out in constant time, whatever
    // an older store holds (a million entries shown before the next send
    // cuts them to 1000).
    history_list->setUniformItemSizes(true);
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
    const QVariant stored = settings->value(QString::fromLatin1(HistoryWriter::key), QStringList());
    if (settings->status() != QSettings::NoError) {
        store_was_read = false;
        const QString text = QStringLiteral("Could not read the send history: %1 cannot be read").arg(store_path());
        // Said once the window is up and listening.
        QMetaObject::invokeMethod(this, [this, text] { emit status_updated(text); }, Qt::QueuedConnection);
        return;
    }
    append_entries(HistoryWriter::stored_texts(stored));
}

void HistoryWidget::append_entries(const QStringList &texts)
{
    QStringList shown;
    shown.reserve(texts.size());
    QVector<int> shortened;
    for (const QString &text : texts) {
        if (text.size() > max_entry_characters) {
            shortened.append(shown.size());
            shown << text.left(max_entry_characters) + QChar(0x2026);
        } else {
            shown << text;
        }
    }
    const int first_row = history_list->count();
    history_list->addItems(shown);
    for (const int index : qAsConst(shortened))
        history_list->item(first_row + index)->setData(full_text_role, texts[index]);
}

void HistoryWidget::add_message(const QString &message)
{
    HistoryWriter::Change change;
    if (message.size() > max_entry_characters) {
        // Said once for a text sent again and again, so that what the link
        // reports about those sends stays in view.
        const uint fingerprint = qHash(message);
        if (fingerprint != unrecorded_fingerprint) {
            unrecorded_fingerprint = fingerprint;
            emit status_updated(QStringLiteral("Not recorded in the send history: longer than %1 characters")
                                    .arg(max_entry_characters));
        }
    } else {
        unrecorded_fingerprint = 0;
        bool present = false;
        for (int row = 0; row < history_list->count() && !present; ++row)
            present = entry_text(history_list->item(row)) == message;
        if (!present)
            history_list->addItem(message);
        // Even when this window shows it: another window's Clear may have
        // taken it from the store, and it was used again after that.
        change.used << message;
    }

    // In one step: row by row, a million rows from an older store take seconds.
    const int max_entries = HistoryWriter::max_entries;
    if (history_list->count() > max_entries)
        history_list->model()->removeRows(0, history_list->count() - max_entries);

    // Merged into the store and flushed right after every send, so a crash
    // loses nothing; the lists are handed over shared, and written off the
    // GUI thread.
    change.own_list = get_messages();
    save(change);
}

QStringList HistoryWidget::get_messages() const
{
    QStringList messages;
    messages.reserve(history_list->count());
    for (int row = 0; row < history_list->count(); ++row)
        messages << entry_text(history_list->item(row));
    return messages;
}

void HistoryWidget::copy_to_send_textbox(QListWidgetItem *item)
{
    if (item)
        send_textbox->setText(entry_text(item));
}

void HistoryWidget::clear_history()
{
    history_list->clear();
    HistoryWriter::Change change;
    change.cleared = true;
    save(change);
}

void HistoryWidget::save(const HistoryWriter::Change &change)
{
    if (!store_was_read) {
        emit status_updated(
            QStringLiteral("Could not save the send history: %1 could not be read and is left as it is")
                .arg(store_path()));
        return;
    }
    writer.write(change);
}

void HistoryWidget::report_write_outcome()
{
    const HistoryWriter::Outcome outcome = writer.take_outcome();
    for (const QString &status : outcome.statuses)
        emit status_updated(status);
    if (outcome.newest_done)
        emit save_finished();
}

QString HistoryWidget::store_path() const
{
    return QDir::toNativeSeparators(settings->fileName());
}
