/*
 * Builds the switch and the exclusive list of gaps, and turns what is checked into microseconds.
 * The actions' check marks are the only record of the choice: idle_gap_us() reads them at each
 * call and, for "auto", the connection panel's fields as they stand then. changed() carries no
 * value, so a listener asks idle_gap_us() again. The window's choices and session must exist
 * before the constructor runs.
 */
#include "app/idle_gap_menu.h"

#include "app/remembered_choices.h"
#include "app/serial_terminal.h"
#include "links/link_session.h"
#include "panels/connection_widget.h"
#include "session/terminal_session.h"

#include <QActionGroup>
#include <QComboBox>
#include <QMenu>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

namespace {

// Each text is at once the menu entry, the end of its settings key and the number that
// idle_gap_us() parses, so rewording one also changes where it is remembered. "auto" has to stay
// first, because gap_actions.front() stands for it.
const char *const gap_choices[] = {"auto", "1", "2", "5", "10", "20", "50", "100"};

} // namespace

IdleGapMenu::IdleGapMenu(SerialTerminal *window, QMenu *menu) : QObject(menu), window(window)
{
    idle_gap_action = menu->addAction(QString());
    idle_gap_action->setObjectName(QStringLiteral("hex_idle_gap_action"));
    idle_gap_action->setCheckable(true);
    idle_gap_action->setToolTip(
        QStringLiteral("Start a new hex line after a silence of this length instead of at each chunk"));
    QMenu *gaps = menu->addMenu(QStringLiteral("Idle Gap"));
    gaps->setObjectName(QStringLiteral("hex_idle_gap_menu"));
    auto *group = new QActionGroup(gaps);
    for (const char *choice : gap_choices) {
        QAction *action = gaps->addAction(QString::fromLatin1(choice));
        action->setObjectName(QStringLiteral("hex_idle_gap_%1").arg(QString::fromLatin1(choice)));
        action->setCheckable(true);
        action->setActionGroup(group);
        gap_actions.push_back(action);
    }
    // Checked before the handlers are connected, so setting the default emits no changed().
    gap_actions.front()->setChecked(true);
    show_choice();
    for (QAction *action : gap_actions) {
        // In an exclusive group a new choice toggles two actions, the old one off and the new one
        // on. Ignoring the first makes changed() come once per choice.
        connect(action, &QAction::toggled, this, [this](bool checked) {
            if (!checked)
                return;
            show_choice();
            emit changed();
        });
        // The handler is connected before this call, so a check mark set from here on also updates
        // the switch's text.
        window->choices->bind(action, QStringLiteral("hex_idle_gap_") + action->text());
    }
    // Restored with none chosen (a store of another version): the default.
    if (std::none_of(gap_actions.begin(), gap_actions.end(), [](QAction *action) { return action->isChecked(); }))
        gap_actions.front()->setChecked(true);
    connect(idle_gap_action, &QAction::toggled, this, &IdleGapMenu::changed);
    window->choices->bind(idle_gap_action, QStringLiteral("hex_lines_by_idle_gap"));
    // "auto" follows the baud rate the link opened with.
    connect(window->session->link(), &LinkSession::state_changed, this, [this](LinkSession::State state) {
        if (state == LinkSession::State::open && gap_actions.front()->isChecked())
            emit changed();
    });
}

void IdleGapMenu::show_choice()
{
    const auto chosen = std::find_if(gap_actions.begin(), gap_actions.end(), [](QAction *action) { return action->isChecked(); });
    const QString value = chosen == gap_actions.end() ? gap_actions.front()->text() : (*chosen)->text();
    idle_gap_action->setText(QStringLiteral("Hex Lines by Idle Gap: %1 ms").arg(value));
}

qint64 IdleGapMenu::idle_gap_us() const
{
    if (!idle_gap_action->isChecked())
        return 0;
    for (QAction *action : gap_actions) {
        if (!action->isChecked())
            continue;
        if (action == gap_actions.front())
            return auto_gap_us();
        // Milliseconds to microseconds: "5" gives 5000.
        return action->text().toLongLong() * 1000;
    }
    return auto_gap_us();
}

qint64 IdleGapMenu::auto_gap_us() const
{
    const ConnectionWidget *connection = window->connection_widget;
    constexpr qint64 least_us = 1000;
    bool valid = false;
    const double baud = connection->baud_combo->currentText().toDouble(&valid);
    // Without a usable baud rate, or with a link that is not serial, there is no character time to
    // work out, and the minimum stands.
    if (!valid || baud <= 0 || !connection->serial_radio->isChecked())
        return least_us;
    // A character on the wire: start bit, data bits, parity bit, stop bits.
    const double data_bits = connection->data_bits_combo->currentText().toDouble();
    const double stop_bits = connection->stop_bits_combo->currentText().toDouble();
    const bool parity = connection->parity_combo->currentIndex() > 0;
    const double character_bits = 1 + (data_bits > 0 ? data_bits : 8) + (parity ? 1 : 0) + (stop_bits > 0 ? stop_bits : 1);
    // 9600 baud with 8 data bits, no parity and 1 stop bit: 10 bits a character, 3.5 * 10 * 1e6 /
    // 9600 = 3645.8, rounded up to 3646 us. At 115200 baud the result is 304 us, so the minimum of
    // 1000 applies.
    return std::max<qint64>(least_us, qint64(std::ceil(3.5 * character_bits * 1e6 / baud)));
}
