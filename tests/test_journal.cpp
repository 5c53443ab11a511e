/*
 * Checks that a journal of numbered byte chunks gives back exactly what was appended, whether it
 * lies in a file or in memory, and that its limits take away the oldest chunks and leave the rest
 * whole. Several tests append through fill() or by hand while an Expected records the same chunks
 * in plain lists, and check_reads() then compares the two. Dropped chunks still count in the
 * journal's numbers and totals, so those tests pass on the first chunk still held. Two tests run a
 * whole window to see its status line and logs follow the journal. The file size limit and
 * XDG_CACHE_HOME belong to the whole process, so the tests that change them put them back.
 */
#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "journal/journal.h"
#include "panels/connection_widget.h"
#include "logs/log_view.h"
#include "private_mounts.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <sys/resource.h>
#include <thread>

namespace {

// A plain model of what the journal must hold, indexed by chunk number. Nothing is ever removed
// from it, so after a release or a drop it still knows the chunks that are gone. It has no place
// for notes, only for received chunks.
struct Expected
{
    QList<QByteArray> chunks;
    QList<qint64> times;
    // The received bytes before each chunk: "abc", "" and "de" give 0, 3 and 3, with bytes at 5 in
    // the end. An empty chunk shares its start with the next one.
    QList<qint64> starts;
    qint64 bytes = 0;

    void add(const QByteArray &chunk, qint64 time)
    {
        chunks.append(chunk);
        times.append(time);
        // Must come before bytes grows, or each chunk would start at its own end.
        starts.append(bytes);
        bytes += chunk.size();
    }
};

// Short lines, empty chunks and chunks larger than a read block, so lookups
// cross index steps and blocks.
void fill(Journal &journal, int count, quint32 seed, Expected &expected)
{
    // A fixed seed gives the same chunks on every run, so a failure can be repeated.
    QRandomGenerator random(seed);
    for (int number = 0; number < count; ++number) {
        const int kind = random.bounded(100);
        // Of a hundred chunks about three are empty, two have 300,000 to 699,999 bytes and the
        // rest 1 to 39 bytes; the upper bound of bounded() is not included.
        const int size = kind < 3 ? 0 : kind < 5 ? random.bounded(300'000, 700'000) : random.bounded(1, 40);
        QByteArray chunk(size, Qt::Uninitialized);
        for (char &byte : chunk)
            byte = char(random.bounded(256));
        const qint64 time = 1'800'000'000'000 + number * 7;
        // Numbers are compared with the loop's count, so the journal must be new. A failed
        // QCOMPARE returns from fill() only: the calling test goes on with a shorter Expected.
        QCOMPARE(journal.append(chunk, time), qint64(number));
        expected.add(chunk, time);
    }
}

// Compares the journal with the model from chunk first on, first by lookups of single chunks and
// then by one read through all of them. The counts are compared with the whole model, since chunks
// that were let go still count. With nothing let go, first is 0.
void check_reads(const Journal &journal, const Expected &expected, qint64 first)
{
    QCOMPARE(journal.chunk_count(), qint64(expected.chunks.size()));
    QCOMPARE(journal.byte_count(), expected.bytes);
    // Every 97th chunk keeps thousands of lookups short; the read below visits each chunk.
    for (qint64 number = first; number < expected.chunks.size(); number += 97) {
        QCOMPARE(journal.chunk(number), expected.chunks[int(number)]);
        QCOMPARE(journal.received_ms(number), expected.times[int(number)]);
        QCOMPARE(journal.chunk_start_byte(number), expected.starts[int(number)]);
        // An empty chunk holds no byte that could lead back to it: its start belongs to a later
        // chunk. For the others both the first and the last byte must give the number, which
        // catches a lookup that is off by one at either edge.
        if (!expected.chunks[int(number)].isEmpty()) {
            const qint64 last_byte = expected.starts[int(number)] + expected.chunks[int(number)].size() - 1;
            QCOMPARE(journal.chunk_at_byte(last_byte), number);
            QCOMPARE(journal.chunk_at_byte(expected.starts[int(number)]), number);
        }
    }
    // The read asks for chunks from 0 on, yet the first one handed over must be first: the journal
    // has to skip what it let go without calling back for it.
    qint64 next = first;
    // The callback returns a bool, so QVERIFY, which returns nothing on failure, cannot stand
    // inside it; the result is gathered here and checked afterwards. Comparing the number with
    // next comes first, so a wrong number is not used as an index.
    bool in_order = true;
    journal.read_chunks(0, expected.chunks.size(), [&](qint64 number, const char *data, qint64 size, qint64 time) {
        in_order = in_order && number == next && QByteArray(data, int(size)) == expected.chunks[int(number)]
                   && time == expected.times[int(number)];
        ++next;
        return true;
    });
    QVERIFY(in_order);
    // Catches a read that ends early, which in_order alone would let pass.
    QCOMPARE(next, qint64(expected.chunks.size()));
}

} // namespace

// Qt Test runs the private slots; one whose name ends in _data fills the table of rows for the
// slot of the same name without it, which then runs once per row.
class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void reads_back_what_was_appended_data();
    void reads_back_what_was_appended();
    void records_cost_little_beyond_their_chunks_data();
    void records_cost_little_beyond_their_chunks();
    void times_going_backwards_read_back();
    void notes_take_numbers_but_no_received_bytes();
    void memory_stays_bounded_when_the_file_is_not_written();
    void the_disk_keeps_its_free_space();
    void the_free_space_setting_becomes_bytes_data();
    void the_free_space_setting_becomes_bytes();
    void the_default_free_space_is_a_gibibyte_or_five_percent_data();
    void the_default_free_space_is_a_gibibyte_or_five_percent();
    void journals_of_ended_programs_are_removed();
    void the_window_lets_go_of_what_the_journal_dropped();
    void released_chunks_are_gone_and_the_rest_stays();
    void a_write_that_fails_keeps_every_chunk_in_memory();
    void reads_on_another_thread_while_appending();
    void the_window_says_when_the_journal_cannot_be_written();
};

// A null string stands for no folder at all; the last row names a path that the test takes up with
// a plain file, so no folder can be made there.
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
        // With a file at this path the journal cannot open its own file below it and has to fall
        // back to memory.
        journal_folder = folder.filePath(where);
        QFile blocker(journal_folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    Journal journal(journal_folder);
    QCOMPARE(journal.on_disk(), where == QLatin1String("file"));
    // A missing folder counts as a failure too, so on_disk() and an empty failure() go together in
    // all three rows.
    QCOMPARE(journal.failure().isEmpty(), where == QLatin1String("file"));
    Expected expected;
    fill(journal, 5000, 7, expected);
    // Read once before and once after the flush: chunks must read the same while they may still
    // wait to be written and when they have been handed to the file.
    check_reads(journal, expected, 0);
    journal.flush();
    check_reads(journal, expected, 0);
    if (where == QLatin1String("file")) {
        QVERIFY(journal.disk_bytes() > 0);
        // The file has no name: nothing in the folder, whatever ends the program.
        QCOMPARE(QDir(journal_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

void TestJournal::records_cost_little_beyond_their_chunks_data()
{
    QTest::addColumn<int>("chunk_size");
    QTest::addColumn<int>("milliseconds_apart");
    QTest::addColumn<double>("largest_share_of_headers");
    // 13-byte lines as a serial device delivers them, many in one millisecond,
    // one per millisecond or seconds apart; and the largest chunks a link reads.
    QTest::newRow("13-byte lines, same millisecond") << 13 << 0 << 0.10;
    QTest::newRow("13-byte lines, 1 ms apart") << 13 << 1 << 0.10;
    QTest::newRow("13-byte lines, 3 s apart") << 13 << 3000 << 0.35;
    QTest::newRow("64 KiB chunks, 5 ms apart") << 65536 << 5 << 0.0001;
}

void TestJournal::records_cost_little_beyond_their_chunks()
{
    QFETCH(int, chunk_size);
    QFETCH(int, milliseconds_apart);
    QFETCH(double, largest_share_of_headers);
    QTemporaryDir folder;
    Journal journal(folder.path());
    // Enough records for a steady average: 100,000 lines make 1.3 MB, and 64 of the largest chunks
    // make 4 MiB.
    const int count = chunk_size < 100 ? 100'000 : 64;
    QByteArray chunk(chunk_size, 'x');
    qint64 time = 1'797'469'323'456;
    for (int number = 0; number < count; ++number) {
        // The first byte tells neighbouring chunks apart, so the last check would notice a read
        // that lands one record off: chunk 99,999 begins with 9.
        chunk[0] = char('0' + number % 10);
        journal.append(chunk, time);
        time += milliseconds_apart;
    }
    journal.flush();
    // stream_bytes() counts the records with their headers, byte_count() only the received bytes,
    // so the difference is what the headers cost.
    const double overhead = double(journal.stream_bytes() - journal.byte_count()) / double(journal.byte_count());
    QVERIFY2(overhead <= largest_share_of_headers, qPrintable(QString::number(overhead)));
    // The loop has already moved the time on once after the last append.
    QCOMPARE(journal.received_ms(count - 1), time - milliseconds_apart);
    QCOMPARE(journal.chunk(count - 1).left(1), QByteArray(1, char('0' + (count - 1) % 10)));
}

void TestJournal::released_chunks_are_gone_and_the_rest_stays()
{
    QTemporaryDir folder;
    Journal journal(folder.path());
    Expected expected;
    fill(journal, 6000, 11, expected);
    journal.flush();
    // The bound itself stays: 4320 is the last chunk let go and 4321 the first one kept.
    journal.release_before(4321);
    QCOMPARE(journal.first_kept_chunk(), qint64(4321));
    QVERIFY(journal.chunk(4320).isNull());
    check_reads(journal, expected, 4321);
    // Appending after a release still indexes correctly.
    const qint64 number = journal.append(QByteArrayLiteral("after\n"), 5);
    QCOMPARE(journal.chunk(number), QByteArrayLiteral("after\n"));
    // Releasing everything leaves an empty journal that goes on counting: the next chunk gets the
    // next number, not 0.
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
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with EFBIG instead, so this has to come before the limit is lowered.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    // Only the soft limit goes down; the hard one stays, so the process may raise it again below.
    // With about two chunks in a hundred of 300 kB or more, 3000 chunks go far past this 1 MiB.
    limited.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Expected expected;
    fill(journal, 3000, 13, expected);
    journal.flush();
    // Put back before the checks, since a failing one returns at once and would leave the limit to
    // the tests that follow.
    setrlimit(RLIMIT_FSIZE, &before);
    QVERIFY(!journal.on_disk());
    // The system's reason, not Qt's "Unknown error" of a short write.
    QCOMPARE(journal.failure(), QString::fromLocal8Bit(std::strerror(EFBIG)));
    // Covers the chunks from before the failed write as well as those after it; releasing must
    // then work in memory as it does on disk.
    check_reads(journal, expected, 0);
    journal.release_before(2000);
    check_reads(journal, expected, 2000);
}

// Each chunk is its own number as text, so the reader can check it without sharing an Expected
// with the appending thread.
void TestJournal::reads_on_another_thread_while_appending()
{
    QTemporaryDir folder;
    Journal journal(folder.path());
    std::atomic<bool> done{false};
    std::atomic<qint64> mismatches{0};
    std::thread reader([&] {
        while (!done.load()) {
            // The count is taken anew for each pass, and each pass starts from 0, so old chunks
            // are read again while new ones come in.
            journal.read_chunks(0, journal.chunk_count(), [&](qint64 number, const char *data, qint64 size, qint64) {
                if (QByteArray(data, int(size)) != QByteArray::number(number) + '\n')
                    ++mismatches;
                return true;
            });
        }
    });
    // No QVERIFY or QCOMPARE may stand between here and join(): an early return would destroy a
    // running std::thread, which ends the program. Mismatches are therefore counted and compared
    // at the end.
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
    // In test mode QStandardPaths does not look at XDG_CACHE_HOME, so it is off just while the
    // window is made and finds a plain file where its cache folder should be.
    QStandardPaths::setTestModeEnabled(false);
    SerialTerminal window(offline_update_options());
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_CACHE_HOME", cache_home);
    QVERIFY(!window.session->journal().on_disk());
    QVERIFY2(window.connection_widget->status_label->text().startsWith(
                 QStringLiteral("Status: Session journal cannot be written (")),
             qPrintable(window.connection_widget->status_label->text()));
    QVERIFY(window.connection_widget->status_label->text().endsWith(
        QStringLiteral("): received data is kept in memory")));
    // The failure must cost no data: the text log and the journal both still give the lines back.
    window.session->append({QByteArrayLiteral("one\n"), QByteArrayLiteral("two\n")});
    QCOMPARE(window.text_box->to_plain_text(), QStringLiteral("one\ntwo\n"));
    QCOMPARE(window.session->journal().chunk(1), QByteArrayLiteral("two\n"));
}

void TestJournal::times_going_backwards_read_back()
{
    // The wall clock may be set back while the program runs.
    QTemporaryDir folder;
    Journal journal(folder.path());
    // Steps back, a repeated time, a step of 1 ms, a leap of decades and a final 0, so times may
    // be neither sorted nor taken as differences that only grow.
    const QList<qint64> times = {1'000'000, 999'000, 999'000, 999'001, 5, 1'800'000'000'000, 1'800'000'000'002, 0};
    for (const qint64 time : times)
        journal.append(QByteArrayLiteral("a\n"), time);
    for (int number = 0; number < times.size(); ++number)
        QCOMPARE(journal.received_ms(number), times[number]);
    QList<qint64> visited;
    // Starts in the middle: the five times from 999,001 on must come out right although the
    // callback sees none of the three records before them.
    journal.read_chunks(3, times.size(), [&](qint64, const char *, qint64, qint64 time) {
        visited << time;
        return true;
    });
    QCOMPARE(visited, times.mid(3));
}

void TestJournal::notes_take_numbers_but_no_received_bytes()
{
    // What was sent and the link's events lie among the received chunks,
    // in a journal on disk and in one in memory.
    for (const bool on_disk : {true, false}) {
        QTemporaryDir folder;
        Journal journal(on_disk ? folder.path() : QString());
        journal.append(QByteArrayLiteral("abc"), 1'000);
        // The sent bytes take number 1 and are stamped 900, before the chunk ahead of them: notes
        // too may carry earlier times.
        QCOMPARE(journal.append_note(RecordKind::sent, QByteArrayLiteral("AT\r\n"), 900), qint64(1));
        journal.append(QByteArrayLiteral("de"), 1'002);
        QCOMPARE(journal.append_note(RecordKind::event, QByteArrayLiteral("Link lost: gone"), 1'800'000'000'000), qint64(3));
        journal.append(QByteArrayLiteral("f"), 1'800'000'000'000);
        journal.flush();
        QCOMPARE(journal.chunk_count(), qint64(5));
        // Only "abc", "de" and "f" count: 3 + 2 + 1. The two notes add nothing.
        QCOMPARE(journal.byte_count(), qint64(6));
        // A note starts where the next received byte will be, so chunks 3 and 4 both start at 5.
        // Looking up byte 5 must still give 4, since the note holds no received byte.
        QCOMPARE(journal.chunk_start_byte(3), qint64(5));
        QCOMPARE(journal.chunk_at_byte(3), qint64(2));
        QCOMPARE(journal.chunk_at_byte(5), qint64(4));
        QCOMPARE(journal.received_ms(2), qint64(1'002));
        QCOMPARE(journal.chunk(3), QByteArrayLiteral("Link lost: gone"));
        QByteArrayList received;
        // read_chunks() passes over the notes, while read_records() below hands them on with their
        // kind.
        journal.read_chunks(0, 5, [&](qint64, const char *data, qint64 size, qint64) {
            received << QByteArray(data, int(size));
            return true;
        });
        QCOMPARE(received, (QByteArrayList{"abc", "de", "f"}));
        QList<std::tuple<qint64, RecordKind, QByteArray, qint64>> records;
        // The end is not included: 1 to 4 gives the records 1, 2 and 3.
        journal.read_records(1, 4, [&](const ChunkRecord &record) {
            records.append({record.number, record.kind, QByteArray(record.data, int(record.size)), record.ms});
            return true;
        });
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[0], std::make_tuple(qint64(1), RecordKind::sent, QByteArray("AT\r\n"), qint64(900)));
        QCOMPARE(records[1], std::make_tuple(qint64(2), RecordKind::received, QByteArray("de"), qint64(1'002)));
        QCOMPARE(records[2], std::make_tuple(qint64(3), RecordKind::event, QByteArray("Link lost: gone"), qint64(1'800'000'000'000)));
    }
}

void TestJournal::memory_stays_bounded_when_the_file_is_not_written()
{
    Journal journal{QString()};
    QVERIFY(!journal.on_disk());
    const qint64 limit = 4 * 1024 * 1024;
    journal.set_memory_limit(limit);
    Expected expected;
    // 1000-byte chunks, 24 MB in all.
    QByteArray chunk(1000, Qt::Uninitialized);
    for (int number = 0; number < 24'000; ++number) {
        chunk = QByteArray::number(number).rightJustified(1000, '.');
        journal.append(chunk, number);
        expected.add(chunk, number);
    }
    // 4 MiB hold at most 4194 chunks of 1000 bytes, so of the 24,000 at least 19,806 must have
    // gone.
    const qint64 first_kept = journal.first_kept_chunk();
    QVERIFY(first_kept > 0);
    // What is kept stays within the limit and is what arrived last, whole.
    QVERIFY(journal.stream_bytes() - journal.chunk_start_byte(first_kept) <= limit);
    // Counts received bytes without headers, so here it is 1000 times the number of the first
    // chunk kept.
    QCOMPARE(journal.dropped_bytes(), expected.starts[int(first_kept)]);
    QVERIFY(journal.chunk(first_kept - 1).isNull());
    check_reads(journal, expected, first_kept);
}

void TestJournal::the_disk_keeps_its_free_space()
{
    QTemporaryDir folder;
    Journal journal(folder.path());
    // Measured before anything is appended; the bound set from it leaves the journal 8 MiB to grow
    // into.
    const qint64 available = QStorageInfo(folder.path()).bytesAvailable();
    // Room for about 8 MB of records: 40 MB cannot all stay.
    journal.set_minimum_free_bytes(available - 8 * 1024 * 1024);
    Expected expected;
    QByteArray chunk;
    for (int number = 0; number < 40'000; ++number) {
        chunk = QByteArray::number(number).rightJustified(1000, '-');
        journal.append(chunk, number);
        expected.add(chunk, number);
        if (number % 100 == 0)
            journal.flush();
    }
    journal.flush();
    const qint64 first_kept = journal.first_kept_chunk();
    QVERIFY(first_kept > 0);
    QVERIFY(journal.dropped_bytes() > 0);
    QCOMPARE(journal.dropped_bytes(), expected.starts[int(first_kept)]);
    // What is kept is the newest, in order and whole.
    check_reads(journal, expected, first_kept);
    // Well above the 8 MiB, so the check fails when old records keep their disk space, not over a
    // small excess.
    QVERIFY2(journal.disk_bytes() < 20 * 1024 * 1024, qPrintable(QString::number(journal.disk_bytes())));
}

// journal/minimum_free_megabytes in the settings store, as the session
// reads it: a whole number of megabytes (10^6 bytes) from 0 on; more than
// any disk holds is the largest bound, and what is not a whole number from
// 0 to 2^63 - 1 leaves the default (-1 here).
void TestJournal::the_free_space_setting_becomes_bytes_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<qint64>("bytes");
    // The largest whole number of megabytes below 2^62, which is 4,611,686,018,427,387,904.
    const qint64 largest = 4'611'686'018'427'000'000;
    QTest::newRow("none") << QVariant() << qint64(-1);
    QTest::newRow("zero") << QVariant("0") << qint64(0);
    QTest::newRow("a hundred") << QVariant("100") << qint64(100'000'000);
    // Megabytes are 10^6 bytes here, so 2048 does not become 2 GiB.
    QTest::newRow("stored as a number") << QVariant(qint64(2048)) << qint64(2'048'000'000);
    QTest::newRow("the largest bound in megabytes") << QVariant("4611686018427") << largest;
    // This one would still fit in 64 bits after the multiplication; the next row would not, as
    // 9,223,372,036,855 times 10^6 is above 2^63 - 1. The number must be bounded before it is
    // multiplied.
    QTest::newRow("one more") << QVariant("4611686018428") << largest;
    QTest::newRow("bytes past 64 bits") << QVariant("9223372036855") << largest;
    QTest::newRow("the largest 64-bit number") << QVariant("9223372036854775807") << largest;
    QTest::newRow("past 64 bits") << QVariant("9223372036854775808") << qint64(-1);
    QTest::newRow("negative") << QVariant("-1") << qint64(-1);
    QTest::newRow("the smallest 64-bit number") << QVariant("-9223372036854775808") << qint64(-1);
    QTest::newRow("a word") << QVariant("plenty") << qint64(-1);
    QTest::newRow("a number and a unit") << QVariant("12 MB") << qint64(-1);
    QTest::newRow("a fraction") << QVariant("1.5") << qint64(-1);
    QTest::newRow("hex") << QVariant("0x10") << qint64(-1);
    QTest::newRow("empty") << QVariant("") << qint64(-1);
    QTest::newRow("a list") << QVariant(QStringList{"1", "2"}) << qint64(-1);
}

void TestJournal::the_free_space_setting_becomes_bytes()
{
    QFETCH(QVariant, setting);
    QFETCH(qint64, bytes);
    TemporarySettingsStore store;
    {
        // The inner scope ends before the session is made, so the destructor of QSettings has
        // written the value by the time the session reads it. An invalid QVariant leaves the key
        // out altogether.
        QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
        if (setting.isValid())
            settings.setValue(QStringLiteral("journal/minimum_free_megabytes"), setting);
    }
    TerminalSession session;
    QVERIFY(session.journal().on_disk());
    // The default depends on the disk this runs on, so a second journal in the same folder, given
    // no bound, tells what it is.
    if (bytes < 0)
        bytes = Journal(Journal::default_folder()).minimum_free_bytes();
    QCOMPARE(session.journal().minimum_free_bytes(), bytes);
    // The bound holds: every chunk is kept, in memory where it must be.
    session.append({QByteArrayLiteral("one\n"), QByteArrayLiteral("two\n")});
    session.journal().flush();
    QCOMPARE(session.journal().chunk(1), QByteArrayLiteral("two\n"));
}

// The bound without a setting, on file systems of chosen sizes (tmpfs in a
// mount namespace of this test's own, where the system allows it) and on
// the one the cache folder is on.
void TestJournal::the_default_free_space_is_a_gibibyte_or_five_percent_data()
{
    QTest::addColumn<qint64>("file_system_bytes");
    QTest::addColumn<qint64>("bytes");
    constexpr qint64 gibibyte = qint64(1) << 30;
    // 0 means no mount and -1 that the test works out the bound itself from the file system's
    // size.
    QTest::newRow("the cache folder's file system") << qint64(0) << qint64(-1);
    QTest::newRow("1 GiB: 1 GiB") << gibibyte << gibibyte;
    QTest::newRow("19 GiB: 1 GiB, not 5 %") << 19 * gibibyte << gibibyte;
    // A twentieth of 20 GiB is exactly 1 GiB, the point where the larger of the two changes over.
    // At 21 GiB the twentieth wins, rounded down to 1,127,428,915 bytes.
    QTest::newRow("20 GiB: both 1 GiB") << 20 * gibibyte << gibibyte;
    QTest::newRow("21 GiB: 5 %") << 21 * gibibyte << 21 * gibibyte / 20;
    QTest::newRow("100 GiB: 5 %") << 100 * gibibyte << 5 * gibibyte;
    QTest::newRow("16 TiB: 5 %") << 16384 * gibibyte << 16384 * gibibyte / 20;
}

void TestJournal::the_default_free_space_is_a_gibibyte_or_five_percent()
{
    QFETCH(qint64, file_system_bytes);
    QFETCH(qint64, bytes);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString journal_folder = Journal::default_folder();
    if (file_system_bytes > 0) {
        journal_folder = folder.filePath(QStringLiteral("mounted"));
        // The size goes to tmpfs in KiB, 1048576k for 1 GiB. It is only a limit: tmpfs takes
        // memory as files are written, so even 16 TiB can be mounted.
        if (!mount_tmpfs(journal_folder, QByteArray::number(file_system_bytes / 1024) + 'k'))
            QSKIP("This system does not allow mounting a tmpfs.");
        // The expected bounds are worked out from this size, so a mount rounded to another one
        // must show here and not as a wrong bound.
        QCOMPARE(QStorageInfo(journal_folder).bytesTotal(), file_system_bytes);
    }
    {
        // The inner scope closes the journal's file before the unmount below, which would fail
        // while a file there is open.
        Journal journal(journal_folder);
        QVERIFY(journal.on_disk());
        if (bytes < 0)
            bytes = std::max(qint64(1) << 30, QStorageInfo(journal_folder).bytesTotal() / 20);
        QCOMPARE(journal.minimum_free_bytes(), bytes);
        // A bound set and then taken back gives the default again.
        journal.set_minimum_free_bytes(1);
        QCOMPARE(journal.minimum_free_bytes(), qint64(1));
        journal.set_minimum_free_bytes(-1);
        QCOMPARE(journal.minimum_free_bytes(), bytes);
    }
    if (file_system_bytes > 0)
        QVERIFY(unmount(journal_folder));
}

void TestJournal::journals_of_ended_programs_are_removed()
{
    QTemporaryDir folder;
    // A process that has ended, and one that runs (this test's parent).
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    QVERIFY(ended.waitForFinished());
    // QProcess gives 0 as the process id once the process is over; the number used then is above
    // the highest id Linux gives out, 4,194,304, so no running process can have it.
    const qint64 ended_pid = ended.processId() > 0 ? ended.processId() : 999'999'999;
    const QString stale = QStringLiteral("journal-%1-1797469323456.bin").arg(ended_pid);
    const QString running = QStringLiteral("journal-%1-1797469323456.bin").arg(qint64(getppid()));
    const QString other = QStringLiteral("notes.txt");
    for (const QString &name : {stale, running, other}) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("received bytes");
    }
    // Making the journal is what clears the folder, so the files have to be there before. Its own
    // file has no name and does not show in the listing.
    Journal journal(folder.path());
    QVERIFY(journal.on_disk());
    QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    // Only the name with the ended process's id may go: a running program keeps its journal, and a
    // file that is not a journal is left alone.
    QStringList expected = {running, other};
    expected.sort();
    QCOMPARE(left, expected);
}

void TestJournal::the_window_lets_go_of_what_the_journal_dropped()
{
    TemporarySettingsStore settings;
    SerialTerminal window(offline_update_options());
    QVERIFY(window.session->journal().on_disk());
    // The disk bound that a full disk would reach, with a small margin; set
    // again each round, since other programs free space on a shared disk too.
    // The journal's own bytes count as free: only 4 MiB of them may be used.
    const auto near_the_bound = [&window] {
        Journal &journal = window.session->journal();
        // Example: with 100 MiB available and 3 MiB in the journal the bound is 99 MiB, so the
        // journal may take 1 MiB more, 4 MiB in all.
        journal.set_minimum_free_bytes(QStorageInfo(Journal::default_folder()).bytesAvailable() + journal.disk_bytes()
                                       - 4 * 1024 * 1024);
    };
    QList<QByteArray> batch;
    int line = 0;
    // Each round appends 100,000 bytes and the bound is renewed after every 1 MB. The loop stops
    // at the first drop; 200 rounds, 20 MB, are the most it tries.
    for (int round = 0; round < 200 && window.session->journal().dropped_bytes() == 0; ++round) {
        if (round % 10 == 0)
            near_the_bound();
        batch.clear();
        for (int index = 0; index < 1000; ++index, ++line)
            batch << QByteArray::number(line).rightJustified(99, '0') + '\n';
        window.session->append(batch);
    }
    QVERIFY(window.session->journal().dropped_bytes() > 0);
    QVERIFY2(window.connection_widget->status_label->text().startsWith(
                 QStringLiteral("Status: Session journal full: the oldest ")),
             qPrintable(window.connection_widget->status_label->text()));
    QVERIFY(window.connection_widget->status_label->text().endsWith(QStringLiteral(" MB received left the logs")));
    // The figure is what left the logs: everything before the first chunk they show now.
    const double left_mb = double(window.session->journal().chunk_start_byte(window.text_box->first_chunk())) / 1e6;
    QCOMPARE(window.connection_widget->status_label->text(),
             QStringLiteral("Status: Session journal full: the oldest %1 MB received left the logs").arg(left_mb, 0, 'f', 1));
    // The logs keep all that the journal holds, in order, and go on.
    batch = {QByteArrayLiteral("after\n")};
    window.session->append(batch);
    for (LogView *log : {window.text_box, window.hex_box}) {
        // A log may still be rebuilding after the drop; its first chunk is compared only when that
        // is done.
        QTRY_VERIFY(!log->rebuilding());
        QCOMPARE(log->first_chunk(), window.session->journal().first_kept_chunk());
    }
    QByteArray held;
    window.session->journal().read_chunks(0, window.session->journal().chunk_count(), [&held](qint64, const char *data, qint64 size, qint64) {
        held.append(data, int(size));
        return true;
    });
    const QString text = window.text_box->to_plain_text();
    QCOMPARE(text, QString::fromLatin1(held));
    // Each chunk ends with its only line feed and so makes one hex line; the one more is the empty
    // paragraph after the last line feed.
    QCOMPARE(window.hex_box->paragraph_count(), window.session->journal().chunk_count() - window.session->journal().first_kept_chunk() + 1);
    QVERIFY(text.endsWith(QString::fromLatin1(QByteArray::number(line - 1).rightJustified(99, '0')) + QStringLiteral("\nafter\n")));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each line is a number one above the line before, so a gap or a repeated line shows at once.
    // The last line, "after", is no number and is left out.
    for (int index = 1; index + 1 < lines.size(); ++index)
        QCOMPARE(lines[index].toLongLong(), lines[index - 1].toLongLong() + 1);
}

QTEST_MAIN(TestJournal)
#include "test_journal.moc"
