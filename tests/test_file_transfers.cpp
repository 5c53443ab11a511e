/*
 * Tests XMODEM, YMODEM and ZMODEM transfers between a real terminal window and lrzsz, run as a
 * child process at the far end of a pseudo-terminal. Bytes go from the window through the
 * pseudo-terminal's master and a relay thread to the child's socket, and back the same way. Each
 * transfer is started through the window's own dialogs, with the sending half started first in
 * both directions. The tests then wait for both halves to end and check the files, the status, the
 * logs and the menu actions. A last test empties the program search path of lrzsz and checks what
 * the window offers then.
 */
#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "logs/log_view.h"
#include "panels/connection_widget.h"
#include "session/file_transfer.h"
#include "session/modbus_reply_watcher.h"
#include "session/terminal_session.h"
#include "link_peers.h"
#include "test_support.h"
#include "window_links.h"

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// QTest::addColumn and QFETCH need the protocol enum as a metatype, and the macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TransferProtocol)

namespace {

// lrzsz as the device, at the other end of a pseudo-terminal. Its standard
// input and output are a socket that a thread of the test relays to and
// from the master: lrzsz flushes its terminal's input after each answer,
// and on a pseudo-terminal that would throw away what the program had
// already sent in reply, which on a real line could not have come yet. Its
// messages go to a file in its folder.
class PeerProgram
{
public:
    PeerProgram() = default;
    // A copy would kill, wait for and close the same child and descriptors twice, and the relay
    // thread holds this object's address.
    PeerProgram(const PeerProgram &) = delete;
    PeerProgram &operator=(const PeerProgram &) = delete;
    ~PeerProgram()
    {
        // Skipped once has_ended() has reaped the child, because its pid may by then belong to
        // another process. SIGKILL also ends a child that pause() has stopped.
        if (pid > 0 && !ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // The relay waits in poll without a timeout, so a byte in the stop pipe is what wakes it
        // when neither side has traffic. It is not joinable if start() gave up before creating it.
        if (relay.joinable()) {
            const char wake = 1;
            [[maybe_unused]] const ssize_t written = ::write(stop_pipe[1], &wake, 1);
            relay.join();
        }
        // Closed only after the join, since the relay reads these descriptors. The device
        // descriptor is left alone: it belongs to the caller.
        for (const int fd : {own_end, stop_pipe[0], stop_pipe[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    // Runs the program in `folder` and relays it to `device`, which must stay open until this
    // object is destroyed. True means only that the fork succeeded: a program that can't be run
    // shows up later as exit status 127, and an unusable folder or messages file as 126.
    bool start(const QStringList &arguments, const QString &folder, int device)
    {
        // All strings and pointers are built before the fork, because allocating memory in the
        // child is not async-signal-safe.
        std::vector<std::string> words;
        for (const QString &argument : arguments)
            words.push_back(argument.toStdString());
        // Pointers are taken only once `words` is complete: a vector that grows moves its strings,
        // and a short string's characters move with it.
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        // execvp finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        int ends[2] = {-1, -1};
        // Close-on-exec keeps the original descriptors out of the program. The copies dup2 makes
        // for its standard input and output don't inherit that flag, so they survive the exec.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 || ::pipe2(stop_pipe, O_CLOEXEC) != 0)
            return false;
        // The parent keeps this end and closes the other after the fork. With no copy of the
        // program's end left here, its exit reads as end of file on this one.
        own_end = ends[0];
        const std::string where = folder.toStdString();
        const std::string messages_path = QDir(folder).filePath(QStringLiteral("peer-messages.txt")).toStdString();
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int messages = ::open(messages_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (::chdir(where.c_str()) != 0 || messages < 0)
                ::_exit(126);
            ::dup2(ends[1], STDIN_FILENO);
            ::dup2(ends[1], STDOUT_FILENO);
            ::dup2(messages, STDERR_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        messages_file = QString::fromStdString(messages_path);
        // Started after the fork, so the child is never forked while the relay is running.
        relay = std::thread([this, device] { relay_bytes(device); });
        return pid > 0;
    }
    // True once the program has ended; its exit status then.
    bool has_ended()
    {
        // A child can be reaped only once, so later calls answer from the stored result. This lets
        // run_until() ask repeatedly.
        if (ended)
            return true;
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child is still running, which differs from pid
        // and so counts as not ended.
        if (::waitpid(pid, &status, WNOHANG) != pid)
            return false;
        ended = true;
        // A child ended by a signal has no exit status and gets -1, which is non-zero like any
        // other failure.
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    // Only the program stops. The relay thread goes on, and what it passes on waits in the
    // socket's buffer.
    void pause() const { ::kill(pid, SIGSTOP); }
    void resume() const { ::kill(pid, SIGCONT); }
    QString messages() const
    {
        QFile file(messages_file);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    pid_t pid = -1;
    bool ended = false;
    // Meaningful only once `ended` is true; -1 until then.
    int exit_code = -1;

private:
    // Copies each way until the program's socket closes or the stop pipe
    // is written to.
    void relay_bytes(int device)
    {
        // Writes may take only part of the data, so it goes on from where the last one stopped:
        // 100 bytes with 60 accepted leaves 40 for the next turn. False means the descriptor takes
        // no more.
        const auto write_all = [](int fd, const char *data, ssize_t count) {
            while (count > 0) {
                const ssize_t written = ::write(fd, data, size_t(count));
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    return false;
                data += written;
                count -= written;
            }
            return true;
        };
        char buffer[65536];
        for (;;) {
            // The order matters below: index 0 is the device, 1 the program's socket, 2 the stop
            // pipe.
            pollfd waits[3] = {{device, POLLIN, 0}, {own_end, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            if (::poll(waits, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Checked before the data, so a stop request wins and bytes still waiting either way
            // are dropped.
            if (waits[2].revents != 0)
                return;
            // Only readable data counts here. A failed or empty read of the device doesn't end the
            // relay; the program's socket or the stop pipe does.
            if (waits[0].revents & POLLIN) {
                const ssize_t got = ::read(device, buffer, sizeof buffer);
                if (got > 0 && !write_all(own_end, buffer, got))
                    return;
            }
            // Any event counts, hang-up included. Bytes the program wrote just before exiting are
            // still read and passed on, and only then does read return 0 and end the relay.
            if (waits[1].revents != 0) {
                const ssize_t got = ::read(own_end, buffer, sizeof buffer);
                if (got <= 0 || !write_all(device, buffer, got))
                    return;
            }
        }
    }

    QString messages_file;
    int own_end = -1;
    int stop_pipe[2] = {-1, -1};
    std::thread relay;
};

// The same seed gives the same bytes in every run. `count` has to be a multiple of 4, because only
// whole words are filled: a count of 10 would set bytes 0 to 7 and leave 8 and 9 uninitialized.
QByteArray random_bytes(int count, quint32 seed)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (int index = 0; index + 4 <= count; index += 4) {
        const quint32 word = generator.generate();
        memcpy(bytes.data() + index, &word, 4);
    }
    return bytes;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that can't be opened gives the same empty result as an empty one.
QByteArray file_contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString status_text(const SerialTerminal &window)
{
    return window.connection_widget->status_label->text();
}

// The one file in `folder` besides the peer's messages.
QString only_file_in(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files);
    // When the window sends, the peer runs in the target folder, so its messages file lies beside
    // the file that arrived.
    names.removeAll(QStringLiteral("peer-messages.txt"));
    return names.size() == 1 ? QDir(folder).filePath(names.first()) : QString();
}

// The peer's command for its half of the transfer: it receives when the
// window sends.
QStringList peer_command(TransferProtocol protocol, bool window_sends, const QString &file_name)
{
    // XMODEM carries no file name, so rx has to be told one. rb and rz take the name from the
    // sender, and for them `file_name` goes unused.
    switch (protocol) {
    case TransferProtocol::xmodem:
        return window_sends ? QStringList{"rx", "-c", "-b", file_name} : QStringList{"sx", "-k", file_name};
    case TransferProtocol::ymodem:
        return window_sends ? QStringList{"rb", "-b"} : QStringList{"sb", "-k", file_name};
    case TransferProtocol::zmodem:
        break;
    }
    return window_sends ? QStringList{"rz", "-b"} : QStringList{"sz", file_name};
}

// Runs a real event loop until `done` holds: QTest::qWaitFor sleeps between
// its turns, which a protocol's every round trip would wait out.
bool run_until(const std::function<bool()> &done, int timeout_ms)
{
    // `done` is called many times, here, every 5 ms and once more at the end, so it must bear
    // repeating.
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // With the loop as its receiver, the timeout dies with the loop if `done` holds first.
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    look.start(5);
    loop.exec();
    // Asked again instead of assuming a timeout, so a condition met at the last moment still
    // counts.
    return done();
}

// The text log's lines, without the link's own notes.
QStringList text_log_lines(const SerialTerminal &window)
{
    QStringList lines = window.text_box->to_plain_text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &line) { return line.startsWith(QLatin1String("Connected to ")); }),
                lines.end());
    return lines;
}

} // namespace

// The base class provides `store`, under whose paths the source and target folders are made. The
// target must hold no other file when a row starts, since only_file_in() accepts exactly one.
class TestFileTransfers : public SettingsFolderTest
{
    Q_OBJECT

private:
    // Starts the window's half through its dialog: Send File with the
    // protocol, or Receive File into `folder`.
    void start_through_dialog(SerialTerminal &window, TransferProtocol protocol, bool window_sends,
                              const QString &path_or_folder)
    {
        QAction *action = window_sends ? window.menus->send_file_action : window.menus->receive_file_action;
        QVERIFY(action->isEnabled());
        action->trigger();
        auto *dialog = window.findChild<QFileDialog *>(window_sends ? QStringLiteral("send_file_dialog")
                                                                    : QStringLiteral("receive_file_dialog"));
        QVERIFY(dialog);
        auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("transfer_protocol_combo"));
        QVERIFY(combo);
        if (window_sends) {
            // Raw comes first and is preselected; the three protocols make up the other entries.
            QCOMPARE(combo->currentText(), QStringLiteral("Raw"));
            QCOMPARE(combo->count(), 4);
        }
        combo->setCurrentText(FileTransfer::protocol_name(protocol));
        QCOMPARE(combo->currentText(), FileTransfer::protocol_name(protocol));
        if (window_sends) {
            dialog->selectFile(path_or_folder);
            // accept() is protected in QFileDialog but public in QDialog. Being virtual, the call
            // still runs the file dialog's own version.
            static_cast<QDialog *>(dialog)->accept();
        } else {
            QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
            // The folder as the dialog hands it on once chosen.
            emit dialog->fileSelected(path_or_folder);
            dialog->close();
        }
        // Waits with events running, so the caller goes on only when the session reports the
        // transfer.
        QTRY_VERIFY(window.session->is_transferring());
    }

private slots:
    void transfers_data()
    {
        QTest::addColumn<TransferProtocol>("protocol");
        QTest::addColumn<bool>("window_sends");
        QTest::newRow("XMODEM to the device") << TransferProtocol::xmodem << true;
        QTest::newRow("XMODEM from the device") << TransferProtocol::xmodem << false;
        QTest::newRow("YMODEM to the device") << TransferProtocol::ymodem << true;
        QTest::newRow("YMODEM from the device") << TransferProtocol::ymodem << false;
        QTest::newRow("ZMODEM to the device") << TransferProtocol::zmodem << true;
        QTest::newRow("ZMODEM from the device") << TransferProtocol::zmodem << false;
    }

    // A mebibyte arrives whole; the logs, the chart and the Modbus watcher
    // see none of it, only the note of what came of it.
    void transfers()
    {
        QFETCH(TransferProtocol, protocol);
        QFETCH(bool, window_sends);
        const QString name = QStringLiteral("firmware.bin");
        // 1 << 20 is 1048576 bytes, the count the note below must show. It is a multiple of both
        // 128 and 1024, so XMODEM, which pads its last block and sends no length, has nothing to
        // pad and the files can be compared exactly.
        const QByteArray bytes = random_bytes(1 << 20, 41);
        const QString source_folder = store->file_path(QStringLiteral("source"));
        const QString target_folder = store->file_path(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(source_folder) && QDir().mkpath(target_folder));
        QVERIFY(write_file(QDir(source_folder).filePath(name), bytes));

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        PseudoTerminal pty;
        QVERIFY(connect_serial(window, pty.slave_path));
        // Sent data and events shown: what the transfer sent would show too.
        window.menus->sent_data_action->setChecked(true);
        // Counting starts after the link is up, so whatever connecting records is left out and
        // exactly one note can be expected.
        int recorded = 0;
        int notes = 0;
        connect(window.session, &TerminalSession::chunks_recorded, this, [&recorded] { ++recorded; });
        connect(window.session, &TerminalSession::note_recorded, this, [&notes] { ++notes; });

        // Declared after `pty`, so it is destroyed first and its relay is joined while the master
        // still exists.
        PeerProgram peer;
        const QString peer_folder = window_sends ? target_folder : source_folder;
        if (window_sends)
            start_through_dialog(window, protocol, true, QDir(source_folder).filePath(name));
        QVERIFY(peer.start(peer_command(protocol, window_sends, name), peer_folder, pty.master));
        if (!window_sends)
            start_through_dialog(window, protocol, false, target_folder);
        QVERIFY(!window.menus->send_file_action->isEnabled());
        QVERIFY(!window.menus->receive_file_action->isEnabled());
        QVERIFY(window.menus->cancel_transfer_action->isEnabled());
        // Nothing else goes out while the protocol has the link.
        QVERIFY(!window.session->send(QByteArrayLiteral("\x01\x03\x00\x00\x00\x01\x84\x0A")));

        // Both halves are awaited, because either can finish first. has_ended() also reaps the
        // peer, without which exit_code would not be set.
        QVERIFY2(run_until([&] { return peer.has_ended() && !window.session->is_transferring(); }, 120000),
                 qPrintable(QStringLiteral("%1 %2 ").arg(peer.has_ended()).arg(window.session->is_transferring()) + status_text(window) + QLatin1Char('\n') + peer.messages().right(400)));
        QVERIFY2(peer.exit_code == 0, qPrintable(peer.messages()));
        const QString arrived = only_file_in(target_folder);
        QVERIFY2(!arrived.isEmpty(), qPrintable(QDir(target_folder).entryList().join(' ')));
        QVERIFY(file_contents(arrived) == bytes);

        const QString protocol_name = FileTransfer::protocol_name(protocol);
        const QString note = window_sends
                                 ? QStringLiteral("%1: sent firmware.bin (1048576 bytes)").arg(protocol_name)
                                 : QStringLiteral("%1: received %2 (1048576 bytes)").arg(protocol_name, QFileInfo(arrived).fileName());
        QCOMPARE(status_text(window), QStringLiteral("Status: ") + note);
        // With no name in the protocol, the window makes one up for a received XMODEM file: a
        // prefix, eight digits, six digits and .bin. In the other rows the original name must
        // survive.
        if (protocol == TransferProtocol::xmodem && !window_sends)
            QVERIFY(QRegularExpression(QStringLiteral("^orvandel-\\d{8}-\\d{6}\\.bin$")).match(QFileInfo(arrived).fileName()).hasMatch());
        else
            QCOMPARE(QFileInfo(arrived).fileName(), name);
        // Nothing of the transfer reached the logs, the chart or the watcher.
        QCOMPARE(recorded, 0);
        QCOMPARE(text_log_lines(window), QStringList{note});
        // This also shows that the send refused during the transfer left no reply being waited
        // for.
        QVERIFY(!window.session->modbus_replies()->is_waiting());
        QCOMPARE(notes, 1);
        QVERIFY(window.menus->send_file_action->isEnabled());
        QVERIFY(window.menus->receive_file_action->isEnabled());
        QVERIFY(!window.menus->cancel_transfer_action->isEnabled());
    }

    // Qt Test pairs a data function with its test by the _data suffix, so the six rows are shared
    // through this call.
    void cancel_data() { transfers_data(); }

    // Cancel sends the protocol's abort: the device's program ends, the
    // status says so, the logs hold only the note.
    void cancel()
    {
        QFETCH(TransferProtocol, protocol);
        QFETCH(bool, window_sends);
        const QString name = QStringLiteral("large.bin");
        // Large enough to be under way when the device is paused.
        const QByteArray bytes = random_bytes(32 << 20, 43);
        const QString source_folder = store->file_path(QStringLiteral("source"));
        const QString target_folder = store->file_path(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(source_folder) && QDir().mkpath(target_folder));
        QVERIFY(write_file(QDir(source_folder).filePath(name), bytes));

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        PseudoTerminal pty;
        QVERIFY(connect_serial(window, pty.slave_path));
        window.menus->sent_data_action->setChecked(true);
        int recorded = 0;
        connect(window.session, &TerminalSession::chunks_recorded, this, [&recorded] { ++recorded; });
        // Keeps every notice in order, so a final message can be checked even after the status
        // line has changed.
        QSignalSpy notices(window.session, &TerminalSession::passing_notice);

        PeerProgram peer;
        const QString peer_folder = window_sends ? target_folder : source_folder;
        if (window_sends)
            start_through_dialog(window, protocol, true, QDir(source_folder).filePath(name));
        QVERIFY(peer.start(peer_command(protocol, window_sends, name), peer_folder, pty.master));
        if (!window_sends)
            start_through_dialog(window, protocol, false, target_folder);

        // Under way: the progress counts bytes. The device is held there, so
        // the cancel finds the transfer running.
        const QRegularExpression under_way(QStringLiteral("^[XYZ]MODEM: (sending|receiving) \\S+: [1-9]\\d* (of \\d+ )?bytes$"));
        // Holds the notice that matched: a count starting with 1 to 9, so "0 bytes" doesn't pass,
        // with the "of" total optional. The cancelled XMODEM file's generated name is read from it
        // later.
        QString progress;
        QVERIFY(run_until([&] {
            progress = notices.isEmpty() ? QString() : notices.last().at(0).toString();
            return under_way.match(progress).hasMatch();
        }, 60000));
        peer.pause();
        QVERIFY(window.session->is_transferring());
        window.menus->cancel_transfer_action->trigger();
        // A stopped process can neither read the abort nor exit, so the peer has to run again
        // before its end is awaited.
        peer.resume();

        QVERIFY2(run_until([&] { return peer.has_ended() && !window.session->is_transferring(); }, 120000),
                 qPrintable(status_text(window) + QLatin1Char('\n') + peer.messages().right(400)));
        // An exit status of 0 would mean the peer took the transfer as complete.
        QVERIFY2(peer.exit_code != 0, qPrintable(peer.messages()));
        const QString protocol_name = FileTransfer::protocol_name(protocol);
        QString file_name = name;
        // The generated name can't be known beforehand, so it is taken from between "receiving "
        // and the colon in the progress text.
        if (!window_sends && protocol == TransferProtocol::xmodem)
            file_name = QRegularExpression(QStringLiteral("receiving (\\S+):")).match(progress).captured(1);
        const QString note = QStringLiteral("%1: %2 %3 cancelled")
                                 .arg(protocol_name, window_sends ? QStringLiteral("sending") : QStringLiteral("receiving"),
                                      file_name);
        // The status line said so (it may have moved on since: the device
        // ends at its own pace).
        QCOMPARE(notices.last().at(0).toString(), note);
        QCOMPARE(recorded, 0);
        QCOMPARE(text_log_lines(window), QStringList{note});
        // The link is the logs' again.
        pty.write_all("after\n");
        // The peer has ended by now, so this line reaches the window straight from the test and
        // has to appear as ordinary received text after the note.
        QTRY_COMPARE(text_log_lines(window), (QStringList{note, "after"}));
    }

    // Without lrzsz the entries say what is missing.
    void missing_programs_are_named()
    {
        const QByteArray path = qgetenv("PATH");
        // Set before the window is built, so a lookup made during construction sees it too. The
        // child programs are found through the same variable.
        qputenv("PATH", store->path().toLocal8Bit());
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        PseudoTerminal pty;
        QVERIFY(connect_serial(window, pty.slave_path));
        QAction *receive = window.menus->receive_file_action;
        QVERIFY(!receive->isEnabled());
        QVERIFY2(receive->toolTip().contains(QStringLiteral("XMODEM needs lrzsz (rx), which is not installed")),
                 qPrintable(receive->toolTip()));
        // Sending stays available without lrzsz, since Raw needs no program; receiving is disabled
        // outright.
        window.menus->send_file_action->trigger();
        auto *dialog = window.findChild<QFileDialog *>(QStringLiteral("send_file_dialog"));
        QVERIFY(dialog);
        auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("transfer_protocol_combo"));
        QVERIFY(combo);
        // Single entries are enabled and given tooltips through the model's items, so the test
        // needs the concrete model type.
        auto *model = qobject_cast<QStandardItemModel *>(combo->model());
        QVERIFY(model);
        QVERIFY(model->item(0)->isEnabled());
        const QStringList programs{"sx", "sb", "sz"};
        // Row 0 is Raw, so row n goes with program n - 1: row 2 has to name sb.
        for (int index = 1; index < 4; ++index) {
            QVERIFY(!model->item(index)->isEnabled());
            QCOMPARE(model->item(index)->toolTip(), QStringLiteral("%1 needs lrzsz (%2), which is not installed")
                                                        .arg(model->item(index)->text(), programs.at(index - 1)));
        }
        dialog->close();
        // The environment belongs to the whole process, so the old path goes back for whatever
        // runs later.
        qputenv("PATH", path);
    }
};

// Creates the application object the widgets need and runs the private slots as tests. As the
// class with Q_OBJECT is defined in a source file, its moc output has to be included after it.
QTEST_MAIN(TestFileTransfers)
#include "test_file_transfers.moc"
