#pragma once

#include <QObject>

class LogView;
class QLabel;
class QShortcut;
class SerialTerminal;

// What the searches of both logs add to their rows: Ctrl+F goes to the shown
// log's search box, F3 and Shift+F3 to its next and previous match (its
// first search, if it has none yet), and a label beside each Search button
// tells the outcome, "%1 of %2" or "Not found". With "Enter Sends", Return
// in a search box searches. Made after the send row, before the menus.
class SearchRow : public QObject
{
    Q_OBJECT

public:
    explicit SearchRow(SerialTerminal *window);

    // The log's search is over: its count, the last match shown.
    void show_outcome(LogView *log);
    // The log's search goes on in the background.
    void show_searching(LogView *log);

    // Made by the log's first search.
    QLabel *text_outcome_label = nullptr;
    QLabel *hex_outcome_label = nullptr;
    QShortcut *find_shortcut = nullptr;
    QShortcut *next_match_shortcut = nullptr;
    QShortcut *previous_match_shortcut = nullptr;

private:
    // The log on the page shown, or null on the Chart page.
    LogView *shown_log() const;
    QLabel *outcome_label(const LogView *log);
    void show_outcome_text(LogView *log, const QString &text);
    void step(bool forward);

    SerialTerminal *window;
};
