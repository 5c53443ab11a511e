#include "app/serial_terminal.h"
#include "journal/journal.h"
#include "links/connection_widget.h"
#include "logs/log_view.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace {

struct Expected
{
    QList<QByteArray> chunks;
    QList<qint64> times;
    QList<qint64> starts;
    qint64 bytes = 0;
};

// Short lines, empty chunks and chunks larger than a read block, so lookups
// cross index steps and blocks.
void fill(Journal &journal, int count, quint32 seed, Expected &expected)
{
    QRandomGenerator random(seed);
    for (int number = 0; number < count; ++number) {
        const int kind = random.bounded(100);
        const int size = kind < 3 ? 0 : kind < 5 ? random.bounded(300'000, 700'000) : random.bounded(1, 40);
        QByteArray chunk(size, Qt::Uninitialized);
        for (char &byte : chunk)
            byte = char(random.bounded(256));
        const qint64 time = 1'800'000'000'000 + number * 7;
        QCOMPARE(journal.append(chunk, time), qint64(number));
        expected.chunks.append(chunk);
        expected.times.append(time);
        expected.starts.append(expected.bytes);
        expected.bytes += size;
    }
}

void check_reads(const Journal &journal, const Expected &expected, qint64 first)
{
    QCOMPARE(journal.chunk_count(), qint64(expected.chunks.size()));
    QCOMPARE(journal.byte_count(), expected.bytes);
    for (qint64 number = first; number < expected.chunks.size(); number += 97) {
        QCOMPARE(journal.chunk(number), expected.chunks[int(number)]);
        QCOMPARE(journal.received_ms(number), expected.times[int(number)]);
        QCOMPARE(journal.chunk_start_byte(number), expected.starts[int(number)]);
        if (!expected.chunks[int(number)].isEmpty()) {
            const qint64 last_byte = expected.starts[int(number)] + expected.chunks[int(number)].size() - 1;
            QCOMPARE(journal.chunk_at_byte(last_byte), number);
            QCOMPARE(journal.chunk_at_byte(expected.starts[int(number)]), number);
        }
    }
    qint64 next = first;
    bool in_order = true;
    journal.read_chunks(0, expected.chunks.size(), [&](qint64 number, const char *data, qint64 size, qint64 time) {
        in_order = in_order && number == next && QByteArray(data, int(size)) == expected.chunks[int(number)]
                   && time == expected.times[int(number)];
        ++next;
        return true;
    });
    QVERIFY(in_order);
    QCOMPARE(next, qint64(expected.chunks.size()));
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void reads_back_what_was_appended_data();
    void reads_back_what_was_appended();
    void released_chunks_are_gone_and_the_rest_stays();
    void a_write_that_fails_keeps_every_chunk_in_memory();
    void reads_on_another_thread_while_appending();
    void the_window_says_when_the_journal_cannot_be_written();
};

void TestJournal::reads_back_what_was_appended_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("memory, no folder") << QString();
    QTest::newRow("memory, folder is a file") << QStringLiteral("not a folder");
}

void TestJournal::reads_back_what_was_appended()
{
    QFETCH(QString, where);
    QTemporaryDir folder;
    QString journal_folder;
    if (where == QLatin1String("file")) {
        journal_folder = folder.filePath(QStringLiteral("cache/terminal"));
    } else if (!where.isEmpty()) {
        journal_folder = folder.filePath(where);
        QFile blocker(journal_folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QString path;
    {
        Journal journal(journal_folder);
        QCOMPARE(journal.on_disk(), where == QLatin1String("file"));
        QCOMPARE(journal.failure().isEmpty(), where == QLatin1String("file"));
        Expected expected;
    fill(journal, 5000, 7, expected);
        check_reads(journal, expected, 0);
        journal.flush();
        check_reads(journal, expected, 0);
        path = journal.file_path();
        QCOMPARE(QFile::exists(path), where == QLatin1String("file"));
        if (!path.isEmpty())
            QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }
    // A normal end removes the journal.
    QVERIFY(path.isEmpty() || !QFile::exists(path));
}

void TestJournal::released_chunks_are_gone_and_the_rest_stays()
{
    QTemporaryDir folder;
    Journal journal(folder.path());
    Expected expected;
    fill(journal, 6000, 11, expected);
    journal.flush();
    journal.release_before(4321);
    QCOMPARE(journal.first_kept_chunk(), qint64(4321));
    QVERIFY(journal.chunk(4320).isNull());
    check_reads(journal, expected, 4321);
    // Appending after a release still indexes correctly.
    const qint64 number = journal.append(QByteArrayLiteral("after\n"), 5);
    QCOMPARE(journal.chunk(number), QByteArrayLiteral("after\n"));
    journal.release_before(journal.chunk_count());
    QCOMPARE(journal.chunk(number), QByteArray());
    QCOMPARE(journal.append(QByteArrayLiteral("x"), 6), number + 1);
    QCOMPARE(journal.chunk(number + 1), QByteArrayLiteral("x"));
}

void TestJournal::a_write_that_fails_keeps_every_chunk_in_memory()
{
    // A file size limit makes writes fail as a full disk does.
    QTemporaryDir folder;
    Journal journal(folder.path());
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    limited.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Expected expected;
    fill(journal, 3000, 13, expected);
    journal.flush();
    setrlimit(RLIMIT_FSIZE, &before);
    QVERIFY(!journal.on_disk());
    QVERIFY(!journal.failure().isEmpty());
    check_reads(journal, expected, 0);
    journal.release_before(2000);
    check_reads(journal, expected, 2000);
}

void TestJournal::reads_on_another_thread_while_appending()
{
    QTemporaryDir folder;
    Journal journal(folder.path());
    std::atomic<bool> done{false};
    std::atomic<qint64> mismatches{0};
    std::thread reader([&] {
        while (!done.load()) {
            journal.read_chunks(0, journal.chunk_count(), [&](qint64 number, const char *data, qint64 size, qint64) {
                if (QByteArray(data, int(size)) != QByteArray::number(number) + '\n')
                    ++mismatches;
                return true;
            });
        }
    });
    for (int number = 0; number < 200'000; ++number) {
        journal.append(QByteArray::number(number) + '\n', number);
        if (number % 1000 == 0)
            journal.flush();
    }
    done = true;
    reader.join();
    QCOMPARE(mismatches.load(), qint64(0));
}

void TestJournal::the_window_says_when_the_journal_cannot_be_written()
{
    TemporarySettingsStore settings;
    QTemporaryDir folder;
    const QString blocker_path = folder.filePath(QStringLiteral("cache"));
    QFile blocker(blocker_path);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    const QByteArray cache_home = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", blocker_path.toUtf8());
    QStandardPaths::setTestModeEnabled(false);
    SerialTerminal window(offline_update_options());
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_CACHE_HOME", cache_home);
    QVERIFY(!window.journal.on_disk());
    QVERIFY2(window.connection_widget->status_label->text().startsWith(
                 QStringLiteral("Status: Session journal cannot be written (")),
             qPrintable(window.connection_widget->status_label->text()));
    QVERIFY(window.connection_widget->status_label->text().endsWith(
        QStringLiteral("): received data is kept in memory")));
    window.append_chunks({QByteArrayLiteral("one\n"), QByteArrayLiteral("two\n")});
    QCOMPARE(window.text_box->to_plain_text(), QStringLiteral("one\ntwo\n"));
    QCOMPARE(window.journal.chunk(1), QByteArrayLiteral("two\n"));
}

QTEST_MAIN(TestJournal)
#include "test_journal.moc"
