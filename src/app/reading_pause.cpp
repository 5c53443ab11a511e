/*
 * Decides whether a log keeps following its end. Scroll actions of the user set or clear one
 * paused flag, and follows() combines that flag with the autoscroll box. The label beside the box
 * shows the flag and is changed only in set_paused().
 */
#include "app/reading_pause.h"

#include "logs/log_view.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>

ReadingPause::ReadingPause(LogView *log, QCheckBox *autoscroll, QAction *pause_switch, QHBoxLayout *controls_row)
    : QObject(log), log(log), autoscroll(autoscroll), pause_switch(pause_switch), controls_row(controls_row)
{
    // Only the user's own scrolling counts (wheel, bar, keys): the log's
    // moves to show what arrives do not.
    connect(log->verticalScrollBar(), &QScrollBar::actionTriggered, this, &ReadingPause::user_scrolled);
    // Changing the box or the switch drops a pause, so none is left over from the earlier setting.
    connect(autoscroll, &QCheckBox::toggled, this, [this] { set_paused(false); });
    connect(pause_switch, &QAction::toggled, this, [this] { set_paused(false); });
}

bool ReadingPause::follows() const
{
    return autoscroll->isChecked() && !paused;
}

void ReadingPause::user_scrolled()
{
    if (!pause_switch->isChecked() || !autoscroll->isChecked())
        return;
    // The bar's position has moved already, its value not yet.
    const QScrollBar *bar = log->verticalScrollBar();
    // With the maximum and value at 100, a wheel turn up to 97 gives position 97 below value 100
    // and pauses. Going on down from 50 to 60 changes nothing; only reaching the maximum resumes.
    if (bar->sliderPosition() >= bar->maximum())
        set_paused(false);
    else if (bar->sliderPosition() < bar->value())
        set_paused(true);
}

void ReadingPause::set_paused(bool on)
{
    if (on == paused)
        return;
    paused = on;
    if (on && !paused_label) {
        paused_label = new QLabel(QStringLiteral("Paused"), autoscroll->parentWidget());
        paused_label->setObjectName(QStringLiteral("paused_label"));
        paused_label->setToolTip(QStringLiteral("Following the end waits while you read; scroll to the end to go on"));
        controls_row->insertWidget(controls_row->indexOf(autoscroll) + 1, paused_label);
    }
    if (paused_label)
        paused_label->setVisible(on);
}
