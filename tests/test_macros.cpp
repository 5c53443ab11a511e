/*
 * Presses macros in a real main window and checks what comes out at the far end of the link, a
 * pseudo-terminal or a loopback TCP peer. A test fills the macros page, which gives the window its
 * buttons, then clicks a button or a function key and compares the bytes received, the running
 * state and the status text. Later tests leave the link out and work on the macro dialog and the
 * macros page alone, checking what is kept, refused, exported and imported. Settings go through a
 * temporary store that has to exist before a window or page is built, because macros are read from
 * it and written to it.
 */
#include "app/macro_bar.h"
#include "app/serial_terminal.h"
#include "console/terminal_page.h"
#include "console/terminal_view.h"
#include "journal/chunk_source.h"
#include "panels/connection_widget.h"
#include "panels/macro_dialog.h"
#include "panels/macros_widget.h"
#include "session/macro_file.h"
#include "session/terminal_session.h"
#include "test_support.h"

#include "link_peers.h"
#include "window_links.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QSpinBox>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

// QTest::addColumn and QFETCH carry their values through Qt's meta-type system, so both types are
// declared to it before the data tables use them.
Q_DECLARE_METATYPE(Macro)
Q_DECLARE_METATYPE(std::vector<MacroStep>)

namespace {

// Builds a macro without steps: its data goes out as one send. With the default period of 0 it is
// sent once per press; a period above 0 makes the press start a repetition that a second press
// ends.
Macro send_macro(const QString &name, const QString &data, const QString &line_ending = QStringLiteral("No Line End"),
                 int repeat_every_ms = 0, bool hex = false)
{
    Macro macro;
    macro.name = name;
    macro.data = data;
    macro.line_ending = line_ending;
    macro.repeat_every_ms = repeat_every_ms;
    macro.hex = hex;
    return macro;
}

MacroStep send_step(const QString &data)
{
    MacroStep step;
    step.kind = MacroStep::Kind::send;
    step.data = data;
    return step;
}

// The timeout goes into the same milliseconds field that a plain wait uses for its length. jump_to
// counts steps from 1 and matters only with OnTimeout::jump, so the other callers leave it at its
// default.
MacroStep wait_for_step(const QString &expression, int timeout_ms, MacroStep::OnTimeout on_timeout, int jump_to = 1)
{
    MacroStep step;
    step.kind = MacroStep::Kind::wait_for;
    step.data = expression;
    step.milliseconds = timeout_ms;
    step.on_timeout = on_timeout;
    step.jump_to = jump_to;
    return step;
}

// A plain pause: unlike wait_for_step it has no expression, so nothing the device sends ends it
// early.
MacroStep wait_step(int milliseconds)
{
    MacroStep step;
    step.kind = MacroStep::Kind::wait;
    step.milliseconds = milliseconds;
    return step;
}

// The label's text carries a "Status: " prefix, so callers either look for a part of it or put the
// prefix before the text they expect.
QString status_text(const SerialTerminal &window)
{
    return window.connection_widget->status_label->text();
}

// Takes a key the way a terminal page does while it has the focus.
class KeyTaker : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

protected:
    // Qt offers a key as ShortcutOverride to the focused widget before it tries the shortcuts.
    // Accepting that event makes Qt deliver the key as an ordinary key press, so the window's F1
    // to F12 shortcuts do not fire. Other keys keep the line edit's own handling.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
                event->accept();
                return true;
            }
        }
        return QLineEdit::event(event);
    }
};

} // namespace

// Qt Test calls init and cleanup around each test function and, for a test with a data table,
// around each of its rows. Every row therefore starts with a new store, and macros kept by one run
// cannot show up as buttons in the next. Indexes into buttons and is_running follow the order of
// the macros in the list.
class MacrosTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporarySettingsStore> store;

    // The window opens the slave path like a serial port while the test keeps the device object,
    // through which it reads what was sent and writes replies.
    static bool connect_pty(SerialTerminal &window, const PseudoTerminal &device)
    {
        return connect_serial(window, device.slave_path);
    }

private slots:
    void init()
    {
        // make_unique builds the new store before the assignment would drop an old one, so cleanup
        // has to have emptied the pointer for two stores not to overlap.
        store = std::make_unique<TemporarySettingsStore>();
        QVERIFY(store->is_valid());
    }
    void cleanup() { store.reset(); }

    void fresh_store_has_no_button_row()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QVERIFY(window.macro_bar->macros_widget->macros().empty());
        QVERIFY(window.macro_bar->buttons.isEmpty());
        // The window is never shown here, so isVisible would be false whatever the row's state.
        // isVisibleTo asks whether the row would be seen if the window were.
        QVERIFY(!window.macro_bar->button_row->isVisibleTo(&window));
        // With no macros the row is not merely hidden: it is not in the central layout at all, so
        // it can leave no spacing behind.
        QCOMPARE(window.central_widget->layout()->indexOf(window.macro_bar->button_row), -1);

        window.macro_bar->macros_widget->add_macro(send_macro(QStringLiteral("Reset"), QStringLiteral("ATZ\\r")));
        QCOMPARE(window.macro_bar->buttons.size(), 1);
        QCOMPARE(window.macro_bar->buttons[0]->text(), QStringLiteral("Reset"));
        QVERIFY(window.macro_bar->button_row->isVisibleTo(&window));
        // Right above the send row.
        auto *layout = qobject_cast<QBoxLayout *>(window.macro_bar->button_row->parentWidget()->layout());
        QVERIFY(layout);
        const int row = layout->indexOf(window.macro_bar->button_row);
        QVERIFY(row >= 0);
        // The item after the row is a nested layout, not a widget, hence layout() on it and the
        // comparison by object name.
        QCOMPARE(layout->itemAt(row + 1)->layout()->objectName(), QStringLiteral("input_layout"));

        window.macro_bar->macros_widget->remove_macro(0);
        QVERIFY(window.macro_bar->buttons.isEmpty());
        QVERIFY(!window.macro_bar->button_row->isVisibleTo(&window));
    }

    // The doubled backslashes are C++ escapes, so the macro itself holds the escapes as text. In
    // the first row 14 characters, AT\r\n\x01\t\\, become 7 bytes: A, T, CR, LF, 0x01, TAB and one
    // backslash. The line ending is added after hex data too, and hex may come with or without 0x,
    // spaced or run together.
    void sends_its_bytes_data()
    {
        QTest::addColumn<Macro>("macro");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text with escapes") << send_macro("a", "AT\\r\\n\\x01\\t\\\\") << QByteArray("AT\r\n\x01\t\\");
        QTest::newRow("text with CRLF after it") << send_macro("a", "ATI", "CRLF") << QByteArray("ATI\r\n");
        QTest::newRow("text as UTF-8") << send_macro("a", "é", "LF") << QByteArray("\xC3\xA9\n");
        QTest::newRow("hex bytes with CR") << send_macro("a", "0x01 0x03 FF", "CR", 0, true) << QByteArray("\x01\x03\xFF\r");
        QTest::newRow("compact hex") << send_macro("a", "48656C6C6F", "No Line End", 0, true) << QByteArray("Hello");
    }
    void sends_its_bytes()
    {
        QFETCH(Macro, macro);
        QFETCH(QByteArray, bytes);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LoopbackServer peer;
        QVERIFY(connect_tcp(window, peer.port));
        QVERIFY(peer.accept_client());
        window.macro_bar->macros_widget->add_macro(macro);
        window.macro_bar->buttons[0]->click();
        QCOMPARE(peer.receive_bytes(bytes.size()), bytes);
        // A macro without a period is over once its bytes are sent, so the button must not stay
        // pressed as it does for a repeating one.
        QVERIFY(!window.macro_bar->is_running(0));
        QVERIFY(!window.macro_bar->buttons[0]->isChecked());
    }

    void repeats_no_faster_than_its_period_until_pressed_again_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("serial") << true;
        QTest::newRow("tcp") << false;
    }
    void repeats_no_faster_than_its_period_until_pressed_again()
    {
        QFETCH(bool, serial);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        PseudoTerminal device;
        LoopbackServer peer;
        if (serial) {
            QVERIFY(connect_pty(window, device));
        } else {
            QVERIFY(connect_tcp(window, peer.port));
            QVERIFY(peer.accept_client());
        }
        // Reads everything received so far from whichever end this row uses, so the checks below
        // are the same for both kinds of link.
        const auto received = [&] { return serial ? device.received() : peer.received(); };
        const int period_ms = 20;
        window.macro_bar->macros_widget->add_macro(send_macro("tick", "T", "No Line End", period_ms));
        QPushButton *button = window.macro_bar->buttons[0];
        QVERIFY(button->isCheckable());

        // The clock starts before the click, so the measured time covers every send and a slow
        // start cannot make the rate look higher than it was.
        QElapsedTimer elapsed;
        elapsed.start();
        button->click();
        QVERIFY(button->isChecked());
        QVERIFY(window.macro_bar->is_running(0));
        QTRY_VERIFY_WITH_TIMEOUT(received().size() >= 5, 20000);
        // The count is taken before the clock is read, so time passing in between can only loosen
        // the limit. Five sends at 0, 20, 40, 60 and 80 ms give 80 / 20 + 2 = 6 allowed: one for
        // the send at time 0 and one to spare for rounding.
        const qint64 sends = received().size();
        // Never faster than the period, however the machine is loaded: at
        // most one send per period since the first.
        QVERIFY2(sends <= elapsed.elapsed() / period_ms + 2,
                 qPrintable(QStringLiteral("%1 sends in %2 ms").arg(sends).arg(elapsed.elapsed())));
        QCOMPARE(received(), QByteArray(received().size(), 'T'));

        // The second press has to end the run at once, while the status line may follow a little
        // later and is therefore polled.
        button->click();
        QVERIFY(!button->isChecked());
        QVERIFY(!window.macro_bar->is_running(0));
        QTRY_VERIFY(status_text(window).contains(QStringLiteral("Macro tick stopped")));
        // What was handed over before the stop may still be on its way.
        QTest::qWait(200);
        // After the pause for bytes in transit the count must hold for 300 ms. At a 20 ms period a
        // macro still running would add about 15 sends in that time, so a missed stop shows
        // clearly.
        const qint64 after_stop = received().size();
        QTest::qWait(300);
        QCOMPARE(received().size(), after_stop);
    }

    void stops_when_the_link_ends_data()
    {
        QTest::addColumn<bool>("disconnect");
        QTest::newRow("Disconnect") << true;
        QTest::newRow("link lost") << false;
    }
    // Runs a periodic macro and an endless sequence side by side, since each has its own way of
    // going on and both must stop when the link ends, whether the user disconnects or the peer
    // resets the connection.
    void stops_when_the_link_ends()
    {
        QFETCH(bool, disconnect);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LoopbackServer peer;
        QVERIFY(connect_tcp(window, peer.port));
        QVERIFY(peer.accept_client());
        Macro sequence;
        sequence.name = QStringLiteral("poll");
        sequence.steps = {send_step("P"), wait_step(10)};
        // 0 means the list repeats until it is stopped, so only the end of the link can finish
        // this sequence.
        sequence.repeat_times = 0;
        window.macro_bar->macros_widget->set_macros({send_macro("tick", "T", "No Line End", 5), sequence});
        window.macro_bar->buttons[0]->click();
        window.macro_bar->buttons[1]->click();
        // The two macros' bytes interleave in one stream, so each is counted by its own letter
        // rather than by position.
        QTRY_VERIFY(peer.received().count('T') >= 3);
        QTRY_VERIFY(peer.received().count('P') >= 2);
        QVERIFY(window.macro_bar->buttons[0]->isChecked());
        QVERIFY(window.macro_bar->buttons[1]->isChecked());

        if (disconnect)
            window.connection_widget->connect_button->click();
        else
            peer.reset_client();
        // A reset by the peer reaches the window only through the event loop, so the running state
        // is polled instead of checked right away.
        QTRY_VERIFY(!window.macro_bar->is_running(0));
        QTRY_VERIFY(!window.macro_bar->is_running(1));
        QVERIFY(!window.macro_bar->buttons[0]->isChecked());
        QVERIFY(!window.macro_bar->buttons[1]->isChecked());
        QVERIFY(window.macro_bar->buttons[0]->styleSheet().isEmpty());
    }

    void function_keys_press_the_first_twelve()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LoopbackServer peer;
        QVERIFY(connect_tcp(window, peer.port));
        QVERIFY(peer.accept_client());
        window.macro_bar->macros_widget->set_macros(
            {send_macro("one", "1"), send_macro("two", "2"), send_macro("three", "3"), send_macro("four", "4")});
        auto *terminal_like = new KeyTaker(window.central_widget);
        window.show();
        QApplication::setActiveWindow(&window);
        // Qt fires window shortcuts only in the active window, so the keys must wait until the
        // window is active and the input box has the focus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.input_box->setFocus();
        QTRY_VERIFY(window.input_box->hasFocus());

        // F2 goes before F1 so that the order of the bytes proves which key sent what: F2, F1 and
        // F4 give "214". A macro wrongly sent by F3 would put a 3 ahead of the 4 and fail the
        // comparison.
        QTest::keyClick(window.input_box, Qt::Key_F2);
        QTest::keyClick(window.input_box, Qt::Key_F1);
        // No macro behind F5, and F3 steps through search matches.
        QTest::keyClick(window.input_box, Qt::Key_F5);
        QTest::keyClick(window.input_box, Qt::Key_F3);
        QTest::keyClick(window.input_box, Qt::Key_F4);
        QCOMPARE(peer.receive_bytes(3), QByteArray("214"));
        // The third macro has a button but no shortcut object, which leaves F3 to the search.
        QVERIFY(!window.macro_bar->shortcuts[2]);

        // A focused widget that wants the keys itself gets them.
        terminal_like->setFocus();
        QTRY_VERIFY(terminal_like->hasFocus());
        // Nothing is compared right here. If this key did press the first macro, its "1" would
        // arrive ahead of the next three bytes and break that comparison.
        QTest::keyClick(terminal_like, Qt::Key_F1);
        // So does the Terminal page, which sends them to the device as xterm does.
        window.text_tab_widget->setCurrentWidget(window.terminal_page);
        window.terminal_page->view->setFocus();
        QTRY_VERIFY(window.terminal_page->view->hasFocus());
        QTest::keyClick(window.terminal_page->view, Qt::Key_F1);
        // ESC O P is what xterm sends for F1.
        QCOMPARE(peer.receive_bytes(3), QByteArray("\x1BOP"));
        window.input_box->setFocus();
        QTRY_VERIFY(window.input_box->hasFocus());
        // Shows that the shortcuts work again once the focus is back in the input box. As "4" must
        // be the very next byte, it also shows that F1 on the Terminal page did not send the first
        // macro as well.
        QTest::keyClick(window.input_box, Qt::Key_F4);
        QCOMPARE(peer.receive_bytes(1), QByteArray("4"));
    }

    // A "|" in the reply marks where the test cuts it into separate writes, and an empty reply
    // means the device stays silent. The last two columns are the final event and status text, and
    // an event that must be recorded on the way.
    void sequence_waits_for_replies_data()
    {
        QTest::addColumn<std::vector<MacroStep>>("steps");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("event");

        using T = MacroStep::OnTimeout;
        // The first row cuts the reply inside the match: "\r\nO" and then "OK\r\n". Joined, O+K
        // matches "OOK"; a search of the second piece alone would find just "OK", so the expected
        // event proves that text is kept across chunks.
        const std::vector<MacroStep> steps_stop{send_step("AT\\r"), wait_for_step("O+K", 300, T::stop), send_step("ATI\\r")};
        QTest::newRow("reply found, split across chunks")
            << steps_stop << QByteArray("\r\nO|OK\r\n") << QByteArray("AT\rATI\r") << "Macro seq finished"
            << "Macro seq, step 2: \"OOK\" received";
        QTest::newRow("no reply: stops") << steps_stop << QByteArray() << QByteArray("AT\r")
                                         << "Macro seq stopped: no \"O+K\" within 300 ms"
                                         << "Macro seq, step 2: no \"O+K\" within 300 ms";
        QTest::newRow("wrong reply: stops") << steps_stop << QByteArray("ERROR\r\n") << QByteArray("AT\r")
                                            << "Macro seq stopped: no \"O+K\" within 300 ms"
                                            << "Macro seq, step 2: no \"O+K\" within 300 ms";
        // Step 4 is the send of "C", so a timeout skips "B" and the device gets "AC". When the
        // reply comes in time, the sequence goes on with the next step and sends "ABC".
        const std::vector<MacroStep> steps_jump{send_step("A"), wait_for_step("OK", 300, T::jump, 4), send_step("B"),
                                                send_step("C")};
        QTest::newRow("no reply: jumps") << steps_jump << QByteArray() << QByteArray("AC") << "Macro seq finished"
                                         << "Macro seq, step 2: no \"OK\" within 300 ms, going to step 4";
        QTest::newRow("reply: no jump") << steps_jump << QByteArray("OK\n") << QByteArray("ABC") << "Macro seq finished"
                                        << "Macro seq, step 2: \"OK\" received";
        const std::vector<MacroStep> steps_go_on{send_step("A"), wait_for_step("OK", 300, T::go_on), send_step("B")};
        QTest::newRow("no reply: goes on") << steps_go_on << QByteArray() << QByteArray("AB") << "Macro seq finished"
                                           << "Macro seq, step 2: no \"OK\" within 300 ms, going on";
    }
    void sequence_waits_for_replies()
    {
        QFETCH(std::vector<MacroStep>, steps);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, sent);
        QFETCH(QString, outcome);
        QFETCH(QString, event);

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        PseudoTerminal device;
        QVERIFY(connect_pty(window, device));
        QStringList events;
        // Listening starts after the link is up and before the click, because the note that the
        // macro started has to be the first event in the list. The text is copied out of the
        // record by its size.
        connect(window.session, &TerminalSession::note_recorded, this, [&events](const ChunkRecord &record) {
            if (record.kind == RecordKind::event)
                events << QString::fromUtf8(record.data, int(record.size));
        });
        Macro sequence;
        sequence.name = QStringLiteral("seq");
        sequence.steps = steps;
        // A sequence that cannot run would fail the later checks in confusing ways, so its own
        // fault text is reported first.
        QVERIFY2(sequence.fault().isEmpty(), qPrintable(sequence.fault()));
        window.macro_bar->macros_widget->add_macro(sequence);
        window.macro_bar->buttons[0]->click();
        QVERIFY(window.macro_bar->buttons[0]->isChecked());

        // The first send, then the wait for the reply shows in the status line.
        QTRY_VERIFY(device.received().size() >= 1);
        // The reply must not be written before the sequence waits for it, so the test holds until
        // the status line names step 2.
        QTRY_VERIFY(status_text(window).contains(QStringLiteral("Macro seq: step 2 of %1").arg(steps.size())));
        // The device answers in pieces, each its own chunk.
        for (const QByteArray &piece : reply.split('|')) {
            // Splitting an empty reply still gives one empty piece. It is skipped, and the timeout
            // rows go straight on to waiting for the end.
            if (piece.isEmpty())
                continue;
            // The wait for a reply lasts 300 ms and the pieces are 150 ms apart, so the second of
            // two still comes within it.
            QVERIFY(device.write_all(piece));
            QTest::qWait(150);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.macro_bar->is_running(0), 10000);
        // The macro can end before its last bytes have crossed the pseudo-terminal, so they are
        // polled for.
        QTRY_COMPARE(device.received(), sent);
        QVERIFY(!window.macro_bar->buttons[0]->isChecked());
        QVERIFY2(events.contains(event), qPrintable(events.join(QLatin1Char('\n'))));
        QCOMPARE(events.front(), QStringLiteral("Macro seq started"));
        QCOMPARE(events.back(), outcome);
        QTRY_COMPARE(status_text(window), QStringLiteral("Status: ") + outcome);
    }

    void sequence_repeats_its_list()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LoopbackServer peer;
        QVERIFY(connect_tcp(window, peer.port));
        QVERIFY(peer.accept_client());
        Macro sequence;
        sequence.name = QStringLiteral("three");
        sequence.steps = {send_step("x"), wait_step(5), send_step("y")};
        // Three passes of x, a 5 ms pause and y make six bytes. The pause is inside the list, so
        // an order other than "xyxyxy" would mean that passes overlap or that a step does not
        // wait.
        sequence.repeat_times = 3;
        window.macro_bar->macros_widget->add_macro(sequence);
        window.macro_bar->buttons[0]->click();
        QTRY_VERIFY(!window.macro_bar->is_running(0));
        QCOMPARE(peer.receive_bytes(6), QByteArray("xyxyxy"));
    }

    void sends_alone_repeat_at_the_link_pace_until_stopped()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        PseudoTerminal device;
        QVERIFY(connect_pty(window, device));
        Macro sequence;
        sequence.name = QStringLiteral("spin");
        // No step here waits for time or for a reply, so nothing in the list itself slows the
        // repetition. One pass writes two bytes, so the 40 bytes awaited below stand for 20
        // passes.
        sequence.steps = {send_step("ab"), send_step("")};
        sequence.repeat_times = 0;
        window.macro_bar->macros_widget->add_macro(sequence);
        window.macro_bar->buttons[0]->click();
        QTRY_VERIFY(device.received().size() >= 40);
        QVERIFY(window.macro_bar->is_running(0));
        // Each pass waits for the link to write the one before; an empty
        // send, which writes nothing, does not hold it up.
        window.macro_bar->buttons[0]->click();
        QVERIFY(!window.macro_bar->is_running(0));
        QTest::qWait(200);
        const QByteArray sent = device.received();
        // Whole passes only: with an odd count, say 41 bytes, 41 / 2 = 20 repeats give 40 bytes
        // and the comparison fails. A stop in the middle of "ab" would therefore be noticed.
        QCOMPARE(sent, QByteArray("ab").repeated(sent.size() / 2));
    }

    void dialog_keeps_only_a_macro_that_can_run_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("text with escapes") << "Reset" << "ATZ\\r" << false << "" << "";
        QTest::newRow("no name") << "  " << "ATZ" << false << "" << "Cannot keep this macro: no name";
        QTest::newRow("bad escape") << "a" << "AT\\" << false << "" << "Cannot keep this macro: a lone \\ at character 3";
        QTest::newRow("bad hex") << "a" << "0x1G" << true << "" << "Cannot keep this macro: invalid hex";
        QTest::newRow("expression that compiles") << "a" << "" << false << "OK|ERROR" << "";
        QTest::newRow("expression that does not compile")
            << "a" << "" << false << "[OK" << "Cannot keep this macro: step 2: missing terminating ] for character class";
    }
    void dialog_keeps_only_a_macro_that_can_run()
    {
        QFETCH(QString, name);
        QFETCH(QString, data);
        QFETCH(bool, hex);
        QFETCH(QString, expression);
        QFETCH(QString, refusal);
        MacroDialog dialog{Macro()};
        dialog.name_edit->setText(name);
        dialog.data_edit->setText(data);
        dialog.format_combo->setCurrentText(hex ? QStringLiteral("Hex") : QStringLiteral("Text"));
        dialog.repeat_every_box->setValue(250);
        QCOMPARE(dialog.repeat_every_box->text(), QStringLiteral("Repeat every 250 ms"));
        if (!expression.isEmpty()) {
            // Two presses add rows 0 and 1. Once there are steps, the single data field and the
            // period are disabled and the number of repeats takes over, as a macro is either one
            // send or a list.
            dialog.add_step_button->click();
            dialog.add_step_button->click();
            QVERIFY(!dialog.data_edit->isEnabled());
            QVERIFY(!dialog.repeat_every_box->isEnabled());
            QVERIFY(dialog.repeat_times_box->isEnabled());
            dialog.steps_table->item(0, MacroDialog::data_column)->setText(QStringLiteral("AT"));
            qobject_cast<QComboBox *>(dialog.steps_table->cellWidget(1, MacroDialog::kind_column))
                ->setCurrentText(QStringLiteral("Wait For"));
            // The expression sits in the second row, which is why its refusal names step 2
            // although the table index is 1.
            dialog.steps_table->item(1, MacroDialog::data_column)->setText(expression);
        }
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.buttons->button(QDialogButtonBox::Ok)->click();
        // A refused macro must leave the dialog open with the reason shown, so no accepted signal
        // may come.
        QCOMPARE(accepted.count(), refusal.isEmpty() ? 1 : 0);
        QCOMPARE(dialog.fault_label->isVisibleTo(&dialog), !refusal.isEmpty());
        if (!refusal.isEmpty())
            QCOMPARE(dialog.fault_label->text(), refusal);
        else if (expression.isEmpty())
            QCOMPARE(dialog.macro().repeat_every_ms, 250);
        else
            QCOMPARE(dialog.macro().steps.size(), size_t(2));
    }

    // The macros cover what a file format can easily damage: a name beyond ASCII, quotes and a
    // comma, backslashes, hex data with a period, each kind of step and an endless repeat.
    void macros_survive_export_import_and_restart()
    {
        Macro sequence;
        sequence.name = QStringLiteral("Login ✓");
        sequence.line_ending = QStringLiteral("CRLF");
        sequence.steps = {send_step("user\\tname"), wait_step(250),
                          wait_for_step("pass(word)?:\\s*$", 2000, MacroStep::OnTimeout::jump, 1), send_step("secret")};
        sequence.repeat_times = 0;
        const std::vector<Macro> macros{send_macro("Reset", "ATZ\\r", "No Line End"),
                                        send_macro("Poll, \"fast\"", "01 03 00 00 00 01 84 0A", "No Line End", 100, true),
                                        sequence};
        const QString path = store->file_path(QStringLiteral("macros.json"));
        {
            MacrosWidget page;
            page.set_macros(macros);
            // The outcome of an export or import comes as a signal, so the spy is set up before
            // the call that leads to it.
            QSignalSpy finished(&page, &MacrosWidget::file_finished);
            page.export_to(path);
            QVERIFY(finished.wait());
            QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("Exported 3 macros to macros.json"));
        }
        {
            // Restart: the store gives them back.
            MacrosWidget page;
            // This page was given no macros, so they can only come from the store, where
            // set_macros on the first page put them.
            QVERIFY(page.macros() == macros);
            // Empties the store as well, so that the macros found later can only have come from
            // the file.
            page.set_macros({});
        }
        MacrosWidget page;
        QVERIFY(page.macros().empty());
        page.add_macro(send_macro("Kept", "k"));
        QSignalSpy finished(&page, &MacrosWidget::file_finished);
        page.import_from(path);
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("Imported 3 macros from macros.json"));
        std::vector<Macro> expected{send_macro("Kept", "k")};
        // An import adds to the list and replaces nothing: the macro already there stays first and
        // the three imported ones follow in file order, four in all.
        expected.insert(expected.end(), macros.begin(), macros.end());
        QVERIFY(page.macros() == expected);
        QCOMPARE(page.macro_list_widget->count(), 4);
        QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
        // Reads the settings without going through the page, so this checks what was really stored
        // and not what the page holds in memory.
        QVERIFY(read_stored_macros(settings) == expected);
    }

    void garbage_file_is_refused_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("outcome");
        // The length is given because a zero byte inside would end a plain C string early: 8 bytes
        // up to and including that zero, 7 of "garbage" and the literal's own terminator make 16.
        // "ELF" is a separate literal, as its E would otherwise be read as part of the hex escape.
        QTest::newRow("binary garbage") << QByteArray("\x7F" "ELF\x02\x01\x01\x00garbage", 16)
                                        << "Cannot import m.json: not JSON (illegal value at byte 1)";
        QTest::newRow("empty file") << QByteArray() << "Cannot import m.json: not JSON (illegal value at byte 0)";
        QTest::newRow("JSON without macros") << QByteArray("{\"history\": [\"AT\"]}")
                                             << "Cannot import m.json: no list of macros in it";
        QTest::newRow("a list, not an object") << QByteArray("[1, 2]") << "Cannot import m.json: no list of macros in it";
        QTest::newRow("a macro that is a number") << QByteArray("{\"macros\": [7]}")
                                                  << "Cannot import m.json: macro 1: not an object";
        QTest::newRow("a macro without a name") << QByteArray("{\"macros\": [{\"data\": \"AT\"}]}")
                                                << "Cannot import m.json: macro 1: no name";
        // Two layers of escaping are undone here: C++ turns the four backslashes into two, and
        // JSON turns those into one. The macro's data is then AT\q, with the unknown escape at
        // character 3.
        QTest::newRow("a bad escape in the second")
            << QByteArray("{\"macros\": [{\"name\": \"a\"}, {\"name\": \"b\", \"data\": \"AT\\\\q\"}]}")
            << "Cannot import m.json: macro 2: unknown escape \\q at character 3";
        QTest::newRow("bad hex") << QByteArray("{\"macros\": [{\"name\": \"a\", \"format\": \"Hex\", \"data\": \"0x100\"}]}")
                                 << "Cannot import m.json: macro 1: invalid hex";
        QTest::newRow("an unknown format")
            << QByteArray("{\"macros\": [{\"name\": \"a\", \"format\": \"Binary\"}]}")
            << "Cannot import m.json: macro 1: \"format\" is not one of its choices";
        // A day is 24 * 60 * 60 * 1000 = 86400000 ms, so this period is one past the limit.
        QTest::newRow("a period beyond a day")
            << QByteArray("{\"macros\": [{\"name\": \"a\", \"repeat_every_ms\": 86400001}]}")
            << "Cannot import m.json: macro 1: repeat period 86400001 ms out of range";
        QTest::newRow("a negative period") << QByteArray("{\"macros\": [{\"name\": \"a\", \"repeat_every_ms\": -1}]}")
                                           << "Cannot import m.json: macro 1: \"repeat_every_ms\" is not a whole number from 0";
        QTest::newRow("an expression that does not compile")
            << QByteArray("{\"macros\": [{\"name\": \"a\", \"steps\": [{\"kind\": \"wait for\", \"data\": \"(OK\"}]}]}")
            << "Cannot import m.json: macro 1: step 1: missing closing parenthesis";
        // Steps count from 1 and this list has a single one, so a jump to 2 is just past its end.
        QTest::newRow("a jump past the list")
            << QByteArray("{\"macros\": [{\"name\": \"a\", \"steps\": [{\"kind\": \"wait for\", \"data\": \"OK\", "
                          "\"on_timeout\": \"jump\", \"jump_to\": 2}]}]}")
            << "Cannot import m.json: macro 1: step 1: no step 2 to jump to";
        QTest::newRow("an unknown step")
            << QByteArray("{\"macros\": [{\"name\": \"a\", \"steps\": [{\"kind\": \"beep\"}]}]}")
            << "Cannot import m.json: macro 1: step 1: \"kind\" is not one of its choices";
    }
    void garbage_file_is_refused()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, outcome);
        const QString path = store->file_path(QStringLiteral("m.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), qint64(contents.size()));
        // Closing writes out what QFile still buffers, so the import finds the whole contents.
        file.close();

        MacrosWidget page;
        page.add_macro(send_macro("Kept", "k"));
        QSignalSpy finished(&page, &MacrosWidget::file_finished);
        // Set up after the macro was added, so that this change is not counted and any signal seen
        // later would come from the import.
        QSignalSpy changed(&page, &MacrosWidget::macros_changed);
        page.import_from(path);
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).toString(), outcome);
        QCOMPARE(page.file_label->text(), outcome);
        QCOMPARE(changed.count(), 0);
        // A refused file changes nothing, neither in the page nor in the store. This holds also
        // for the row whose first macro is fine and whose second is not: the good one is not taken
        // in either.
        QVERIFY(page.macros() == std::vector<Macro>{send_macro("Kept", "k")});
        QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
        QVERIFY(read_stored_macros(settings) == std::vector<Macro>{send_macro("Kept", "k")});
    }

    void missing_file_is_refused()
    {
        MacrosWidget page;
        QSignalSpy finished(&page, &MacrosWidget::file_finished);
        page.import_from(store->file_path(QStringLiteral("none.json")));
        // wait() reacts only to a signal that comes after it has started, so even this refusal has
        // to arrive through the event loop and not from within import_from.
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("Cannot import none.json: not a file"));
    }
};

// The class with Q_OBJECT is declared in a source file and not in a header, so the code moc
// generates for it has to be included at the end.
QTEST_MAIN(MacrosTest)
#include "test_macros.moc"
