#pragma once

#include <QStringList>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSettings;

// The "History" page: every distinct text sent, oldest first, kept in the
// user's settings store under "history".
class HistoryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryWidget(QLineEdit *send_textbox, QWidget *parent = nullptr);

    void add_message(const QString &message);
    QStringList get_messages() const;
    void copy_to_send_textbox(QListWidgetItem *item);
    void clear_history();

    QLineEdit *send_textbox;
    QSettings *settings = nullptr;
    QListWidget *history_list = nullptr;
    QPushButton *clear_button = nullptr;
};
