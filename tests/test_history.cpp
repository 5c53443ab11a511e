#include "app/serial_terminal.h"
#include "panels/connection_widget.h"
#include "panels/history_widget.h"
#include "private_mounts.h"
#include "test_support.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const char print_history_option[] = "--print-stored-history";
const char hold_lock_option[] = "--hold-store-lock";
const char history_window_option[] = "--history-window";

// Run in a process of its own: prints the "history" value of the given
// settings file as a serialised variant on standard output.
int print_stored_history(const QString &file)
{
    QByteArray serialised;
    QDataStream stream(&serialised, QIODevice::WriteOnly);
    stream << QSettings(file, QSettings::IniFormat).value(QStringLiteral("history"));
    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly) || output.write(serialised) != serialised.size())
        return 1;
    return 0;
}

// Run in a process of its own: takes the lock that the settings store
// takes to write the given file, says "locked" and holds it until its
// standard input is closed.
int hold_store_lock(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLockFile lock(QString::fromLocal8Bit(argv[2]) + QStringLiteral(".lock"));
    if (!lock.lock())
        return 1;
    std::fputs("locked\n", stdout);
    std::fflush(stdout);
    char byte = 0;
    while (std::fread(&byte, 1, 1, stdin) == 1) {
    }
    return 0;
}

// Run in a process of its own: a window's History page on the settings
// store in the given folder. Reads lines from standard input: "clear", or
// texts separated by spaces, sent one after the other; answers "saved" once
// the page's writer has put the change on disk. Texts after "each" are sent
// each once the one before is on disk, a write per text.
int run_history_window(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(argv[2]));
    QLineEdit send_line;
    HistoryWidget history(&send_line);
    QFile input;
    QFile output;
    if (!input.open(stdin, QIODevice::ReadOnly) || !output.open(stdout, QIODevice::WriteOnly))
        return 1;
    const auto say = [&output](const char *text) {
        output.write(text);
        output.flush();
    };
    say("ready\n");
    for (;;) {
        const QByteArray line = input.readLine().trimmed();
        if (line.isEmpty())
            return 0;
        QList<QByteArray> texts = line.split(' ');
        const bool each = texts.first() == "each";
        if (each)
            texts.removeFirst();
        QSignalSpy saved(&history, &HistoryWidget::save_finished);
        if (line == "clear") {
            history.clear_history();
        } else {
            for (const QByteArray &text : qAsConst(texts)) {
                history.add_message(QString::fromUtf8(text));
                if (each && !saved.wait(60000))
                    return 2;
            }
        }
        if (!each && !saved.wait(60000))
            return 2;
        say("saved\n");
    }
}

// Lets this process write no regular file past a few kilobytes, as a full
// disk would; it holds for root too. Writes beyond it fail with EFBIG
// instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    void lift()
    {
        if (!active)
            return;
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previous_handler);
        active = false;
    }
    bool is_active() const { return active; }

private:
    rlimit previous{};
    void (*previous_handler)(int) = SIG_DFL;
    bool active = false;
};

// Writes blocks into a new file in the folder until no more fit.
bool fill_up(const QString &folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(512, 'f');
    while (filler.write(block) == block.size()) {
    }
    return true;
}

} // namespace

// Every test case works on a settings store of its own in a fresh temporary
// folder; the user's real settings are never opened.
class HistoryTest : public SettingsFolderTest
{
    Q_OBJECT

    int restarts = 0;

    // A settings object made here would write whatever change the panel
    // still has pending, so the store's path is taken once, before any.
    QString store_file_path;
    const QString &store_file() const { return store_file_path; }

    // Stands for the program ending and starting again. Qt keeps the last
    // state of a settings file in memory and reuses it while the file looks
    // unchanged; giving the file another modification time makes the next
    // start read what is really on disk, as a new process would.
    void restart()
    {
        QFile file(store_file());
        if (!file.exists())
            return;
        QVERIFY(file.open(QIODevice::ReadWrite));
        ++restarts;
        QVERIFY(file.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(restarts),
                                 QFileDevice::FileModificationTime));
    }

    static QStringList rows(const HistoryWidget &history)
    {
        QStringList texts;
        for (int row = 0; row < history.history_list->count(); ++row)
            texts << history.history_list->item(row)->text();
        return texts;
    }

    // What other software might have left under the key.
    static void store_value(const QVariant &value)
    {
        QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
        settings.setValue(QStringLiteral("history"), value);
        settings.sync();
    }

    // What the file on disk holds now, read by another process: a settings
    // object in this one would share the panel's state (and could write its
    // pending changes) instead of reading the disk.
    QVariant on_disk_history() const
    {
        if (!QFileInfo(store_file()).isFile())
            return QStringLiteral("<no file>");
        QProcess reader;
        reader.start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(print_history_option), store_file()});
        if (!reader.waitForFinished(60000) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
            return QStringLiteral("<not readable>");
        QDataStream stream(reader.readAllStandardOutput());
        QVariant value;
        stream >> value;
        return value;
    }

    // Runs the change (a send, a clear) and waits until the panel's writer
    // has put what it left on disk.
    template <typename Change>
    static bool saved_after(HistoryWidget &history, Change change)
    {
        QSignalSpy saved(&history, &HistoryWidget::save_finished);
        change();
        return saved.wait(120000);
    }
    static bool send(HistoryWidget &history, const QString &text)
    {
        return saved_after(history, [&] { history.add_message(text); });
    }

    // Starts a window of its own process on this case's store (see
    // run_history_window) and waits until it has read the store.
    bool start_window(std::unique_ptr<QProcess> &window) const
    {
        window = std::make_unique<QProcess>();
        window->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(history_window_option), store->path()});
        return window->waitForReadyRead(60000) && window->readLine() == "ready\n";
    }
    static bool end_window(QProcess &window)
    {
        window.closeWriteChannel();
        return window.waitForFinished(60000) && window.exitStatus() == QProcess::NormalExit && window.exitCode() == 0;
    }

    QByteArray stored_bytes() const
    {
        QFile file(store_file());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

private slots:
    void init()
    {
        SettingsFolderTest::init();
        store_file_path = QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal")).fileName();
        QVERIFY(store_file().startsWith(store->path()));
    }

    void cleanup() { SettingsFolderTest::cleanup(); }

    void first_start_is_empty()
    {
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), QStringList());
        QCOMPARE(history.history_list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(history.history_list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(history.clear_button->text(), QStringLiteral("Clear History"));
    }

    void texts_survive_a_restart_data()
    {
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("commas") << QStringList{"a,b", "1, 2, 3", ","} << QStringList{"a,b", "1, 2, 3", ","};
        QTest::newRow("quotes and backslashes") << QStringList{"say \"hi\"", "'single'", "C:\\dir\\", "\\\""}
                                                << QStringList{"say \"hi\"", "'single'", "C:\\dir\\", "\\\""};
        QTest::newRow("letters outside ASCII") << QStringList{"é", "Grüße", "日本語", "😀"}
                                               << QStringList{"é", "Grüße", "日本語", "😀"};
        QTest::newRow("leading @") << QStringList{"@Invalid()", "@ByteArray(x)", "@@", "@"}
                                   << QStringList{"@Invalid()", "@ByteArray(x)", "@@", "@"};
        QTest::newRow("the empty text alone") << QStringList{""} << QStringList{""};
        QTest::newRow("the empty text twice is one entry") << QStringList{"", ""} << QStringList{""};
        QTest::newRow("the empty text among others") << QStringList{"x", "", "y"} << QStringList{"x", "", "y"};
        QTest::newRow("one entry with a comma") << QStringList{"a, b"} << QStringList{"a, b"};
        QTest::newRow("one entry with a leading @") << QStringList{"@Invalid()"} << QStringList{"@Invalid()"};
        QTest::newRow("one entry of white space") << QStringList{"  "} << QStringList{"  "};
        QTest::newRow("hex text as typed") << QStringList{"0x01 0x03 0x00 0x00 0x00 0x01 0x84 0x0A"}
                                           << QStringList{"0x01 0x03 0x00 0x00 0x00 0x01 0x84 0x0A"};
        QTest::newRow("a text sent again keeps its first place") << QStringList{"A", "B", "A"}
                                                                 << QStringList{"A", "B"};
        QTest::newRow("letter case and trailing space count")
            << QStringList{"abc", "ABC", "abc ", " abc", "abc"} << QStringList{"abc", "ABC", "abc ", " abc"};
    }
    void texts_survive_a_restart()
    {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, kept);
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            for (const QString &text : sent) {
                QVERIFY(send(history, text));
                QCOMPARE(on_disk_history().toStringList(), history.get_messages());
            }
            QCOMPARE(history.get_messages(), kept);
            QCOMPARE(rows(history), kept);
        }
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(rows(history), kept);
        QCOMPARE(history.get_messages(), kept);
    }

    // What an older version or another program may have stored: shown
    // whole (the page included), cut from the top by the next add_message.
    void oversized_stored_list_shows_whole_and_is_cut_on_next_add_data()
    {
        QTest::addColumn<int>("stored_count");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("removed");
        QTest::newRow("new text removes six") << 1005 << "new" << 6;
        QTest::newRow("present text removes five") << 1005 << "e500" << 5;
        QTest::newRow("a million entries") << 1000000 << "new" << 999001;
    }
    void oversized_stored_list_shows_whole_and_is_cut_on_next_add()
    {
        QFETCH(int, stored_count);
        QFETCH(QString, message);
        QFETCH(int, removed);
        // Written as the store's text form, which is quick to make even for
        // a million entries: plain words separated by ", ".
        QStringList stored;
        stored.reserve(stored_count);
        for (int i = 0; i < stored_count; ++i)
            stored << QStringLiteral("e%1").arg(i);
        QVERIFY(QDir().mkpath(QFileInfo(store_file()).path()));
        QFile file(store_file());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nhistory=" + stored.join(QStringLiteral(", ")).toLatin1() + "\n");
        file.close();

        const QStringList expected = stored.mid(removed) + (stored.contains(message) ? QStringList() : QStringList{message});
        QCOMPARE(expected.size(), 1000);
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            QCOMPARE(history.get_messages(), stored);
            history.show();
            QVERIFY(QTest::qWaitForWindowExposed(&history));
            history.history_list->scrollToBottom();
            QCOMPARE(history.history_list->item(stored_count - 1)->text(), stored.last());

            QVERIFY(send(history, message));
            QCOMPARE(history.get_messages(), expected);
            QCOMPARE(on_disk_history().toStringList(), expected);
        }
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), expected);
    }

    void full_history_drops_the_oldest_for_a_new_text()
    {
        QStringList stored;
        for (int i = 0; i < 1000; ++i)
            stored << QString::number(i);
        store_value(stored);
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        history.add_message(QStringLiteral("999"));
        QCOMPARE(history.get_messages(), stored);
        history.add_message(QStringLiteral("1000"));
        QCOMPARE(history.history_list->count(), 1000);
        QCOMPARE(history.get_messages().first(), QStringLiteral("1"));
        QCOMPARE(history.get_messages().last(), QStringLiteral("1000"));
    }

    // Another instance wrote its own list meanwhile: a send here adds to
    // it, even a text this window shows already, instead of replacing it
    // with this window's list; a text the store holds is not written again.
    void a_send_adds_to_what_another_instance_stored()
    {
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QVERIFY(send(history, QStringLiteral("a")));
        QVERIFY(send(history, QStringLiteral("b")));
        {
            QFile file(store_file());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[General]\nhistory=from another instance, b\n");
        }
        restart();
        QVERIFY(send(history, QStringLiteral("a")));
        QCOMPARE(history.get_messages(), (QStringList{"a", "b"}));
        QCOMPARE(on_disk_history().toStringList(), (QStringList{"from another instance", "b", "a"}));
        const QByteArray before = stored_bytes();
        QVERIFY(send(history, QStringLiteral("b")));
        QCOMPARE(stored_bytes(), before);
    }

    // Two windows of the program, each a process of its own as when two
    // ports of one board are open, send in turn into one store: what both
    // sent is kept, in the order first used. Each step is a window and what
    // it does: texts it sends one after the other, or "clear".
    void two_windows_keep_both_histories_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("sends in turn") << QStringList{"A a1", "B b1", "A a2", "B b2", "A a3", "B b3"}
                                       << QStringList{"a1", "b1", "a2", "b2", "a3", "b3"};
        QTest::newRow("several sends between the other's")
            << QStringList{"A a1 a2", "B b1", "B b2 b3", "A a3"} << QStringList{"a1", "a2", "b1", "b2", "b3", "a3"};
        QTest::newRow("a text both send keeps its first place")
            << QStringList{"A x", "B y", "B x", "A z", "A y"} << QStringList{"x", "y", "z"};
        // A Clear empties the store as it is then; the other window's rows
        // are not written back, only what is sent after the Clear.
        QTest::newRow("a clear empties what both stored") << QStringList{"A a1", "B b1", "A clear", "B b2"}
                                                          << QStringList{"b2"};
        QTest::newRow("a text sent again after the other's clear comes back")
            << QStringList{"A a1", "B b1", "B clear", "A a2", "A a1"} << QStringList{"a2", "a1"};
        QTest::newRow("sends after a clear in the same window")
            << QStringList{"A a1", "B b1", "A clear", "A a2", "B b3"} << QStringList{"a2", "b3"};
        // The store keeps the newest 1000 of both.
        const auto texts = [](const QString &prefix, int first, int count) {
            QStringList words;
            for (int index = first; index < first + count; ++index)
                words << prefix + QString::number(index);
            return words;
        };
        QTest::newRow("the newest 1000 of both")
            << QStringList{"A " + texts("a", 0, 600).join(' '), "B " + texts("b", 0, 600).join(' '), "A a600"}
            << (texts("a", 201, 399) + texts("b", 0, 600) + QStringList{"a600"});
    }
    void two_windows_keep_both_histories()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, stored);
        // Both are up, their rows read, before either sends.
        std::map<QChar, std::unique_ptr<QProcess>> windows;
        for (const QChar name : {QChar('A'), QChar('B')})
            QVERIFY(start_window(windows[name]));
        for (const QString &step : steps) {
            QProcess &window = *windows.at(step.at(0));
            window.write(step.mid(2).toUtf8() + '\n');
            QVERIFY(window.waitForReadyRead(60000));
            QCOMPARE(window.readLine(), QByteArray("saved\n"));
        }
        for (auto &[name, window] : windows)
            QVERIFY(end_window(*window));
        QCOMPARE(on_disk_history().toStringList(), stored);
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), stored);
    }

    // Both windows write at the same time, a write per send: each write
    // reads what the other wrote before it, so nothing either sent is lost,
    // and each window's texts stay in the order it sent them.
    void windows_writing_at_once_lose_nothing()
    {
        std::unique_ptr<QProcess> windows[2];
        QStringList sent[2];
        for (int window = 0; window < 2; ++window) {
            QVERIFY(start_window(windows[window]));
            for (int index = 0; index < 200; ++index)
                sent[window] << QStringLiteral("%1-%2").arg(window).arg(index);
        }
        // Both asked before either is waited for.
        for (int window = 0; window < 2; ++window) {
            windows[window]->write("each " + sent[window].join(' ').toUtf8() + '\n');
            QVERIFY(windows[window]->waitForBytesWritten(60000));
        }
        for (int window = 0; window < 2; ++window) {
            QVERIFY(windows[window]->waitForReadyRead(120000));
            QCOMPARE(windows[window]->readLine(), QByteArray("saved\n"));
            QVERIFY(end_window(*windows[window]));
        }
        const QStringList stored = on_disk_history().toStringList();
        QCOMPARE(stored.size(), 400);
        for (int window = 0; window < 2; ++window) {
            const QString prefix = QStringLiteral("%1-").arg(window);
            QStringList own;
            for (const QString &text : stored) {
                if (text.startsWith(prefix))
                    own << text;
            }
            QCOMPARE(own, sent[window]);
        }
    }

    void clear_then_restart_gives_a_working_empty_history()
    {
        {
            QLineEdit send_line;
            send_line.setText(QStringLiteral("kept in the send line"));
            HistoryWidget history(&send_line);
            history.add_message(QStringLiteral("one"));
            history.add_message(QStringLiteral("two"));
            QTest::mouseClick(history.clear_button, Qt::LeftButton);
            QCOMPARE(history.history_list->count(), 0);
            QCOMPARE(send_line.text(), QStringLiteral("kept in the send line"));
        }
        restart();
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            QCOMPARE(history.get_messages(), QStringList());
            history.add_message(QStringLiteral("after clear"));
            QCOMPARE(history.get_messages(), QStringList{"after clear"});
        }
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), QStringList{"after clear"});
    }

    void clear_is_written_at_once()
    {
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QVERIFY(send(history, QStringLiteral("one")));
        QCOMPARE(on_disk_history().toStringList(), QStringList{"one"});
        QVERIFY(saved_after(history, [&] { history.clear_history(); }));
        // Read while the panel is still alive: the clear must be on disk.
        const QVariant cleared = on_disk_history();
        QVERIFY2(!cleared.isValid() || cleared.toStringList().isEmpty(), qPrintable(cleared.toString()));
    }

    // Values of other software: a single string is one entry; every text of
    // a list is an entry and only what is not text is passed over. Starting
    // the program never rewrites such a value, and a send keeps every entry
    // that was read.
    void foreign_values_are_read_without_loss_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("a single string is one entry") << QVariant(QStringLiteral("just one")) << QStringList{"just one"};
        QTest::newRow("a list of strings") << QVariant(QVariantList{"a", "b"}) << QStringList{"a", "b"};
        QTest::newRow("a value that is not text") << QVariant(QRect(1, 2, 3, 4)) << QStringList();
        QTest::newRow("bytes are not text") << QVariant(QByteArray("raw")) << QStringList();
        QTest::newRow("a list holding a non-text item")
            << QVariant(QVariantList{"keep1", QRect(1, 2, 3, 4), "keep2"}) << QStringList{"keep1", "keep2"};
        QTest::newRow("a list holding bytes")
            << QVariant(QVariantList{"keep1", QByteArray("raw"), "keep2"}) << QStringList{"keep1", "keep2"};
        QTest::newRow("a list holding a non-text item first and last")
            << QVariant(QVariantList{QRect(1, 2, 3, 4), "keep", QByteArray("raw")}) << QStringList{"keep"};
        QTest::newRow("a list of nothing but non-text items")
            << QVariant(QVariantList{QRect(1, 2, 3, 4), QByteArray("raw")}) << QStringList();
#ifdef Q_OS_MACOS
        QTest::newRow("an integer is not text") << QVariant(42) << QStringList();
#else
        // The native store on this system keeps no types: a number stored
        // there is the text of its digits when read back.
        QTest::newRow("an integer reads back as its digits") << QVariant(42) << QStringList{"42"};
#endif
    }
    void foreign_values_are_read_without_loss()
    {
        QFETCH(QVariant, value);
        QFETCH(QStringList, shown);
        store_value(value);
        restart();
        const QByteArray before = stored_bytes();
        QVERIFY(!before.isEmpty());
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            QCOMPARE(history.get_messages(), shown);
        }
        QCOMPARE(stored_bytes(), before);

        // Sending replaces the value with a proper list.
        restart();
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            history.add_message(QStringLiteral("sent"));
            QCOMPARE(history.get_messages(), shown + QStringList{"sent"});
        }
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), shown + QStringList{"sent"});
    }

    void add_is_written_at_once()
    {
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QVERIFY(send(history, QStringLiteral("one")));
        // Read while the panel is still alive: the send must be on disk.
        QCOMPARE(on_disk_history().toStringList(), QStringList{"one"});
        QVERIFY(send(history, QStringLiteral("two")));
        QCOMPARE(on_disk_history().toStringList(), (QStringList{"one", "two"}));
    }

    // Entries longer than a recorded send, left by older versions: kept
    // whole, shown shortened, written back whole.
    void long_stored_entries_are_kept_whole_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("one character over the limit") << 2049;
        QTest::newRow("8 MB") << 8 * 1024 * 1024;
    }
    void long_stored_entries_are_kept_whole()
    {
        QFETCH(int, length);
        QString long_entry(length, QLatin1Char('a'));
        long_entry[0] = QLatin1Char('<');
        long_entry[length - 1] = QLatin1Char('>');
        store_value(QStringList{"short", long_entry, "after"});
        restart();
        {
            QLineEdit send_line;
            send_line.setMaxLength(std::numeric_limits<int>::max());
            HistoryWidget history(&send_line);
            QCOMPARE(history.get_messages(), (QStringList{"short", long_entry, "after"}));
            QCOMPARE(history.history_list->item(0)->text(), QStringLiteral("short"));
            QCOMPARE(history.history_list->item(1)->text(), "<" + QString(2047, QLatin1Char('a')) + QChar(0x2026));
            QCOMPARE(history.history_list->item(2)->text(), QStringLiteral("after"));
            history.show();
            QVERIFY(QTest::qWaitForWindowExposed(&history));

            history.copy_to_send_textbox(history.history_list->item(1));
            QCOMPARE(send_line.text(), long_entry);

            QVERIFY(send(history, QStringLiteral("new")));
            QCOMPARE(history.get_messages(), (QStringList{"short", long_entry, "after", "new"}));
            QCOMPARE(on_disk_history().toStringList(), (QStringList{"short", long_entry, "after", "new"}));
        }
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), (QStringList{"short", long_entry, "after", "new"}));
    }

    void long_send_is_not_recorded_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("at the limit") << 2048 << true;
        QTest::newRow("one over the limit") << 2049 << false;
        QTest::newRow("10 MB") << 10 * 1024 * 1024 << false;
    }
    void long_send_is_not_recorded()
    {
        QFETCH(int, length);
        QFETCH(bool, recorded);
        const QString message(length, QLatin1Char('x'));
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QVERIFY(send(history, QStringLiteral("before")));
        QSignalSpy status(&history, &HistoryWidget::status_updated);
        QVERIFY(send(history, message));
        const QStringList expected = recorded ? QStringList{"before", message} : QStringList{"before"};
        QCOMPARE(history.get_messages(), expected);
        QCOMPARE(on_disk_history().toStringList(), expected);
        if (recorded) {
            QCOMPARE(status.count(), 0);
            return;
        }
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(),
                 QStringLiteral("Not recorded in the send history: longer than 2048 characters"));
        // Sent again at once, it is not said again; after another send it is.
        history.add_message(message);
        QCOMPARE(status.count(), 1);
        history.add_message(QStringLiteral("between"));
        history.add_message(message);
        QCOMPARE(status.count(), 2);
        QCOMPARE(history.get_messages(), (QStringList{"before", "between"}));
    }

    void save_failure_is_reported_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("file_intact");
        const QStringList old_entry{"old"};
        const QStringList long_entry{QString(2000, QLatin1Char('o')), QString(2000, QLatin1Char('p')),
                                     QString(2000, QLatin1Char('q'))};
        QTest::newRow("folder is a regular file") << "folder is a file" << QStringList() << "cannot be written" << true;
        QTest::newRow("read-only folder") << "read-only folder" << old_entry << "cannot be written" << true;
        QTest::newRow("full disk") << "full tmpfs" << old_entry << "not enough free space" << true;
        // The store's own writer does not notice a write cut short at the
        // end of its file and puts the cut file in place; it is reported,
        // and the next save that works writes the whole list again.
        QTest::newRow("file size limit cuts the write") << "file size limit 4096" << long_entry
                                                        << "cannot be written" << false;
        // Not even the lock file can be written; the store's own handle then
        // keeps reporting the failure, even after the limit is lifted.
        QTest::newRow("file size limit refuses every write") << "file size limit 8" << old_entry
                                                             << "cannot be written" << true;
    }
    // The rows keep the entry; the status line says the save failed; what
    // is on disk stays intact where the store allows; once writing works
    // again the next send saves everything and says so.
    void save_failure_is_reported()
    {
        QFETCH(QString, obstacle);
        QFETCH(QStringList, stored);
        QFETCH(QString, reason);
        QFETCH(bool, file_intact);
        const QString folder = QFileInfo(store_file()).path();
        if (obstacle == "full tmpfs" && !mount_tmpfs(folder, "64k"))
            QSKIP("This system does not allow mounting a small tmpfs.");
        if (!stored.isEmpty()) {
            store_value(stored);
            restart();
        }
        const QByteArray before = stored_bytes();

        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), stored);
        QSignalSpy status(&history, &HistoryWidget::status_updated);

        std::unique_ptr<FileSizeLimit> size_limit;
        if (obstacle == "folder is a file") {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (obstacle == "read-only folder") {
            if (::geteuid() == 0)
                QSKIP("Permissions do not stop root from writing.");
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (obstacle == "full tmpfs") {
            QVERIFY(fill_up(folder));
        } else {
            size_limit = std::make_unique<FileSizeLimit>(obstacle.section(QLatin1Char(' '), -1).toULong());
            QVERIFY(size_limit->is_active());
        }

        QVERIFY(send(history, QStringLiteral("new")));
        const QStringList kept = stored + QStringList{"new"};
        QCOMPARE(history.get_messages(), kept);
        QCOMPARE(status.count(), 1);
        const QString expected = reason == "cannot be written"
            ? "Could not save the send history: " + store_file() + " cannot be written"
            : "Could not save the send history: not enough free space for " + store_file();
        QCOMPARE(status.at(0).at(0).toString(), expected);

        // Undo the obstacle.
        if (size_limit)
            size_limit->lift();
        if (obstacle == "folder is a file")
            QVERIFY(QFile::remove(folder));
        else if (obstacle == "full tmpfs")
            QVERIFY(QFile::remove(folder + "/filler"));
        else
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        if (file_intact)
            QCOMPARE(stored_bytes(), before);
        else
            QVERIFY(stored_bytes() != before);
        if (!stored.isEmpty()) {
            // No lock or temporary file left behind.
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"SerialTerminal.conf"});
        }

        if (obstacle == "folder is a file")
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(send(history, QStringLiteral("again")));
        QCOMPARE(status.count(), 2);
        QCOMPARE(status.at(1).at(0).toString(), QStringLiteral("Send history saved"));
        QCOMPARE(on_disk_history().toStringList(), kept + QStringList{"again"});
        QVERIFY(send(history, QStringLiteral("once more")));
        QCOMPARE(status.count(), 2);
        if (obstacle == "full tmpfs")
            QVERIFY(unmount(folder));
    }

    // Sends while another process holds the store's write lock: each
    // returns with its row in place and the window goes on while the write
    // waits; once the lock is free the newest list is what lands.
    void send_returns_before_the_write_lands()
    {
        const QString long_entry(8 * 1024 * 1024, QLatin1Char('a'));
        store_value(QStringList{"short", long_entry});
        restart();
        const QByteArray before = stored_bytes();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QSignalSpy saved(&history, &HistoryWidget::save_finished);

        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(hold_lock_option), store_file()});
        QVERIFY(holder.waitForReadyRead(60000));
        QCOMPARE(holder.readLine(), QByteArray("locked\n"));

        history.add_message(QStringLiteral("one"));
        history.add_message(QStringLiteral("two"));
        QCOMPARE(history.get_messages(), (QStringList{"short", long_entry, "one", "two"}));
        bool loop_ran = false;
        QMetaObject::invokeMethod(&history, [&] { loop_ran = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(loop_ran);
        QCOMPARE(saved.count(), 0);
        QCOMPARE(stored_bytes(), before);
        QVERIFY(saved_after(history, [&] {
            history.add_message(QStringLiteral("three"));
            holder.closeWriteChannel();
        }));
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(60000));
        QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
        QCOMPARE(holder.exitCode(), 0);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(on_disk_history().toStringList(), (QStringList{"short", long_entry, "one", "two", "three"}));
    }

    // A store that cannot be read is never overwritten: the entries in it
    // were not shown, and a write would replace them.
    void unreadable_store_is_left_alone()
    {
        QVERIFY(QDir().mkpath(store_file()));
        QVERIFY(QFile::copy(QFINDTESTDATA("test_history.cpp"), store_file() + "/kept"));
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QSignalSpy status(&history, &HistoryWidget::status_updated);
        QVERIFY(status.wait());
        QCOMPARE(status.at(0).at(0).toString(), "Could not read the send history: " + store_file() + " cannot be read");
        QCOMPARE(history.get_messages(), QStringList());

        history.add_message(QStringLiteral("new"));
        QCOMPARE(history.get_messages(), QStringList{"new"});
        QCOMPARE(status.count(), 2);
        const QString refused =
            "Could not save the send history: " + store_file() + " could not be read and is left as it is";
        QCOMPARE(status.at(1).at(0).toString(), refused);
        history.clear_history();
        QCOMPARE(status.count(), 3);
        QCOMPARE(status.at(2).at(0).toString(), refused);
        QVERIFY(QFileInfo(store_file()).isDir());
        QVERIFY(QFileInfo::exists(store_file() + "/kept"));
    }

    // What the history has to say shows in the connection panel's status line.
    void window_shows_history_status()
    {
        SerialTerminal window(offline_update_options());
        window.input_box->setText(QString(3000, QLatin1Char('x')));
        window.send_button->click();
        QCOMPARE(window.connection_widget->status_label->text(),
                 QStringLiteral("Status: Not recorded in the send history: longer than 2048 characters"));
        QCOMPARE(window.history_widget->get_messages(), QStringList());
    }

    void double_click_copies_into_the_send_line()
    {
        QLineEdit send_line;
        send_line.setText(QStringLiteral("something else"));
        HistoryWidget history(&send_line);
        history.add_message(QStringLiteral("first"));
        history.add_message(QStringLiteral("second, with \"quotes\""));
        history.show();
        QVERIFY(QTest::qWaitForWindowExposed(&history));

        QListWidgetItem *item = history.history_list->item(1);
        const QPoint centre = history.history_list->visualItemRect(item).center();
        // A real double click: a click, then the second press that the
        // system reports as a double click.
        QTest::mouseClick(history.history_list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(history.history_list->viewport(), Qt::LeftButton, {}, centre);
        QCOMPARE(send_line.text(), QStringLiteral("second, with \"quotes\""));
        QCOMPARE(history.get_messages(), (QStringList{"first", "second, with \"quotes\""}));
    }

    void single_click_does_not_copy()
    {
        QLineEdit send_line;
        send_line.setText(QStringLiteral("unchanged"));
        HistoryWidget history(&send_line);
        history.add_message(QStringLiteral("entry"));
        history.show();
        QVERIFY(QTest::qWaitForWindowExposed(&history));
        const QPoint centre = history.history_list->visualItemRect(history.history_list->item(0)).center();
        QTest::mouseClick(history.history_list->viewport(), Qt::LeftButton, {}, centre);
        QCOMPARE(send_line.text(), QStringLiteral("unchanged"));
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], print_history_option) == 0)
        return print_stored_history(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], hold_lock_option) == 0)
        return hold_store_lock(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], history_window_option) == 0)
        return run_history_window(argc, argv);
    QTEST_MAIN_IMPL(HistoryTest)
}
#include "test_history.moc"
