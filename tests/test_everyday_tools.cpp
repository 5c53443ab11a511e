/*
 * Runs the terminal's windows, and a few of its widgets alone, under Qt Test against real peers:
 * pseudo-terminals, loopback sockets, named pipes and files. A typical case builds a window,
 * connects it to a peer, lets the peer or the user act, and turns the event loop until the logs,
 * the status line or the notices show what is expected. The window runs on the test's own thread,
 * so anything that would block goes to a helper thread or is polled in short turns. Each helper
 * with a thread joins it in its destructor, so it is declared after whatever its thread borrows.
 * Cases about remembered settings end one window's life before building the next, since that
 * stands for a restart.
 */
#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "links/link_session.h"
#include "logs/log_view.h"
#include "panels/connection_widget.h"
#include "panels/history_recall.h"
#include "panels/history_widget.h"
#include "session/file_send.h"
#include "session/reconnector.h"
#include "session/terminal_session.h"
#include "link_peers.h"
#include "test_support.h"
#include "window_links.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace {

QString status_text(const SerialTerminal &window)
{
    return window.connection_widget->status_label->text();
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller that
// expects content sees a mismatch and needs no error path.
QByteArray file_contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Existing content is cut off first. The file is closed when `file` goes out of scope, so whoever
// opens the path after this returns finds all the bytes there.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A named pipe at `path`, as a device's output or a producer's is.
bool make_fifo(const QString &path)
{
    // An existing path makes mkfifo fail, so each case needs a name not used before, which its own
    // temporary folder gives.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// The seed is fixed, so each call with the same count gives the same bytes and a failing transfer
// can be repeated. `bounded(256)` yields 0 to 255, so zeros, line ends and bytes above 127 go
// through the program too.
QByteArray random_bytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator generator(29);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// The hex log's bytes, read back from what it shows.
QByteArray hex_log_bytes(const SerialTerminal &window)
{
    // Works on undecorated logs: with receive times or sent data shown, the digits of a time would
    // be taken for hex bytes as well.
    QString shown = window.hex_box->to_plain_text();
    shown.remove(QRegularExpression(QStringLiteral("\\s")));
    return QByteArray::fromHex(shown.toLatin1());
}

// Both logs show exactly `bytes` (ASCII text), in order.
bool logs_show(const SerialTerminal &window, const QByteArray &bytes)
{
    // Equality rather than a search: a byte shown twice, or one lost while a link was reopened,
    // fails the check. The hex log is compared too because it tells apart bytes that text may show
    // alike.
    return window.text_box->to_plain_text() == QString::fromLatin1(bytes) && hex_log_bytes(window) == bytes;
}

// A loopback listener on a port chosen by the test, so a peer can go away
// and come back on the same port.
int listen_on_port(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the bind succeed while connections from the port's earlier life still linger in the
    // kernel; without it a port just given up could be refused for a while.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The checks run left to right, so bind and listen are not tried on a failed socket. The port
    // is in use from here on: the kernel completes handshakes for up to a few waiting clients even
    // before anyone accepts them.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // The caller owns the descriptor: it closes it itself or puts it into a LoopbackServer's
    // `listener`.
    return fd;
}

// The lookup runs as soon as `trigger` returns, so this suits actions that open their dialog and
// come back, not ones that run it to its end. A dialog not found under its object name gives null,
// which callers check before use.
QFileDialog *open_dialog(SerialTerminal &window, QAction *action, const QString &name)
{
    action->trigger();
    return window.findChild<QFileDialog *>(name);
}

// Takes the first argument of the newest emission. With no emission yet it is an empty string, so
// a wait for some text simply goes on.
QString last_notice(const QSignalSpy &notices)
{
    return notices.isEmpty() ? QString() : notices.last().at(0).toString();
}

// Turns the event loop until the last notice is `text`. A real event loop,
// unlike QTRY_COMPARE's turns, answers each piece's round trip at once.
bool wait_for_notice(QSignalSpy &notices, const QString &text, int timeout_ms = 60000)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (last_notice(notices) != text) {
        // `wait` returns at the next emission, whatever its text, so the loop looks again after
        // each one. The time handed over is what remains of the whole deadline, at least 1 ms, so
        // many notices cannot stretch the total. After a timeout the text is compared once more,
        // since the notice may have come at the last moment.
        if (deadline.hasExpired() || !notices.wait(int(std::max<qint64>(1, deadline.remainingTime()))))
            return last_notice(notices) == text;
    }
    return true;
}

// Takes everything the program sends to `descriptor` (a pseudo-terminal's
// master, a peer's socket) on a thread of its own, so that megabytes never
// wait for the test's thread.
class PeerReader
{
public:
    // The descriptor is borrowed, not owned: it has to stay open until the destructor has joined
    // the thread, so a reader is declared after the peer it reads from.
    explicit PeerReader(int descriptor) : thread([this, descriptor] { take_all(descriptor); }) {}
    // The thread looks at `stopping` between polls of at most 20 ms, so the join is short even
    // when the peer sends nothing.
    ~PeerReader()
    {
        stopping = true;
        thread.join();
    }
    PeerReader(const PeerReader &) = delete;
    PeerReader &operator=(const PeerReader &) = delete;

    qint64 size() const { return count.load(); }
    // Returns the bytes as they stand under the lock. What the thread appends later goes into its
    // own array and leaves the caller's unchanged.
    QByteArray bytes() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // Any thread: waits until `wanted` bytes have come; false after `patience`.
    bool wait_for(qint64 wanted, std::chrono::seconds patience) const
    {
        // The condition is tested before the first sleep, so bytes that came earlier satisfy the
        // wait at once. It is tested under the same mutex that guards the append, so no wake-up
        // falls between the test and the sleep.
        std::unique_lock<std::mutex> lock(mutex);
        return grown.wait_for(lock, patience, [this, wanted] { return received.size() >= wanted; });
    }

private:
    void take_all(int descriptor)
    {
        char buffer[65536];
        pollfd waiting{descriptor, POLLIN, 0};
        while (!stopping) {
            // Short turns, so that the destructor's stop is seen.
            if (::poll(&waiting, 1, 20) != 1)
                continue;
            // Read outside the lock, so a caller of `bytes` or `wait_for` is held up just for the
            // append, not for the transfer.
            const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero is a peer that closed its end; other errors end the thread too, such as the EIO
            // that Linux gives on a pseudo-terminal's master once no slave is open. What was
            // received stays available to the test.
            if (n <= 0)
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.append(buffer, int(n));
            }
            // Raised after the append, so once `size` reports a number, `bytes` holds at least
            // that many. The other order would let a test see the full size and then compare a
            // shorter array.
            count += n;
            grown.notify_all();
        }
    }

    std::atomic<bool> stopping{false};
    std::atomic<qint64> count{0};
    mutable std::mutex mutex;
    mutable std::condition_variable grown;
    QByteArray received;
    // Last of the members, because they are initialized in the order of declaration and the thread
    // starts in the initializer list: the flag, the counter, the mutex and the array exist before
    // it touches them.
    std::thread thread;
};

// A producer on a thread of its own: opens the pipe at `path` for writing
// (which waits for a reader), writes `bytes` a piece at a time with a pause
// after each, at the producer's own pace, and closes it. `after_first_piece`
// runs on its thread once the first piece is in the pipe.
class PipeWriter
{
public:
    // `piece_bytes` is an upper limit for one write, and the last piece is what remains. The
    // callback may block: it holds back the second piece, not the test's thread.
    PipeWriter(const QString &path, const QByteArray &bytes, int piece_bytes,
               std::chrono::milliseconds pause = std::chrono::milliseconds(0),
               std::function<void()> after_first_piece = nullptr)
        : name(QFile::encodeName(path)), payload(bytes), piece(piece_bytes), pause(pause),
          after_first_piece(std::move(after_first_piece))
    {
        // Started in the body, when the other members have their values, so the thread may read
        // the path, payload, piece size and pause without a lock.
        thread = std::thread([this] { write_all(); });
    }
    ~PipeWriter()
    {
        // Set before the reader below opens the pipe, so a writer released from its open finds the
        // flag and leaves its loop without writing. The non-blocking open for reading returns at
        // once even with no writer there, so the destructor itself cannot get stuck in it.
        stopping = true;
        // A writer still waiting in its open for a reader gets one, and goes.
        const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The reader stays open until the thread has gone, then it is closed.
        thread.join();
        if (reader >= 0)
            ::close(reader);
    }
    PipeWriter(const PipeWriter &) = delete;
    PipeWriter &operator=(const PipeWriter &) = delete;

    // How much the program's reader took before it closed the pipe.
    qint64 written() const { return written_bytes.load(); }

private:
    void write_all()
    {
        // A reader that goes away leaves a write failing with EPIPE, not a
        // signal that would end the test.
        sigset_t broken_pipe;
        // The signal from a failed write goes to the thread that wrote, so blocking it in this
        // thread is enough and the rest of the process keeps its own handling.
        sigemptyset(&broken_pipe);
        sigaddset(&broken_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
        // Blocks until something opens the pipe for reading, so in the cases the payload starts to
        // flow when the program's own reader turns up.
        const int pipe = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
        if (pipe < 0)
            return;
        for (int offset = 0; offset < payload.size() && !stopping;) {
            const int size = std::min(piece, payload.size() - offset);
            // May take fewer bytes than asked, so the offset moves by what was written. A pipe
            // whose buffer is full holds the write until the reader takes more, which ties the
            // producer to the program's pace.
            const ssize_t n = ::write(pipe, payload.constData() + offset, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            // Mostly EPIPE, when the program closed the pipe before the payload's end, as it does
            // for a pipe over the size bound. That is an expected end, not a failure of the case.
            if (n <= 0)
                break;
            offset += int(n);
            written_bytes += n;
            // `exchange` empties the member before the call, so the callback runs once, after the
            // first successful write and before any pause or second piece.
            if (after_first_piece)
                std::exchange(after_first_piece, nullptr)();
            if (pause.count() > 0)
                std::this_thread::sleep_for(pause);
        }
        ::close(pipe);
    }

    const QByteArray name;
    const QByteArray payload;
    const int piece;
    const std::chrono::milliseconds pause;
    // Touched by the writing thread alone once that has started, so it needs no lock.
    std::function<void()> after_first_piece;
    std::atomic<bool> stopping{false};
    std::atomic<qint64> written_bytes{0};
    std::thread thread;
};

// A reader that blocks the test's own thread in the open of a pipe without
// a writer would hang the case: after `patience`, a writer comes and goes,
// which lets such an open return, unless the case ended first.
class PipeRescue
{
public:
    // The path is encoded and copied into the thread's function, so the caller's string may go
    // away. Nothing touches the pipe unless `patience` runs out.
    PipeRescue(const QString &path, std::chrono::seconds patience)
    {
        thread = std::thread([this, name = QFile::encodeName(path), patience] {
            std::unique_lock<std::mutex> lock(mutex);
            // True means the case ended in time and the pipe is left alone; false means the time
            // ran out with `over` still unset.
            if (ended.wait_for(lock, patience, [this] { return over; }))
                return;
            // Without waiting, this open succeeds just when a reader has the pipe open or is
            // blocked opening it. Closing it again at once makes that reader see the end of its
            // input. With no reader it fails, and nothing needs releasing.
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        });
    }
    ~PipeRescue()
    {
        {
            // Set under the mutex, so the thread cannot test the flag, miss the change and then
            // sleep through the notification that follows.
            std::lock_guard<std::mutex> lock(mutex);
            over = true;
        }
        ended.notify_all();
        thread.join();
    }
    PipeRescue(const PipeRescue &) = delete;
    PipeRescue &operator=(const PipeRescue &) = delete;

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool over = false;
    std::thread thread;
};

// Numbered lines: a byte out of order or lost shows.
QByteArray counted_lines(int count)
{
    QByteArray bytes;
    for (int line = 0; line < count; ++line)
        bytes += QByteArray::number(line).rightJustified(7, '0') + "\r\n";
    return bytes;
}

} // namespace

// Each private slot is a case. Qt Test runs a slot named with `_data` first and then the case once
// for each of its rows, where QFETCH takes the columns by name and type. A failed QVERIFY or
// QCOMPARE returns from the slot, so peers, windows and threads are cleaned up by their
// destructors and not by code at the end. `store` comes from the base class and gives paths for a
// case's files.
class TestEverydayTools : public SettingsFolderTest
{
    Q_OBJECT


private slots:
    void menu_bar_holds_the_tools()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QStringList titles;
        QStringList entries;
        // Collects what the menu bar holds in its order, so a moved entry fails as well as a
        // renamed or missing one. Each title's action must carry a menu, since its actions are
        // read without a check for null.
        for (QAction *menu_action : window.menuBar()->actions()) {
            titles << menu_action->text();
            for (QAction *action : menu_action->menu()->actions()) {
                if (!action->isSeparator())
                    entries << action->text();
            }
        }
        QCOMPARE(titles, (QStringList{"&File", "&View", "&Connection", "&Help"}));
        // The whole list of entries without separators: a new menu entry has to be added here at
        // its place.
        QCOMPARE(entries, (QStringList{"Capture to File\u2026", "Stop Capture", "Send File\u2026", "Receive File\u2026",
                                       "Cancel Transfer", "Preferences\u2026", "Quit",
                                       "Show Receive Times", "Show Sent Data", "Interpret Escape Sequences",
                                       "Hex Lines by Idle Gap: auto ms", "Idle Gap", "Monospace Logs",
                                       "Show Printable Characters", "Rules\u2026", "Connect", "Open Port by Name\u2026",
                                       "Reconnect Automatically", "Send Break",
                                       "About Orvandel Serial Terminal"}));
        QCOMPARE(window.menus->quit_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        // Nothing to stop, nothing to send through, nothing to reconnect.
        QVERIFY(!window.menus->stop_capture_action->isEnabled());
        QVERIFY(!window.menus->send_file_action->isEnabled());
        QVERIFY(!window.menus->receive_file_action->isEnabled());
        QVERIFY(!window.menus->cancel_transfer_action->isEnabled());
        QVERIFY(window.menus->reconnect_action->isCheckable());
        QVERIFY(!window.menus->reconnect_action->isChecked());
        QVERIFY(!window.session->reconnector()->is_enabled());
        for (QAction *shown : {window.menus->receive_times_action, window.menus->sent_data_action,
                               window.menus->monospace_logs_action, window.menus->printable_characters_action})
            QVERIFY(shown->isCheckable() && !shown->isChecked());
    }

    void quit_closes_the_window()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        // A shortcut is matched for the active window, so the window has to be on the screen
        // before the key is sent.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!window.isVisible());
    }

    void about_names_version_site_and_libraries()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.menus->about_action->trigger();
        auto *box = window.findChild<QMessageBox *>(QStringLiteral("about_dialog"));
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("About Orvandel Serial Terminal"));
        // The program's version is written out, so it has to be changed here along with the
        // program's. Qt's is asked from the library running the test, and libcurl's is checked for
        // its three-number shape, so updating either library breaks nothing.
        const QString text = box->text();
        QVERIFY2(text.contains(QStringLiteral("Version 0.2.240115")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("orvandel.example")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())), qPrintable(text));
        QVERIFY2(QRegularExpression(QStringLiteral("libcurl \\d+\\.\\d+\\.\\d+")).match(text).hasMatch(), qPrintable(text));
        box->accept();
    }

    void up_and_down_recall_the_send_history()
    {
        QLineEdit line;
        HistoryWidget history(&line);
        // Added oldest first, so "third" is the newest entry and the first that Up brings.
        for (const char *sent : {"first", "second", "third"})
            history.add_message(QString::fromLatin1(sent));
        HistoryRecall recall(&line, &history);
        QTest::keyClicks(&line, QStringLiteral("half typed"));

        // Sends one key and returns what the line then holds, so each comparison below is one step
        // from the state the previous one left.
        const auto press = [&line](Qt::Key key) {
            QTest::keyClick(&line, key);
            return line.text();
        };
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("half typed")); // nothing newer than what is typed
        QCOMPARE(press(Qt::Key_Up), QStringLiteral("third"));
        QCOMPARE(press(Qt::Key_Up), QStringLiteral("second"));
        QCOMPARE(press(Qt::Key_Up), QStringLiteral("first"));
        QCOMPARE(press(Qt::Key_Up), QStringLiteral("first")); // the oldest stays
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("second"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("third"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("half typed"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("half typed"));

        // Editing a recalled entry makes it the text typed.
        press(Qt::Key_Up);
        // The cursor stands at the end of a recalled entry, so the key gives "third!". Up then
        // starts from the newest entry again and shows "third", not "second", and Down comes back
        // to "third!": the edited text has taken the place of "half typed" as the text below the
        // newest entry.
        QTest::keyClick(&line, Qt::Key_Exclam);
        QCOMPARE(line.text(), QStringLiteral("third!"));
        QCOMPARE(press(Qt::Key_Up), QStringLiteral("third"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("third!"));

        // With a modifier the line keeps its own meaning of the keys.
        QTest::keyClick(&line, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(line.text(), QStringLiteral("third!"));
        // The History page is as it was.
        QCOMPARE(history.get_messages(), (QStringList{"first", "second", "third"}));
    }

    // No link is open here: what the button was asked to send is still recalled. Up gives "AT+GMR"
    // and then "AT"; the first Down returns to "AT+GMR" and the second to the line as it was
    // before, which is empty.
    void the_window_send_line_recalls_what_was_sent()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        for (const char *sent : {"AT", "AT+GMR"}) {
            window.input_box->setText(QString::fromLatin1(sent));
            window.send_button->click();
        }
        window.input_box->clear();
        QTest::keyClick(window.input_box, Qt::Key_Up);
        QCOMPARE(window.input_box->text(), QStringLiteral("AT+GMR"));
        QTest::keyClick(window.input_box, Qt::Key_Up);
        QCOMPARE(window.input_box->text(), QStringLiteral("AT"));
        QTest::keyClick(window.input_box, Qt::Key_Down);
        QTest::keyClick(window.input_box, Qt::Key_Down);
        QCOMPARE(window.input_box->text(), QString());
    }

    void serial_device_that_returns_is_reopened()
    {
        QTemporaryDir folder;
        // A symbolic link plays the device's node. A pseudo-terminal gets its slave path from the
        // system, so two of them in turn can appear under one stable name just through such a
        // link.
        const QString device = folder.filePath(QStringLiteral("ttyDEVICE"));
        auto first = std::make_unique<PseudoTerminal>();
        QVERIFY(QFile::link(first->slave_path, device));

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.menus->reconnect_action->setChecked(true);
        QVERIFY(connect_serial(window, device));
        QVERIFY(window.menus->send_file_action->isEnabled());
        QVERIFY(first->write_all("before\n"));
        QTRY_VERIFY(logs_show(window, "before\n"));

        // Unplugged: the node goes with the device.
        first.reset();
        QVERIFY(QFile::remove(device));
        // Both the closed master and the vanished name are needed for an unplugged device: the
        // first ends the open link, the second keeps tries from finding anything.
        QTRY_COMPARE(status_text(window), QStringLiteral("Status: Waiting for %1 to return\u2026").arg(device));
        // Waiting still counts as a connection the user can end, so the button offers Disconnect
        // although no link is open.
        QCOMPARE(window.connection_widget->connect_button->text(), QStringLiteral("Disconnect"));
        QVERIFY(!window.menus->send_file_action->isEnabled());

        // Plugged in again under the same name.
        PseudoTerminal second;
        QVERIFY(QFile::link(second.slave_path, device));
        QTRY_COMPARE(status_text(window), QStringLiteral("Status: Connected to serial port"));
        QVERIFY(second.write_all("after\n"));
        // The log is carried on over the gap, neither cleared nor given a line about the link, as
        // showing sent data and receive times is off in this window.
        QTRY_VERIFY(logs_show(window, "before\nafter\n"));
        // Sending is tried as well as receiving, so the reopened link is shown to work both ways
        // and to lead to the new device.
        window.input_box->setText(QStringLiteral("ping"));
        window.send_button->click();
        QCOMPARE(second.read_bytes(4), QByteArray("ping"));
    }

    void tcp_peer_that_returns_is_reconnected()
    {
        auto server = std::make_unique<LoopbackServer>();
        // Kept aside, since the server that knows it is destroyed before the peer returns on the
        // same port.
        const quint16 port = server->port;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.menus->reconnect_action->setChecked(true);
        QVERIFY(connect_tcp(window, port));
        QVERIFY(server->accept_client());
        QVERIFY(server->send_all("before\n"));
        QTRY_VERIFY(logs_show(window, "before\n"));

        server->reset_client();
        server.reset();
        QTRY_COMPARE(status_text(window), QStringLiteral("Status: Waiting for 127.0.0.1:%1 to return\u2026").arg(port));
        // Tries meet a closed port for a while; the status line keeps waiting.
        QTest::qWait(1500);
        QCOMPARE(status_text(window), QStringLiteral("Status: Waiting for 127.0.0.1:%1 to return\u2026").arg(port));

        // The helper brings a listener on a port of its own. That one is closed and replaced by
        // one on the old port, and `port` is set to match, so the helper's accept and send
        // functions serve the returned peer.
        LoopbackServer back;
        ::close(back.listener);
        back.listener = listen_on_port(port);
        QVERIFY(back.listener >= 0);
        back.port = port;
        // The window's event loop runs the tries meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(back.accept_client(0), 10000);
        QTRY_COMPARE(status_text(window), QStringLiteral("Status: Connected to TCP server"));
        QVERIFY(back.send_all("after\n"));
        QTRY_VERIFY(logs_show(window, "before\nafter\n"));
    }

    // While a lost link is waited for, a serial device is tried every
    // 500 ms and a TCP peer every second: the times between tries (each a
    // link that starts connecting and fails) are at least about that. Here
    // the device's name is back as a file that is no serial port, and the
    // peer's port is closed, so every try fails and the next one follows.
    void reconnect_tries_at_its_pace_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("least_interval_ms");
        // Each bound lies 100 ms under the stated pace, which leaves room for timers that fire a
        // little early. There is no upper bound, because a busy machine may delay a try.
        QTest::newRow("a serial device every 500 ms") << QStringLiteral("serial") << 400;
        QTest::newRow("a TCP peer every second") << QStringLiteral("tcp") << 900;
    }
    void reconnect_tries_at_its_pace()
    {
        QFETCH(QString, link);
        QFETCH(int, least_interval_ms);
        QTemporaryDir folder;
        const QString device = folder.filePath(QStringLiteral("ttyDEVICE"));
        // Both kinds of peer are made for each row and the row uses one of them; the pointers let
        // the case destroy that peer in the middle.
        auto pseudo_terminal = std::make_unique<PseudoTerminal>();
        auto server = std::make_unique<LoopbackServer>();
        // Before the window, which may still change its link's state as it goes.
        QElapsedTimer clock;
        QVector<qint64> tries;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.menus->reconnect_action->setChecked(true);
        if (link == QLatin1String("serial")) {
            QVERIFY(QFile::link(pseudo_terminal->slave_path, device));
            QVERIFY(connect_serial(window, device));
        } else {
            QVERIFY(connect_tcp(window, server->port));
            QVERIFY(server->accept_client());
        }

        clock.start();
        // Connected after the first link has opened, so `tries` holds the reconnecting attempts
        // and not the user's own. The lambda refers to locals of this case, which is why they have
        // to outlive the window.
        connect(window.session->link(), &LinkSession::state_changed, this, [&](LinkSession::State state) {
            if (state == LinkSession::State::connecting)
                tries << clock.elapsed();
        });
        if (link == QLatin1String("serial")) {
            pseudo_terminal.reset();
            // The link goes before the file is written: opening the name while it was still a
            // symbolic link would follow it to the pseudo-terminal's path instead of making a
            // regular file here.
            QVERIFY(QFile::remove(device));
            QVERIFY(write_file(device, "not a serial port"));
        } else {
            server->reset_client();
            server.reset();
        }
        // Five tries give four intervals to measure, which takes some seconds at these paces and
        // leaves a wide margin within the 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(tries.size() >= 5, 30000);
        QVERIFY(window.session->reconnector()->is_waiting());
        // Compares neighbours: tries at 510, 1030 and 1540 ms give intervals of 520 and 510, both
        // above the serial row's 400. A burst of tries would show up as one short interval, which
        // an average would hide.
        for (int index = 1; index < tries.size(); ++index) {
            const qint64 interval = tries[index] - tries[index - 1];
            QVERIFY2(interval >= least_interval_ms,
                     qPrintable(QStringLiteral("try %1 came %2 ms after the one before").arg(index).arg(interval)));
        }
    }

    void disconnect_ends_the_waiting()
    {
        auto server = std::make_unique<LoopbackServer>();
        const quint16 port = server->port;
        // The peer's socket may be reused for its next life on the port.
        ::close(server->listener);
        server->listener = listen_on_port(port);
        QVERIFY(server->listener >= 0);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.menus->reconnect_action->setChecked(true);
        QVERIFY(connect_tcp(window, port));
        QVERIFY(server->accept_client());
        server->close_client();
        server.reset();
        QTRY_VERIFY(window.session->reconnector()->is_waiting());

        // Ends the waiting although there is no open link to close. The checks right after it do
        // not turn the event loop, so the waiting flag, the link's state, the button and the
        // status have to change within the click.
        window.connection_widget->connect_button->click();
        QVERIFY(!window.session->reconnector()->is_waiting());
        QCOMPARE(window.session->link()->state(), LinkSession::State::idle);
        QCOMPARE(window.connection_widget->connect_button->text(), QStringLiteral("Connect"));
        QCOMPARE(status_text(window), QStringLiteral("Status: Not connected"));
        QVERIFY(window.connection_widget->tcp_port_edit->isEnabled());

        // The peer comes back, and nobody calls on it.
        const int listener = listen_on_port(port);
        QVERIFY2(listener >= 0, strerror(errno));
        // A listening socket becomes readable when a connection is ready to be accepted, and the
        // kernel gets it there without this test's help. So a try made at any time during the wait
        // is still visible at the end.
        pollfd waiting{listener, POLLIN, 0};
        // Two whole retry intervals and half a second more, so a timer left running would have
        // fired at least once.
        QTest::qWait(2 * Reconnector::tcp_retry_ms + 500);
        // A zero timeout just looks: 0 means that no connection came.
        QCOMPARE(::poll(&waiting, 1, 0), 0);
        ::close(listener);
    }

    void without_reconnect_a_lost_link_stays_lost()
    {
        auto server = std::make_unique<LoopbackServer>();
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QVERIFY(connect_tcp(window, server->port));
        QVERIFY(server->accept_client());
        server->close_client();
        // The button's return to Connect tells that the loss was noticed; checking the reconnector
        // earlier could pass simply because nothing had happened yet.
        QTRY_COMPARE(window.connection_widget->connect_button->text(), QStringLiteral("Connect"));
        QVERIFY(!window.session->reconnector()->is_waiting());
    }

    // A conversation read back in order: what was sent, what came back and
    // where the link went away and returned, each line after its time.
    void sent_data_and_link_events_in_the_logs()
    {
        auto server = std::make_unique<LoopbackServer>();
        const quint16 port = server->port;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.menus->reconnect_action->setChecked(true);
        window.menus->sent_data_action->setChecked(true);
        window.menus->receive_times_action->setChecked(true);
        QVERIFY(connect_tcp(window, port));
        QVERIFY(server->accept_client());
        window.input_box->setText(QStringLiteral("AT"));
        window.send_button->click();
        // The peer has the bytes before it answers, which fixes the order of the sent and the
        // received line.
        QCOMPARE(server->receive_bytes(2), QByteArray("AT"));
        QVERIFY(server->send_all("OK\r\n"));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
        // Three lines, each ended, leave an empty fourth paragraph. Waiting for it makes sure that
        // "OK" is in the log before the link is broken.
        QTRY_VERIFY(window.text_box->paragraph_count() >= 4);
        server->reset_client();
        server.reset();
        QTRY_VERIFY(window.session->reconnector()->is_waiting());
        LoopbackServer back;
        ::close(back.listener);
        back.listener = listen_on_port(port);
        QVERIFY(back.listener >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(back.accept_client(0), 10000);
        QTRY_COMPARE(window.session->link()->state(), LinkSession::State::open);

        // The log ends with a line break, so the split yields an empty last piece. It is checked
        // and dropped, and the rest are whole lines.
        QStringList lines = window.text_box->to_plain_text().split(QLatin1Char('\n'));
        QCOMPARE(lines.takeLast(), QString());
        // Checks the shape of a time with milliseconds, not its value, and captures the text after
        // it for the comparisons.
        const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
        QStringList shown;
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = timed.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            shown.append(match.captured(1));
        }
        QCOMPARE(shown.size(), 5);
        QCOMPARE(shown.mid(0, 3), (QStringList{"Connected to " + host, "AT", "OK"}));
        // The reason after the colon depends on how the system reports the loss, so it is left
        // open. The hex log below is compared with the same line and has to agree with it in full.
        QVERIFY2(shown[3].startsWith(QStringLiteral("Link lost: ")), qPrintable(shown[3]));
        QCOMPARE(shown[4], "Reconnected to " + host);
        // The hex log: the same in order, a line each, each after its time.
        QStringList hex_lines = window.hex_box->to_plain_text().split(QLatin1Char('\n'));
        QCOMPARE(hex_lines.takeLast(), QString());
        QCOMPARE(hex_lines.size(), 5);
        for (int index = 0; index < hex_lines.size(); ++index) {
            const QRegularExpressionMatch match = timed.match(hex_lines[index]);
            QVERIFY2(match.hasMatch(), qPrintable(hex_lines[index]));
            // The expected hex line is made from the text line: "AT" becomes "41", a tab and "54".
            // The received line at index 2 gets 0D and 0A added, because the text log turned its
            // line end into a line break while the hex log shows those bytes. The other four lines
            // carried no line end.
            QCOMPARE(match.captured(1), QString::fromLatin1(shown[index].toLatin1().toHex('\t').toUpper())
                                            + (index == 2 ? QStringLiteral("\t0D\t0A") : QString()));
        }
    }

    void capture_from_the_menu_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("replace");
        QTest::newRow("raw bytes appended") << false << false;
        QTest::newRow("raw bytes replacing") << false << true;
        QTest::newRow("hex with times appended") << true << false;
        QTest::newRow("hex with times replacing") << true << true;
    }

    void capture_from_the_menu()
    {
        QFETCH(bool, hex);
        QFETCH(bool, replace);
        const QString path = store->file_path(QStringLiteral("capture.log"));
        // Content from before lets the two modes be told apart: appending has to keep it and
        // replacing has to drop it.
        QVERIFY(write_file(path, "earlier\n"));

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // Comes before the capture starts and is on the window already; it must not get into the
        // file.
        window.session->append({QByteArray("not captured")});
        QFileDialog *dialog = open_dialog(window, window.menus->capture_action, QStringLiteral("capture_dialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        auto *format = dialog->findChild<QComboBox *>(QStringLiteral("capture_format_combo"));
        auto *mode = dialog->findChild<QComboBox *>(QStringLiteral("capture_mode_combo"));
        QVERIFY(format && mode);
        QCOMPARE(format->currentText(), QStringLiteral("Raw bytes"));
        QCOMPARE(mode->currentText(), QStringLiteral("Append"));
        format->setCurrentText(hex ? QStringLiteral("Hex with receive times") : QStringLiteral("Raw bytes"));
        mode->setCurrentText(replace ? QStringLiteral("Replace") : QStringLiteral("Append"));
        dialog->selectFile(path);
        // `accept` is protected in QFileDialog but public in QDialog. The call through the base
        // class is still virtual, so the file dialog's own version runs, as if the user had
        // pressed its button.
        static_cast<QDialog *>(dialog)->accept();
        QVERIFY(window.session->capture());
        QVERIFY(window.menus->stop_capture_action->isEnabled());
        QCOMPARE(window.capture_label->text(), QStringLiteral("Capturing to capture.log"));

        // Two pieces with a line end, a carriage return and a byte above 127: raw capture has to
        // keep them unchanged, and hex capture has to write one timed line for each piece.
        window.session->append({QByteArray("1,2\r\n"), QByteArray("\xFF")});
        window.menus->stop_capture_action->trigger();
        QVERIFY(!window.session->capture());
        QVERIFY(!window.menus->stop_capture_action->isEnabled());
        QCOMPARE(window.capture_label->text(), QString());
        window.session->append({QByteArray("after the stop")});

        QByteArray captured = file_contents(path);
        // The prefix expected before the captured part. Appending raw bytes gives
        // "earlier\n1,2\r\n\xFF", from which the first 8 bytes are cut. When replacing, the prefix
        // is empty and nothing is cut, so old content left in the file fails the comparison.
        const QByteArray earlier = replace ? QByteArray() : QByteArray("earlier\n");
        QVERIFY2(captured.startsWith(earlier), captured.constData());
        captured = captured.mid(earlier.size());
        if (hex) {
            // Each time is in UTC, ended by Z and separated by a tab from the bytes in upper-case
            // hex. The pattern is anchored at both ends, so a third line, from before the start or
            // after the stop, would not match.
            const QRegularExpression lines(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\\t31 2C 32 0D 0A\\n"
                                                          "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\\tFF\\n$"));
            QVERIFY2(lines.match(QString::fromLatin1(captured)).hasMatch(), captured.constData());
        } else {
            QCOMPARE(captured, QByteArray("1,2\r\n\xFF"));
        }
    }

    // The whole file arrives, in order, and its progress is shown while a
    // slow reader takes it; a second send is cancelled by Disconnect.
    void send_file_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<int>("cancelled_size");
        QTest::addColumn<QString>("disconnected");
        // Over TCP the kernel's buffers take megabytes at once: only a larger
        // send is still under way when it is cancelled.
        QTest::newRow("to a pseudo-terminal") << false << (1 << 20) << "Disconnected from serial port";
        QTest::newRow("to a loopback peer") << true << (8 << 20) << "Disconnected from TCP server";
    }

    void send_file()
    {
        QFETCH(bool, tcp);
        QFETCH(int, cancelled_size);
        QFETCH(QString, disconnected);
        // 1 MiB without a pattern, so pieces that are swapped, repeated or lost cannot look alike.
        const QByteArray bytes = random_bytes(1 << 20);
        const QString path = store->file_path(QStringLiteral("firmware.bin"));
        QVERIFY(write_file(path, bytes));
        const QString large_path = store->file_path(QStringLiteral("large.bin"));
        QVERIFY(write_file(large_path, random_bytes(cancelled_size)));

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        PseudoTerminal pty;
        LoopbackServer server;
        if (tcp) {
            // A peer that reads slowly is no failure to send.
            window.connection_widget->tcp_timeout_edit->setText(QStringLiteral("10"));
            QVERIFY(connect_tcp(window, server.port));
            QVERIFY(server.accept_client());
        } else {
            QVERIFY(connect_serial(window, pty.slave_path));
        }
        // A slow device: a few kilobytes at a time, the window running meanwhile.
        const int peer = tcp ? server.client : pty.master;
        // One turn of the slow device: waits up to 10 ms for data, takes at most 16 KiB, then
        // gives the window 5 ms of event loop to send more. Device and window share this thread,
        // so a read that blocked would stop the sender it waits for. An empty result means nothing
        // came this turn, not the end.
        const auto read_some = [peer] {
            char buffer[16384];
            pollfd waiting{peer, POLLIN, 0};
            const ssize_t n = ::poll(&waiting, 1, 10) == 1 ? ::read(peer, buffer, sizeof buffer) : 0;
            QTest::qWait(5);
            return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
        };
        // Captures the total, so the case can tell that the progress shown belongs to the second,
        // larger file.
        const QRegularExpression progress(QStringLiteral("^Status: Sending: \\d+ of (\\d+) bytes$"));

        QFileDialog *dialog = open_dialog(window, window.menus->send_file_action, QStringLiteral("send_file_dialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
        QByteArray arrived;
        QElapsedTimer patience;
        patience.start();
        // The clock is not started again: its 60 seconds cover this loop and the one that waits
        // for the progress line.
        while (arrived.size() < bytes.size() && patience.elapsed() < 60000)
            arrived += read_some();
        QCOMPARE(arrived.size(), bytes.size());
        // The sizes are compared first for a readable failure; the content goes through a plain
        // condition, so a mismatch is not reported as two arrays of a megabyte.
        QVERIFY(arrived == bytes);
        // Not a line the user typed: the history has nothing of it.
        QCOMPARE(window.history_widget->get_messages(), QStringList());

        window.session->send_file(large_path);
        qint64 read_before = 0;
        QRegularExpressionMatch shown;
        // The first file has been read in full, so whatever comes now belongs to the second. It is
        // counted because the sum at the end needs every byte the peer took before the cancel as
        // well as after it.
        while (!(shown = progress.match(status_text(window))).hasMatch() && patience.elapsed() < 60000)
            read_before += read_some().size();
        QVERIFY2(shown.hasMatch(), qPrintable(status_text(window)));
        QCOMPARE(shown.captured(1).toInt(), cancelled_size);
        window.connection_widget->connect_button->click();
        const QRegularExpression cancelled(QStringLiteral("^Status: %1 \\((\\d+) bytes not sent\\)$").arg(disconnected));
        const QRegularExpressionMatch match = cancelled.match(status_text(window));
        QVERIFY2(match.hasMatch(), qPrintable(status_text(window)));
        const qint64 unsent = match.captured(1).toLongLong();
        // Zero would mean that the send had finished before the click and nothing was cancelled.
        QVERIFY(unsent > 0 && unsent <= cancelled_size);
        // Everything written before the cancel still reaches a TCP peer; a
        // serial port's close drops what its driver still held.
        const qint64 read_after = tcp ? server.receive_until_closed().size() : pty.read_bytes(cancelled_size, 500).size();
        if (tcp)
            QCOMPARE(read_before + read_after, cancelled_size - unsent);
        else
            QVERIFY(read_before + read_after <= cancelled_size - unsent);
    }

    void send_file_refusals_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("status");
        QTest::newRow("no link") << false << "some.bin" << "Status: Not connected: some.bin not sent";
        QTest::newRow("empty file") << true << "empty.bin" << "Status: Nothing sent: empty.bin is empty";
        QTest::newRow("missing file") << true << "missing.bin" << "Status: Cannot read missing.bin: No such file or directory";
    }

    void send_file_refusals()
    {
        QFETCH(bool, connected);
        QFETCH(QString, file);
        QFETCH(QString, status);
        QVERIFY(write_file(store->file_path(QStringLiteral("some.bin")), "x"));
        QVERIFY(write_file(store->file_path(QStringLiteral("empty.bin")), QByteArray()));
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LoopbackServer server;
        // Nobody accepts the connection, and that is enough here: the kernel completes the
        // handshake for a listening socket, so the window has its link.
        if (connected)
            QVERIFY(connect_tcp(window, server.port));
        window.session->send_file(store->file_path(file));
        QTRY_COMPARE(status_text(window), status);
    }

    // Waiting for a pipe's writer holds nothing up: the window goes on, a
    // second send is refused meanwhile, and Disconnect ends the wait at once.
    void send_file_waits_for_a_pipe_writer_in_the_background()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("pipe"));
        QVERIFY(make_fifo(path));
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LoopbackServer server;
        QVERIFY(connect_tcp(window, server.port));
        QVERIFY(server.accept_client());
        // Made after the connection is up, so that the count of notices at the end concerns
        // sending alone.
        QSignalSpy notices(window.session, &TerminalSession::passing_notice);
        // Guards the test itself: if the program opened the pipe on this thread, the timers and
        // timeouts below would never run, and a writer has to come from another thread to free it.
        const PipeRescue rescue(path, std::chrono::seconds(20));

        window.session->send_file(path);
        QTimer ticking;
        QSignalSpy ticks(&ticking, &QTimer::timeout);
        ticking.start(10);
        // Ten timeouts of a 10 ms timer can be counted only if the event loop keeps turning while
        // the pipe has no writer.
        QTRY_VERIFY(ticks.count() >= 10);
        QCOMPARE(last_notice(notices), QStringLiteral("Sending pipe\u2026"));
        window.session->send_file(path);
        QCOMPARE(last_notice(notices), QStringLiteral("Not sent: pipe is still being read"));

        window.connection_widget->connect_button->click();
        QCOMPARE(status_text(window), QStringLiteral("Status: Disconnected from TCP server"));
        // Nobody reads the pipe any more: the reading thread has closed it.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Taken at once, since a later call may overwrite errno.
        const int open_error = errno;
        if (writer >= 0)
            ::close(writer);
        QCOMPARE(writer, -1);
        QCOMPARE(open_error, ENXIO);
        // "Sending" and the refusal of the second send: the cancelled wait adds no notice of its
        // own.
        QCOMPARE(notices.size(), 2);
        QCOMPARE(server.received(), QByteArray());
    }

    // A writer that sends a few bytes now and then is followed at its pace,
    // to its end: its first piece reaches the device before it writes more.
    void send_file_follows_a_slow_pipe_writer()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("slow"));
        QVERIFY(make_fifo(path));
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        PseudoTerminal pty;
        QVERIFY(connect_serial(window, pty.slave_path));
        // Reads on its own thread, so the device keeps taking bytes while this thread sits in the
        // wait for the notice.
        const PeerReader device(pty.master);
        QSignalSpy notices(window.session, &TerminalSession::passing_notice);
        // 3000 bytes are 333 whole lines of 9 bytes and the first 3 bytes of the next, so the
        // payload ends within a line and the end of the pipe alone marks its end. In pieces of 100
        // it takes 30 writes, 20 ms apart.
        const QByteArray bytes = counted_lines(400).left(3000);
        // A reader that held the window until the pipe's end would keep the
        // first piece from the device: the writer goes on after a while.
        std::atomic<bool> first_piece_arrived{false};
        // Runs on the writer's thread and holds back the second piece until the device has the
        // first 100 bytes, or 20 seconds have passed and the flag stays false. The writer is
        // declared after `device` and the flag, so it is joined before either of them goes.
        const PipeWriter writer(path, bytes, 100, std::chrono::milliseconds(20), [&device, &first_piece_arrived] {
            first_piece_arrived = device.wait_for(100, std::chrono::seconds(20));
        });

        window.session->send_file(path);
        QVERIFY2(wait_for_notice(notices, QStringLiteral("Sending slow: 3000 bytes")), qPrintable(last_notice(notices)));
        // The notice tells what the program has sent; the reading thread may still be taking the
        // last of it, so the size is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(device.size(), qint64(bytes.size()), 30000);
        QVERIFY(device.bytes() == bytes);
        // The flag is settled by now: the writer sent the rest after the callback had returned,
        // and the rest has arrived.
        QVERIFY(first_piece_arrived);
    }

    // A pipe is read to its end, not to the first moment it has nothing;
    // nothing counts beyond 64 MiB read: a pipe that gives more is stopped
    // there, and the status counts what went.
    void send_file_reads_a_pipe_to_its_end_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<QString>("said");
        QTest::newRow("3 MiB") << qint64(3 << 20) << qint64(3 << 20) << QStringLiteral("Sending fifo: 3145728 bytes");
        // The pipe offers 1 MiB beyond the bound. Exactly the bound is to reach the peer, and the
        // notice has to name that number and not what was offered.
        QTest::newRow("over the bound") << FileSend::largest_file_bytes + (1 << 20) << FileSend::largest_file_bytes
                                        << QStringLiteral("Stopped sending fifo: it is larger than 64 MB (67108864 bytes sent)");
    }

    void send_file_reads_a_pipe_to_its_end()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, sent);
        QFETCH(QString, said);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("fifo"));
        QVERIFY(make_fifo(path));
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LoopbackServer server;
        QVERIFY(connect_tcp(window, server.port));
        QVERIFY(server.accept_client());
        const PeerReader peer(server.client);
        QSignalSpy notices(window.session, &TerminalSession::passing_notice);
        QByteArray bytes(int(size), Qt::Uninitialized);
        // The pattern repeats after 251 bytes, which does not divide the usual block sizes. A 64
        // KiB block lost or moved shifts the values by 25, as 65536 is 261 times 251 and 25 more,
        // so the comparison notices it.
        for (int index = 0; index < bytes.size(); ++index)
            bytes[index] = char(index % 251);
        // Pieces of 1 MiB are more than a pipe holds by default, so the writer depends on the
        // program reading on. In the row over the bound, its write fails once the program has
        // closed the pipe, and the thread ends.
        const PipeWriter writer(path, bytes, 1 << 20);

        window.session->send_file(path);
        QVERIFY2(wait_for_notice(notices, said), qPrintable(last_notice(notices)));
        QTRY_COMPARE_WITH_TIMEOUT(peer.size(), sent, 60000);
        // Compared with the start of the payload: a send that was stopped has still delivered an
        // unbroken beginning.
        QVERIFY(peer.bytes() == bytes.left(int(sent)));
    }

    void send_file_refuses_a_device_without_an_end_data()
    {
        QTest::addColumn<QString>("device");
        QTest::newRow("zeros") << "/dev/zero";
        QTest::newRow("random bytes") << "/dev/urandom";
    }

    // Such a device opens and reads like a file but never ends. The refusal has to come as a
    // notice, with nothing of its content at the peer.
    void send_file_refuses_a_device_without_an_end()
    {
        QFETCH(QString, device);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LoopbackServer server;
        QVERIFY(connect_tcp(window, server.port));
        QVERIFY(server.accept_client());
        QSignalSpy notices(window.session, &TerminalSession::passing_notice);
        window.session->send_file(device);
        const QString name = QFileInfo(device).fileName();
        const QString refused = QStringLiteral("Not sent: %1 is not a file with an end").arg(name);
        QVERIFY2(wait_for_notice(notices, refused), qPrintable(last_notice(notices)));
        QCOMPARE(server.received(), QByteArray());
    }

    // A regular file of the bound is sent whole; one byte more is refused
    // before anything is sent.
    void send_file_of_the_bound_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("outcome");
        // The two rows lie one byte apart on either side of the limit, so a change between
        // "larger" and "at least" in the check makes one of them fail.
        QTest::newRow("64 MiB") << FileSend::largest_file_bytes << "Sending big.bin: 67108864 bytes";
        QTest::newRow("64 MiB and a byte") << FileSend::largest_file_bytes + 1 << "Not sent: big.bin is larger than 64 MB";
    }

    void send_file_of_the_bound()
    {
        QFETCH(qint64, size);
        QFETCH(QString, outcome);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("big.bin"));
        QFile big(path);
        // Sparse: the file system stores none of its zeros.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(size));
        // Closed before the send, so the program finds the file at its full size.
        big.close();
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        LoopbackServer server;
        QVERIFY(connect_tcp(window, server.port));
        QVERIFY(server.accept_client());
        const PeerReader peer(server.client);
        QSignalSpy notices(window.session, &TerminalSession::passing_notice);

        window.session->send_file(path);
        QVERIFY2(wait_for_notice(notices, outcome), qPrintable(last_notice(notices)));
        // The refused row ends here: the notice has come and the peer has received nothing.
        if (size > FileSend::largest_file_bytes) {
            QCOMPARE(peer.size(), qint64(0));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer.size(), size, 60000);
        const QByteArray arrived = peer.bytes();
        // The file was grown without writing, so it reads as zeros. Counting them checks the
        // content without building a second array of 64 MiB.
        QVERIFY(arrived.count('\0') == arrived.size());
    }

    void settings_are_restored_after_a_restart()
    {
        LoopbackServer server;
        // Not smaller than the window can be, and within the screen's width.
        const QRect placed(10, 30, 760, 720);
        {
            // The inner block is the program's first run: the window's destruction at its end
            // comes before the second window reads the store.
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.setGeometry(placed);
            window.menus->reconnect_action->setChecked(true);
            window.menus->receive_times_action->setChecked(true);
            window.menus->sent_data_action->setChecked(true);
            ConnectionWidget *panel = window.connection_widget;
            // These values differ from the ones a fresh window shows, such as 115200, 8, 1 and
            // None, so a setting that was not restored cannot pass by chance.
            panel->baud_combo->setCurrentText(QStringLiteral("9600"));
            panel->data_bits_combo->setCurrentText(QStringLiteral("7"));
            panel->stop_bits_combo->setCurrentText(QStringLiteral("2"));
            panel->parity_combo->setCurrentText(QStringLiteral("Even"));
            panel->timeout_edit->setText(QStringLiteral("0.5"));
            panel->tcp_timeout_edit->setText(QStringLiteral("2.5"));
            // The connection's settings are remembered as they were when the link opened. The
            // timeout of 2.5 is therefore expected below, not the 9 entered after the disconnect.
            QVERIFY(connect_tcp(window, server.port));
            // Changed after the link opened: not what opened, not remembered.
            panel->connect_button->click();
            panel->tcp_timeout_edit->setText(QStringLiteral("9"));
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // Where it was, fitted to the screen: the test screen is lower than
        // the window's smallest height, so only the height gives way.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(window.geometry().x(), placed.x());
        QCOMPARE(window.geometry().width(), placed.width());
        QVERIFY(available.contains(window.geometry()));
        // The wanted rectangle starts at 30 and is 720 high, so its last row is 749. The full
        // comparison is made on a screen that reaches that far; on a lower one the checks above
        // have to do.
        if (placed.bottom() <= available.bottom())
            QCOMPARE(window.geometry(), placed);
        QVERIFY(window.menus->reconnect_action->isChecked());
        QVERIFY(window.session->reconnector()->is_enabled());
        QVERIFY(window.menus->receive_times_action->isChecked());
        QVERIFY(window.menus->sent_data_action->isChecked());
        // The menu's check mark alone would not prove that the restored setting reached the logs.
        for (LogView *log : {window.text_box, window.hex_box})
            QVERIFY(log->decorations().receive_times && log->decorations().sent_data);
        ConnectionWidget *panel = window.connection_widget;
        QVERIFY(panel->tcp_radio->isChecked());
        QCOMPARE(panel->tcp_address_edit->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(panel->tcp_port_edit->text(), QString::number(server.port));
        QCOMPARE(panel->tcp_timeout_edit->text(), QStringLiteral("2.5"));
        QCOMPARE(panel->baud_combo->currentText(), QStringLiteral("9600"));
        QCOMPARE(panel->data_bits_combo->currentText(), QStringLiteral("7"));
        QCOMPARE(panel->stop_bits_combo->currentText(), QStringLiteral("2"));
        QCOMPARE(panel->parity_combo->currentText(), QStringLiteral("Even"));
        QCOMPARE(panel->timeout_edit->text(), QStringLiteral("0.5"));
        // The history keeps its own key beside the group.
        QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
        QVERIFY(settings.childGroups().contains(QStringLiteral("remembered")));
    }

    // Two windows on one store, both open before either closes: each writes
    // only what it changed, so the changes of both are kept; of a setting
    // both changed, the window that closes last wins, even where it set the
    // setting back to what it read.
    void two_windows_keep_each_others_remembered_changes()
    {
        LoopbackServer server;
        const QRect placed(20, 40, 760, 720);
        {
            // Both windows read the store while it is still empty, so neither can learn of the
            // other's changes by reading.
            auto first = std::make_unique<SerialTerminal>(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            auto second = std::make_unique<SerialTerminal>(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            first->show();
            QVERIFY(QTest::qWaitForWindowExposed(first.get()));
            first->setGeometry(placed);
            first->menus->reconnect_action->setChecked(true);
            first->menus->sent_data_action->setChecked(true);
            second->menus->receive_times_action->setChecked(true);
            second->menus->sent_data_action->setChecked(true);
            // Ends at the value it started with and still counts as a change by this window. As it
            // closes last, its "off" has to win over the "on" the first window wrote.
            second->menus->sent_data_action->setChecked(false);
            QVERIFY(connect_tcp(*second, server.port));
            // The order matters for the setting both have touched. The second window was neither
            // shown nor moved, so its closing must leave the first window's position as stored.
            first.reset();
            second.reset();
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QCOMPARE(window.geometry().x(), placed.x());
        QCOMPARE(window.geometry().width(), placed.width());
        QVERIFY(window.menus->reconnect_action->isChecked());
        QVERIFY(window.menus->receive_times_action->isChecked());
        QVERIFY(!window.menus->sent_data_action->isChecked());
        QVERIFY(window.connection_widget->tcp_radio->isChecked());
        QCOMPARE(window.connection_widget->tcp_port_edit->text(), QString::number(server.port));
    }

    // Checks the panel by itself, without a window or a store. A remembered device that is not in
    // the list leaves the selection alone; once its name is listed, the same call selects it.
    void a_remembered_port_is_chosen_only_when_listed()
    {
        ConnectionWidget panel;
        const int default_index = panel.com_combo->currentIndex();
        ConnectionChoice choice;
        choice.type = QStringLiteral("Serial");
        choice.port = QStringLiteral("/dev/gone-device");
        panel.show_choice(choice);
        QCOMPARE(panel.com_combo->currentIndex(), default_index);
        panel.com_combo->addItem(QStringLiteral("/dev/listed-device"));
        choice.port = QStringLiteral("/dev/listed-device");
        panel.show_choice(choice);
        QCOMPARE(panel.com_combo->currentText(), QStringLiteral("/dev/listed-device"));
    }

    void defaults_with_a_fresh_or_garbled_store_data()
    {
        QTest::addColumn<bool>("garbage");
        QTest::newRow("fresh store") << false;
        QTest::newRow("garbage stored") << true;
    }

    void defaults_with_a_fresh_or_garbled_store()
    {
        QFETCH(bool, garbage);
        // Today's start: the window as a store that never held anything makes it.
        QRect first_geometry;
        {
            // Gone before any garbage is stored, so nothing this window may write on closing can
            // replace it.
            SerialTerminal fresh(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            first_geometry = fresh.geometry();
        }
        if (garbage) {
            QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
            settings.beginGroup(QStringLiteral("remembered"));
            // Wrong in different ways: words and a negative number for sizes, text and a fraction
            // for switches, lists where a text belongs, and values that the boxes do not offer.
            // The `window/y` of 10 is fine on its own, but beside its bad neighbours it must not
            // move the window.
            const QList<std::pair<QString, QVariant>> values{
                {"window/x", "left"}, {"window/y", 10}, {"window/width", -5}, {"window/height", "tall"},
                {"reconnect_automatically", "perhaps"}, {"show_receive_times", 1.5}, {"show_sent_data", "yes"},
                {"connection/type", "Carrier pigeon"},
                {"connection/port", QStringList{"a", "b"}}, {"connection/baud_rate", "fast"},
                {"connection/data_bits", "9"}, {"connection/stop_bits", "3"}, {"connection/parity", "Maybe"},
                {"connection/timeout", "soon"}, {"connection/host", QVariantList{1, 2}},
                {"connection/tcp_port", "eighty"}, {"connection/tcp_timeout", "1e999x"}};
            // QSettings objects for the same organization and application share their values
            // within a process, so the window built next reads these.
            for (const auto &[key, value] : values)
                settings.setValue(key, value);
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // Both rows end in the same expectations: a bad value has to count as one that was never
        // stored.
        QCOMPARE(window.geometry(), first_geometry);
        QVERIFY(!window.menus->reconnect_action->isChecked());
        QVERIFY(!window.menus->receive_times_action->isChecked());
        QVERIFY(!window.menus->sent_data_action->isChecked());
        QVERIFY(!window.text_box->decorations().any());
        ConnectionWidget *panel = window.connection_widget;
        QVERIFY(panel->serial_radio->isChecked());
        // The list depends on the machine's serial ports: the first entry is chosen if there is
        // one, and -1 is the index of an empty list.
        QCOMPARE(panel->com_combo->currentIndex(), panel->com_combo->count() > 0 ? 0 : -1);
        QCOMPARE(panel->baud_combo->currentText(), QStringLiteral("115200"));
        QCOMPARE(panel->data_bits_combo->currentText(), QStringLiteral("8"));
        QCOMPARE(panel->stop_bits_combo->currentText(), QStringLiteral("1"));
        QCOMPARE(panel->parity_combo->currentText(), QStringLiteral("None"));
        QCOMPARE(panel->timeout_edit->text(), QStringLiteral("0.1"));
        QCOMPARE(panel->tcp_address_edit->text(), QString());
        QCOMPARE(panel->tcp_port_edit->text(), QString());
        QCOMPARE(panel->tcp_timeout_edit->text(), QStringLiteral("0.1"));
    }
};

// Supplies `main` with the application object that widgets need and runs the slots. The generated
// file included after it is necessary because the class with Q_OBJECT is defined in a source file,
// not in a header.
QTEST_MAIN(TestEverydayTools)
#include "test_everyday_tools.moc"
