// The window's layout beyond the logs themselves: the handle between the
// upper and lower parts, what the window's own controls remember, pausing a
// log while the user reads, the link's state while the lower panel is
// hidden, the keys and the tips.
#include "app/link_state_label.h"
#include "app/panel_splitter.h"
#include "app/reading_pause.h"
#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "app/window_shortcuts.h"
#include "logs/log_view.h"
#include "panels/modbus_widget.h"
#include "session/terminal_session.h"
#include "test_support.h"
#include "window_links.h"

#include "link_peers.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

// Tests read here what a window has written and plant values for the next window to find.
// QSettings cannot be copied or moved, so the return relies on the object being built directly in
// the caller.
QSettings settings_store()
{
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

// Coordinates are relative to the top-level window, so widgets with different parents, in two
// different windows, can be compared directly.
QRect in_window(const QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

QByteArray numbered_lines(int first, int count)
{
    QByteArray lines;
    for (int line = first; line < first + count; ++line)
        lines += "line " + QByteArray::number(line) + '\n';
    return lines;
}

// The window as it was before it could be split: its three parts in one
// vertical box layout, built again from the window's own widgets.
void lay_out_without_handle(SerialTerminal &window)
{
    // The order matters. Adding the log tabs to the new layout takes them out of the upper one,
    // which leaves the send row as its item 0. All three parts must have moved before
    // setCentralWidget, because the main window deletes the central widget it replaces along with
    // whatever is still inside it.
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    auto *upper_layout = qobject_cast<QVBoxLayout *>(window.upper_part->layout());
    layout->addWidget(window.text_tab_widget);
    QLayout *send_row = upper_layout->takeAt(0)->layout();
    layout->addLayout(send_row);
    layout->addWidget(window.tab_widget);
    window.setCentralWidget(central);
    window.central_widget = central;
    // The old splitter and upper part go with the replaced central widget, so the members must not
    // keep pointing at them.
    window.panel_splitter = nullptr;
    window.upper_part = nullptr;
}

} // namespace

// Works real windows through their own widgets. Tests of remembered state use two windows in turn:
// the first lives in an inner block, so its destructor has run before the second one reads the
// settings. Several tests also count on starting with none of the remembered keys stored.
class WindowLayoutTest : public SettingsFolderTest
{
    Q_OBJECT

private slots:
    void the_split_window_looks_as_the_unsplit_one_data()
    {
        // The sizes cover parts with room to spare and parts squeezed below their preferred
        // heights, where a splitter and a box layout could easily share out the space differently.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("lower_hidden");
        QTest::newRow("800 x 800") << QSize(800, 800) << false;
        QTest::newRow("800 x 600, the parts squeezed") << QSize(800, 600) << false;
        QTest::newRow("800 x 500, squeezed further") << QSize(800, 500) << false;
        QTest::newRow("1200 x 1000") << QSize(1200, 1000) << false;
        QTest::newRow("700 x 900, lower panel hidden") << QSize(700, 900) << true;
    }
    // Builds two windows, rearranges one into the plain box layout, treats both alike, then
    // compares positions first and the drawn image last. A wrong position thus fails with readable
    // numbers before the image comparison is reached.
    void the_split_window_looks_as_the_unsplit_one()
    {
        QFETCH(QSize, size);
        QFETCH(bool, lower_hidden);
        SerialTerminal split(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        SerialTerminal whole(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // Done before the window is first shown, so both windows get their first layout at the
        // same point.
        lay_out_without_handle(whole);
        for (SerialTerminal *window : {&split, &whole}) {
            if (lower_hidden)
                window->toggle_bottom_section();
            window->resize(size);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        // If the screen or window system limits one window differently, the comparisons below
        // would fail for a reason unrelated to the layout.
        QCOMPARE(split.size(), whole.size());
        // Retried because layout may settle only after further events; once the first rectangle
        // agrees, the others are compared without waiting.
        QTRY_COMPARE(in_window(split.text_tab_widget), in_window(whole.text_tab_widget));
        QCOMPARE(in_window(split.input_box), in_window(whole.input_box));
        QCOMPARE(in_window(split.toggle_button), in_window(whole.toggle_button));
        // A fresh window starts with the lower panel shown, so the single toggle above must have
        // hidden it. A hidden panel's rectangle means nothing, hence the condition on the next
        // comparison.
        QCOMPARE(split.tab_widget->isVisible(), !lower_hidden);
        if (!lower_hidden)
            QCOMPARE(in_window(split.tab_widget), in_window(whole.tab_widget));
        // Pixel for pixel, each drawn as the active window.
        const auto drawn = [](SerialTerminal &window) {
            // Widgets may be drawn differently in an inactive window, and only one window is
            // active at a time, so each is activated and grabbed in turn.
            window.activateWindow();
            return QTest::qWaitForWindowActive(&window) ? window.grab().toImage() : QImage();
        };
        const QImage split_image = drawn(split);
        // Two null images compare equal, so without this check a failure to activate both windows
        // would pass as identical drawings.
        QVERIFY(!split_image.isNull());
        QCOMPARE(split_image, drawn(whole));
    }

    // Drags the handle with mouse events, shrinks the window, closes it and opens another. The
    // height chosen by the user must survive both the resize and the restart.
    void a_dragged_handle_keeps_the_lower_height_and_comes_back()
    {
        // Both values are kept outside the block, since the first window is gone when the second
        // is compared with them.
        int dragged_height = 0;
        QSize last_size;
        {
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            window.resize(800, 1000);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const int before = window.tab_widget->height();
            // QSplitter's handle 0 is always hidden; handle 1 is the one between the first and
            // second widgets.
            QSplitterHandle *handle = window.panel_splitter->handle(1);
            QVERIFY(handle->isVisible());
            // The user drags the handle up: the panels below get taller.
            const QPoint middle = handle->rect().center();
            const QPoint above = middle - QPoint(0, 80);
            // The events go straight to the handle, with no real pointer involved. The buttons
            // argument is what is held down during the event: left for press and move, none once
            // released. The global position is needed because the handle itself moves during the
            // drag.
            const auto send = [handle](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
                QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
                QApplication::sendEvent(handle, &event);
            };
            send(QEvent::MouseButtonPress, middle, Qt::LeftButton);
            send(QEvent::MouseMove, above, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, above, Qt::NoButton);
            // The 80 pixels the handle moved up go to the lower part.
            QTRY_COMPARE(window.tab_widget->height(), before + 80);
            // From the drag on, the splitter keeps the user's heights and no longer shares out the
            // space by its default rule.
            QVERIFY(!window.panel_splitter->follows_layout_rule());
            // The window shrinks: the logs give the height, the lower part keeps its own.
            const int upper_before = window.upper_part->height();
            // Of the 30 pixels lost, all must come from the upper part: it ends at upper_before -
            // 30 while the lower stays at before + 80.
            window.resize(window.width(), window.height() - 30);
            QTRY_COMPARE(window.upper_part->height(), upper_before - 30);
            QCOMPARE(window.tab_widget->height(), before + 80);
            dragged_height = window.tab_widget->height();
            last_size = window.size();
        }
        SerialTerminal again(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // Checked before the window is shown: the stored heights are already taken up by the
        // constructor.
        QVERIFY(!again.panel_splitter->follows_layout_rule());
        // The test's screen may be smaller than the window was.
        again.resize(last_size);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QTRY_COMPARE(again.tab_widget->height(), dragged_height);
    }

    // Showing, resizing and toggling a window are not choices to remember. Only a user's change to
    // a control may leave a key behind, so a window that was merely used keeps following the
    // defaults.
    void an_unmoved_handle_writes_nothing()
    {
        {
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.resize(900, 700);
            // Toggled twice, so the panel is hidden and shown again and ends as it began.
            window.toggle_bottom_section();
            window.toggle_bottom_section();
        }
        // Read after the block, so anything written while the window closes is caught too.
        QSettings written = settings_store();
        written.beginGroup(QStringLiteral("remembered"));
        for (const char *key : {"panel_heights", "text_autoscroll", "hex_autoscroll", "pause_while_reading", "data_type",
                                "line_ending", "upper_page", "lower_page", "window/maximised"})
            QVERIFY2(!written.contains(QLatin1String(key)), key);
    }

    void choices_come_back_after_a_restart_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("text autoscroll") << "text_autoscroll";
        QTest::newRow("hex autoscroll") << "hex_autoscroll";
        QTest::newRow("pause while reading") << "pause_while_reading";
        QTest::newRow("data type") << "data_type";
        QTest::newRow("line ending") << "line_ending";
        QTest::newRow("upper page") << "upper_page";
        QTest::newRow("lower page") << "lower_page";
        QTest::newRow("maximised") << "maximised";
    }
    // Changes one control per row, snapshots all of them, and expects a second window to show the
    // same snapshot. This catches a choice that is lost and also one whose restoring disturbs
    // another control.
    void choices_come_back_after_a_restart()
    {
        QFETCH(QString, control);
        // Each branch moves its control away from the default; a change to the default value would
        // prove nothing. The final else takes the remaining row, maximised.
        const auto change = [&control](SerialTerminal &window) {
            if (control == QLatin1String("text_autoscroll"))
                window.text_autoscroll_checkbox->setChecked(true);
            else if (control == QLatin1String("hex_autoscroll"))
                window.hex_autoscroll_checkbox->setChecked(true);
            else if (control == QLatin1String("pause_while_reading"))
                window.pause_while_reading_action->setChecked(true);
            else if (control == QLatin1String("data_type"))
                window.data_type_combo->setCurrentText(QStringLiteral("Hex"));
            else if (control == QLatin1String("line_ending"))
                window.line_ending_combo->setCurrentText(QStringLiteral("CRLF"));
            else if (control == QLatin1String("upper_page"))
                window.text_tab_widget->setCurrentIndex(2);
            else if (control == QLatin1String("lower_page"))
                window.tab_widget->setCurrentIndex(2);
            else
                window.showMaximized();
        };
        // Each control's state, as a text: what the others keep shows too.
        const auto state = [](SerialTerminal &window) {
            // Pages and combo boxes are compared by their visible text, so a failure names the
            // page or choice instead of an index.
            return QStringList{window.text_autoscroll_checkbox->isChecked() ? "text autoscroll" : "",
                               window.hex_autoscroll_checkbox->isChecked() ? "hex autoscroll" : "",
                               window.pause_while_reading_action->isChecked() ? "pause" : "",
                               window.data_type_combo->currentText(),
                               window.line_ending_combo->currentText(),
                               window.text_tab_widget->tabText(window.text_tab_widget->currentIndex()),
                               window.tab_widget->tabText(window.tab_widget->currentIndex()),
                               window.isMaximized() ? "maximised" : ""};
        };
        QStringList changed;
        {
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            change(window);
            // Maximising may take effect only after the window system answers. For the other rows
            // the first half of the condition is true at once and nothing is waited for.
            QTRY_VERIFY(control != QLatin1String("maximised") || window.isMaximized());
            changed = state(window);
        }
        SerialTerminal again(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        // Retried for the same reason: the second window may become maximised a little after it is
        // shown.
        QTRY_COMPARE(state(again), changed);
    }

    void garbage_reads_as_the_default_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("heights not numbers") << "panel_heights" << QVariant("tall,short");
        QTest::newRow("heights of three parts") << "panel_heights" << QVariant("100,100,100");
        // Two numbers, as the splitter's two parts require, but one of them negative.
        QTest::newRow("heights below nothing") << "panel_heights" << QVariant("-300,200");
        // The numbers would be usable; it is the stored type that is wrong.
        QTest::newRow("heights as a list") << "panel_heights" << QVariant(QStringList{"300", "200"});
        // QVariant turns any text except an empty one, "0" and "false" into true, so a plain
        // toBool would maximise the window here.
        QTest::newRow("maximised as a word") << "window/maximised" << QVariant("yes");
        QTest::newRow("page unknown") << "lower_page" << QVariant("Macros");
        QTest::newRow("line ending unknown") << "line_ending" << QVariant("LFCR");
        // A plain toBool would read 1 as true and tick the box; the test expects it to stay
        // unticked.
        QTest::newRow("autoscroll as a number") << "text_autoscroll" << QVariant(1);
        QTest::newRow("pause as a list") << "pause_while_reading" << QVariant(QStringList{"true"});
    }
    // Measures a window opened without stored values, plants one bad value, then opens another
    // window and expects the same defaults. Every control is checked in every row, so a bad value
    // may not tip its neighbours either.
    void garbage_reads_as_the_default()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QRect fresh_lower;
        {
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Taken before the bad value is stored, so this is the default geometry on whatever
            // screen the test runs.
            fresh_lower = in_window(window.tab_widget);
        }
        {
            // The block ends the QSettings object, whose destructor writes out pending changes,
            // before the window below reads them.
            QSettings written = settings_store();
            written.setValue(QStringLiteral("remembered/") + key, stored);
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.isMaximized());
        // Bad heights must not count as a user's drag: the splitter goes on placing its parts by
        // the default rule.
        QVERIFY(window.panel_splitter->follows_layout_rule());
        QTRY_COMPARE(in_window(window.tab_widget), fresh_lower);
        QVERIFY(!window.text_autoscroll_checkbox->isChecked());
        QVERIFY(!window.pause_while_reading_action->isChecked());
        QCOMPARE(window.line_ending_combo->currentText(), QStringLiteral("No Line End"));
        QCOMPARE(window.tab_widget->currentIndex(), 0);
    }

    void reading_back_pauses_only_with_the_switch_data()
    {
        QTest::addColumn<bool>("pause_switch");
        QTest::newRow("switch off: autoscroll as always") << false;
        QTest::newRow("switch on: reading back pauses") << true;
    }
    // Runs the same scrolling with the switch off and on. Off, new data pulls the view along; on,
    // scrolling back holds it in place until the user returns to the end.
    void reading_back_pauses_only_with_the_switch()
    {
        QFETCH(bool, pause_switch);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.resize(800, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.pause_while_reading_action->setChecked(pause_switch);
        window.text_autoscroll_checkbox->setChecked(true);
        // Autoscroll shows the end as it is before each chunk: after the
        // second chunk the view is at the end of the first.
        window.append_data_to_text_boxes(numbered_lines(0, 300));
        window.append_data_to_text_boxes(numbered_lines(300, 1));
        LogView *log = window.text_box;
        // The scroll range is still growing while lines are being laid out, so positions are
        // meaningful only once that is complete.
        QTRY_VERIFY(log->layout_complete());
        // The bar is moved with triggerAction because, unlike setValue, it emits the action signal
        // that a user's own scrolling causes.
        QScrollBar *bar = log->verticalScrollBar();
        // Without a range to scroll, the page step below would move nothing and the test would
        // prove nothing.
        QVERIFY(bar->maximum() > 0);

        // The user scrolls back a page.
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        const int reading_at = bar->value();
        QVERIFY(reading_at < bar->maximum());
        QCOMPARE(window.text_reading_pause->is_paused(), pause_switch);
        // The label may be null when the log has not paused, which is why each use with the switch
        // off checks the pointer first.
        QLabel *paused = window.text_reading_pause->label();
        QCOMPARE(paused != nullptr && paused->isVisible(), pause_switch);
        if (pause_switch) {
            QCOMPARE(paused->text(), QStringLiteral("Paused"));
            // Beside the box.
            auto *row = qobject_cast<QHBoxLayout *>(window.text_tab->layout()->itemAt(1)->layout());
            // The label sits in the same row as the autoscroll box, directly after it.
            QCOMPARE(row->indexOf(paused), row->indexOf(window.text_autoscroll_checkbox) + 1);
        }

        window.append_data_to_text_boxes(numbered_lines(301, 50));
        window.append_data_to_text_boxes(numbered_lines(351, 50));
        QTRY_VERIFY(log->layout_complete());
        if (pause_switch)
            QCOMPARE(bar->value(), reading_at);
        else
            QVERIFY(bar->value() > reading_at);

        // Back at the end: following goes on.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        QVERIFY(!window.text_reading_pause->is_paused());
        QVERIFY(!paused || !paused->isVisible());
        // Two chunks are needed after this. The first, 401 to 450, scrolls only to the end already
        // reached here; the second, 451 to 500, moves on to the end of the first, past at_end.
        const int at_end = bar->value();
        window.append_data_to_text_boxes(numbered_lines(401, 50));
        window.append_data_to_text_boxes(numbered_lines(451, 50));
        QTRY_VERIFY(log->layout_complete());
        QVERIFY(bar->value() > at_end);
        // The hex log was not scrolled: it follows throughout.
        QVERIFY(!window.hex_reading_pause->is_paused());
    }

    // Uses the hex log, so the pause is seen to work there as well. Three things are told apart:
    // paused, following, and neither, which is the state once the box is unticked.
    void a_paused_log_resumes_when_the_box_or_switch_changes()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.pause_while_reading_action->setChecked(true);
        window.hex_autoscroll_checkbox->setChecked(true);
        // Page 1 is the hex log. It has to be the page on view for its label's visibility to mean
        // anything.
        window.text_tab_widget->setCurrentIndex(1);
        window.append_data_to_text_boxes(numbered_lines(0, 300));
        window.append_data_to_text_boxes(numbered_lines(300, 300));
        QTRY_VERIFY(window.hex_box->layout_complete());
        QScrollBar *bar = window.hex_box->verticalScrollBar();
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QVERIFY(window.hex_reading_pause->is_paused());
        // Turning the switch off ends the pause at once, with the view still at the top and no
        // scrolling by the user.
        window.pause_while_reading_action->setChecked(false);
        QVERIFY(!window.hex_reading_pause->is_paused());
        QVERIFY(!window.hex_reading_pause->label()->isVisible());
        window.pause_while_reading_action->setChecked(true);
        // Returns to the end first, so the scroll to the top is again a move away from it and
        // starts a new pause.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QVERIFY(window.hex_reading_pause->is_paused());
        // A search unticks the box: nothing is followed, nothing is paused.
        window.search_in_log(window.hex_box, QStringLiteral("41"));
        QVERIFY(!window.hex_autoscroll_checkbox->isChecked());
        QVERIFY(!window.hex_reading_pause->is_paused());
        // Not being paused is not enough: follows() must be false too, or new data would pull the
        // view away from the search result.
        QVERIFY(!window.hex_reading_pause->follows());
    }

    // The status bar label speaks only while the lower panel, which has its own status line, is
    // hidden. The test hides the panel, connects and disconnects over a pseudo terminal, then
    // shows the panel again.
    void the_link_state_shows_in_the_status_bar_while_the_lower_panel_is_hidden()
    {
        PseudoTerminal device;
        // An empty path means no pseudo terminal could be opened, and there would be nothing to
        // connect to.
        QVERIFY(!device.slave_path.isEmpty());
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.link_state_label->text(), QString());
        window.toggle_button->click();
        QVERIFY(window.link_state_label->isVisible());
        QCOMPARE(window.link_state_label->text(), QStringLiteral("Disconnected"));
        // The helper works the panel's widgets while they are hidden, since click() does not need
        // a visible button. It waits for the link's own message, after which the label must
        // already name the device.
        QVERIFY(connect_serial(window, device.slave_path));
        QCOMPARE(window.link_state_label->text(), QStringLiteral("Connected to ") + device.slave_path);
        // The same button disconnects an open link. Closing may finish later, hence the retried
        // comparison.
        window.connection_widget->connect_button->click();
        QTRY_COMPARE(window.link_state_label->text(), QStringLiteral("Disconnected"));
        // With the panel back, its own status line says it.
        window.toggle_button->click();
        QCOMPARE(window.link_state_label->text(), QString());
    }

    // A notice, wherever it comes from, shows in both places: the status bar
    // says it while the panel is hidden, then gives way to the link's state.
    void notices_show_in_the_status_bar_while_the_lower_panel_is_hidden()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With no link open, sending produces a notice and no bytes. The panel is still shown, so
        // the status bar stays empty and only the panel's line reports it.
        window.send_button->click();
        QCOMPARE(window.link_state_label->text(), QString());
        QCOMPARE(window.connection_widget->status_label->text(), QStringLiteral("Status: Not connected: nothing sent"));
        window.toggle_button->click();
        // Sent again because the first notice came while the panel was shown; this one has to
        // reach both places, with the "Status: " prefix only in the panel.
        window.send_button->click();
        QCOMPARE(window.link_state_label->text(), QStringLiteral("Not connected: nothing sent"));
        QCOMPARE(window.connection_widget->status_label->text(), QStringLiteral("Status: Not connected: nothing sent"));
        // Waits for the notice's full display time plus five seconds of slack for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(window.link_state_label->text(), QStringLiteral("Disconnected"),
                                  ConnectionWidget::passing_notice_ms + 5000);
    }

    // Sends real key clicks to the window and checks what they do, after first comparing the
    // assigned shortcuts. The steps build on each other: the page chosen by one key decides what
    // the next one acts on.
    void keys_choose_pages_clear_and_connect()
    {
        PseudoTerminal device;
        QVERIFY(!device.slave_path.isEmpty());
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Qt delivers window shortcuts only in the active window, so the key clicks below depend
        // on this.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Focus is in the input line, where a user would usually be typing, so the keys must work
        // from there and not be swallowed as text.
        window.input_box->setFocus();

        QStringList keys;
        // Upper pages come first, then lower ones, and the order of the expected list depends on
        // that.
        for (QAction *action : window.shortcuts->upper_page_actions + window.shortcuts->lower_page_actions)
            keys << action->shortcut().toString();
        QCOMPARE(keys, (QStringList{"Alt+1", "Alt+2", "Alt+3", "Alt+4", "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4"}));
        QCOMPARE(window.shortcuts->clear_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
        QCOMPARE(window.menus->capture_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
        QCOMPARE(window.menus->connect_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+K")));

        QTest::keyClick(&window, Qt::Key_2, Qt::AltModifier);
        QCOMPARE(window.text_tab_widget->currentWidget(), window.hex_tab);
        QTest::keyClick(&window, Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(window.tab_widget->currentWidget(), static_cast<QWidget *>(window.modbus_widget));
        // A page of the hidden lower panel shows it.
        window.toggle_bottom_section();
        // The key must both show the panel and change its page, so the two are checked separately.
        QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
        QVERIFY(window.tab_widget->isVisible());
        QCOMPARE(window.tab_widget->currentWidget(), static_cast<QWidget *>(window.connection_widget));

        // Ctrl+L clears the log shown, and only that one.
        window.append_data_to_text_boxes("AB\n");
        // The hex log is on view since Alt+2 above; the text log received the same data and must
        // keep it.
        QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(window.hex_box->to_plain_text(), QString());
        QCOMPARE(window.text_box->to_plain_text(), QStringLiteral("AB\n"));
        QTest::keyClick(&window, Qt::Key_3, Qt::AltModifier);
        // The third upper page has no log for this action to clear. It is disabled there, and the
        // key below must leave the hidden text log alone.
        QVERIFY(!window.shortcuts->clear_action->isEnabled());
        QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(window.text_box->to_plain_text(), QStringLiteral("AB\n"));

        // Ctrl+Shift+K connects and disconnects as the panel's button does.
        ConnectionWidget *panel = window.connection_widget;
        // Adds the pseudo terminal by hand, so the test does not depend on the panel listing it
        // among the ports.
        panel->com_combo->addItem(device.slave_path);
        panel->com_combo->setCurrentText(device.slave_path);
        QCOMPARE(window.menus->connect_action->text(), QStringLiteral("Connect"));
        QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        // The link opens and closes over time, so both states are waited for. The menu text is
        // then compared at once, as it must change together with the state.
        QTRY_COMPARE(window.session->link()->state(), LinkSession::State::open);
        QCOMPARE(window.menus->connect_action->text(), QStringLiteral("Disconnect"));
        QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(window.session->link()->state(), LinkSession::State::idle);
        QCOMPARE(window.menus->connect_action->text(), QStringLiteral("Connect"));
    }

    void controls_without_text_have_tips()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // The list type is spelled out because the controls are of different widget classes, from
        // which no common element type could be deduced.
        for (QWidget *control : std::initializer_list<QWidget *>{
                 window.text_color_box, window.hex_color_box, window.toggle_button, window.input_box,
                 window.panel_splitter->handle(1), window.text_clear_button, window.hex_clear_button})
            QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->metaObject()->className()));
        // The button's tip must change with the panel's state, so the text is kept from before the
        // click for comparison.
        const QString shown = window.toggle_button->toolTip();
        window.toggle_button->click();
        QVERIFY(window.toggle_button->toolTip() != shown);
        QVERIFY(window.preference_switches.contains(window.pause_while_reading_action));
        QCOMPARE(window.pause_while_reading_action->objectName(), QStringLiteral("pause_while_reading_action"));
        // The switch is off in a fresh window, so autoscroll keeps its plain behaviour until the
        // user asks for pausing.
        QVERIFY(!window.pause_while_reading_action->isChecked());
    }
};

// Creates the QApplication that widgets need before any window is built.
QTEST_MAIN(WindowLayoutTest)

#include "test_window_layout.moc"
