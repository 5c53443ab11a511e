/*
 * Turns plain Up and Down presses in the line into moves of steps_back, an offset from the end of
 * the history, which is read afresh at each step.
 */
#include "panels/history_recall.h"

#include "panels/history_widget.h"

#include <QKeyEvent>
#include <QLineEdit>

HistoryRecall::HistoryRecall(QLineEdit *line, const HistoryWidget *history)
    : QObject(line), line(line), history(history)
{
    line->installEventFilter(this);
    // textEdited comes only from the user's edits, not from setText(), so step() does not reset
    // itself.
    connect(line, &QLineEdit::textEdited, this, [this] { reset(); });
}

bool HistoryRecall::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != line || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    // With a modifier the keys keep whatever meaning the line gives them.
    if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)
        return false;
    if (key->key() == Qt::Key_Up) {
        step(1);
        return true;
    }
    if (key->key() == Qt::Key_Down) {
        step(-1);
        return true;
    }
    return false;
}

void HistoryRecall::step(int direction)
{
    const QStringList entries = history->get_messages();
    // With three entries, Up at 3 stays at 3 and Down at 0 stays at 0.
    const int wanted = qBound(0, steps_back + direction, int(entries.size()));
    if (wanted == steps_back)
        return;
    if (steps_back == 0)
        typed = line->text();
    steps_back = wanted;
    // Entries run oldest first: of three, one step back is at(2).
    line->setText(steps_back == 0 ? typed : entries.at(entries.size() - steps_back));
}
