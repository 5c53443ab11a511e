/*
 * Checks the Terminal page from both ends: key presses go to the view and the bytes they make are
 * read at the far side of a pseudo-terminal, while bytes from the device side become a screen that
 * is compared as text. open_window() brings up a shown window linked to the device; device_says()
 * then feeds the screen, sent_by() collects what keys send, and LineEditingShell plays a device
 * that answers. Other cases skip the link and hand bytes to the window or to a bare
 * TerminalEmulator. The members window, device and store are shared by the cases and dropped after
 * each row by cleanup().
 */
#include "app/serial_terminal.h"
#include "console/terminal_page.h"
#include "console/terminal_emulator.h"
#include "console/terminal_view.h"
#include "logs/log_view.h"
#include "session/terminal_session.h"
#include "test_support.h"

#include "link_peers.h"
#include "window_links.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// A device's shell with line editing, as boot loaders and embedded shells
// have: it echoes what is typed, rubs out with DEL or BS, moves the cursor
// with the arrow keys, erases to the line's end with Ctrl+K, drops the line
// with Ctrl+C and answers a line with what it got.
class LineEditingShell : public QObject
{
public:
    explicit LineEditingShell(const PseudoTerminal &device) : device(device), notifier(device.master, QSocketNotifier::Read)
    {
        // The reader runs from the event loop, so the shell answers only while the test waits. The
        // constructor's parameter hides the member of the same name, hence this->device in the
        // lambda, which runs long after the constructor has ended.
        connect(&notifier, &QSocketNotifier::activated, this, [this] { take(this->device.read_available()); });
    }
    void prompt() { device.write_all("$ "); }

private:
    // Works through the bytes received so far, which can end in the middle of an arrow key. Each
    // escape sequence is taken to be three bytes long, so the steps must keep to plain arrows; a
    // key such as Delete, ESC [ 3 ~, would need more.
    void take(const QByteArray &bytes)
    {
        pending += bytes;
        while (!pending.isEmpty()) {
            const char first = pending.at(0);
            if (first == '\x1b') {
                // Left in `pending` until the rest has come; the next call starts again from this
                // ESC.
                if (pending.size() < 3)
                    return;
                const char final = pending.at(2);
                pending.remove(0, 3);
                // With local echo off, the cursor on the screen moves only when this echo arrives.
                // At either end of the line the key is dropped without an echo, so `cursor` stays
                // between 0 and the line's size.
                if (final == 'D' && cursor > 0) {
                    --cursor;
                    device.write_all("\x1b[D");
                } else if (final == 'C' && cursor < line.size()) {
                    ++cursor;
                    device.write_all("\x1b[C");
                }
                continue;
            }
            pending.remove(0, 1);
            handle(first);
        }
    }
    void handle(char byte)
    {
        if (byte == '\x7f' || byte == '\b') {
            if (cursor == 0)
                return;
            // Steps back first, then removes: with "abc" and cursor 3, index 2 goes and the cursor
            // ends at 2. The \b written moves the screen's cursor by the same step.
            line.remove(--cursor, 1);
            write_tail("\b");
        } else if (byte == '\x0b') {
            line.truncate(cursor);
            device.write_all("\x1b[K");
        } else if (byte == '\x03') {
            line.clear();
            cursor = 0;
            device.write_all("^C\r\n$ ");
        } else if (byte == '\r') {
            device.write_all("\r\ngot: " + line + "\r\n$ ");
            line.clear();
            cursor = 0;
        } else if (byte >= 0x20 && byte < 0x7f) {
            line.insert(cursor++, byte);
            write_tail(QByteArray(1, byte));
        }
    }
    // Redraws the line from the cursor on and puts the cursor back.
    void write_tail(const QByteArray &before)
    {
        // For "hllo" with the cursor at 1, typing e makes "hello" and cursor 2. The tail is "llo",
        // so e, llo, ESC[K and ESC[3D go out: the K wipes the character left over when the line
        // got shorter, the 3D goes back over the tail.
        const QByteArray tail = line.mid(cursor);
        QByteArray bytes = before + tail + "\x1b[K";
        // Terminals read a count of 0 as 1, so with an empty tail the move is left out; it would
        // put the cursor one column too far left.
        if (!tail.isEmpty())
            bytes += "\x1b[" + QByteArray::number(tail.size()) + 'D';
        device.write_all(bytes);
    }

    const PseudoTerminal &device;
    QSocketNotifier notifier;
    QByteArray pending;
    QByteArray line;
    int cursor = 0;
};

struct Key
{
    int key = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text;
};

// Sent straight to the widget, so neither the focus nor the window's shortcuts have a say and the
// text arrives exactly as given, even when empty. typed_keys_are_not_shortcuts() checks the
// shortcut side.
void press(QWidget *widget, const Key &key)
{
    QKeyEvent down(QEvent::KeyPress, key.key, key.modifiers, key.text);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key.key, key.modifiers, key.text);
    QApplication::sendEvent(widget, &up);
}

// A list of key presses, written as a test row states them: "text:abc",
// "Left", "Backspace", "Ctrl+C", "Ctrl+K", "Return".
QList<Key> keys_of(const QStringList &steps)
{
    QList<Key> keys;
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("text:"))) {
            // Letters take their key code by distance from A, so h becomes Key_A + 7, which is
            // Key_H; other characters use their own code, as Qt's ASCII keys do. That holds for
            // ASCII text only.
            for (const QChar character : step.mid(5))
                keys.append({character.isLetter() ? Qt::Key_A + (character.toUpper().unicode() - 'A')
                                                  : int(character.unicode()),
                             Qt::NoModifier, QString(character)});
        } else if (step == QLatin1String("Left")) {
            keys.append({Qt::Key_Left, Qt::NoModifier, {}});
        } else if (step == QLatin1String("Backspace")) {
            keys.append({Qt::Key_Backspace, Qt::NoModifier, {}});
        } else if (step == QLatin1String("Return")) {
            keys.append({Qt::Key_Return, Qt::NoModifier, {}});
        } else if (step.startsWith(QLatin1String("Ctrl+"))) {
            // Needs a capital letter after the plus: C gives Key_A + 2. No text goes along, so the
            // view has to work out the control byte from the key code.
            keys.append({Qt::Key_A + (step.at(5).unicode() - 'A'), Qt::ControlModifier, {}});
        }
    }
    return keys;
}

} // namespace

class TerminalPageTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporarySettingsStore> store;
    std::unique_ptr<SerialTerminal> window;
    std::unique_ptr<PseudoTerminal> device;

    // The screen with every byte received fed, whether the page is shown or not.
    TerminalView *view() const
    {
        // A page in the background holds its bytes back, so without this a comparison could read
        // an old screen.
        window->terminal_page->catch_up();
        return window->terminal_page->view;
    }

    // A shown window with the Terminal page in front, its link open to the device.
    void open_window()
    {
        window = std::make_unique<SerialTerminal>(offline_update_options());
        window->resize(900, 700);
        window->show();
        window->text_tab_widget->setCurrentWidget(window->terminal_page);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        device = std::make_unique<PseudoTerminal>();
        QVERIFY(!device->slave_path.isEmpty());
        QVERIFY(connect_serial(*window, device->slave_path));
    }

    // The device shows `marker` and the terminal has read everything before it.
    bool device_says(const QByteArray &bytes, const QString &marker)
    {
        // Bytes and marker go out in one stream, so a marker on the screen means that what came
        // before it has been handled. That needs a marker that is not on the screen already.
        device->write_all(bytes + marker.toUtf8());
        return QTest::qWaitFor([&] { return view()->screen_text().contains(marker); });
    }

    // What the keys sent, read up to a '#' typed after them.
    QByteArray sent_by(const QList<Key> &keys)
    {
        for (const Key &key : keys)
            press(view(), key);
        // The marker makes an empty result testable: keys that send nothing give just '#'. It is a
        // typed character like the others, so it shows on the screen under local echo.
        press(view(), {Qt::Key_NumberSign, Qt::NoModifier, QStringLiteral("#")});
        QByteArray bytes;
        const bool marked = QTest::qWaitFor([&] {
            bytes += device->read_available();
            return bytes.endsWith('#');
        });
        return marked ? bytes.chopped(1) : QByteArray("<no marker> ") + bytes;
    }

private slots:
    void init()
    {
        store = std::make_unique<TemporarySettingsStore>();
        QVERIFY(store->is_valid());
    }
    void cleanup()
    {
        // One test object serves all rows, so nothing may be left over. The window goes first,
        // while its device and the settings folder are still there.
        window.reset();
        device.reset();
        store.reset();
    }

    void page_comes_after_the_chart_with_its_defaults()
    {
        window = std::make_unique<SerialTerminal>(offline_update_options());
        QCOMPARE(window->text_tab_widget->count(), 4);
        QCOMPARE(window->text_tab_widget->tabText(3), QStringLiteral("Terminal"));
        QCOMPARE(window->text_tab_widget->widget(3), window->terminal_page);
        QCOMPARE(window->text_tab_widget->currentIndex(), 0);
        TerminalPage *page = window->terminal_page;
        QCOMPARE(page->return_combo->currentText(), QStringLiteral("CR"));
        QCOMPARE(page->backspace_combo->currentText(), QStringLiteral("DEL"));
        QVERIFY(!page->local_echo_checkbox->isChecked());
        QCOMPARE(page->scrollback_box->value(), 10000);
        QCOMPARE(page->view->emulation().scrollback().limit(), 10000);
        // QFontInfo describes the font really in use, where QFont would only repeat what was asked
        // for.
        QVERIFY(QFontInfo(page->view->font()).fixedPitch());
    }

    void line_editing_shell_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("screen");
        QTest::newRow("typed text is echoed") << QStringList{"text:hello"} << "$ hello";
        QTest::newRow("Backspace rubs out") << QStringList{"text:helo", "Backspace", "Backspace", "text:llo"}
                                            << "$ hello";
        QTest::newRow("cursor left, then a letter goes in")
            << QStringList{"text:hllo", "Left", "Left", "Left", "text:e"} << "$ hello";
        // The text has 11 characters; six steps left put the cursor at 5, so Ctrl+K leaves the
        // first five.
        QTest::newRow("erase to the end of the line")
            << QStringList{"text:hello world", "Left", "Left", "Left", "Left", "Left", "Left", "Ctrl+K"} << "$ hello";
        // The shell writes "$ " but the expected screen ends in "$": screen_text() drops blanks at
        // a line's end.
        QTest::newRow("Ctrl+C drops the line") << QStringList{"text:abc", "Ctrl+C"} << "$ abc^C\n$";
        QTest::newRow("Return sends the line")
            << QStringList{"text:hi", "Left", "Backspace", "Return"} << "$ i\ngot: i\n$";
    }
    void line_editing_shell()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, screen);
        open_window();
        // QVERIFY inside open_window() returns only from that function, so a failure has to be
        // looked for here before the device is used.
        if (QTest::currentTestFailed())
            return;
        LineEditingShell shell(*device);
        shell.prompt();
        QTRY_COMPARE(view()->screen_text(), QStringLiteral("$"));
        for (const Key &key : keys_of(steps))
            press(view(), key);
        QTRY_COMPARE(view()->screen_text(), screen);
    }

    void keys_on_the_wire_data()
    {
        QTest::addColumn<bool>("application_cursor");
        QTest::addColumn<QString>("return_choice");
        QTest::addColumn<QString>("backspace_choice");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");

        const auto row = [](const char *name, int key, int modifiers, const QString &text, const QByteArray &bytes,
                            bool application_cursor = false, const QString &return_choice = "CR",
                            const QString &backspace_choice = "DEL") {
            QTest::newRow(name) << application_cursor << return_choice << backspace_choice << key << modifiers << text
                                << bytes;
        };
        const int none = Qt::NoModifier;
        row("letter", Qt::Key_A, none, "a", "a");
        row("capital letter", Qt::Key_A, Qt::ShiftModifier, "A", "A");
        // The key code is 0, so only the text tells the character; é takes two bytes in UTF-8.
        row("character beyond ASCII as UTF-8", 0, none, QStringLiteral("é"), "\xC3\xA9");
        row("Return as CR", Qt::Key_Return, none, "\r", "\r");
        row("Return as LF", Qt::Key_Return, none, "\r", "\n", false, "LF");
        row("Return as CRLF", Qt::Key_Return, none, "\r", "\r\n", false, "CRLF");
        row("keypad Enter as Return", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r");
        row("Backspace as DEL", Qt::Key_Backspace, none, "\b", "\x7f");
        row("Backspace as BS", Qt::Key_Backspace, none, "\b", "\b", false, "CR", "BS");
        row("Tab", Qt::Key_Tab, none, "\t", "\t");
        row("Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, {}, "\x1b[Z");
        row("Esc", Qt::Key_Escape, none, "\x1b", "\x1b");
        row("Up", Qt::Key_Up, none, {}, "\x1b[A");
        row("Down", Qt::Key_Down, none, {}, "\x1b[B");
        row("Right", Qt::Key_Right, none, {}, "\x1b[C");
        row("Left", Qt::Key_Left, none, {}, "\x1b[D");
        // In this mode the plain arrows, Home and End start with ESC O in place of ESC [; the
        // final letter stays the same.
        row("Up, application cursor keys", Qt::Key_Up, none, {}, "\x1bOA", true);
        row("Down, application cursor keys", Qt::Key_Down, none, {}, "\x1bOB", true);
        row("Right, application cursor keys", Qt::Key_Right, none, {}, "\x1bOC", true);
        row("Left, application cursor keys", Qt::Key_Left, none, {}, "\x1bOD", true);
        row("Ctrl+Up", Qt::Key_Up, Qt::ControlModifier, {}, "\x1b[1;5A");
        row("Home", Qt::Key_Home, none, {}, "\x1b[H");
        row("End", Qt::Key_End, none, {}, "\x1b[F");
        row("Home, application cursor keys", Qt::Key_Home, none, {}, "\x1bOH", true);
        row("End, application cursor keys", Qt::Key_End, none, {}, "\x1bOF", true);
        row("PgUp", Qt::Key_PageUp, none, {}, "\x1b[5~");
        row("PgDn", Qt::Key_PageDown, none, {}, "\x1b[6~");
        row("Insert", Qt::Key_Insert, none, {}, "\x1b[2~");
        row("Delete", Qt::Key_Delete, none, {}, "\x1b[3~");
        row("F1", Qt::Key_F1, none, {}, "\x1bOP");
        row("F2", Qt::Key_F2, none, {}, "\x1bOQ");
        row("F3", Qt::Key_F3, none, {}, "\x1bOR");
        row("F4", Qt::Key_F4, none, {}, "\x1bOS");
        // The numbers leave out 16 and 22, so they cannot be counted up from F5.
        row("F5", Qt::Key_F5, none, {}, "\x1b[15~");
        row("F6", Qt::Key_F6, none, {}, "\x1b[17~");
        row("F7", Qt::Key_F7, none, {}, "\x1b[18~");
        row("F8", Qt::Key_F8, none, {}, "\x1b[19~");
        row("F9", Qt::Key_F9, none, {}, "\x1b[20~");
        row("F10", Qt::Key_F10, none, {}, "\x1b[21~");
        row("F11", Qt::Key_F11, none, {}, "\x1b[23~");
        row("F12", Qt::Key_F12, none, {}, "\x1b[24~");
        row("Ctrl+A", Qt::Key_A, Qt::ControlModifier, "\x01", "\x01");
        row("Ctrl+C", Qt::Key_C, Qt::ControlModifier, "\x03", "\x03");
        row("Ctrl+I is TAB", Qt::Key_I, Qt::ControlModifier, "\t", "\t");
        row("Ctrl+J is LF", Qt::Key_J, Qt::ControlModifier, "\n", "\n");
        row("Ctrl+M is CR", Qt::Key_M, Qt::ControlModifier, "\r", "\r");
        row("Ctrl+Q is XON", Qt::Key_Q, Qt::ControlModifier, "\x11", "\x11");
        row("Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, "\x1a", "\x1a");
        row("Ctrl+[ is ESC", Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b", "\x1b");
        // The length is given because a plain "\0" would end at once and make an empty array. No
        // text comes with the key, so the view must know it by its code.
        row("Ctrl+Space is NUL", Qt::Key_Space, Qt::ControlModifier, {}, QByteArray("\0", 1));
        // Two literals, since in one the b would be read as another hex digit of \x1b.
        row("Alt+b is ESC b", Qt::Key_B, Qt::AltModifier, "b", "\x1b" "b");
    }
    void keys_on_the_wire()
    {
        QFETCH(bool, application_cursor);
        QFETCH(QString, return_choice);
        QFETCH(QString, backspace_choice);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        open_window();
        if (QTest::currentTestFailed())
            return;
        window->terminal_page->return_combo->setCurrentText(return_choice);
        window->terminal_page->backspace_combo->setCurrentText(backspace_choice);
        // The mode switch and the marker travel together: once "ready" shows, the emulator has
        // handled ESC[?1h and the key can be pressed.
        if (application_cursor)
            QVERIFY(device_says("\x1b[?1h", QStringLiteral("ready")));
        QCOMPARE(sent_by({{key, Qt::KeyboardModifiers(modifiers), text}}), bytes);
    }

    // The keys the page keeps from the window's shortcuts while it has the focus.
    void typed_keys_are_not_shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("taken");
        QTest::newRow("Ctrl+Q, which quits elsewhere") << int(Qt::Key_Q) << int(Qt::ControlModifier) << true;
        QTest::newRow("F1") << int(Qt::Key_F1) << int(Qt::NoModifier) << true;
        QTest::newRow("Ctrl+Shift+C copies") << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("Ctrl+Shift+B stays the window's")
            << int(Qt::Key_B) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
    }
    void typed_keys_are_not_shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, taken);
        TerminalView view;
        // Qt sends this event to the focused widget before it looks for a shortcut; a widget that
        // accepts it gets the key as an ordinary press instead.
        QKeyEvent override(QEvent::ShortcutOverride, key, Qt::KeyboardModifiers(modifiers));
        // A key event starts out accepted, so without this the rows that expect true would pass
        // with a view that did nothing.
        override.ignore();
        QApplication::sendEvent(&view, &override);
        QCOMPARE(override.isAccepted(), taken);
    }

    void local_echo_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QString>("screen");
        QTest::newRow("off: only the device draws") << false << QString();
        QTest::newRow("on: typed text and a new line for Return") << true << QStringLiteral("ab\ncd");
    }
    void local_echo()
    {
        QFETCH(bool, echo);
        QFETCH(QString, screen);
        open_window();
        if (QTest::currentTestFailed())
            return;
        window->terminal_page->local_echo_checkbox->setChecked(echo);
        // A device that echoes nothing.
        QCOMPARE(sent_by(keys_of({"text:ab", "Return", "text:cd"})), QByteArray("ab\rcd"));
        // The marker typed by sent_by() is echoed too, so with echo on the screen reads ab and cd#
        // on two lines, though Return went out as a lone CR. With echo off nothing is drawn, not
        // even the marker.
        QCOMPARE(view()->screen_text(), echo ? screen + QStringLiteral("#") : screen);
        // Only what the device sent is in the log.
        QCOMPARE(window->text_box->end_position(), qint64(0));
    }

    void paste_data()
    {
        QTest::addColumn<bool>("bracketed");
        QTest::addColumn<QByteArray>("bytes");
        // The line break becomes CR in both rows. ESC[200~ and ESC[201~ frame the text only after
        // the device has switched the mode on with ESC[?2004h.
        QTest::newRow("plain: line breaks as Return") << false << QByteArray("one\rtwo");
        QTest::newRow("bracketed when the device asked for it") << true << QByteArray("\x1b[200~one\rtwo\x1b[201~");
    }
    void paste()
    {
        QFETCH(bool, bracketed);
        QFETCH(QByteArray, bytes);
        open_window();
        if (QTest::currentTestFailed())
            return;
        if (bracketed)
            QVERIFY(device_says("\x1b[?2004h", QStringLiteral("ready")));
        QApplication::clipboard()->setText(QStringLiteral("one\ntwo"));
        QCOMPARE(sent_by({{Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, {}}}), bytes);
    }

    void copy_takes_the_selection()
    {
        open_window();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(device_says("\x1b[31mred\x1b[0m line\r\n", QStringLiteral("second")));
        QApplication::clipboard()->clear();
        view()->select_all();
        press(view(), {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, {}});
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("red line\nsecond"));
        // Ctrl+Shift+C must not reach the device as the 0x03 that plain Ctrl+C sends.
        QCOMPARE(device->read_available(), QByteArray());
    }

    void mouse_selects_what_is_copied()
    {
        open_window();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(device_says("first line\r\nsecond line\r\n", QStringLiteral("third")));
        const QFontMetricsF metrics(view()->font());
        // The cell size is worked out anew from the font, so the points below hit the right cells
        // only while the view measures its cells the same way.
        const qreal cell_width = metrics.horizontalAdvance(QLatin1Char('M'));
        const int cell_height = int(std::ceil(metrics.height()));
        QWidget *area = view()->viewport();
        // From the start of "line" in the first row to the end of "second".
        const QPoint from(int(6 * cell_width + 1), cell_height / 2);
        // Column 6 again: "second" has six letters, so the point lies near the left edge of the
        // space after the d, and that space is not part of the selection.
        const QPoint to(int(6 * cell_width + 1), cell_height + cell_height / 2);
        QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent drag(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &drag);
        QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, to);
        QCOMPARE(view()->selected_text(), QStringLiteral("line\nsecond"));
        QApplication::clipboard()->clear();
        press(view(), {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, {}});
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("line\nsecond"));
    }

    // Shift+PgUp shows older lines and stays on them as more come; a key
    // typed brings the view back to the bottom.
    void scrolling_back_and_typing()
    {
        open_window();
        if (QTest::currentTestFailed())
            return;
        QByteArray lines;
        for (int line = 0; line < 100; ++line)
            lines += "line " + QByteArray::number(line) + "\r\n";
        QVERIFY(device_says(lines, QStringLiteral("end")));
        QVERIFY(view()->is_following());
        press(view(), {Qt::Key_PageUp, Qt::ShiftModifier, {}});
        QVERIFY(!view()->is_following());
        // top_line() counts from the first line received, so it stays the same for the same text
        // while more lines scroll off; at the bottom it equals scrolled_lines().
        const qint64 top = view()->top_line();
        QVERIFY(top < view()->emulation().scrolled_lines());
        QVERIFY(device_says("\r\nmore\r\n", QStringLiteral("still more")));
        QCOMPARE(view()->top_line(), top);
        QCOMPARE(sent_by({{Qt::Key_X, Qt::NoModifier, QStringLiteral("x")}}), QByteArray("x"));
        QVERIFY(view()->is_following());
        QCOMPARE(view()->top_line(), view()->emulation().scrolled_lines());
    }

    // The terminal answers the device's queries only while the page is shown;
    // with another page in front the link carries nothing it did not carry before.
    // A hidden page keeps what comes and shows it once brought to the front,
    // the newest of it whatever the amount.
    void what_came_while_hidden_shows_when_shown()
    {
        window = std::make_unique<SerialTerminal>(offline_update_options());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Taken from the page itself, because view() would call catch_up() and feed the held
        // bytes, and the check that nothing is drawn yet would fail.
        TerminalView *screen = window->terminal_page->view;
        QByteArray flood;
        // Goes a megabyte past the page's limit for held bytes, so the page cannot keep it all,
        // yet "last words" has to survive.
        for (int line = 0; flood.size() < TerminalPage::held_limit + 1024 * 1024; ++line)
            flood += "line " + QByteArray::number(line) + "\r\n";
        window->append_data_to_text_boxes(flood);
        window->append_data_to_text_boxes("last words");
        QVERIFY(!screen->screen_text().contains(QStringLiteral("last words")));
        window->text_tab_widget->setCurrentWidget(window->terminal_page);
        QTRY_VERIFY(screen->screen_text().endsWith(QStringLiteral("last words")));
        // Shown, a chunk goes to the screen at once.
        window->append_data_to_text_boxes("\r\nand more");
        QVERIFY(screen->screen_text().endsWith(QStringLiteral("and more")));
    }

    void answers_only_while_shown_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QByteArray>("bytes");
        // ESC[6n asks for the cursor's place; the query itself prints nothing, so the answer is
        // row 1, column 1.
        QTest::newRow("Terminal page in front") << true << QByteArray("\x1b[1;1R");
        QTest::newRow("Text page in front") << false << QByteArray();
    }
    void answers_only_while_shown()
    {
        QFETCH(bool, shown);
        QFETCH(QByteArray, bytes);
        open_window();
        if (QTest::currentTestFailed())
            return;
        if (!shown)
            window->text_tab_widget->setCurrentIndex(0);
        const QByteArray query = "\x1b[6n";
        device->write_all(query);
        // Once the log holds the four bytes of ESC[6n the query has been received, so the marker
        // is not sent ahead of it.
        QTRY_COMPARE(window->text_box->end_position(), qint64(query.size()));
        // Sent through the session, not typed, so that it works with either page in front; an
        // answer to the query is expected before it on the wire.
        window->session->send("#");
        QByteArray wire;
        QVERIFY(QTest::qWaitFor([&] {
            wire += device->read_available();
            return wire.endsWith('#');
        }));
        QCOMPARE(wire.chopped(1), bytes);
    }

    void screen_after_device_output_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("screen");
        const auto row = [](const char *name, const QList<QByteArray> &chunks, const QString &screen) {
            QTest::newRow(name) << chunks << screen;
        };
        row("carriage return writes over the line", {"abc\rX"}, "Xbc");
        // After hello the cursor is at column 5, counted from 0; three steps back make it 2, and
        // the rest from there is erased.
        row("erase to the end of the line", {"hello\x1b[3D\x1b[K"}, "he");
        row("cursor position", {"\x1b[2;3Hx"}, "\n  x");
        row("clear screen and home", {"junk\r\nmore\x1b[2J\x1b[Hclean"}, "clean");
        row("progress bar drawn again", {"\r\x1b[K[#   ] 25%", "\r\x1b[K[##  ] 50%", "\r\x1b[K[####] 100%"},
            "[####] 100%");
        row("colours are not text", {"\x1b[1;31mred\x1b[0m plain"}, "red plain");
        row("a sequence split between chunks", {"\x1b", "[3", "1mred\x1b", "[0m"}, "red");
        row("a character split between chunks", {"\xE4\xB8", "\xAD|"}, QStringLiteral("\u4E2D|"));
        // The screen text comes out in composed form: e and U+0301 are expected as the single
        // U+00E9.
        row("a letter and its combining mark in one cell", {"e\xCC\x81|"}, QStringLiteral("\u00E9|"));
        row("the alternate screen leaves the shell's screen as it was",
            {"shell$ \x1b[?1049h\x1b[Hfull-screen program", "\x1b[?1049l"}, "shell$");
        // ESC[4G goes to the d, ESC[2P deletes d and e and leaves abcf, ESC[1G returns to the
        // first column and ESC[2@ opens two blanks there.
        row("insert and delete characters", {"abcdef\x1b[4G\x1b[2P\x1b[1G\x1b[2@"}, "  abcf");
        row("delete a line in a scroll region", {"1\r\n2\r\n3\x1b[1;3r\x1b[2H\x1b[M\x1b[r"}, "1\n3");
    }
    void screen_after_device_output()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, screen);
        window = std::make_unique<SerialTerminal>(offline_update_options());
        view()->emulation().resize(24, 80);
        for (const QByteArray &chunk : chunks)
            window->append_data_to_text_boxes(chunk);
        QCOMPARE(view()->screen_text(), screen);
    }

    void cell_looks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<uint>("foreground");
        QTest::addColumn<uint>("background");
        QTest::addColumn<int>("attributes");
        const uint plain = TerminalCell::default_colour;
        QTest::newRow("plain") << QByteArray("x") << plain << plain << 0;
        QTest::newRow("bold red") << QByteArray("\x1b[1;31mx") << 0xE00000u << plain << int(TerminalCell::bold);
        QTest::newRow("bright white on blue") << QByteArray("\x1b[97;44mx") << 0xFFFFFFu << 0x0000E0u << 0;
        // 208 - 16 = 192 = 5 * 36 + 2 * 6 + 0, so red is level 5, green 2 and blue 0. The cube's
        // levels are 0, 95, 135, 175, 215 and 255, which gives 255, 135, 0, or FF8700.
        QTest::newRow("256 colours, xterm's cube") << QByteArray("\x1b[38;5;208mx") << 0xFF8700u << plain << 0;
        // The ramp starts at 232 with 8 and rises by 10: 8 + 12 * 10 = 128, or 0x80.
        QTest::newRow("256 colours, xterm's grey ramp") << QByteArray("\x1b[48;5;244mx") << plain << 0x808080u << 0;
        QTest::newRow("24-bit colour") << QByteArray("\x1b[48;2;10;120;200mx") << plain << 0x0A78C8u << 0;
        // Reverse is kept as an attribute; the cell's two colours are not swapped.
        QTest::newRow("underline, italic, reverse")
            << QByteArray("\x1b[4;3;7mx") << plain << plain
            << int(TerminalCell::underline | TerminalCell::italic | TerminalCell::reverse);
        QTest::newRow("reset") << QByteArray("\x1b[1;4;31;42m\x1b[0mx") << plain << plain << 0;
    }
    void cell_looks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(uint, foreground);
        QFETCH(uint, background);
        QFETCH(int, attributes);
        TerminalEmulator emulation;
        emulation.feed(bytes);
        const TerminalCell &cell = emulation.screen_row(0)[0];
        QCOMPARE(uint(cell.character), uint('x'));
        QCOMPARE(uint(cell.foreground), foreground);
        QCOMPARE(uint(cell.background), background);
        QCOMPARE(int(cell.attributes), attributes);
    }

    // A taller screen takes back the lines that went to the scrollback; a
    // lower one sends its top lines there, keeping the cursor's line.
    void resizing_keeps_the_lines()
    {
        TerminalEmulator emulation(5, 20);
        for (int line = 0; line < 8; ++line)
            emulation.feed("line " + QByteArray::number(line) + (line < 7 ? "\r\n" : ""));
        // Eight lines on five rows: the last has no line break after it, so just three scroll off.
        QCOMPARE(emulation.scrollback().size(), 3);
        emulation.resize(8, 20);
        QCOMPARE(emulation.scrollback().size(), 0);
        QCOMPARE(emulation.line_text(emulation.scrolled_lines()), QStringLiteral("line 0"));
        QCOMPARE(emulation.cursor_row(), 7);
        emulation.resize(3, 20);
        QCOMPARE(emulation.line_text(emulation.scrolled_lines() + 2), QStringLiteral("line 7"));
        QCOMPARE(emulation.cursor_row(), 2);
        QCOMPARE(emulation.line_text(emulation.first_kept_line()), QStringLiteral("line 0"));
    }

    void scrollback_is_bounded_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("kept");
        QTest::newRow("within the limit") << 100 << 30;
        QTest::newRow("beyond the limit: the oldest go") << 5 << 5;
        QTest::newRow("none kept") << 0 << 0;
    }
    void scrollback_is_bounded()
    {
        QFETCH(int, limit);
        QFETCH(int, kept);
        window = std::make_unique<SerialTerminal>(offline_update_options());
        window->terminal_page->scrollback_box->setValue(limit);
        TerminalEmulator &emulation = view()->emulation();
        // The window is not shown: its page has no size of its own yet.
        emulation.resize(24, 80);
        QByteArray lines;
        // The cursor ends on the row below the last line: 30 lines scroll off.
        for (int line = 0; line < emulation.rows() + 29; ++line)
            lines += "line " + QByteArray::number(line) + "\r\n";
        window->append_data_to_text_boxes(lines);
        window->terminal_page->catch_up();
        QCOMPARE(emulation.scrollback().size(), kept);
        // Counts the lines that have left the screen, kept or not, so the limit does not change
        // it.
        QCOMPARE(emulation.scrolled_lines(), qint64(30));
        if (kept > 0)
            QCOMPARE(emulation.line_text(emulation.first_kept_line()),
                     QStringLiteral("line %1").arg(30 - kept));
        QCOMPARE(emulation.line_text(emulation.scrolled_lines()), QStringLiteral("line 30"));
    }

    void choices_are_remembered()
    {
        window = std::make_unique<SerialTerminal>(offline_update_options());
        window->terminal_page->return_combo->setCurrentText(QStringLiteral("CRLF"));
        window->terminal_page->backspace_combo->setCurrentText(QStringLiteral("BS"));
        window->terminal_page->local_echo_checkbox->setChecked(true);
        window->terminal_page->scrollback_box->setValue(500);
        // Destroyed before the next window is made, so the choices can come back only through the
        // settings.
        window.reset();
        window = std::make_unique<SerialTerminal>(offline_update_options());
        QCOMPARE(window->terminal_page->return_combo->currentText(), QStringLiteral("CRLF"));
        QCOMPARE(window->terminal_page->backspace_combo->currentText(), QStringLiteral("BS"));
        QVERIFY(window->terminal_page->local_echo_checkbox->isChecked());
        // The restored choices must also have reached the emulator and the view, not just the
        // controls.
        QCOMPARE(view()->emulation().scrollback().limit(), 500);
        QCOMPARE(view()->key_choices_in_use().return_bytes, QByteArray("\r\n"));
        QCOMPARE(view()->key_choices_in_use().backspace_bytes, QByteArray("\b"));
    }
};

QTEST_MAIN(TerminalPageTest)
#include "test_terminal_page.moc"
