#pragma once

#include <QObject>
#include <QString>

class HistoryWidget;
class QLineEdit;

// Up and Down in the send line step through the send history as shells do:
// Up goes to older entries, starting from the newest; Down goes back, and
// past the newest gives back what was being typed. Typing ends the recall.
class HistoryRecall : public QObject
{
    Q_OBJECT

public:
    HistoryRecall(QLineEdit *line, const HistoryWidget *history);

    // Starts over from what is typed now (after a send, for instance).
    void reset() { steps_back = 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void step(int direction);

    QLineEdit *line;
    const HistoryWidget *history;
    // How far back the line shows: 0 is what was typed, 1 the newest entry.
    int steps_back = 0;
    QString typed;
};
