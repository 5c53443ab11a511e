// The parts of the window's layout beyond the logs, the send row and the
// status bar: the splitter between the upper and lower parts, pausing a log
// while the user reads, what the window's own controls remember, and the
// link's state while the lower panel is hidden.
#include "app/serial_terminal.h"

#include "app/link_state_label.h"
#include "app/panel_splitter.h"
#include "app/reading_pause.h"
#include "app/remembered_choices.h"
#include "session/terminal_session.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

QVBoxLayout *SerialTerminal::build_panel_splitter()
{
    auto *central_layout = new QVBoxLayout(central_widget);
    // The handle stands where the layout's spacing stood between the send
    // row and the lower tab widget.
    panel_splitter = new PanelSplitter(central_layout->spacing(), central_widget);
    panel_splitter->setObjectName(QStringLiteral("panel_splitter"));
    central_layout->addWidget(panel_splitter);
    upper_part = new QWidget(panel_splitter);
    upper_part->setObjectName(QStringLiteral("upper_part"));
    auto *upper_layout = new QVBoxLayout(upper_part);
    upper_layout->setContentsMargins(0, 0, 0, 0);
    upper_layout->setSpacing(central_layout->spacing());
    return upper_layout;
}

void SerialTerminal::build_reading_pauses()
{
    pause_while_reading_action = new QAction(QStringLiteral("Pause While Reading"), this);
    pause_while_reading_action->setObjectName(QStringLiteral("pause_while_reading_action"));
    pause_while_reading_action->setCheckable(true);
    pause_while_reading_action->setToolTip(
        QStringLiteral("With autoscroll on, scrolling back pauses following the end; scrolling to the end resumes it"));
    preference_switches.append(pause_while_reading_action);
    for (LogPage &page : log_pages) {
        page.reading_pause =
            new ReadingPause(page.log, page.autoscroll_checkbox, pause_while_reading_action, page.controls);
        page.log->addAction(pause_while_reading_action);
    }
    text_reading_pause = log_pages[0].reading_pause;
    hex_reading_pause = log_pages[1].reading_pause;
}

void SerialTerminal::bind_remembered_controls()
{
    choices->bind(text_autoscroll_checkbox, QStringLiteral("text_autoscroll"));
    choices->bind(hex_autoscroll_checkbox, QStringLiteral("hex_autoscroll"));
    choices->bind(pause_while_reading_action, QStringLiteral("pause_while_reading"));
    choices->bind(data_type_combo, QStringLiteral("data_type"));
    choices->bind(line_ending_combo, QStringLiteral("line_ending"));
    choices->bind(text_tab_widget, QStringLiteral("upper_page"));
    choices->bind(tab_widget, QStringLiteral("lower_page"));
    if (choices->bind(panel_splitter, QStringLiteral("panel_heights")))
        panel_splitter->keep_chosen_sizes();
}

void SerialTerminal::show_lower_panel_state()
{
    const bool hidden = tab_widget->isHidden();
    toggle_button->setToolTip(hidden ? QStringLiteral("Show the panels below")
                                     : QStringLiteral("Hide the panels below (the link's state then shows in the status bar)"));
    link_state_label->set_shown(hidden);
}
