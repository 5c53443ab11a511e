#include "app/command_line.h"
#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "app/termination_signals.h"
#include "journal/capture_file.h"
#include "panels/connection_widget.h"
#include "logs/log_view.h"
#include "hostile_files.h"
#include "link_peers.h"
#include "test_support.h"
#include "window_links.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>

// The test tables carry these types in QVariant columns, which needs them known to the meta-type
// system. The macro has to stand outside any namespace and before the first addColumn or QFETCH
// that uses the type.
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(CaptureFormat)

namespace {

// Shared by main, which looks for it as the first argument, and by the kill test, which passes it
// when it starts this executable again.
const char capture_child_mode[] = "--capture-child";

// A file that cannot be opened gives the same empty result as an empty file, so callers have to
// compare with content that is not empty to notice a missing file.
QByteArray file_contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a data logger sends: CSV rows with a rising counter.
QByteArray csv_rows(int first, int count)
{
    // A row is 21 bytes long, so csv_rows(2000, 2) is "00002000,1234,-56.5\r\n" and the row for
    // 2001, 42 bytes in all. As each row differs from its neighbours, a lost, repeated or swapped
    // piece shows up when the capture is compared with what was sent.
    QByteArray rows;
    for (int row = first; row < first + count; ++row)
        rows += QByteArray::number(row).rightJustified(8, '0') + ",1234,-56.5\r\n";
    return rows;
}

// The window as the program builds it for `--capture PATH` with the given
// format word, connected to a loopback peer, run until it is killed.
int run_capture_child(const QStringList &arguments)
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // locals declared before it. The child's own words are kept from Qt and go to
    // parse_command_line instead.
    int argc = 1;
    char name[] = "test_capture";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    quit_on_termination_signals(&application);
    // Has to come before the window is made: QSettings objects that already exist keep their old
    // path. The folder is the one the parent test passed.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, arguments.at(0));
    // The first two words are the settings folder and the port; what follows is a command line as
    // a user would type it. The exit codes 3, 4 and 5 tell a refused command line, a capture that
    // did not start and a failed connection apart.
    const CommandLine command_line = parse_command_line(arguments.mid(2));
    if (command_line.action != CommandLine::Action::run)
        return 3;
    SerialTerminal window(offline_update_options());
    // An empty text means success. The capture starts before the connection is made, so no byte
    // can arrive ahead of it, and the parent can take an accepted connection as proof that the
    // capture is open.
    if (!window.session->start_capture(command_line.capture_path, command_line.capture_format).isEmpty())
        return 4;
    window.show();
    if (!connect_tcp(window, quint16(arguments.at(1).toUInt())))
        return 5;
    // Returns only when the event loop ends, as on SIGTERM, and the test expects 0 then. SIGKILL
    // ends the process inside this call, and no destructor runs.
    return application.exec();
}

} // namespace

// Capture of received chunks to a file, and the command line that asks for it.
class CaptureTest : public QObject
{
    Q_OBJECT

private:
    // One store serves all the tests in this class, so each test, and each data row that makes a
    // file, uses a file name of its own.
    TemporarySettingsStore settings;

    struct ProgramRun
    {
        // Stays at -1, with both outputs empty, when the program did not start, ran longer than a
        // minute or crashed. No test expects -1, so such a run fails the first comparison.
        int exit_code = -1;
        QByteArray out;
        QByteArray err;
    };

    // The program itself, started with `arguments`, for runs that end before
    // any window is made.
    static ProgramRun run_program(const QStringList &arguments)
    {
        QProcess program;
        program.start(QStringLiteral(TERMINAL_PROGRAM), arguments);
        ProgramRun run;
        if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit)
            return run;
        run.exit_code = program.exitCode();
        run.out = program.readAllStandardOutput();
        run.err = program.readAllStandardError();
        return run;
    }

    // Starts the capture, sends each piece once the last has been shown, and
    // closes the window: the file then holds everything.
    static QByteArray capture_pieces(const QString &path, CaptureFormat format, const QList<QByteArray> &pieces)
    {
        // Declared outside the inner block so that the peer outlives the window, which is
        // destroyed before the file is read.
        LoopbackServer server;
        {
            SerialTerminal window(offline_update_options());
            if (!window.session->start_capture(path, format).isEmpty() || !connect_tcp(window, server.port)
                || !server.accept_client())
                return "(not connected)";
            // Three characters of the hex log per byte.
            int shown = 0;
            // Waiting for each piece to be shown keeps two pieces from arriving as one chunk. The
            // hex-time format writes a line per chunk, so merged pieces would give one line where
            // two are expected.
            for (const QByteArray &piece : pieces) {
                server.send_all(piece);
                // The count runs over all pieces: after pieces of 4 and 3 bytes the hex log has to
                // hold at least 12 and then 21 characters.
                shown += 3 * piece.size();
                if (!QTest::qWaitFor([&] { return window.hex_box->to_plain_text().size() >= shown; }))
                    return "(not received)";
            }
        }
        return file_contents(path);
    }

private slots:
    // A row gives the words and then each field expected from them. Whatever the words leave alone
    // is expected at its default: run, no path, raw, no error, and the update check on.
    void parses_the_command_line_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        QTest::addColumn<QString>("capture_path");
        QTest::addColumn<CaptureFormat>("format");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("check_for_updates");
        using Action = CommandLine::Action;
        const QString none;
        QTest::newRow("no update check")
            << QStringList{"--no-update-check", "--capture=c"} << Action::run << "c" << CaptureFormat::raw << none << false;
        QTest::newRow("nothing") << QStringList() << Action::run << none << CaptureFormat::raw << none << true;
        QTest::newRow("unknown words are ignored")
            << QStringList{"-platform", "xcb", "--verbose", "file.txt"} << Action::run << none << CaptureFormat::raw << none << true;
        QTest::newRow("capture with a separate file name")
            << QStringList{"--capture", "log.bin"} << Action::run << "log.bin" << CaptureFormat::raw << none << true;
        QTest::newRow("capture with an equals sign")
            << QStringList{"--capture=dir/log bin"} << Action::run << "dir/log bin" << CaptureFormat::raw << none << true;
        // The word after --capture is taken as the file name whatever it looks like, so --help
        // asks for no help here.
        QTest::newRow("a file name that looks like an option")
            << QStringList{"--capture", "--help"} << Action::run << "--help" << CaptureFormat::raw << none << true;
        QTest::newRow("hex-time format")
            << QStringList{"--capture-format=hex-time", "--capture", "c.txt"} << Action::run << "c.txt"
            << CaptureFormat::hex_time << none << true;
        QTest::newRow("format as a separate word")
            << QStringList{"--capture=c", "--capture-format", "hex-time"} << Action::run << "c" << CaptureFormat::hex_time << none << true;
        QTest::newRow("raw format named")
            << QStringList{"--capture=c", "--capture-format=raw"} << Action::run << "c" << CaptureFormat::raw << none << true;
        QTest::newRow("the last capture counts")
            << QStringList{"--capture=a", "--capture=b"} << Action::run << "b" << CaptureFormat::raw << none << true;
        QTest::newRow("help") << QStringList{"x", "--help"} << Action::show_help << none << CaptureFormat::raw << none << true;
        QTest::newRow("short help") << QStringList{"-h"} << Action::show_help << none << CaptureFormat::raw << none << true;
        // Both other words are mistakes, an unknown format before --help and a missing file name
        // after it, so help has to win on either side.
        QTest::newRow("help wins over a mistake")
            << QStringList{"--capture-format=x", "--help", "--capture"} << Action::show_help << none
            << CaptureFormat::raw << none << true;
        QTest::newRow("capture without a file name")
            << QStringList{"x", "--capture"} << Action::fail << none << CaptureFormat::raw << "--capture needs a file name" << true;
        QTest::newRow("capture with an empty file name")
            << QStringList{"--capture="} << Action::fail << none << CaptureFormat::raw << "--capture needs a file name" << true;
        // The path given before the mistake is still expected in the result, and the format stays
        // raw.
        QTest::newRow("unknown format")
            << QStringList{"--capture=c", "--capture-format=HEX"} << Action::fail << "c" << CaptureFormat::raw
            << "unknown capture format \"HEX\" (raw or hex-time)" << true;
        // A missing value is reported like an unknown format whose name is empty, hence the empty
        // quotes in the message.
        QTest::newRow("format without a value")
            << QStringList{"--capture-format"} << Action::fail << none << CaptureFormat::raw
            << "unknown capture format \"\" (raw or hex-time)" << true;
    }
    void parses_the_command_line()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(QString, capture_path);
        QFETCH(CaptureFormat, format);
        QFETCH(QString, error);
        QFETCH(bool, check_for_updates);
        const CommandLine command_line = parse_command_line(arguments);
        QCOMPARE(command_line.action, action);
        QCOMPARE(command_line.check_for_updates, check_for_updates);
        QCOMPARE(command_line.capture_path, capture_path);
        QCOMPARE(command_line.capture_format, format);
        // The message is compared for failing rows alone. The other fields are compared for every
        // row, so a failing row also fixes which path and format are left behind.
        if (action == CommandLine::Action::fail)
            QCOMPARE(command_line.error, error);
    }

    void program_prints_help_and_ends()
    {
        // The unknown word comes first to show that it neither stops the parsing nor turns the
        // help into an error.
        const ProgramRun run = run_program({"--unknown", "--help"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.err, QByteArray());
        // Compared byte for byte, so any change to the help text, spacing included, has to be made
        // here too.
        QCOMPARE(run.out, QByteArray(
            "Usage: OrvandelTerminal [--no-update-check] [--capture FILE [--capture-format=FORMAT]]\n"
            "\n"
            "A terminal for serial and TCP devices.\n"
            "\n"
            "Options:\n"
            "  --capture FILE           append every received chunk to FILE as it arrives\n"
            "                           (also --capture=FILE); written out at least once a\n"
            "                           second\n"
            "  --capture-format=FORMAT  raw (the default): the received bytes as they are;\n"
            "                           hex-time: a line per chunk: the receive time in UTC\n"
            "                           (2026-12-17T01:02:03.456Z), a TAB, the bytes as\n"
            "                           two-digit hex separated by spaces\n"
            "  --no-update-check        do not ask the web site for a newer version at\n"
            "                           start-up (nothing is sent over the network)\n"
            "  -h, --help               show this help and exit\n"
            "\n"
            "Other words on the command line are ignored.\n"));
    }

    void program_refuses_a_wrong_command_line_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unknown format, unknown word ignored")
            << QStringList{"--capture", "c.txt", "--verbose", "--capture-format=csv"}
            << QByteArray("OrvandelTerminal: unknown capture format \"csv\" (raw or hex-time)\n"
                          "Try OrvandelTerminal --help.\n");
        QTest::newRow("capture without a file name")
            << QStringList{"--capture"}
            << QByteArray("OrvandelTerminal: --capture needs a file name\nTry OrvandelTerminal --help.\n");
    }
    void program_refuses_a_wrong_command_line()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        const ProgramRun run = run_program(arguments);
        // A refused command line ends with 2 and writes only to the error output, while help ends
        // with 0 and writes only to the standard output. Scripts can tell the two apart either
        // way.
        QCOMPARE(run.exit_code, 2);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, message);
    }

    void capture_holds_every_chunk_data()
    {
        QTest::addColumn<CaptureFormat>("format");
        QTest::addColumn<QByteArray>("expected");
        // The length is given because the text holds a zero byte, at which a plain C string would
        // end: 12 bytes of the earlier run, 4 of the first piece and 3 of the second make 19.
        QTest::newRow("raw") << CaptureFormat::raw << QByteArray("earlier run\nAB\r\n\xFF\x00\x7F", 19);
        QTest::newRow("hex-time") << CaptureFormat::hex_time
                                  << QByteArray("earlier run\n<time>\t41 42 0D 0A\n<time>\tFF 00 7F\n");
    }
    void capture_holds_every_chunk()
    {
        QFETCH(CaptureFormat, format);
        QFETCH(QByteArray, expected);
        const QString path = settings.file_path(QStringLiteral("capture-%1").arg(QTest::currentDataTag()));
        // The capture is appended to what the file held.
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier run\n");
        // Closing writes the line out before the capture opens the same file; still buffered, it
        // could land after the captured bytes or not be there at all.
        earlier.close();

        // Taken before the window exists, and end_ms after it is gone, so every receive time has
        // to lie between them. Both ends are inclusive and in whole milliseconds, like the times
        // in the file.
        const qint64 start_ms = QDateTime::currentMSecsSinceEpoch();
        QByteArray contents = capture_pieces(path, format, {QByteArray("AB\r\n"), QByteArray("\xFF\x00\x7F", 3)});
        const qint64 end_ms = QDateTime::currentMSecsSinceEpoch();
        if (format == CaptureFormat::hex_time) {
            // Each line's receive time lies within this test's run.
            const QRegularExpression time(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z"));
            QString text = QString::fromLatin1(contents);
            // A file without any time passes this loop untouched, but then fails the last
            // comparison, which expects a <time> on each line.
            for (QRegularExpressionMatchIterator matches = time.globalMatch(text); matches.hasNext();) {
                const QRegularExpressionMatch match = matches.next();
                const qint64 ms = QDateTime::fromString(match.captured(), Qt::ISODateWithMs).toMSecsSinceEpoch();
                QVERIFY2(ms >= start_ms && ms <= end_ms, qPrintable(match.captured()));
            }
            // Times differ from run to run, so each becomes a fixed word once its range is
            // checked: the first line turns into "<time>", a TAB and "41 42 0D 0A".
            contents = text.replace(time, QStringLiteral("<time>")).toLatin1();
        }
        QCOMPARE(contents, expected);
    }

    void unopenable_capture_is_reported_and_skipped_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << QStringLiteral("no-such-folder/capture.bin")
                                        << QStringLiteral("No such file or directory");
        // Opening a pipe nobody reads would wait for a reader before the
        // window is ever shown.
        QTest::newRow("pipe without a reader") << QStringLiteral("lonely-pipe") << QStringLiteral("no reader");
        QTest::newRow("folder") << QStringLiteral("a-folder") << QStringLiteral("Is a directory");
    }
    void unopenable_capture_is_reported_and_skipped()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        const QString path = settings.file_path(target);
        // The missing folder needs no set-up, as its absence is the case being tested.
        if (target == QLatin1String("lonely-pipe"))
            QVERIFY(make_fifo(path));
        else if (target == QLatin1String("a-folder"))
            QVERIFY(QDir().mkpath(path));
        LoopbackServer server;
        SerialTerminal window(offline_update_options());
        const QString failure = window.session->start_capture(path, CaptureFormat::raw);
        QCOMPARE(failure, QStringLiteral("cannot capture to %1: %2").arg(path, reason));
        // The label shows the file name alone, "capture.bin" for the missing folder, while the
        // returned text holds the whole path.
        QCOMPARE(window.connection_widget->status_label->text(),
                 QStringLiteral("Status: Cannot capture to %1: %2").arg(QFileInfo(path).fileName(), reason));
        QVERIFY(!window.session->capture());
        // The window works on without it.
        QVERIFY(connect_tcp(window, server.port));
        QVERIFY(server.accept_client());
        server.send_all("still shown");
        QTRY_COMPARE(window.text_box->to_plain_text(), QStringLiteral("still shown"));
    }

    // A write that fails stops the capture with the system's reason, never
    // "Unknown error", and never with a signal that ends the program.
    void failed_write_stops_the_capture_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full device") << QStringLiteral("full") << QStringLiteral("No space left on device");
        QTest::newRow("pipe whose reader went away") << QStringLiteral("left-pipe") << QStringLiteral("Broken pipe");
        QTest::newRow("file-size limit") << QStringLiteral("limited") << QStringLiteral("File too large");
    }
    void failed_write_stops_the_capture()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        // Linux provides /dev/full, which opens normally and fails each write for lack of space.
        // Its last part is "full", so the target also serves as the file name expected in the
        // message.
        const QString path = target == QLatin1String("full") ? QStringLiteral("/dev/full") : settings.file_path(target);
        std::unique_ptr<FifoReader> reader;
        std::unique_ptr<FileSizeLimit> limit;
        if (target == QLatin1String("left-pipe")) {
            QVERIFY(make_fifo(path));
            // The reader has to be there first, since a pipe without one is refused when the
            // capture opens and the write would never be tried.
            reader = std::make_unique<FifoReader>(path);
            QVERIFY(reader->is_open());
        } else if (target == QLatin1String("limited")) {
            // The capture is given 4096 bytes against a limit of 1000: the file takes the first
            // 1000 and the rest is refused, which is why its size is compared with exactly 1000 at
            // the end.
            limit = std::make_unique<FileSizeLimit>(1000);
            QVERIFY(limit->is_lowered());
        }
        CaptureFile capture(path, CaptureFormat::raw);
        QVERIFY(capture.is_open());
        // Closed only now that the capture is open, so that the first write meets a pipe without a
        // reader.
        if (reader)
            reader->close();
        // Connected before the append, so that the report cannot go out unseen.
        QSignalSpy said(&capture, &CaptureFile::status_changed);
        capture.append({QByteArray(4096, 'x')}, 0);
        QVERIFY(said.wait());
        // The limit holds for the whole process, so it ends as soon as the failure is reported,
        // before anything else is written.
        limit.reset();
        QCOMPARE(said.at(0).at(0).toString(), QStringLiteral("Capture to %1 stopped: %2").arg(target, reason));
        // A stopped capture takes nothing more, and the dropped count stays 0: it covers neither
        // these bytes nor the 3096 that the size limit kept out of the file.
        capture.append({QByteArray("ignored")}, 0);
        QCOMPARE(capture.dropped_bytes(), 0);
        if (target == QLatin1String("limited"))
            QCOMPARE(QFileInfo(path).size(), 1000);
    }

    // The capture's file is removed, renamed (as a log rotation does) or
    // replaced while it is captured to: the capture goes on into the file it
    // has open, so a reader that has it open gets every byte, and the status
    // line says so once, however long the capture goes on. A file left in
    // place is never said to be gone.
    void removed_file_is_said_once_and_still_written_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("said");
        QTest::newRow("removed") << QStringLiteral("remove") << true;
        QTest::newRow("renamed") << QStringLiteral("rename") << true;
        QTest::newRow("replaced by a new file") << QStringLiteral("replace") << true;
        QTest::newRow("left in place") << QStringLiteral("none") << false;
    }
    void removed_file_is_said_once_and_still_written()
    {
        QFETCH(QString, change);
        QFETCH(bool, said);
        const QString path = settings.file_path(QStringLiteral("captured-%1.bin").arg(change));
        SerialTerminal window(offline_update_options());
        QCOMPARE(window.session->start_capture(path, CaptureFormat::raw), QString());
        // A reader such as tail -f, holding the file the capture writes.
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(path));
        } else if (change == QLatin1String("rename")) {
            QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
        } else if (change == QLatin1String("replace")) {
            QVERIFY(QFile::remove(path));
            QFile replacement(path);
            QVERIFY(replacement.open(QIODevice::WriteOnly));
        }

        QSignalSpy notices(window.session, &TerminalSession::loss_notice);
        QByteArray sent;
        int fed = 0;
        QTimer feeder;
        connect(&feeder, &QTimer::timeout, this, [&] {
            const QByteArray chunk = csv_rows(fed++, 1);
            window.session->append({chunk});
            sent += chunk;
        });
        feeder.start(100);
        int fed_when_said = 0;
        if (said) {
            QVERIFY(notices.wait(10000));
            QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Capture file %1 was removed").arg(path));
            QCOMPARE(window.connection_widget->status_label->text(),
                     QStringLiteral("Status: Capture file %1 was removed").arg(path));
            fed_when_said = fed;
        }
        // Two and a half seconds of chunks more: the writer has looked at
        // the path again at least twice since.
        QTRY_VERIFY_WITH_TIMEOUT(fed >= fed_when_said + 25, 20000);
        feeder.stop();
        QByteArray read_back;
        QTRY_VERIFY_WITH_TIMEOUT((read_back += reader.readAll()).size() >= sent.size(), 10000);
        QCOMPARE(read_back, sent);
        QCOMPARE(notices.count(), said ? 1 : 0);
        if (change == QLatin1String("replace"))
            QCOMPARE(QFileInfo(path).size(), 0);
    }

    // The window is closed while the capture's reader has stopped reading:
    // the end does not wait for the reader, and what was written is what
    // was received, in order.
    void closing_does_not_wait_for_a_stalled_reader()
    {
        const QString path = settings.file_path(QStringLiteral("stalled-reader"));
        QVERIFY(make_fifo(path));
        FifoReader reader(path);
        QVERIFY(reader.is_open());
        // Reads only once the window is gone, or, should closing wait for
        // it, after a generous while, so that the wait fails this test
        // instead of hanging it.
        std::promise<void> closed;
        std::atomic<bool> waited_for_reader{false};
        // The thread owns the future and sleeps until the promise is set. The flag it may raise is
        // read only after the join, when no other thread can still change it.
        std::thread rescue([&reader, &waited_for_reader, done = closed.get_future()] {
            if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
                waited_for_reader = true;
                reader.start_reading();
            }
        });
        QByteArray sent;
        QElapsedTimer closing;
        {
            SerialTerminal window(offline_update_options());
            QCOMPARE(window.session->start_capture(path, CaptureFormat::raw), QString());
            // Far more than a pipe holds.
            for (int chunk = 0; chunk < 8; ++chunk) {
                // A chunk is 2000 rows of 21 bytes, 42000 bytes, so the eight make 336000, while a
                // Linux pipe holds 65536 by default.
                const QByteArray bytes = csv_rows(chunk * 2000, 2000);
                // Handed straight to the session as received data, so this test needs no peer.
                window.session->append({bytes});
                sent += bytes;
            }
            // Started as the last step of the block, so that it times the window's destructor and
            // not the appends.
            closing.start();
        }
        const qint64 closing_ms = closing.elapsed();
        // Has to come before the join, which would otherwise sit out the rest of the 30 seconds
        // and raise the flag for nothing.
        closed.set_value();
        rescue.join();
        QVERIFY2(!waited_for_reader, "closing the window waited for the capture's reader");
        qInfo("closing took %lld ms", closing_ms);
        const QByteArray read_back = reader.read_all();
        // Had everything arrived, the reader would not have been stalled and the test would have
        // shown nothing. What did arrive has to be the unbroken start of what was sent.
        QVERIFY(read_back.size() < sent.size());
        QVERIFY(read_back == sent.left(read_back.size()));
    }

    // What the writer could not hand to a stalled reader by the end is
    // counted as left out, to the byte.
    void finishing_counts_what_a_stalled_reader_did_not_take()
    {
        const QString path = settings.file_path(QStringLiteral("counted-pipe"));
        QVERIFY(make_fifo(path));
        FifoReader reader(path);
        QVERIFY(reader.is_open());
        CaptureFile capture(path, CaptureFormat::raw);
        QVERIFY(capture.is_open());
        QByteArray sent;
        for (int batch = 0; batch < 5; ++batch) {
            const QByteArray bytes = csv_rows(batch * 5000, 5000);
            // Each batch of 105000 bytes goes in as chunks of 1000 and 104000. Raw capture puts
            // nothing between chunks, so the pipe's content can be compared with the plain bytes.
            capture.append({bytes.left(1000), bytes.mid(1000)}, 0);
            sent += bytes;
        }
        capture.finish();
        const qint64 dropped = capture.dropped_bytes();
        QVERIFY(dropped > 0);
        // Nothing is taken after the end.
        capture.append({QByteArray("late")}, 0);
        QCOMPARE(capture.dropped_bytes(), dropped);
        const QByteArray read_back = reader.read_all();
        // Each of the 525000 bytes sent is either read back or counted as dropped; one that was
        // lost silently or counted twice would break the sum.
        QCOMPARE(read_back.size() + dropped, sent.size());
        QVERIFY(read_back == sent.left(read_back.size()));
    }

    // A disk that stops taking data (here a pipe nobody reads) must not hold
    // up the window or let memory grow: whole batches are left out, counted
    // and reported, and what was taken is written in order.
    void stalled_disk_leaves_chunks_out()
    {
        const QString path = settings.file_path(QStringLiteral("stalled-pipe"));
        QVERIFY(make_fifo(path));
        FifoReader reader(path);
        QVERIFY(reader.is_open());
        QByteArray sent;
        qint64 dropped = 0;
        {
            CaptureFile capture(path, CaptureFormat::raw);
            QVERIFY(capture.is_open());
            QSignalSpy said(&capture, &CaptureFile::status_changed);
            const QByteArray block(1024 * 1024, 'x');
            for (int batch = 0; batch < 80; ++batch) {
                QByteArray chunk = block;
                // A letter at the start of each block, running from A to Z and then again from A,
                // makes neighbouring blocks differ, so a swapped or missing one is noticed.
                chunk[0] = char('A' + batch % 26);
                sent += chunk;
                capture.append({chunk}, 0);
            }
            dropped = capture.dropped_bytes();
            // Of the 80 MiB offered at least 16 have to be left out, so the capture may hold back
            // 64 MiB at most.
            QVERIFY(dropped >= 16 * 1024 * 1024);
            // Each batch is one block of 1 MiB, so a remainder would mean that a batch was taken
            // in part.
            QCOMPARE(dropped % (1024 * 1024), 0);
            // Many batches are left out by now, but only the first is reported at once, with its
            // own 1048576 bytes. The later ones just add to the count until the next report, so a
            // flood of losses gives no flood of messages.
            QCOMPARE(said.count(), 1);
            QCOMPARE(said.at(0).at(0).toString(),
                     QStringLiteral("Capture fell behind: 1048576 bytes left out"));
            // The count is brought up to date a second later.
            QVERIFY(said.wait(3000));
            QCOMPARE(said.at(1).at(0).toString(),
                     QStringLiteral("Capture fell behind: %1 bytes left out").arg(dropped));

            // Once the reader reads again, everything taken reaches it while
            // the capture goes on (its end waits only a moment).
            reader.start_reading();
            QTRY_COMPARE_WITH_TIMEOUT(reader.received_bytes(), sent.size() - dropped, 60000);
            // Catching up must not lose anything more, so the count is the same as before the
            // reader started.
            QCOMPARE(capture.dropped_bytes(), dropped);
        }
        const QByteArray read_back = reader.read_all();
        QCOMPARE(read_back.size(), sent.size() - dropped);
        // Nothing was read while the batches came in, so the ones left out have to be the last
        // ones, and those taken form an unbroken start of what was sent.
        QVERIFY(read_back == sent.left(read_back.size()));
    }

    // The program is killed in the middle of a flood: what the capture had
    // handed to the system before is all there, in order, and no received
    // data stays behind in the cache folder. Ended as at a logout (SIGTERM),
    // it ends as when its window is closed.
    void capture_survives_a_kill_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("signal_number");
        QTest::newRow("raw, SIGKILL") << QStringLiteral("raw") << int(SIGKILL);
        QTest::newRow("hex-time, SIGKILL") << QStringLiteral("hex-time") << int(SIGKILL);
        QTest::newRow("raw, SIGTERM") << QStringLiteral("raw") << int(SIGTERM);
        QTest::newRow("hex-time, SIGTERM") << QStringLiteral("hex-time") << int(SIGTERM);
    }
    void capture_survives_a_kill()
    {
        QFETCH(QString, format);
        QFETCH(int, signal_number);
        const QString path = settings.file_path(QStringLiteral("killed-%1-%2").arg(format).arg(signal_number));
        const QString cache = settings.file_path(QStringLiteral("cache-%1-%2").arg(format).arg(signal_number));
        LoopbackServer server;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The killed program leaves its session files in the test's own folder.
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this same executable in its other role. After the mode word come the settings
        // folder and the port, then the words that the child parses as its own command line.
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(capture_child_mode), settings.path(), QString::number(server.port),
                     QStringLiteral("--capture"), path, QStringLiteral("--capture-format=") + format});
        QVERIFY(child.waitForStarted());
        QVERIFY(server.accept_client(60000));

        // Enough rows to see the capture on disk while the flood goes on.
        const bool raw = format == QLatin1String("raw");
        // Hex-time writes three characters per byte plus a time for each line, so 1536 KiB in the
        // file stand for at most the 512 KiB that the raw case waits for.
        const qint64 seen_on_disk = raw ? 512 * 1024 : 1536 * 1024;
        QByteArray sent;
        qint64 size_before_kill = 0;
        QElapsedTimer flooding;
        flooding.start();
        // Each round sends 21000 bytes and goes on counting where the last one stopped, so sent is
        // one unbroken run of rows. The raw case needs at least 25 rounds to reach 512 KiB.
        for (int row = 0; size_before_kill < seen_on_disk; row += 1000) {
            QVERIFY2(flooding.elapsed() < 120000, "the capture did not grow");
            const QByteArray rows = csv_rows(row, 1000);
            QVERIFY(server.send_all(rows));
            sent += rows;
            // Never far ahead of the capture: a window that falls 8 MiB behind
            // leaves chunks out on purpose, which is not what this checks.
            for (;;) {
                size_before_kill = QFileInfo(path).size();
                // A chunk of n bytes makes a line of 3n + 25 characters, so dividing by 4
                // estimates low for chunks of 25 bytes or more: 1000 bytes give 3025 characters
                // and count as 756. The sender then waits rather sooner than it has to.
                const qint64 captured_estimate = raw ? size_before_kill : size_before_kill / 4;
                // When time runs out this leaves the waiting loop, so that the check at the top of
                // the outer loop can report that the capture did not grow.
                if (sent.size() - captured_estimate < 2 * 1024 * 1024 || flooding.elapsed() >= 120000)
                    break;
                QThread::msleep(5);
            }
        }
        // The journal is there while the program runs, without a name.
        QVERIFY(QFileInfo(cache + QStringLiteral("/OrvandelTerminal")).isDir());
        ::kill(pid_t(child.processId()), signal_number);
        QVERIFY(child.waitForFinished(60000));
        // A process ended by SIGKILL counts as crashed for QProcess. SIGTERM has to lead through
        // the normal end of the event loop, with exit code 0.
        if (signal_number == SIGKILL) {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
        // Only files count, hidden ones included; empty folders may stay behind.
        QDirIterator left_behind(cache, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!left_behind.hasNext(), qPrintable(left_behind.hasNext() ? left_behind.next() : QString()));
        // Keeps sending until the peer's end is gone, as a device would.
        server.send_all(csv_rows(0, 1000));

        const QByteArray contents = file_contents(path);
        // What a process has written to a file stays with the system when the process dies, so the
        // file cannot be shorter than when it was last measured.
        QVERIFY(contents.size() >= size_before_kill);
        QByteArray captured;
        if (format == QLatin1String("raw")) {
            captured = contents;
        } else {
            // Whole lines only: the kill may cut the last write short; an
            // ordinary end writes every line whole.
            if (signal_number == SIGTERM)
                QVERIFY(contents.endsWith('\n'));
            // Anchored at both ends so that a damaged line cannot match in part. The group holds
            // the bytes without the time.
            const QRegularExpression line(QStringLiteral(
                "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\\t([0-9A-F]{2}(?: [0-9A-F]{2})*)$"));
            // Cuts at the last line end, which drops a half-written line and leaves no empty entry
            // at the end: "a\nb\nc" gives the lines a and b.
            const QList<QByteArray> lines = contents.left(contents.lastIndexOf('\n')).split('\n');
            QVERIFY(lines.size() > 10);
            QByteArray last_time;
            for (const QByteArray &text : lines) {
                const QRegularExpressionMatch match = line.match(QString::fromLatin1(text));
                QVERIFY2(match.hasMatch(), text.constData());
                // The time is 24 characters of fixed width with the largest unit first, so
                // comparing the text compares the times. Equal times are allowed, as two chunks
                // can arrive within one millisecond.
                QVERIFY(text.left(24) >= last_time);
                last_time = text.left(24);
                // fromHex skips the spaces, so "41 42 0D 0A" becomes the four bytes received. From
                // here on both formats are checked alike.
                captured += QByteArray::fromHex(match.captured(1).toLatin1());
            }
        }
        QVERIFY(captured.size() > 0);
        QVERIFY(captured.size() <= sent.size());
        // The capture may be shorter than what was sent, as bytes were still under way at the
        // kill, but it has to be the start of it without a gap. The rows sent after the child's
        // end are not part of sent.
        QVERIFY2(captured == sent.left(captured.size()), "the capture is not what was sent, in order");
    }
};

int main(int argc, char **argv)
{
    // Decided before any QApplication is made, since a process can have only one and the child
    // builds its own.
    if (argc > 1 && qstrcmp(argv[1], capture_child_mode) == 0) {
        QStringList arguments;
        // Skips the program name and the mode word. Decoding the words as file names turns the
        // bytes of a path back into the text that the parent passed.
        for (int index = 2; index < argc; ++index)
            arguments.append(QFile::decodeName(argv[index]));
        return run_capture_child(arguments);
    }
    QApplication application(argc, argv);
    CaptureTest test;
    // The application has to exist before the tests run, as they make windows and wait in its
    // event loop.
    return QTest::qExec(&test, argc, argv);
}

#include "test_capture.moc"
