// Line signals of the current link: a break on a serial line, the modem
// lines' lamps and the byte counters in the status bar.
//
// A pseudo-terminal passes no break on to its other side and has no modem
// lines, so the break and the lines are watched where the program meets
// the kernel: this program is linked with ioctl wrapped (see CMakeLists),
// and the wrapper records every break call, with its thread and time, and
// can stand in for the lines a device would drive.

#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "links/link_session.h"
#include "links/serial_port.h"
#include "links/serial_thread.h"
#include "panels/connection_widget.h"
#include "panels/line_state_bar.h"
#include "session/terminal_session.h"
#include "link_peers.h"
#include "test_support.h"
#include "window_links.h"

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace {

// One break request as the wrapper saw it. Entries are appended after the real call has come back,
// so a set followed by a clear on one thread stands in the list in that order.
struct BreakCall
{
    // Either TIOCSBRK, which starts the break, or TIOCCBRK, which ends it; the wrapper records no
    // other request.
    unsigned long request;
    std::thread::id thread;
    // Taken after the real ioctl has returned. The time between the set and the clear therefore
    // covers the whole hold, plus the clearing call itself.
    std::chrono::steady_clock::time_point returned;
};

// Guards break_calls: the wrapper appends on whatever thread called ioctl, while the tests read
// and clear the list on their own.
std::mutex calls_mutex;
std::vector<BreakCall> break_calls;
// While not negative, TIOCMGET answers with these bits, as a device with
// modem-control lines would.
std::atomic<int> stand_in_modem_bits{-1};

// Hands back a copy made under the lock, so that a test can index it at leisure while a worker may
// still be adding entries.
std::vector<BreakCall> recorded_break_calls()
{
    std::lock_guard<std::mutex> lock(calls_mutex);
    return break_calls;
}

// Called from init before each data row. Without it the breaks of an earlier row would still be in
// the list, and the checks for exactly two calls would fail.
void forget_calls()
{
    std::lock_guard<std::mutex> lock(calls_mutex);
    break_calls.clear();
}

} // namespace

// The linker's wrap option binds this name to the C library's own ioctl, and sends the program's
// calls of ioctl to __wrap_ioctl below.
extern "C" int __real_ioctl(int fd, unsigned long request, ...);

// Takes the one argument after the request as a pointer and passes it on unchanged. A TIOCMGET may
// be answered here without reaching the kernel; every other request goes through to it, and break
// requests are noted on the way back.
extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    const int bits = stand_in_modem_bits.load();
    if (request == TIOCMGET && bits >= 0) {
        *static_cast<int *>(argument) = bits;
        return 0;
    }
    const int result = __real_ioctl(fd, request, argument);
    // The result plays no part here, so a break request that the kernel turned down is recorded
    // like one that worked.
    if (request == TIOCSBRK || request == TIOCCBRK) {
        // Locking and growing the vector may change errno, which the caller reads after a failed
        // ioctl. It is put back before returning.
        const int saved_errno = errno;
        std::lock_guard<std::mutex> lock(calls_mutex);
        break_calls.push_back({request, std::this_thread::get_id(), std::chrono::steady_clock::now()});
        errno = saved_errno;
    }
    return result;
}

class LineSignalsTest : public SettingsFolderTest
{
    Q_OBJECT


    static LineStateBar *line_state_bar(SerialTerminal &window)
    {
        // Found by type and object name; null if the window has no such child, so a test that
        // looks at the bar for the first time checks the pointer.
        return window.findChild<LineStateBar *>(QStringLiteral("line_state_bar"));
    }

    static QList<QLabel *> lamps_of(LineStateBar *bar)
    {
        // The order CTS, DSR, DCD, RI is relied on twice: by the list of names in
        // lamps_are_greyed_on_a_pseudo_terminal and by the columns of lamps_follow_the_lines_data.
        return {bar->cts_lamp, bar->dsr_lamp, bar->dcd_lamp, bar->ri_lamp};
    }

private slots:
    void init()
    {
        SettingsFolderTest::init();
        forget_calls();
        stand_in_modem_bits = -1;
    }

    void cleanup()
    {
        stand_in_modem_bits = -1;
        SettingsFolderTest::cleanup();
    }

    void nothing_shows_before_the_first_link()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LineStateBar *bar = line_state_bar(window);
        QVERIFY(bar);
        // QCOMPARE wants both sides of one type, hence the cast from QStatusBar to QWidget.
        QCOMPARE(bar->parentWidget(), static_cast<QWidget *>(window.statusBar()));
        // The window is exposed by now, so the bar is hidden on its own account and not because
        // its window is.
        QVERIFY(!bar->isVisible());
        QCOMPARE(bar->counter_button->text(), QStringLiteral("RX 0 \u00B7 TX 0"));
        QCOMPARE(window.menus->send_break_action->text(), QStringLiteral("Send Break"));
        QCOMPARE(window.menus->send_break_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+B")));
        QVERIFY(!window.menus->send_break_action->isEnabled());
    }

    void send_break_is_offered_on_serial_links_only_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("offered");
        QTest::newRow("serial link") << "serial" << true;
        QTest::newRow("tcp link") << "tcp" << false;
    }

    // Both peers are made for each row and one of them is used. The menu action and the return
    // value of send_break have to agree at every stage: before a link, while it is open and after
    // it.
    void send_break_is_offered_on_serial_links_only()
    {
        QFETCH(QString, kind);
        QFETCH(bool, offered);
        PseudoTerminal terminal;
        LoopbackServer server;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QAction *action = window.menus->send_break_action;
        QVERIFY(!action->isEnabled());
        if (kind == "serial")
            QVERIFY(connect_serial(window, terminal.slave_path));
        else
            QVERIFY(connect_tcp(window, server.port));
        QTRY_COMPARE(window.session->link()->state(), LinkSession::State::open);
        QCOMPARE(action->isEnabled(), offered);
        // On the serial row this starts a real break of 250 ms, and the click below comes right
        // after it. The session must be idle as soon as the click returns, with or without a break
        // under way.
        QCOMPARE(window.session->link()->send_break(250), offered);
        // The same button connects and disconnects; with the link open a click ends it.
        window.connection_widget->connect_button->click();
        QCOMPARE(window.session->link()->state(), LinkSession::State::idle);
        QVERIFY(!action->isEnabled());
        QVERIFY(!window.session->link()->send_break(250));
    }

    // Lengths that cannot be used fall back to the default and are not cut to the nearest limit:
    // 60000 gives 250, not 10000. A number stored as text counts as a number, so "400" gives 400.
    void break_is_sent_on_the_links_side_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected_ms");
        QTest::newRow("nothing stored: a quarter second") << QVariant() << 250;
        QTest::newRow("a length of its own") << QVariant(QStringLiteral("400")) << 400;
        QTest::newRow("a short one") << QVariant(20) << 20;
        QTest::newRow("not a number") << QVariant(QStringLiteral("long")) << 250;
        QTest::newRow("negative") << QVariant(-5) << 250;
        QTest::newRow("nought") << QVariant(0) << 250;
        QTest::newRow("beyond ten seconds") << QVariant(60000) << 250;
    }

    void break_is_sent_on_the_links_side()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, expected_ms);
        // An invalid QVariant stands for a key that is not there at all. The value is stored
        // before the window is built, so it is in place whenever the program reads it.
        if (stored.isValid())
            QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal")).setValue(QStringLiteral("serial/break_ms"), stored);
        PseudoTerminal terminal;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QVERIFY(connect_serial(window, terminal.slave_path));
        // The port is opened on the worker's thread, so the action becomes enabled some time after
        // connect_serial has returned.
        QTRY_VERIFY(window.menus->send_break_action->isEnabled());
        // Made before the trigger, so that the signal cannot slip past unrecorded.
        QSignalSpy sent(window.session->link(), &LinkSession::break_sent);
        window.menus->send_break_action->trigger();
        QVERIFY(sent.wait());
        QCOMPARE(sent.at(0).at(0).toInt(), expected_ms);

        const std::vector<BreakCall> calls = recorded_break_calls();
        // Exactly one set and one clear: a line left in the break state would give one entry, a
        // repeated break four.
        QCOMPARE(calls.size(), size_t(2));
        QCOMPARE(calls[0].request, (unsigned long)TIOCSBRK);
        QCOMPARE(calls[1].request, (unsigned long)TIOCCBRK);
        // Never on the window's thread, which must not wait out the break.
        QVERIFY(calls[0].thread != std::this_thread::get_id());
        // Set and clear come from one thread, so the hold between them is that thread's own wait.
        QVERIFY(calls[1].thread == calls[0].thread);
        // The line is held for at least the length asked for (a lower bound
        // only: how much longer depends on the machine).
        QVERIFY(calls[1].returned - calls[0].returned >= std::chrono::milliseconds(expected_ms));
        // The link goes on as before.
        QVERIFY(window.session->send("after\n"));
        // The six bytes include the line feed. They arrive only if the break was cleared and the
        // worker went back to its sends.
        QCOMPARE(terminal.read_bytes(6), QByteArray("after\n"));
    }

    // The key goes to the window itself, which has to be shown first for its shortcuts to work.
    // The two recorded calls show that the menu action led to a whole break, set and clear.
    void break_follows_its_shortcut()
    {
        PseudoTerminal terminal;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(connect_serial(window, terminal.slave_path));
        QTRY_VERIFY(window.menus->send_break_action->isEnabled());
        QSignalSpy sent(window.session->link(), &LinkSession::break_sent);
        QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(sent.wait());
        QCOMPARE(recorded_break_calls().size(), size_t(2));
    }

    void break_on_a_closed_port_fails_with_the_systems_words()
    {
        PseudoTerminal terminal;
        SerialPort port;
        std::string error;
        // Nothing is open yet, so the call must fail and fill in the error with the text for
        // EBADF.
        QVERIFY(!port.set_break(true, &error));
        QCOMPARE(QString::fromStdString(error), QString::fromLocal8Bit(strerror(EBADF)));
        QVERIFY(port.open(serial_settings_for(terminal.slave_path), &error));
        QVERIFY(port.set_break(true, &error));
        QVERIFY(port.set_break(false, &error));
        ModemLines lines;
        // Set to the wrong value beforehand: the check below then shows that read_modem_lines
        // wrote the field. A terminal without modem lines counts as a successful read with present
        // false, not as an error.
        lines.present = true;
        QVERIFY(port.read_modem_lines(&lines, &error));
        QVERIFY(!lines.present);
    }

    void lamps_are_greyed_on_a_pseudo_terminal()
    {
        PseudoTerminal terminal;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LineStateBar *bar = line_state_bar(window);
        QSignalSpy read(window.session->link(), &LinkSession::modem_lines_changed);
        QVERIFY(connect_serial(window, terminal.slave_path));
        // The first reading may already have come while connect_serial ran. Waiting without
        // looking at the count first could then wait for a second signal that never comes.
        QVERIFY(read.count() > 0 || read.wait());
        QVERIFY(!read.at(0).at(0).value<ModemLines>().present);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->lamps->isVisible());
        QStringList names;
        for (QLabel *lamp : lamps_of(bar)) {
            names << lamp->text();
            QVERIFY(!lamp->isEnabled());
            QVERIFY(!lamp->property("lit").toBool());
        }
        QCOMPARE(names, (QStringList{"CTS", "DSR", "DCD", "RI"}));
        window.connection_widget->connect_button->click();
        // Checked straight after the click, without running the event loop: the lamps go as part
        // of the disconnect.
        QVERIFY(!bar->lamps->isVisible());
    }

    // One row per bit, so that two lamps wired the wrong way round would fail; TIOCM_CAR is the
    // carrier bit behind DCD.
    void lamps_follow_the_lines_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<QList<bool>>("lit"); // CTS, DSR, DCD, RI
        QTest::newRow("none") << 0 << QList<bool>{false, false, false, false};
        QTest::newRow("CTS") << int(TIOCM_CTS) << QList<bool>{true, false, false, false};
        QTest::newRow("DSR") << int(TIOCM_DSR) << QList<bool>{false, true, false, false};
        QTest::newRow("DCD") << int(TIOCM_CAR) << QList<bool>{false, false, true, false};
        QTest::newRow("RI") << int(TIOCM_RNG) << QList<bool>{false, false, false, true};
        QTest::newRow("all four") << int(TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG)
                                  << QList<bool>{true, true, true, true};
    }

    void lamps_follow_the_lines()
    {
        QFETCH(int, bits);
        QFETCH(QList<bool>, lit);
        PseudoTerminal terminal;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LineStateBar *bar = line_state_bar(window);
        // The four bits without those of the row: for the CTS row the link first sees DSR, DCD and
        // RI, for "none" it sees all four. Every lamp thus has to change, and one stuck either way
        // is found.
        stand_in_modem_bits = int(TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG) & ~bits;
        QVERIFY(connect_serial(window, terminal.slave_path));
        // First the opposite, then the lines change while the link is open.
        QTRY_VERIFY(bar->cts_lamp->isEnabled());
        // The CTS lamp serves as the sign that the first pattern has reached the bar; only then
        // are the bits changed.
        QTRY_COMPARE(bar->cts_lamp->property("lit").toBool(), !lit[0]);
        stand_in_modem_bits = bits;
        const QList<QLabel *> lamps = lamps_of(bar);
        for (int line = 0; line < 4; ++line) {
            QTRY_COMPARE(lamps[line]->property("lit").toBool(), lit[line]);
            QVERIFY(lamps[line]->isEnabled());
        }
    }

    void counters_count_both_ways_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("serial") << "serial";
        QTest::newRow("tcp") << "tcp";
    }

    void counters_count_both_ways()
    {
        QFETCH(QString, kind);
        PseudoTerminal terminal;
        LoopbackServer server;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LineStateBar *bar = line_state_bar(window);
        const bool serial = kind == "serial";
        QVERIFY(serial ? connect_serial(window, terminal.slave_path) : connect_tcp(window, server.port));
        // The server side needs its client before send_all and receive_bytes can be used on it.
        QVERIFY(serial || server.accept_client());
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->lamps->isVisible(), serial);
        QCOMPARE(bar->counter_button->text(), QStringLiteral("RX 0 \u00B7 TX 0"));

        // 12345 bytes in, 1001 out: plain numbers, no group separators.
        QByteArray incoming;
        // Each line is ten bytes, nine digits and a line feed. After 1234 lines there are 12340
        // bytes, so one more is added and the 12350 are cut to 12345. The last five bytes have no
        // line feed, and a serial link passes them on at its read time-out.
        for (int line = 0; incoming.size() < 12345; ++line)
            incoming += QByteArray::number(line).rightJustified(9, '0') + '\n';
        incoming.truncate(12345);
        const auto device_sends = [&](const QByteArray &bytes) {
            return serial ? terminal.write_all(bytes) : server.send_all(bytes);
        };
        const auto device_reads = [&](int count) {
            return serial ? terminal.read_bytes(count) : server.receive_bytes(count);
        };
        QVERIFY(device_sends(incoming));
        const QByteArray outgoing(1001, 'x');
        QVERIFY(window.session->send(outgoing));
        QCOMPARE(device_reads(outgoing.size()), outgoing);
        // Received bytes are counted as the chunks reach the window, so both counts are waited for
        // before the text is compared.
        QTRY_COMPARE(bar->received_bytes(), qint64(incoming.size()));
        QTRY_COMPARE(bar->sent_bytes(), qint64(outgoing.size()));
        QCOMPARE(bar->counter_button->text(), QStringLiteral("RX 12345 \u00B7 TX 1001"));

        // A click starts both from nought; what follows counts on.
        QTest::mouseClick(bar->counter_button, Qt::LeftButton);
        QCOMPARE(bar->counter_button->text(), QStringLiteral("RX 0 \u00B7 TX 0"));
        QVERIFY(device_sends("abc\n"));
        QVERIFY(window.session->send("de"));
        QCOMPARE(device_reads(2), QByteArray("de"));
        // Four bytes came in with "abc\n" and two went out with "de", counted from the click and
        // not from the start of the link.
        QTRY_COMPARE(bar->counter_button->text(), QStringLiteral("RX 4 \u00B7 TX 2"));

        // The last link's counts stay in view until the next link starts.
        window.connection_widget->connect_button->click();
        QVERIFY(bar->isVisible());
        QVERIFY(!bar->lamps->isVisible());
        QCOMPARE(bar->counter_button->text(), QStringLiteral("RX 4 \u00B7 TX 2"));
        if (serial)
            QVERIFY(connect_serial(window, terminal.slave_path));
        else
            QVERIFY(connect_tcp(window, server.port));
        // No wait here either: the counts are back at nought as soon as the new attempt has been
        // started.
        QCOMPARE(bar->counter_button->text(), QStringLiteral("RX 0 \u00B7 TX 0"));
    }
};

QTEST_MAIN(LineSignalsTest)
#include "test_line_signals.moc"
