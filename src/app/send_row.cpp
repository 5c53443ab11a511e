/*
 * Adds the Enter Sends and Accept Compact Hex switches to the send line, turns its text into bytes
 * and shows a short status beside the Send button. The window's input_box, send_button and choices
 * have to exist before this is made. SerialTerminal::send_data calls outgoing for the bytes and
 * show_status for the outcome; any later change of the text clears that status.
 */
#include "app/send_row.h"

#include "app/paste_guard.h"
#include "app/remembered_choices.h"
#include "app/serial_terminal.h"
#include "text/outgoing_bytes.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QAction *make_switch(QObject *parent, const QString &text, const QString &name, const QString &tip)
{
    auto *action = new QAction(text, parent);
    action->setObjectName(name);
    action->setCheckable(true);
    action->setToolTip(tip);
    return action;
}

} // namespace

SendRow::SendRow(SerialTerminal *window) : QObject(window), window(window)
{
    enter_sends_action = make_switch(this, QStringLiteral("Enter Sends"), QStringLiteral("enter_sends_action"),
                                     QStringLiteral("Return in the send line presses Send; in a search box it searches"));
    accept_compact_hex_action =
        make_switch(this, QStringLiteral("Accept Compact Hex"), QStringLiteral("accept_compact_hex_action"),
                    QStringLiteral("Hex input may also be written 48656C6C6F, 0x41,0x42 or 41:42"));
    window->choices->bind(enter_sends_action, QStringLiteral("enter_sends"));
    window->choices->bind(accept_compact_hex_action, QStringLiteral("accept_compact_hex"));
    window->preference_switches << enter_sends_action << accept_compact_hex_action;
    // The guard is a child of the input box, made with it in SerialTerminal::build_send_row.
    if (auto *guard = window->input_box->findChild<PasteGuard *>())
        guard->add_menu_actions({enter_sends_action, accept_compact_hex_action});

    connect(window->input_box, &QLineEdit::returnPressed, this, [this] {
        if (return_acts())
            this->window->send_button->click();
    });
    connect(window->input_box, &QLineEdit::textChanged, this, [this] {
        // The status spoke of the old text, so it goes before anything else is done with the new
        // one.
        show_status(QString());
        mark_breaks_in_line();
    });
}

bool SendRow::return_acts() const
{
    return enter_sends_action->isChecked();
}

std::optional<QByteArray> SendRow::outgoing(const QString &text, bool hex, const QByteArray &line_ending) const
{
    // No value means the hex did not parse, which differs from a value holding no bytes.
    return outgoing_bytes(text, {hex, line_ending, accept_compact_hex_action->isChecked()});
}

void SendRow::show_status(const QString &text)
{
    if (!status_label) {
        if (text.isEmpty())
            return;
        // Made for the first word: until then the row is as it always was.
        status_label = new QLabel(window->central_widget);
        status_label->setObjectName(QStringLiteral("send_status_label"));
        // Just before the Send button, where the eye is when it is pressed.
        if (auto *row = window->central_widget->findChild<QHBoxLayout *>(QStringLiteral("input_layout")))
            row->insertWidget(row->indexOf(window->send_button), status_label);
    }
    status_label->setText(text);
    status_label->setVisible(!text.isEmpty());
}

void SendRow::mark_breaks_in_line()
{
    QLineEdit *line = window->input_box;
    const QString text = line->text();
    // Also what ends the recursion: setText below emits textChanged, which calls this again, and a
    // text without breaks returns here.
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return;
    // The caret keeps its place among the characters that stay.
    const int caret = line->cursorPosition();
    // The part left of the caret is marked on its own and measured, so the caret lands right even
    // if marking changes the length. setText would leave it at the end.
    const int before = mark_line_breaks(text.left(caret)).size();
    line->setText(mark_line_breaks(text));
    line->setCursorPosition(before);
}
