/*
 * Adds the macros tab and a row of buttons to the window, and runs macros from those buttons and
 * the function keys. Both go through trigger(), which stops a macro that is running, sends a
 * single one at once, or starts a repeat or a sequence and files it in `runs` under the macro's
 * index. finish() takes a run out again, after a second press, the run's own end, a link no longer
 * open or an edited list. An index is only a position in the list, so the runs have to stop before
 * the buttons are rebuilt for a changed list.
 */
#include "app/macro_bar.h"

#include "app/serial_terminal.h"
#include "app/status_notices.h"
#include "links/link_session.h"
#include "panels/connection_widget.h"
#include "panels/macros_widget.h"
#include "panels/modbus_widget.h"
#include "session/repeat_sender.h"
#include "session/sequence_run.h"
#include "session/terminal_session.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

namespace {

// The layout that holds `item` directly, searched from `layout` down.
QBoxLayout *layout_holding(QLayout *layout, QLayout *item, int *index)
{
    if (!layout)
        return nullptr;
    for (int at = 0; at < layout->count(); ++at) {
        QLayout *child = layout->itemAt(at)->layout();
        if (!child)
            continue;
        if (child == item) {
            *index = at;
            // Null when the holder is not a box layout, a grid for example, since only a box can
            // insert a widget at an index.
            return qobject_cast<QBoxLayout *>(layout);
        }
        if (QBoxLayout *found = layout_holding(child, item, index))
            return found;
    }
    return nullptr;
}

} // namespace

MacroBar::MacroBar(SerialTerminal *window) : QObject(window), window(window)
{
    macros_widget = new MacrosWidget(window->tab_widget);
    window->tab_widget->insertTab(window->tab_widget->indexOf(window->modbus_widget) + 1, macros_widget,
                                  QStringLiteral("Macros"));
    connect(macros_widget, &MacrosWidget::macros_changed, this, [this] {
        // Indices move with an edit: what ran was the old list's.
        stop_all();
        build_buttons();
    });
    connect(macros_widget, &MacrosWidget::file_finished, this, [window](const QString &outcome) {
        window->notices->passing(outcome);
    });

    button_row = new QWidget(window->central_widget);
    button_row->setObjectName(QStringLiteral("macro_button_row"));
    button_row->hide();
    button_layout = new QHBoxLayout(button_row);
    button_layout->setContentsMargins(0, 0, 0, 0);
    // Buttons as wide as their names, from the left.
    button_layout->addStretch();

    for (int key = 0; key < function_keys; ++key) {
        // F3 steps through the search's matches; the third macro has no key.
        if (Qt::Key_F1 + key == Qt::Key_F3) {
            // The empty place keeps position and key in step: shortcuts[3] is still F4. Code that
            // uses the list has to check for null.
            shortcuts.append(nullptr);
            continue;
        }
        auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F1 + key), window, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, key] { trigger(key); });
        shortcuts.append(shortcut);
    }

    connect(window->session->link(), &LinkSession::state_changed, this, [this](LinkSession::State state) {
        if (state != LinkSession::State::open)
            stop_all();
    });
    build_buttons();
}

// Clears the map directly instead of calling finish(), which would also touch the buttons and the
// status notices.
MacroBar::~MacroBar()
{
    // The repeat threads end before anything they could touch.
    runs.clear();
}

void MacroBar::place_button_row()
{
    if (row_placed)
        return;
    // The row is placed once; later rebuilds only change the buttons inside it. The constructor
    // can get here through build_buttons(), so the window's input box must exist by then if there
    // are macros.
    row_placed = true;
    // Right above the send row, wherever the window's layout keeps it.
    QWidget *holder_widget = window->input_box->parentWidget();
    QLayout *send_row = holder_widget->findChild<QLayout *>(QStringLiteral("input_layout"));
    int send_row_index = -1;
    // If the send row is not found, or its holder is no box layout, the buttons go to the end of
    // the central layout.
    if (QBoxLayout *holder = layout_holding(holder_widget->layout(), send_row, &send_row_index))
        holder->insertWidget(send_row_index, button_row);
    else if (auto *central = qobject_cast<QBoxLayout *>(window->central_widget->layout()))
        central->addWidget(button_row);
}

void MacroBar::build_buttons()
{
    // Deleting a button also takes it out of the layout, which leaves only the stretch.
    for (QPushButton *button : buttons)
        delete button;
    buttons.clear();
    const std::vector<Macro> &macros = macros_widget->macros();
    for (size_t index = 0; index < macros.size(); ++index) {
        const Macro &macro = macros[index];
        auto *button = new QPushButton(macro.name, button_row);
        // Only a macro that keeps running has a pressed state to show; a single send gets a plain
        // button.
        button->setCheckable(macro.repeats() || macro.is_sequence());
        button->setObjectName(QStringLiteral("macro_button_%1").arg(index + 1));
        QString tip = macro.is_sequence() ? QStringLiteral("%1 steps").arg(macro.steps.size()) : macro.data;
        if (index < size_t(function_keys) && shortcuts[int(index)])
            tip += QStringLiteral(" (F%1)").arg(index + 1);
        button->setToolTip(tip);
        // The press itself turns a checkable button; the run decides.
        connect(button, &QPushButton::clicked, this, [this, index] { trigger(int(index)); });
        // Inserting before the last item keeps the stretch at the end: with two buttons the count
        // is 3, and the next button goes to index 2.
        button_layout->insertWidget(button_layout->count() - 1, button);
        buttons.append(button);
    }
    // A key without a macro is switched off: with two macros, F1 and F2 work and the others do
    // not.
    for (int key = 0; key < function_keys; ++key)
        if (shortcuts[key])
            shortcuts[key]->setEnabled(size_t(key) < macros.size());
    // Only once there is a macro: until then the window is as it always was.
    if (!macros.empty())
        place_button_row();
    button_row->setVisible(!macros.empty());
    for (const auto &entry : runs)
        show_running(entry.first, true);
}

bool MacroBar::is_running(int index) const
{
    return runs.count(index) > 0;
}

void MacroBar::show_running(int index, bool running)
{
    if (index < 0 || index >= buttons.size())
        return;
    QPushButton *button = buttons[index];
    // setChecked() does not emit clicked(), so showing the state never comes back into trigger().
    button->setChecked(running && button->isCheckable());
    button->setStyleSheet(running ? QStringLiteral("QPushButton{background-color: yellow;}") : QString());
}

void MacroBar::trigger(int index)
{
    const std::vector<Macro> &macros = macros_widget->macros();
    if (index < 0 || size_t(index) >= macros.size())
        return;
    // Tested before the link, so a press on a running macro stops it whatever state the link is
    // in.
    if (is_running(index)) {
        finish(index, QStringLiteral("Macro %1 stopped").arg(macros[size_t(index)].name));
        return;
    }
    const Macro &macro = macros[size_t(index)];
    StatusNotices *notices = window->notices;
    if (!window->session->link()->open_link()) {
        // The click has already checked a checkable button; nothing started, so it is turned back.
        show_running(index, false);
        notices->passing(QStringLiteral("Not connected: nothing sent"));
        return;
    }
    if (macro.is_sequence()) {
        auto *sequence = new SequenceRun(window->session, macro, this);
        connect(sequence, &SequenceRun::step_started, notices, &StatusNotices::passing);
        connect(sequence, &SequenceRun::finished, this, [this, index, sequence](const QString &text) {
            const auto run = runs.find(index);
            // A sequence may report its end after it was stopped and the same macro started again.
            // Comparing the pointers keeps the old one from ending the new run.
            if (run != runs.end() && run->second.sequence == sequence)
                finish(index, text);
        });
        // Filed and shown before start(), so that a sequence which finishes inside start() is
        // found by the handler above and its button is reset.
        runs[index].sequence = sequence;
        show_running(index, true);
        sequence->start();
        return;
    }
    const std::optional<QByteArray> bytes = macro.send_bytes(macro.data);
    if (!bytes)
        return; // a stored macro that cannot be read was refused when it was read
    // An interval of 0 marks a macro that is sent once; it never enters `runs`.
    if (macro.repeat_every_ms == 0) {
        show_running(index, false);
        window->session->send(*bytes);
        return;
    }
    std::unique_ptr<RepeatSender> repeat =
        window->session->send_repeatedly(*bytes, std::chrono::milliseconds(macro.repeat_every_ms));
    if (!repeat) {
        show_running(index, false);
        return;
    }
    // Taken before the move below, which leaves `repeat` empty. The handler needs the pointer to
    // recognise its own run, as with sequences.
    RepeatSender *sender = repeat.get();
    // The name is copied because `macro` refers into the list, which an edit can change while the
    // repeat runs.
    connect(sender, &RepeatSender::stopped, this, [this, index, sender, name = macro.name] {
        const auto run = runs.find(index);
        if (run != runs.end() && run->second.repeat.get() == sender)
            finish(index, QStringLiteral("Macro %1 stopped").arg(name));
    });
    runs[index].repeat = std::move(repeat);
    show_running(index, true);
}

void MacroBar::finish(int index, const QString &text)
{
    const auto run = runs.find(index);
    if (run == runs.end())
        return;
    // The run leaves the map before it is stopped. If stop() emits the run's end signal at once,
    // the handler finds no entry and does not call finish() again, so the run is ended and
    // reported once.
    Run ended = std::move(run->second);
    runs.erase(run);
    if (ended.repeat) {
        ended.repeat->stop();
        // Perhaps in its own signal: it goes once that is over.
        ended.repeat.release()->deleteLater();
    }
    if (ended.sequence) {
        ended.sequence->stop();
        ended.sequence->deleteLater();
    }
    show_running(index, false);
    window->notices->passing(text);
}

void MacroBar::stop_all()
{
    // finish() erases from `runs`, which would invalidate the iterator of a loop over the map, so
    // the indices are copied first.
    std::vector<int> running;
    for (const auto &entry : runs)
        running.push_back(entry.first);
    const std::vector<Macro> &macros = macros_widget->macros();
    // After an edit the list may already be shorter than a running index, hence the range check
    // before the name is read.
    for (int index : running)
        finish(index, QStringLiteral("Macro %1 stopped").arg(size_t(index) < macros.size() ? macros[size_t(index)].name
                                                                                              : QString()));
}
