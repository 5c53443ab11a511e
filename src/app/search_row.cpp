/*
 * Connects the search boxes, three shortcuts and the outcome labels of the text and hex logs. The
 * shortcuts first ask shown_log which log is in view, and do nothing if neither is. Outcome texts
 * all pass through show_outcome_text, which has outcome_label make the log's label on first use.
 * The searching itself is done by the window: step only presses its Search button or moves between
 * matches already found.
 */
#include "app/search_row.h"

#include "app/send_row.h"
#include "app/serial_terminal.h"
#include "logs/log_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

SearchRow::SearchRow(SerialTerminal *window) : QObject(window), window(window)
{
    const struct
    {
        LogView *log;
        QLineEdit *box;
        QPushButton *button;
    } pages[] = {
        {window->text_box, window->search_box_text, window->search_button_text},
        {window->hex_box, window->search_box_hex, window->search_button_hex},
    };
    for (const auto &page : pages) {
        QPushButton *button = page.button;
        // The switch is asked at each press, so turning Enter Sends on or off takes effect at
        // once.
        connect(page.box, &QLineEdit::returnPressed, this, [this, button] {
            if (this->window->send_row->return_acts())
                button->click();
        });
        LogView *log = page.log;
        connect(log, &LogView::match_shown, this, [this, log](qint64 number, qint64 count) {
            show_outcome_text(log, QStringLiteral("%1 of %2").arg(number).arg(count));
        });
    }
    // Clearing a log ends its search.
    for (QPushButton *clear : {window->text_clear_button, window->hex_clear_button}) {
        // The label is looked up at the click, not when connecting, as it is null until the log's
        // first search.
        connect(clear, &QPushButton::clicked, this, [this, clear] {
            if (QLabel *label = clear == this->window->hex_clear_button ? hex_outcome_label : text_outcome_label)
                label->hide();
        });
    }

    find_shortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_F), window);
    find_shortcut->setObjectName(QStringLiteral("find_shortcut"));
    connect(find_shortcut, &QShortcut::activated, this, [this] {
        LogView *log = shown_log();
        if (!log)
            return;
        QLineEdit *box = log == this->window->hex_box ? this->window->search_box_hex : this->window->search_box_text;
        box->setFocus(Qt::ShortcutFocusReason);
        // With the old term selected, typing replaces it.
        box->selectAll();
    });
    next_match_shortcut = new QShortcut(QKeySequence(Qt::Key_F3), window);
    next_match_shortcut->setObjectName(QStringLiteral("next_match_shortcut"));
    connect(next_match_shortcut, &QShortcut::activated, this, [this] { step(true); });
    previous_match_shortcut = new QShortcut(QKeySequence(Qt::SHIFT + Qt::Key_F3), window);
    previous_match_shortcut->setObjectName(QStringLiteral("previous_match_shortcut"));
    connect(previous_match_shortcut, &QShortcut::activated, this, [this] { step(false); });
}

LogView *SearchRow::shown_log() const
{
    QWidget *page = window->text_tab_widget->currentWidget();
    if (page == window->text_tab)
        return window->text_box;
    if (page == window->hex_tab)
        return window->hex_box;
    // Neither log is in view; callers have to check for this.
    return nullptr;
}

QLabel *SearchRow::outcome_label(const LogView *log)
{
    const bool hex = log == window->hex_box;
    // A reference to the member pointer, so that the label made below is kept for the next call.
    QLabel *&label = hex ? hex_outcome_label : text_outcome_label;
    if (label)
        return label;
    // Made for the first search: until then the row is as it always was.
    QPushButton *button = hex ? window->search_button_hex : window->search_button_text;
    label = new QLabel(button->parentWidget());
    label->setObjectName(hex ? QStringLiteral("search_outcome_hex") : QStringLiteral("search_outcome_text"));
    // The layout is found by the name build_log_page gives it, the page title in lower case plus
    // _controls_layout. The two have to change together, or the label gets no place in the row.
    if (auto *row = button->parentWidget()->findChild<QHBoxLayout *>(hex ? QStringLiteral("hex_controls_layout")
                                                                          : QStringLiteral("text_controls_layout")))
        row->insertWidget(row->indexOf(button) + 1, label);
    return label;
}

void SearchRow::show_outcome_text(LogView *log, const QString &text)
{
    QLabel *label = outcome_label(log);
    label->setText(text);
    label->show();
}

void SearchRow::show_outcome(LogView *log)
{
    // The search ends on its last match, so 7 matches read "7 of 7".
    const qint64 count = log->found_count();
    show_outcome_text(log, count > 0 ? QStringLiteral("%1 of %2").arg(count).arg(count) : QStringLiteral("Not found"));
}

void SearchRow::show_searching(LogView *log)
{
    show_outcome_text(log, QStringLiteral("Searching\u2026"));
}

void SearchRow::step(bool forward)
{
    LogView *log = shown_log();
    // While a search still runs, its count is not final, so the key is ignored.
    if (!log || log->search_running())
        return;
    // A search that found nothing also has a count of 0, so F3 runs it again, which takes in lines
    // received since.
    if (log->found_count() == 0) {
        // Nothing to step through yet: the box's term is searched first.
        (log == window->hex_box ? window->search_button_hex : window->search_button_text)->click();
        return;
    }
    log->step_match(forward);
}
