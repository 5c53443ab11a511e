#pragma once

#include "panels/history_writer.h"

#include <QStringList>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSettings;

// The "History" page: every distinct text sent, oldest first, kept in the
// user's settings store under "history". The rows are what the store held
// when the window opened and what this window sent since; each send merges
// this window's new texts into the store (see HistoryWriter::Change), so
// another window's sends are kept there, and shown at the next start.
class HistoryWidget : public QWidget
{
    Q_OBJECT

public:
    // Longer sends still go out whole but are not recorded: every send
    // rewrites the stored list, and 1000 entries of this size still save in
    // a few tens of milliseconds (off the GUI thread). The largest Modbus RTU frame typed as a
    // hex byte list (1279 characters) fits.
    static constexpr int max_entry_characters = 2048;

    explicit HistoryWidget(QLineEdit *send_textbox, QWidget *parent = nullptr);

    void add_message(const QString &message);
    QStringList get_messages() const;
    void copy_to_send_textbox(QListWidgetItem *item);
    void clear_history();

    QLineEdit *send_textbox;
    QSettings *settings = nullptr;
    QListWidget *history_list = nullptr;
    QPushButton *clear_button = nullptr;

signals:
    // A line for the connection panel's status: a send that is not
    // recorded, or a history that cannot be read or saved.
    void status_updated(const QString &status);
    // The store holds the list as the last add_message or clear_history
    // left it, or that write failed and status_updated has said so. Always
    // arrives through the event loop, after the call that asked for it.
    void save_finished();

private:
    void append_entries(const QStringList &texts);
    void save(const HistoryWriter::Change &change);
    void report_write_outcome();
    QString store_path() const;

    // False when the stored history could not be read: writing would then
    // replace entries that were never shown, so nothing is written.
    bool store_was_read = true;
    uint unrecorded_fingerprint = 0;
    // Declared last so that it goes first: a write still under way or
    // waiting ends before anything else of the panel does.
    HistoryWriter writer;
};
