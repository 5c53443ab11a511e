/*
 * Gives the window its keys for changing pages and clearing the log in view, then names them in
 * tool tips. The actions belong to this object but are added to the window, where their shortcuts
 * take effect. Both tab widgets must already hold their pages, because the keys are dealt out
 * once, in the constructor.
 */
#include "app/window_shortcuts.h"

#include "app/serial_terminal.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

WindowShortcuts::WindowShortcuts(SerialTerminal *window) : QObject(window), window(window)
{
    // The digit keys have consecutive codes, so index 0 gives Alt+1 and index 8 gives Alt+9; a
    // tenth page gets no key.
    for (int index = 0; index < window->text_tab_widget->count() && index < 9; ++index) {
        QAction *action = add_action(QStringLiteral("upper_page_action_%1").arg(index + 1),
                                     QKeySequence(Qt::ALT + Qt::Key_1 + index));
        connect(action, &QAction::triggered, window, [window, index] { window->text_tab_widget->setCurrentIndex(index); });
        upper_page_actions.append(action);
    }
    for (int index = 0; index < window->tab_widget->count() && index < 9; ++index) {
        QAction *action = add_action(QStringLiteral("lower_page_action_%1").arg(index + 1),
                                     QKeySequence(Qt::CTRL + Qt::Key_1 + index));
        connect(action, &QAction::triggered, window, [window, index] {
            // A page chosen in a hidden panel would stay out of sight, so the panel is brought
            // back first.
            if (window->tab_widget->isHidden())
                window->toggle_bottom_section();
            window->tab_widget->setCurrentIndex(index);
        });
        lower_page_actions.append(action);
    }

    clear_action = add_action(QStringLiteral("clear_action"), QKeySequence(Qt::CTRL + Qt::Key_L));
    connect(clear_action, &QAction::triggered, window, [window] {
        const QWidget *shown = window->text_tab_widget->currentWidget();
        // Presses the page's own button, so key and button clear in the same way.
        if (shown == window->text_tab)
            window->text_clear_button->click();
        else if (shown == window->hex_tab)
            window->hex_clear_button->click();
    });
    // Off where no log is shown, so the key reaches the page that is.
    const auto follow_page = [this, window] {
        const QWidget *shown = window->text_tab_widget->currentWidget();
        clear_action->setEnabled(shown == window->text_tab || shown == window->hex_tab);
    };
    connect(window->text_tab_widget, &QTabWidget::currentChanged, this, follow_page);
    // The signal tells of later page changes only, so the first state is set by hand.
    follow_page();

    // Comes last because the tab tips are written from the two lists filled above.
    describe_controls();
}

QAction *WindowShortcuts::add_action(const QString &name, const QKeySequence &keys)
{
    auto *action = new QAction(this);
    action->setObjectName(name);
    action->setShortcut(keys);
    // Having this object as parent is not enough: a shortcut works through a widget that the
    // action was added to.
    window->addAction(action);
    return action;
}

void WindowShortcuts::describe_controls()
{
    const QString indicator_tip = QStringLiteral("Turns green and orange by turns with every chunk received");
    window->text_color_box->setToolTip(indicator_tip);
    window->hex_color_box->setToolTip(indicator_tip);
    window->text_clear_button->setToolTip(QStringLiteral("Clear the text log (Ctrl+L)"));
    window->hex_clear_button->setToolTip(QStringLiteral("Clear the hex log (Ctrl+L)"));
    window->input_box->setToolTip(QStringLiteral("What Send sends: text, or hex bytes when Hex is chosen"));
    for (int index = 0; index < upper_page_actions.size(); ++index)
        window->text_tab_widget->setTabToolTip(index, QStringLiteral("Alt+%1").arg(index + 1));
    for (int index = 0; index < lower_page_actions.size(); ++index)
        window->tab_widget->setTabToolTip(index, QStringLiteral("Ctrl+%1").arg(index + 1));
}
