/*
 * Checks how bytes travel from a serial port or a socket to the program, from the smallest piece
 * up. ChunkBatch and LineBuffer are tried alone with made-up read times, then SerialThread and
 * TCPThread against a pseudo-terminal or a loopback listener, and LinkSession for the times that
 * come with its chunks. A worker reads on its own thread, queues the chunks within a bound and
 * gives notice; the test's thread takes them with take_chunks. ChunkReceiver stands on that side,
 * and by not taking it lets a queue fill. Sends, failures to open, lost links, disconnects and
 * destruction are tried for both kinds of worker.
 */
#include "links/chunk_batch.h"
#include "text/deadline.h"
#include "links/line_buffer.h"
#include "links/link_session.h"
#include "links/posix/kernel_termios2.h"
#include "links/serial_thread.h"
#include "links/tcp_thread.h"

#include <QtTest>

#include "link_peers.h"

#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

// Lets the type be kept in a QVariant, which the time-out column of
// disconnect_ends_a_pending_read_data needs.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Takes a worker's chunks on the GUI thread, as the connection panel does.
class ChunkReceiver : public QObject
{
public:
    // With take false the notices are still counted, but the chunks stay in the worker's queue
    // until the test calls take itself.
    explicit ChunkReceiver(LinkWorker *worker, bool take = true) : taking(take), worker_(worker)
    {
        // Queued, so that the slot runs from the event loop of the test's thread. The receiver's
        // lists are then touched by that thread alone and need no lock.
        connect(worker, &LinkWorker::chunks_pending, this, &ChunkReceiver::on_pending, Qt::QueuedConnection);
        connect(worker, &LinkWorker::received_data, this,
                [this](const QByteArray &chunk) { emitted.append(chunk); }, Qt::QueuedConnection);
        // The default connection: a status emitted on the worker's thread comes through the event
        // loop, one emitted by a call from the test's thread is in the list when that call
        // returns. Several tests depend on the latter.
        connect(worker, &LinkWorker::status_updated, this,
                [this](const QString &status) { statuses.append(status); });
        connect(worker, &LinkWorker::send_progress, this,
                [this](qint64 written, qint64 total) { progress.append({written, total}); });
    }

    // Adds to what was taken before and keeps each chunk as an entry of its own, so that tests can
    // compare the bounds as well as the bytes.
    void take() { chunks += worker_->take_chunks().to_list(); }
    QByteArray joined() const { return chunks.join(); }

    QList<QByteArray> chunks;   // taken through take_chunks
    QList<QByteArray> emitted;  // delivered through received_data
    QStringList statuses;
    QList<QPair<qint64, qint64>> progress;
    // Counts notices and not chunks: one notice can stand for several chunks that wait together.
    int pending_events = 0;
    bool taking;

private:
    void on_pending()
    {
        // Counted before taking, so the number is right for receivers that take and for those that
        // do not.
        ++pending_events;
        if (taking)
            take();
    }

    LinkWorker *worker_;
};

// The line rate as the kernel holds it, for standard and other rates alike.
speed_t device_speed(int fd)
{
    KernelTermios2 settings{};
    // Nought stands for a failed request; no row expects that rate, so a failure shows as a
    // mismatch.
    if (::ioctl(fd, get_termios2, &settings) != 0)
        return 0;
    return settings.c_ospeed;
}

// Processor time of the whole process, all threads together. A worker that spins is seen in it
// while the test's own thread sleeps; two seconds and 250000000 ns give 2.25.
double process_cpu_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A worker with its link open to the pseudo-terminal or the listener.
std::unique_ptr<LinkWorker> open_worker(bool tcp, PseudoTerminal &pty, LoopbackServer &listener, double timeout = 0.1,
                                        qint64 baud_rate = 115200)
{
    // Gives back null if the listener gets no client or the link is not open within ten seconds;
    // callers check for that before they use the worker.
    std::unique_ptr<LinkWorker> worker;
    if (tcp) {
        auto tcp_worker = std::make_unique<TCPThread>();
        tcp_worker->connect_tcp(loopback_tcp(listener.port, timeout));
        if (!listener.accept_client())
            return nullptr;
        worker = std::move(tcp_worker);
    } else {
        auto serial_worker = std::make_unique<SerialThread>();
        serial_worker->connect_serial(serial_settings_for(pty.slave_path, baud_rate, timeout));
        worker = std::move(serial_worker);
    }
    // This wait runs the event loop, and the lambda looks at the worker itself and does not depend
    // on any signal.
    if (!QTest::qWaitFor([&worker] { return worker->is_open(); }, 10000))
        return nullptr;
    return worker;
}

QByteArray numbered_lines(int count)
{
    // Each line is 64 bytes: 61 digits, a comma, a carriage return and a line feed. 200 lines are
    // 12800 bytes and 30000 lines are 1920000.
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += QByteArray::number(i).rightJustified(61, '0') + ",\r\n";
    return bytes;
}

} // namespace

// Needs no window and no settings, hence the plain QObject base. Where a row can be serial or TCP,
// both peers are made and the flag picks one.
class LinksTest : public QObject
{
    Q_OBJECT

private slots:
    // The link session hands chunks on as parts of its backlog: a part in
    // place or copied out keeps every chunk's bounds, and a list of it
    // holds the same chunks.
    void chunk_batch_parts_keep_chunk_bounds_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QVector<qint64>>("stamps");
        QTest::newRow("all") << 0 << 4 << QList<QByteArray>{"1,2\r\n", "x", "", "345\n"}
                             << QVector<qint64>{1000, 2000, 2000, 4000};
        // The range starts at the second chunk, so an index inside the part differs from the one
        // in the batch. Chunk 0 of this part is "x" with stamp 2000, not the first line with 1000.
        QTest::newRow("from the middle, an empty chunk among them") << 1 << 2 << QList<QByteArray>{"x", ""}
                                                                    << QVector<qint64>{2000, 2000};
        QTest::newRow("the last one") << 3 << 1 << QList<QByteArray>{"345\n"} << QVector<qint64>{4000};
        // An empty part in the middle is allowed: no chunks, no times and a byte count of nought.
        QTest::newRow("none") << 2 << 0 << QList<QByteArray>{} << QVector<qint64>{};
    }
    void chunk_batch_parts_keep_chunk_bounds()
    {
        QFETCH(int, first);
        QFETCH(int, count);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QVector<qint64>, stamps);
        ChunkBatch batch;
        batch.append(QByteArray("1,2\r\n"), 1000);
        batch.append(QByteArray("x"), 2000);
        // An empty chunk is kept as a chunk, with a time of its own, and is not dropped or joined
        // to its neighbour.
        batch.append(QByteArray(), 2000);
        batch.append(QByteArray("345\n"), 4000);
        // One part is looked at in place and one is copied out; from here on both must give the
        // same answers for the same index.
        const ChunkSpan span = batch.span(first, count);
        const ChunkBatch copied = batch.copy(first, count);
        QCOMPARE(span.size(), count);
        QCOMPARE(copied.size(), count);
        qint64 bytes = 0;
        for (int index = 0; index < count; ++index) {
            // Built from pointer and length, so the check covers the bounds as well as the bytes;
            // the empty chunk has length nought.
            QCOMPARE(QByteArray(span.data(index), span.chunk_size(index)), chunks[index]);
            QCOMPARE(copied.chunk(index), chunks[index]);
            QCOMPARE(span.last_byte_ns(index), stamps[index]);
            QCOMPARE(copied.last_byte_ns(index), stamps[index]);
            QCOMPARE(copied.span().last_byte_ns(index), stamps[index]);
            bytes += chunks[index].size();
        }
        // Bytes of the part alone: chunks 1 and 2 come to one byte, though the batch holds eleven.
        QCOMPARE(span.byte_count(), bytes);
        QCOMPARE(copied.byte_count(), bytes);
        QCOMPARE(span.to_list(), chunks);
        QCOMPARE(copied.to_list(), chunks);
        QCOMPARE(ChunkSpan(chunks).byte_count(), bytes);
        // Chunks that came without the link's times have none.
        for (int index = 0; index < count; ++index)
            QCOMPARE(ChunkSpan(chunks).last_byte_ns(index), qint64(0));
        ChunkBatch plain;
        plain.append("no time");
        QCOMPARE(plain.last_byte_ns(0), qint64(0));
    }

    // Reads as read_line makes them: every line that has come is taken
    // before the next read, what is left at the end goes at the time-out.
    // Read i happens at (i + 1) * 100.
    void line_buffer_chunks_keep_the_time_of_the_read_of_their_last_byte_data()
    {
        // A stamp is the time of the read that brought the chunk's last byte, whichever reads
        // brought the others.
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QVector<qint64>>("stamps");
        QTest::newRow("a line in one read") << QList<QByteArray>{"abc\n"} << QList<QByteArray>{"abc\n"}
                                            << QVector<qint64>{100};
        // "ab" comes at 100, "c" at 200 and "d\n" at 300; the line is whole with the third read
        // and carries 300.
        QTest::newRow("a line over three reads") << QList<QByteArray>{"ab", "c", "d\n"} << QList<QByteArray>{"abcd\n"}
                                                 << QVector<qint64>{300};
        QTest::newRow("two lines in one read") << QList<QByteArray>{"a\nb\n"} << QList<QByteArray>{"a\n", "b\n"}
                                               << QVector<qint64>{100, 100};
        // "x" and "y" come in one read, but "y" waits for "z\n": the first line carries 100 and
        // the second 200.
        QTest::newRow("a line runs on into the next read")
            << QList<QByteArray>{"x\ny", "z\n"} << QList<QByteArray>{"x\n", "yz\n"} << QVector<qint64>{100, 200};
        QTest::newRow("bytes without a line feed go at the time-out")
            << QList<QByteArray>{"12", "34"} << QList<QByteArray>{"1234"} << QVector<qint64>{200};
        QTest::newRow("a line feed in a read in the middle")
            << QList<QByteArray>{"a", "b\nc", "d", "e\nf"} << QList<QByteArray>{"ab\n", "cde\n", "f"}
            << QVector<qint64>{200, 400, 400};
        // Fifty reads of one letter, then a read with just the line feed. That is the 51st read,
        // so the stamp is 51 * 100 = 5100.
        QList<QByteArray> single_bytes;
        for (int i = 0; i < 50; ++i)
            single_bytes << "x";
        single_bytes << "\n";
        QTest::newRow("a line a byte at a time") << single_bytes << QList<QByteArray>{QByteArray(50, 'x') + "\n"}
                                                 << QVector<qint64>{5100};
    }
    void line_buffer_chunks_keep_the_time_of_the_read_of_their_last_byte()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QVector<qint64>, stamps);
        LineBuffer buffer(64);
        QList<QByteArray> taken;
        QVector<qint64> taken_stamps;
        const auto take_lines = [&] {
            std::string chunk;
            // Not the time of any read, so a stamp that take_line failed to fill in would show in
            // the comparison.
            std::int64_t stamp = -1;
            while (buffer.take_line(&chunk, &stamp)) {
                taken << QByteArray::fromStdString(chunk);
                taken_stamps << stamp;
            }
        };
        // Lines are taken before each read and once more after the last. A row such as "b\nc" thus
        // has its finished line out before "d" is read, while "c" stays behind and grows.
        for (int i = 0; i < reads.size(); ++i) {
            take_lines();
            size_t room = 0;
            char *space = buffer.reserve(16, &room);
            // The buffer may offer more room than was asked for, but it must hold the whole read
            // before the bytes are copied in.
            QVERIFY(room >= size_t(reads[i].size()));
            std::copy(reads[i].cbegin(), reads[i].cend(), space);
            // The bytes copied into the reserved space count from here on. The time goes with this
            // read as a whole, so each byte of it has the same one.
            buffer.commit(size_t(reads[i].size()), (i + 1) * 100);
        }
        take_lines();
        // What is left has no line feed and is taken whole, as at a time-out. If the last read
        // ended with a line feed nothing is left, and there must be no empty chunk.
        if (!buffer.empty()) {
            std::string chunk;
            std::int64_t stamp = -1;
            buffer.take_all(&chunk, &stamp);
            taken << QByteArray::fromStdString(chunk);
            taken_stamps << stamp;
        }
        QCOMPARE(taken, chunks);
        QCOMPARE(taken_stamps, stamps);
        QVERIFY(buffer.empty());
    }

    // What waits is as old as the read that brought its first byte.
    void line_buffer_knows_the_read_of_its_oldest_byte()
    {
        LineBuffer buffer(64);
        // A read as the port would make it: reserve, copy, commit with a time. An empty string
        // commits no bytes, which is used below.
        const auto read = [&buffer](const char *bytes, std::int64_t at) {
            size_t room = 0;
            char *space = buffer.reserve(16, &room);
            std::copy(bytes, bytes + std::strlen(bytes), space);
            buffer.commit(std::strlen(bytes), at);
        };
        QVERIFY(buffer.empty());
        read("a\nb", 100);
        std::string chunk;
        QVERIFY(buffer.take_line(&chunk));
        QCOMPARE(chunk, std::string("a\n"));
        // "a\n" has been taken, but "b" came in the same read, so the oldest waiting byte is still
        // from 100.
        QCOMPARE(buffer.oldest_read_ns(), std::int64_t(100));
        QVERIFY(!buffer.take_line(&chunk));
        read("c", 200);
        QVERIFY(!buffer.take_line(&chunk));
        read("d", 300);
        // "c" and "d" were added at 200 and 300. The age stays that of "b", the first byte of the
        // unfinished line.
        QCOMPARE(buffer.oldest_read_ns(), std::int64_t(100));
        QVERIFY(!buffer.take_line(&chunk));
        read("\ne", 400);
        // The line feed at 400 completes "bcd\n". Once it is taken only "e" waits, which came at
        // 400, so the age moves on past the reads at 200 and 300 too.
        QVERIFY(buffer.take_line(&chunk));
        QCOMPARE(chunk, std::string("bcd\n"));
        QCOMPARE(buffer.oldest_read_ns(), std::int64_t(400));
        // A read that brings nothing leaves the times as they were.
        read("", 500);
        QCOMPARE(buffer.oldest_read_ns(), std::int64_t(400));
        std::int64_t stamp = -1;
        buffer.take_all(&chunk, &stamp);
        QCOMPARE(chunk, std::string("e"));
        // The time of the empty read at 500 must not show up here.
        QCOMPARE(stamp, std::int64_t(400));
        QVERIFY(buffer.empty());
    }

    // A serial read holds bytes without a line feed until its time-out; the
    // chunk still carries the time they were read, through the worker and
    // the link session's slices.
    void chunks_carry_the_time_their_last_byte_was_read_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("serial, held until a time-out of 2 s") << false;
        QTest::newRow("tcp") << true;
    }
    void chunks_carry_the_time_their_last_byte_was_read()
    {
        QFETCH(bool, tcp);
        PseudoTerminal pty;
        QVERIFY(!pty.slave_path.isEmpty());
        LoopbackServer server;
        LinkSession session;
        QVector<qint64> stamps;
        QVector<qint64> handed_on_at;
        QByteArray received;
        // Notes three things for each chunk: its bytes, the time it was read and the time it got
        // here. The difference of the last two is how long it was held.
        connect(&session, &LinkSession::chunk_span_received, &session, [&](const ChunkSpan &chunks) {
            for (int index = 0; index < chunks.size(); ++index) {
                received += chunks.chunk(index);
                stamps << chunks.last_byte_ns(index);
                handed_on_at << steady_clock_ns();
            }
        });
        if (tcp)
            session.open_tcp(loopback_tcp(server.port));
        else
            session.open_serial(serial_settings_for(pty.slave_path, 115200, 2.0));
        // A TCP connect can complete only with the listener's side there, and the server needs its
        // client before it can send.
        QVERIFY(!tcp || server.accept_client());
        QTRY_COMPARE(session.state(), LinkSession::State::open);

        const QByteArray sent("no line feed");
        // The clock is read on both sides of the send. The stamp must not lie before the first
        // reading and must come less than 250 ms after the second; a stamp taken at hand-over,
        // some 2 s later on the serial row, would fail.
        const qint64 before = steady_clock_ns();
        QVERIFY(tcp ? server.send_all(sent) : pty.write_all(sent));
        const qint64 after = steady_clock_ns();
        QTRY_COMPARE_WITH_TIMEOUT(received, sent, 10000);
        // The bytes come as one chunk, so index 0 stands for the whole text below.
        QCOMPARE(stamps.size(), 1);
        QVERIFY(stamps[0] >= before);
        // Read at once, whenever the chunk was handed on (a generous bound).
        QVERIFY2(stamps[0] - after < 250'000'000,
                 qPrintable(QStringLiteral("read %1 ms after it was sent, handed on %2 ms after that")
                                .arg((stamps[0] - after) / 1e6)
                                .arg((handed_on_at[0] - stamps[0]) / 1e6)));
        // A chunk cannot be handed on before it was read; this also shows that both times come
        // from the same clock.
        QVERIFY(handed_on_at[0] >= stamps[0]);
        // Nothing is held once it has been handed on.
        QTRY_VERIFY(session.has_handed_on_before(steady_clock_ns()));
        session.close();
    }

    // While a serial read holds bytes for its time-out, the worker knows
    // that it has not handed over all it read: a wait judged by read times
    // must not end before they come.
    void held_bytes_are_not_handed_over_yet()
    {
        PseudoTerminal pty;
        QVERIFY(!pty.slave_path.isEmpty());
        SerialThread worker;
        // Does not take, so the chunk stays in the queue after the time-out and the stage between
        // read and taken can be seen.
        ChunkReceiver receiver(&worker, false);
        worker.connect_serial(serial_settings_for(pty.slave_path, 115200, 2.0));
        QTRY_VERIFY(worker.is_open());
        // Nothing has been read yet, so nothing from before this moment can be outstanding.
        QVERIFY(worker.has_handed_over_before(steady_clock_ns() - 1));

        QVERIFY(pty.write_all("held"));
        // Waits until the port has really read the bytes. From then on read_by is a time after the
        // read and before the hand-over.
        QTRY_VERIFY(worker.serial_port->held_since_ns() != nothing_held_ns);
        const qint64 read_by = steady_clock_ns();
        // Held bytes are still with the port and not in the queue, so the count of waiting bytes
        // does not show them; has_handed_over_before has to.
        QCOMPARE(worker.pending_bytes(), qint64(0));
        QVERIFY(!worker.has_handed_over_before(read_by));

        // The time-out of 2 s has passed and the bytes are a chunk in the queue, with one notice.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.pending_events, 1, 10000);
        QVERIFY(!worker.has_handed_over_before(read_by)); // not taken yet
        const ChunkBatch taken = worker.take_chunks();
        QCOMPARE(taken.to_list(), QList<QByteArray>{"held"});
        // The chunk keeps the time of the read and not of the time-out, which came later than
        // read_by.
        QVERIFY(taken.last_byte_ns(0) < read_by);
        // Both stages are behind it now: the port holds nothing and the queue is empty.
        QTRY_VERIFY(worker.has_handed_over_before(read_by));
        worker.disconnect_serial();
        QVERIFY(worker.wait(10000));
    }

    void serial_chunks_follow_line_feeds_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("one line is one chunk") << QByteArray("abc\n") << QList<QByteArray>{"abc\n"};
        QTest::newRow("two lines together are two chunks")
            << QByteArray("ab\ncd\n") << QList<QByteArray>{"ab\n", "cd\n"};
        // The carriage return is ordinary data and stays in its chunk; only the line feed ends
        // one.
        QTest::newRow("bytes after the last line feed come at the time-out")
            << QByteArray("x\r\ny") << QList<QByteArray>{"x\r\n", "y"};
        // A line feed alone is a whole line: two of them give two chunks of one byte each.
        QTest::newRow("empty lines") << QByteArray("\n\n") << QList<QByteArray>{"\n", "\n"};
        QTest::newRow("no line feed at all") << QByteArray("12,34") << QList<QByteArray>{"12,34"};
    }
    void serial_chunks_follow_line_feeds()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QList<QByteArray>, expected);
        PseudoTerminal pty;
        QVERIFY(!pty.slave_path.isEmpty());
        SerialThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_serial(serial_settings_for(pty.slave_path));
        // Also makes sure that the port is set up before anything is written to it.
        QTRY_COMPARE(receiver.statuses, QStringList{"Connected to serial port"});
        QVERIFY(worker.isRunning());
        QVERIFY(worker.is_open());

        pty.write_all(sent);
        QTRY_COMPARE(receiver.joined(), sent);
        // Each chunk is compared, not just the joined bytes: two lines that came as one chunk
        // would pass the check above and fail here.
        QCOMPARE(receiver.chunks, expected);
        // The same chunks also go out through received_data, and both ways must cut them alike.
        QTRY_COMPARE(receiver.emitted, expected);

        worker.disconnect_serial();
        QVERIFY(worker.wait(10000));
        // The wait does not run the event loop, so the second status must have come within
        // disconnect_serial itself.
        QCOMPARE(receiver.statuses, (QStringList{"Connected to serial port", "Disconnected from serial port"}));
        // Empty because the link was ended on request; a text here means that it was lost.
        QCOMPARE(worker.link_loss(), QString());
    }

    void serial_slow_line_comes_in_several_chunks()
    {
        // The pause between "ab" and "c\n" is longer than the time-out of 50 ms, as the second
        // write waits for the first chunk. One line thus comes in two chunks, which a receiver has
        // to put together itself.
        PseudoTerminal pty;
        SerialThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_serial(serial_settings_for(pty.slave_path, 9600, 0.05));
        // Bytes written before the port is raw would meet the terminal's
        // line editing.
        QTRY_VERIFY(worker.is_open());
        pty.write_all("ab");
        QTRY_COMPARE(receiver.chunks, QList<QByteArray>{"ab"});
        pty.write_all("c\n");
        QTRY_COMPARE(receiver.chunks, (QList<QByteArray>{"ab", "c\n"}));
        worker.disconnect_serial();
        QVERIFY(worker.wait(10000));
    }

    // One read for each byte would take 12800 calls for these lines. A buffer that takes what is
    // there needs far fewer, and still has to cut the bytes into 200 chunks of 64.
    void serial_buffers_reads_instead_of_reading_byte_by_byte()
    {
        PseudoTerminal pty;
        SerialThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_serial(serial_settings_for(pty.slave_path, 4000000, 0.1));
        QTRY_VERIFY(worker.is_open());
        const QByteArray lines = numbered_lines(200);
        pty.write_all(lines);
        QTRY_COMPARE(receiver.joined(), lines);
        QCOMPARE(receiver.chunks.size(), 200);
        for (const QByteArray &chunk : qAsConst(receiver.chunks))
            QCOMPARE(chunk.size(), 64);
        worker.disconnect_serial();
        QVERIFY(worker.wait(10000));
        // Read after the worker has ended, so the count is final and no other thread is changing
        // it.
        QVERIFY2(worker.serial_port->read_calls() < 100,
                 qPrintable(QString::number(worker.serial_port->read_calls())));
    }

    void serial_settings_reach_the_device_data()
    {
        QTest::addColumn<qint64>("baud_rate");
        QTest::addColumn<int>("data_bits");
        QTest::addColumn<double>("stop_bits");
        QTest::addColumn<char>("parity");
        QTest::addColumn<uint>("frame_bits");
        // A pseudo-terminal forces eight data bits and clears the parity
        // enable bit; the rate, the stop bits and the parity kind stay.
        QTest::newRow("115200 8N1") << qint64(115200) << 8 << 1.0 << 'N' << 0u;
        // Even parity leaves PARODD and CMSPAR clear, and the enable bit is not among the bits
        // compared. The row therefore expects nought, as one without parity does.
        QTest::newRow("300 7E1") << qint64(300) << 7 << 1.0 << 'E' << 0u;
        QTest::newRow("9600 6O2") << qint64(9600) << 6 << 2.0 << 'O' << uint(PARODD | CSTOPB);
        // Termios has one bit for stop bits, one or two, so there is nothing between them to set.
        QTest::newRow("1.5 stop bits become two") << qint64(19200) << 5 << 1.5 << 'N' << uint(CSTOPB);
        // Mark and space parity both use CMSPAR, and PARODD tells them apart: set for mark, clear
        // for space.
        QTest::newRow("mark parity") << qint64(57600) << 8 << 1.0 << 'M' << uint(CMSPAR | PARODD);
        QTest::newRow("space parity") << qint64(57600) << 8 << 1.0 << 'S' << uint(CMSPAR);
        // There is no B constant for this rate, so it has to be set as a plain number;
        // device_speed reads it back the same way.
        QTest::newRow("14400, a rate termios does not name") << qint64(14400) << 8 << 1.0 << 'N' << 0u;
        QTest::newRow("4000000, the validator's top") << qint64(4000000) << 8 << 1.0 << 'N' << 0u;
        QTest::newRow("50, below the validator") << qint64(50) << 8 << 1.0 << 'N' << 0u;
    }
    void serial_settings_reach_the_device()
    {
        QFETCH(qint64, baud_rate);
        QFETCH(int, data_bits);
        QFETCH(double, stop_bits);
        QFETCH(char, parity);
        QFETCH(uint, frame_bits);
        PseudoTerminal pty;
        SerialPort port;
        SerialSettings settings;
        settings.device = pty.slave_path.toStdString();
        settings.baud_rate = baud_rate;
        settings.data_bits = data_bits;
        settings.stop_bits = stop_bits;
        settings.parity = parity;
        std::string error;
        QVERIFY2(port.open(settings, &error), error.c_str());
        QVERIFY(port.is_open());

        termios tio{};
        // Read through the test's own descriptor of the slave side. The settings belong to the
        // terminal and not to a descriptor, so this shows what the port has set.
        QCOMPARE(::tcgetattr(pty.slave, &tio), 0);
        // The data bits and the enable bit are left out of the comparison, as the pseudo-terminal
        // does not keep them.
        QCOMPARE(uint(tio.c_cflag & (CSTOPB | PARODD | CMSPAR)), frame_bits);
        QCOMPARE(qint64(device_speed(pty.slave)), baud_rate);
        // Raw input: no waiting for whole lines, no echo back to the device and no control
        // characters turned into signals. With OPOST clear, output is not rewritten either, so a
        // line feed stays one byte.
        QCOMPARE(uint(tio.c_lflag & (ICANON | ECHO | ISIG)), 0u);
        QCOMPARE(uint(tio.c_oflag & OPOST), 0u);
        port.close();
        QVERIFY(!port.is_open());
    }

    // With on_pty set the device is a good one and a single setting is bad, so the message must be
    // about that setting. The other rows have good settings and a device that cannot be opened or
    // is no terminal.
    void serial_connect_failures_data()
    {
        QTest::addColumn<bool>("on_pty");
        QTest::addColumn<QString>("device");
        QTest::addColumn<qint64>("baud_rate");
        QTest::addColumn<int>("data_bits");
        QTest::addColumn<double>("stop_bits");
        QTest::addColumn<char>("parity");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("status");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("device that does not exist")
            << false << "/dev/no-such-serial-device" << qint64(115200) << 8 << 1.0 << 'N' << 0.1
            << "Failed to open serial port: No such file or directory";
        QTest::newRow("empty device name") << false << "" << qint64(115200) << 8 << 1.0 << 'N' << 0.1
                                           << "Failed to open serial port: No such file or directory";
        // The device opens without trouble; the failure comes from the first terminal request made
        // on it.
        QTest::newRow("a file that is no terminal")
            << false << "/dev/null" << qint64(115200) << 8 << 1.0 << 'N' << 0.1
            << "Failed to open serial port: Inappropriate ioctl for device";
        QTest::newRow("baud rate 0") << true << "" << qint64(0) << 8 << 1.0 << 'N' << 0.1
                                     << "Failed to open serial port: Invalid baud rate: 0";
        QTest::newRow("negative baud rate") << true << "" << qint64(-9600) << 8 << 1.0 << 'N' << 0.1
                                            << "Failed to open serial port: Invalid baud rate: -9600";
        QTest::newRow("nine data bits") << true << "" << qint64(9600) << 9 << 1.0 << 'N' << 0.1
                                        << "Failed to open serial port: Invalid number of data bits: 9";
        QTest::newRow("three stop bits") << true << "" << qint64(9600) << 8 << 3.0 << 'N' << 0.1
                                         << "Failed to open serial port: Invalid number of stop bits: 3";
        QTest::newRow("unknown parity") << true << "" << qint64(9600) << 8 << 1.0 << 'X' << 0.1
                                        << "Failed to open serial port: Invalid parity: X";
        // Nought is allowed and means no limit, but values below it, and those that are no finite
        // number, are refused.
        QTest::newRow("negative time-out") << true << "" << qint64(9600) << 8 << 1.0 << 'N' << -1.0
                                           << "Failed to open serial port: Invalid time-out: -1";
        QTest::newRow("time-out not a number") << true << "" << qint64(9600) << 8 << 1.0 << 'N' << nan
                                               << "Failed to open serial port: Invalid time-out: nan";
        QTest::newRow("infinite time-out") << true << "" << qint64(9600) << 8 << 1.0 << 'N' << inf
                                           << "Failed to open serial port: Invalid time-out: inf";
    }
    void serial_connect_failures()
    {
        QFETCH(bool, on_pty);
        QFETCH(QString, device);
        QFETCH(qint64, baud_rate);
        QFETCH(int, data_bits);
        QFETCH(double, stop_bits);
        QFETCH(char, parity);
        QFETCH(double, timeout);
        QFETCH(QString, status);
        PseudoTerminal pty;
        SerialThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_serial(on_pty ? pty.slave_path : device, baud_rate, data_bits, stop_bits, parity, timeout);
        // Just this one status: no "Connected" before it and no "Disconnected" after it.
        QTRY_COMPARE(receiver.statuses, QStringList{status});
        // After a failure to open the thread ends by itself, without a disconnect.
        QVERIFY(worker.wait(10000));
        QVERIFY(!worker.serial_port->is_open());
        QVERIFY(!worker.is_open());
        QVERIFY(!worker.was_opened());
        // The text is kept in the worker as well, for callers that did not listen to the signal.
        QCOMPARE(worker.open_failure(), status);
    }

    void serial_lines_are_asserted_before_connected()
    {
        PseudoTerminal pty;
        SerialThread worker;
        // Written on the worker's thread and read on the test's, hence atomic.
        std::atomic<bool> asserted_at_status{false};
        // Direct: checked on the worker's thread as it emits.
        connect(&worker, &LinkWorker::status_updated, this, [&](const QString &status) {
            // By the time the status goes out the port is open and both lines are up, so whoever
            // reacts to it meets a device that is ready.
            if (status == "Connected to serial port")
                asserted_at_status = worker.serial_port->is_open() && worker.serial_port->rts_asserted()
                                     && worker.serial_port->dtr_asserted();
        }, Qt::DirectConnection);
        // The argument is the level wanted and the result says whether it could be set. Here it
        // fails, as it does again after the disconnect.
        QVERIFY(!worker.set_rts(false)); // nothing open yet
        worker.connect_serial(serial_settings_for(pty.slave_path));
        QTRY_VERIFY(worker.is_open());
        QVERIFY(asserted_at_status);
        QVERIFY(worker.set_rts(false));
        QVERIFY(!worker.serial_port->rts_asserted());
        QVERIFY(worker.set_dtr(false));
        QVERIFY(!worker.serial_port->dtr_asserted());
        worker.disconnect_serial();
        QVERIFY(worker.wait(10000));
        QVERIFY(!worker.set_rts(true));
        std::string error;
        // The port itself gives the reason, which the worker's plain false does not.
        QVERIFY(!worker.serial_port->set_rts(true, &error));
        QCOMPARE(QString::fromStdString(error), QStringLiteral("Bad file descriptor"));
    }

    void data_is_written_unchanged_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<bool>("as_text");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("written");
        // The same three rows for each kind of link, so the two workers must treat data alike.
        for (bool tcp : {false, true}) {
            const char *link = tcp ? "tcp" : "serial";
            // The two bytes are one letter in UTF-8. They become a one-character string and must
            // be two bytes again on the wire; Latin-1 would give one.
            QTest::addRow("%s: text is UTF-8", link) << tcp << true << QByteArray("\xC3\xA9") << QByteArray("\xC3\xA9");
            QTest::addRow("%s: bytes with 0x00", link)
                << tcp << false << QByteArray("\x00\x01\x00\xFF\n", 5) << QByteArray("\x00\x01\x00\xFF\n", 5);
            QTest::addRow("%s: no line ending added", link) << tcp << true << QByteArray("AT") << QByteArray("AT");
        }
    }
    void data_is_written_unchanged()
    {
        QFETCH(bool, tcp);
        QFETCH(bool, as_text);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, written);
        PseudoTerminal pty;
        LoopbackServer listener;
        std::unique_ptr<LinkWorker> worker;
        if (tcp) {
            auto tcp_worker = std::make_unique<TCPThread>();
            tcp_worker->connect_tcp(loopback_tcp(listener.port, 1.0));
            QVERIFY(listener.accept_client());
            QTRY_VERIFY(tcp_worker->is_open());
            worker = std::move(tcp_worker);
        } else {
            auto serial_worker = std::make_unique<SerialThread>();
            serial_worker->connect_serial(serial_settings_for(pty.slave_path));
            QTRY_VERIFY(serial_worker->is_open());
            worker = std::move(serial_worker);
        }
        ChunkReceiver receiver(worker.get());
        // Two overloads: text is encoded as UTF-8, bytes go out as they are, with zero bytes among
        // them.
        if (as_text)
            worker->send_data(QString::fromUtf8(data));
        else
            worker->send_data(data);
        // Asks for exactly as many bytes as are expected, so bytes that were lost or changed show
        // here.
        QCOMPARE(tcp ? listener.receive_bytes(written.size()) : pty.read_bytes(written.size()), written);
        // A send that works is silent; a status here would be an error message.
        QCOMPARE(receiver.statuses, QStringList());
    }

    void serial_write_that_the_device_does_not_take_fails()
    {
        // No one reads the pseudo-terminal: the write gives up after the time
        // the bytes need on the wire plus a second, and says so.
        PseudoTerminal pty;
        SerialThread worker;
        ChunkReceiver receiver(&worker);
        QList<QByteArray> written;
        // Keeps what the worker says it has written, to be held against what the device got.
        connect(&worker, &LinkWorker::data_written, this, [&](const QByteArray &data, qint64) { written.append(data); });
        // The high rate keeps the test short: at ten bits a byte 1 MiB would need about 0.26 s on
        // the wire, so the write gives up after little more than a second.
        worker.connect_serial(serial_settings_for(pty.slave_path, 40000000, 0.1));
        QTRY_VERIFY(worker.is_open());
        // The filler is overwritten with the alphabet over and over, so that a wrong start or a
        // gap in the written part shows.
        QByteArray sent(1 << 20, 'x');
        for (int index = 0; index < sent.size(); ++index)
            sent[index] = char('a' + index % 26);
        worker.send_data(sent);
        // The first status is the one about the connection, the second the failure.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.statuses.size(), 2, 20000);
        const QString failure = receiver.statuses.at(1);
        const QString start = QStringLiteral("Failed to write to serial port: The device did not take the bytes in time (");
        QVERIFY2(failure.startsWith(start), qPrintable(failure));
        QVERIFY(failure.endsWith(" of 1048576 bytes written)"));
        // What is told as written is what the device got, and no more.
        bool counted = false;
        // Cuts the number out of the text: what follows the start reads like "4095 of 1048576
        // bytes written)", and its first word is the count.
        const int left = failure.mid(start.size()).section(QLatin1Char(' '), 0, 0).toInt(&counted);
        QVERIFY(counted && left > 0 && left < sent.size());
        QTRY_COMPARE(written.size(), 1);
        // Three accounts must agree: the number in the message, the bytes in the signal and the
        // bytes the device can still read.
        QCOMPARE(written.first(), sent.left(left));
        QCOMPARE(pty.read_bytes(left), sent.left(left));
        worker.disconnect_serial();
        QVERIFY(worker.wait(20000));
    }

    // A machine without serial devices gives an empty list, and the test then has nothing to
    // check.
    void port_list_names_devices()
    {
        const QStringList ports = SerialThread::available_ports();
        for (const QString &port : ports)
            QVERIFY2(port.startsWith("/dev/"), qPrintable(port));
    }

    // The thread was never started. Both calls must return without a status and leave it so.
    void serial_worker_without_open_port_does_nothing()
    {
        SerialThread worker;
        ChunkReceiver receiver(&worker);
        worker.send_data(QByteArray("x"));
        worker.disconnect_serial();
        QCOMPARE(receiver.statuses, QStringList());
        QVERIFY(!worker.running);
    }

    void tcp_burst_comes_in_chunks_of_at_most_1024_bytes()
    {
        LoopbackServer listener;
        TCPThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_tcp(loopback_tcp(listener.port, 0.1));
        QVERIFY(listener.accept_client());
        QTRY_COMPARE(receiver.statuses, QStringList{"Connected to TCP server"});
        QVERIFY(worker.isRunning());
        QByteArray burst;
        // The second term moves the pattern on by one every 256 bytes, so that neighbouring blocks
        // differ and swapped chunks show.
        for (int i = 0; i < 70000; ++i)
            burst += char(i * 7 + i / 256);
        listener.send_all(burst);
        QTRY_COMPARE(receiver.joined().size(), burst.size());
        QCOMPARE(receiver.joined(), burst);
        // 70000 bytes in chunks of at most 1024 need at least 69, as 68 of them hold 69632. There
        // may be more, since a read takes what has arrived.
        QVERIFY(receiver.chunks.size() >= 69);
        for (const QByteArray &chunk : qAsConst(receiver.chunks))
            QVERIFY(chunk.size() >= 1 && chunk.size() <= 1024);
        // received_data has to give the same cuts, not just the same bytes.
        QTRY_COMPARE(receiver.emitted, receiver.chunks);

        worker.disconnect_tcp();
        QVERIFY(worker.wait(10000));
        QCOMPARE(receiver.statuses, (QStringList{"Connected to TCP server", "Disconnected from TCP server"}));
        QCOMPARE(worker.link_loss(), QString());
    }

    void tcp_host_name_resolves()
    {
        LoopbackServer listener;
        TCPThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_tcp("localhost", listener.port);
        // The status can come before the server accepts: the kernel completes the connection while
        // it waits in the listener's queue.
        QTRY_COMPARE(receiver.statuses, QStringList{"Connected to TCP server"});
        QVERIFY(listener.accept_client());
        listener.send_all("hello");
        QTRY_COMPARE(receiver.chunks, QList<QByteArray>{"hello"});
        worker.disconnect_tcp();
        QVERIFY(worker.wait(10000));
    }

    void tcp_connect_failures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("status");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // A port that no one listens on. The rows with a bad time-out use it too, so they must
        // fail on the value and not get as far as "Connection refused".
        const quint16 closed_port = LoopbackServer::closed_port();
        QTest::newRow("refused") << "127.0.0.1" << qint64(closed_port) << 0.5
                                 << "Failed to open TCP connection: Connection refused";
        // A name with an empty label fails inside the resolver, without a
        // query leaving the machine.
        QTest::newRow("name not resolved") << "no..such.invalid" << qint64(80) << 0.5
                                           << "Failed to open TCP connection: Name or service not known";
        // The worker connects over IPv4, and the resolver says that this address belongs to
        // another family.
        QTest::newRow("IPv6 literal") << "::1" << qint64(closed_port) << 0.5
                                      << "Failed to open TCP connection: Address family for hostname not supported";
        // The port is passed as a 64-bit number so that it can be checked whole; cut to 16 bits,
        // 70000 would become 4464, a port like any other.
        QTest::newRow("port above 65535") << "127.0.0.1" << qint64(70000) << 0.5
                                          << "Failed to open TCP connection: Invalid port: 70000";
        QTest::newRow("negative port") << "127.0.0.1" << qint64(-1) << 0.5
                                       << "Failed to open TCP connection: Invalid port: -1";
        QTest::newRow("negative time-out") << "127.0.0.1" << qint64(closed_port) << -0.5
                                           << "Failed to open TCP connection: Invalid time-out: -0.5";
        QTest::newRow("time-out not a number") << "127.0.0.1" << qint64(closed_port) << nan
                                               << "Failed to open TCP connection: Invalid time-out: nan";
        QTest::newRow("infinite time-out") << "127.0.0.1" << qint64(closed_port) << inf
                                           << "Failed to open TCP connection: Invalid time-out: inf";
    }
    void tcp_connect_failures()
    {
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(double, timeout);
        QFETCH(QString, status);
        TCPThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_tcp(host, port, timeout);
        // The reason is told once, and the thread then ends without having counted as opened.
        QTRY_COMPARE(receiver.statuses, QStringList{status});
        QVERIFY(worker.wait(10000));
        QVERIFY(!worker.socket->is_open());
        QVERIFY(!worker.was_opened());
    }

    void tcp_connect_times_out()
    {
        // A listener that never answers: the connect gets no answer.
        BlackholeListener listener;
        QVERIFY(listener.port != 0);

        TCPThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_tcp(loopback_tcp(listener.port, 0.2));
        // The limit of 0.2 s covers the connect itself, not just later reads.
        QTRY_COMPARE(receiver.statuses, QStringList{"Failed to open TCP connection: Connection timed out"});
        QVERIFY(worker.wait(10000));
        QVERIFY(!worker.socket->is_open());
    }

    // Each read here would go on for an hour or for ever. For TCP a missing time-out and a
    // time-out of nought both mean no limit.
    void disconnect_ends_a_pending_read_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<std::optional<double>>("timeout");
        QTest::newRow("serial, read time-out of an hour") << false << std::optional<double>(3600);
        QTest::newRow("serial, time-out 0 waits without limit") << false << std::optional<double>(0);
        QTest::newRow("tcp, no time-out") << true << std::optional<double>();
        QTest::newRow("tcp, time-out 0 waits without limit") << true << std::optional<double>(0);
    }
    void disconnect_ends_a_pending_read()
    {
        QFETCH(bool, tcp);
        QFETCH(std::optional<double>, timeout);
        PseudoTerminal pty;
        LoopbackServer listener;
        SerialThread serial;
        TCPThread tcp_worker;
        if (tcp) {
            tcp_worker.connect_tcp(loopback_tcp(listener.port, timeout));
            QVERIFY(listener.accept_client());
            QTRY_VERIFY(tcp_worker.is_open());
        } else {
            // The value can be taken without asking, as both serial rows have one; the row without
            // a time-out is a TCP row.
            serial.connect_serial(serial_settings_for(pty.slave_path, 115200, *timeout));
            QTRY_VERIFY(serial.is_open());
            // Without a line feed the bytes are read but held, so the close finds the worker in
            // the middle of a line.
            pty.write_all("no line feed yet");
        }
        // Let the loop get into its read.
        QTest::qWait(50);
        if (tcp)
            tcp_worker.disconnect_tcp();
        else
            serial.disconnect_serial();
        // Far below the read's own limit: only the close can have ended it.
        QVERIFY(tcp ? tcp_worker.wait(20000) : serial.wait(20000));
        // The wait has returned, so the thread is over and what it held is in the queue.
        if (!tcp) {
            // The bytes of the unfinished line were read and are not lost.
            QCOMPARE(serial.take_chunks().to_list(), QList<QByteArray>{"no line feed yet"});
        }
    }

    void link_loss_ends_the_loop_without_spinning_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<QString>("loss");
        QTest::newRow("serial: the other side of the pseudo-terminal closes")
            << false << "Serial port lost: Input/output error";
        QTest::newRow("tcp: the server closes") << true << "Connection closed by the server";
    }
    void link_loss_ends_the_loop_without_spinning()
    {
        QFETCH(bool, tcp);
        QFETCH(QString, loss);
        PseudoTerminal pty;
        LoopbackServer listener;
        std::unique_ptr<LinkWorker> worker;
        if (tcp) {
            auto tcp_worker = std::make_unique<TCPThread>();
            tcp_worker->connect_tcp(loopback_tcp(listener.port, 0.1));
            QVERIFY(listener.accept_client());
            worker = std::move(tcp_worker);
        } else {
            auto serial_worker = std::make_unique<SerialThread>();
            serial_worker->connect_serial(serial_settings_for(pty.slave_path));
            worker = std::move(serial_worker);
        }
        QTRY_VERIFY(worker->is_open());
        ChunkReceiver receiver(worker.get(), false);
        if (tcp) {
            // Over TCP the end of the connection comes behind the data in the same stream, so
            // there is no need to wait in between.
            listener.send_all("last words\n");
            listener.close_client();
        } else {
            // The line is waited for before the other side closes, so that the loss cannot
            // overtake it.
            pty.write_all("last words\n");
            QTRY_COMPARE(receiver.emitted.size(), 1);
            pty.close_master();
            pty.release_slave();
        }
        // A loop that kept reading a dead link would use about one second of processor time in
        // this one second of waiting. The bound of 0.3 leaves room for the rest of the process.
        const double cpu_before = process_cpu_seconds();
        QTest::qWait(1000);
        const double cpu_spent = process_cpu_seconds() - cpu_before;
        QVERIFY2(cpu_spent < 0.3, qPrintable(QString::number(cpu_spent)));
        // The thread ends by itself on a loss; no one has called disconnect.
        QTRY_VERIFY(worker->isFinished());
        QCOMPARE(worker->link_loss(), loss);
        // What came before the loss is still there to take.
        QCOMPARE(worker->take_chunks().to_list(), QList<QByteArray>{"last words\n"});
        // A loss is not told as a status: it is found in link_loss once the thread has finished.
        QCOMPARE(receiver.statuses, QStringList());
    }

    void sending_after_the_link_died_does_nothing()
    {
        PseudoTerminal pty;
        SerialThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_serial(serial_settings_for(pty.slave_path));
        QTRY_VERIFY(worker.is_open());
        pty.close_master();
        // The loss is noticed by the reading thread, so the worker counts as closed only after
        // this wait.
        QVERIFY(worker.wait(10000));
        QVERIFY(!worker.is_open());
        worker.send_data(QByteArray("x"));
        // The send to the dead link adds no message, and the reason for the loss stays as it was.
        QTRY_COMPARE(receiver.statuses, QStringList{"Connected to serial port"});
        QCOMPARE(worker.link_loss(), QStringLiteral("Serial port lost: Input/output error"));
    }

    void full_queue_makes_the_reader_wait()
    {
        LoopbackServer listener;
        TCPThread worker;
        // At most three chunks may wait; the byte bound is far out of reach here. Set before
        // connecting, so that it holds from the first read.
        worker.set_pending_limits(3, 1 << 20);
        ChunkReceiver receiver(&worker, false);
        worker.connect_tcp(loopback_tcp(listener.port, 0.1));
        QVERIFY(listener.accept_client());

        // Chunks of their own: each send waits until the worker has read the last.
        for (int i = 0; i < 3; ++i) {
            // Sent together, the letters could be read as one chunk and the queue would not fill
            // as planned.
            listener.send_all(QByteArray(1, char('a' + i)));
            QTRY_COMPARE(receiver.emitted.size(), i + 1);
        }
        // The worker may read these two bytes, but it cannot add them to the full queue.
        listener.send_all("de");
        // The queue is full: nothing more is handed out while no one takes.
        QTest::qWait(300);
        // The 300 ms run the event loop, so a fourth chunk would have been noted by now.
        QCOMPARE(receiver.emitted.size(), 3);
        // One notice for the whole batch.
        QCOMPARE(receiver.pending_events, 1);

        // Taking makes room: the reader goes on.
        receiver.take();
        QCOMPARE(receiver.chunks, (QList<QByteArray>{"a", "b", "c"}));
        // Joined before comparing, as "de" may come in one read or in two.
        QTRY_COMPARE(receiver.emitted.join(), QByteArray("abcde"));
        QTRY_COMPARE(receiver.pending_events, 2);
        receiver.take();
        QCOMPARE(receiver.joined(), QByteArray("abcde"));

        // A disconnect while the reader waits for room returns.
        const int before = receiver.emitted.size();
        // The queue is filled again in the same way, counted from what had been handed out so far.
        for (int i = 0; i < 3; ++i) {
            listener.send_all(QByteArray(1, char('f' + i)));
            QTRY_COMPARE(receiver.emitted.size(), before + i + 1);
        }
        // Read by the worker while there is no room, so the disconnect meets it waiting and must
        // wake it.
        listener.send_all("ij");
        QTest::qWait(100);
        worker.disconnect_tcp();
        QVERIFY(worker.wait(20000));
        // The chunk read before the disconnect is not lost.
        receiver.take();
        // "ij" is there although the queue was full when the link was closed: the chunk in hand is
        // added in spite of the bound.
        QCOMPARE(receiver.joined(), QByteArray("abcdefghij"));
    }

    void flood_through_a_small_bound_arrives_whole_and_in_order()
    {
        // The reader keeps running into the bound and being let go again.
        LoopbackServer listener;
        TCPThread worker;
        // The 1920000 bytes of the flood are over a hundred times this byte bound, so the reader
        // is stopped and let go many times.
        worker.set_pending_limits(16, 16384);
        ChunkReceiver receiver(&worker);
        worker.connect_tcp(loopback_tcp(listener.port, 0.1));
        QVERIFY(listener.accept_client());
        const QByteArray flood = numbered_lines(30000);
        // On a thread of its own, because the sender is held up while the queue and the socket's
        // buffers are full, and only the test's thread makes room by taking.
        std::thread sender([&listener, &flood] { listener.send_all(flood); });
        QTRY_COMPARE_WITH_TIMEOUT(receiver.joined().size(), flood.size(), 60000);
        sender.join();
        QCOMPARE(receiver.joined(), flood);
        worker.disconnect_tcp();
        QVERIFY(worker.wait(20000));
    }

    // A pseudo-terminal (as a USB CDC device) holds its writer back: with no
    // room the reader waits, and nothing the device sent is lost.
    void full_serial_queue_makes_the_reader_wait()
    {
        PseudoTerminal pty;
        SerialThread worker;
        // Eight bytes at most, with a chunk count that plays no part.
        worker.set_pending_limits(1000, 8);
        ChunkReceiver receiver(&worker, false);
        worker.connect_serial(serial_settings_for(pty.slave_path));
        QTRY_VERIFY(worker.is_open());
        pty.write_all("0123\n4567\n89\nAB\n");
        // The first line brings the queue to five bytes, below the bound, so the second is still
        // let in. With ten bytes the reader waits: the bound may be passed by the last chunk.
        QTRY_COMPARE(receiver.emitted.size(), 2);
        QTest::qWait(200);
        QCOMPARE(receiver.emitted.size(), 2);
        QCOMPARE(worker.pending_bytes(), qint64(10));
        receiver.take();
        // After taking, the two short lines make six bytes together and both fit.
        QTRY_COMPARE(receiver.emitted.size(), 4);
        worker.disconnect_serial();
        QVERIFY(worker.wait(20000));
        receiver.take();
        QCOMPARE(receiver.joined(), QByteArray("0123\n4567\n89\nAB\n"));
    }

    void serial_line_without_line_feed_comes_in_64_KiB_pieces_data()
    {
        // Neither time-out can end the wait for a line within the test, so the pieces must come
        // from the size limit alone.
        QTest::addColumn<double>("timeout");
        QTest::newRow("time-out 0 waits without limit for a line") << 0.0;
        QTest::newRow("time-out of an hour") << 3600.0;
    }
    void serial_line_without_line_feed_comes_in_64_KiB_pieces()
    {
        QFETCH(double, timeout);
        PseudoTerminal pty;
        SerialThread worker;
        ChunkReceiver receiver(&worker);
        worker.connect_serial(serial_settings_for(pty.slave_path, 4000000, timeout));
        QTRY_VERIFY(worker.is_open());
        QByteArray bytes;
        // Three pieces of 65536 bytes are 196608; the remaining 3392 and the line feed make the
        // fourth chunk, and the "z" behind it stays unfinished.
        for (int i = 0; i < 200000; ++i)
            bytes += char('a' + i % 26);
        // On its own thread, as the pseudo-terminal holds the writer back until the worker reads.
        std::thread device([&pty, &bytes] { pty.write_all(bytes + "\nz"); });
        // Four and not five: the "z" is held for a line feed that does not come.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.chunks.size(), 4, 20000);
        device.join();
        QCOMPARE(receiver.chunks.at(0), bytes.left(65536));
        QCOMPARE(receiver.chunks.at(1), bytes.mid(65536, 65536));
        QCOMPARE(receiver.chunks.at(2), bytes.mid(131072, 65536));
        QCOMPARE(receiver.chunks.at(3), bytes.mid(196608) + "\n");
        worker.disconnect_serial();
        QVERIFY(worker.wait(10000));
        // The unfinished "z" comes with the close.
        receiver.take();
        // Taken by hand, since the notice for the last chunk would need the event loop, which the
        // wait does not run.
        QCOMPARE(receiver.chunks.size(), 5);
        QCOMPARE(receiver.chunks.at(4), QByteArray("z"));
    }

    void sends_go_out_in_order_without_waiting_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("serial") << false;
        QTest::newRow("tcp") << true;
    }
    void sends_go_out_in_order_without_waiting()
    {
        QFETCH(bool, tcp);
        PseudoTerminal pty;
        LoopbackServer listener;
        std::unique_ptr<LinkWorker> worker = open_worker(tcp, pty, listener);
        QVERIFY(worker && worker->is_open());
        QByteArray expected;
        // Sizes go up and down, with 1998 letters at i = 54 and 35 at i = 55, and each piece
        // carries its number. A short send that passed a longer one would show.
        for (int i = 0; i < 200; ++i) {
            const QByteArray piece = QByteArray::number(i) + QByteArray(i * 37 % 2000, char('A' + i % 26)) + ';';
            expected += piece;
            worker->send_data(piece);
        }
        // Nothing is read until all 200 sends have been made, so none of them can depend on the
        // one before having been read.
        QCOMPARE(tcp ? listener.receive_bytes(expected.size()) : pty.read_bytes(expected.size()), expected);
    }

    // The peer stops reading: Send has returned long ago, and Disconnect
    // ends the send at once and says how much never went out.
    void disconnect_during_a_send_counts_what_was_not_sent_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<double>("timeout");
        // The serial row runs at 9600 baud, where 16 MiB need hours on the wire. The limit on a
        // serial write is therefore far away, and the disconnect is what ends it.
        QTest::newRow("serial device that does not read") << false << 0.1;
        QTest::newRow("tcp peer that does not read, no time-out") << true << 0.0;
        QTest::newRow("tcp peer that does not read, time-out 30 s") << true << 30.0;
    }
    void disconnect_during_a_send_counts_what_was_not_sent()
    {
        QFETCH(bool, tcp);
        QFETCH(double, timeout);
        PseudoTerminal pty;
        LoopbackServer listener;
        std::unique_ptr<LinkWorker> worker = open_worker(tcp, pty, listener, timeout, 9600);
        QVERIFY(worker && worker->is_open());
        ChunkReceiver receiver(worker.get());
        // 32 MiB in two sends, far more than the buffers on the way take while no one reads.
        constexpr int total = 32 << 20;
        worker->send_data(QByteArray(total / 2, 'x'));
        worker->send_data(QByteArray(total / 2, 'y'));
        // Waits for the first progress, so that the disconnect comes in the middle of a write and
        // not before it.
        QTRY_VERIFY(!receiver.progress.isEmpty());
        const LinkWorker::StopOutcome outcome = worker->disconnect_link();
        QVERIFY(outcome.was_open);
        // Some bytes went out and some did not; the count covers the second send too, which had to
        // wait behind the first.
        QVERIFY2(outcome.unsent_bytes > 0 && outcome.unsent_bytes < total,
                 qPrintable(QString::number(outcome.unsent_bytes)));
        // Five seconds, well below the 30 s of the last row: the thread must not sit out the
        // time-out of the write.
        QVERIFY(worker->wait(5000));
        // The status shows the same number as the outcome, so both come from one count.
        QCOMPARE(receiver.statuses.last(), QStringLiteral("%1 (%2 bytes not sent)")
                                               .arg(tcp ? "Disconnected from TCP server" : "Disconnected from serial port")
                                               .arg(outcome.unsent_bytes));
        // The last progress counted bytes of both sends.
        QCOMPARE(receiver.progress.last().second, qint64(total));
    }

    // A part of a longer send (a file being read): its progress and a
    // Disconnect count the rest that is yet to come as part of the send.
    void a_part_counts_the_rest_yet_to_come()
    {
        PseudoTerminal pty;
        LoopbackServer listener;
        std::unique_ptr<LinkWorker> worker = open_worker(false, pty, listener, 0.1, 9600);
        QVERIFY(worker && worker->is_open());
        ChunkReceiver receiver(worker.get());
        constexpr qint64 part = 4 << 20;
        constexpr qint64 rest = 12 << 20;
        // The second argument is the number of bytes that will follow in later parts. They are not
        // in memory yet and are only counted.
        worker->send_part(QByteArray(int(part), 'x'), rest);
        QTRY_VERIFY(!receiver.progress.isEmpty());
        // The total is 4 MiB and 12 MiB together, 16777216 bytes, although just the first part was
        // handed over.
        QCOMPARE(receiver.progress.last().second, part + rest);
        const LinkWorker::StopOutcome outcome = worker->disconnect_link();
        // None of the rest can have gone out, so the count lies above 12 MiB; part of the first 4
        // MiB has, so it stays below 16 MiB.
        QVERIFY2(outcome.unsent_bytes > rest && outcome.unsent_bytes < part + rest,
                 qPrintable(QString::number(outcome.unsent_bytes)));
        QVERIFY(worker->wait(5000));
    }

    // A listener whose queue is full never answers a connect: the attempt
    // ends at once on disconnect or on destruction, whatever the time-out.
    void connect_attempt_ends_at_once_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disconnect") << false;
        QTest::newRow("destruction") << true;
    }
    void connect_attempt_ends_at_once()
    {
        QFETCH(bool, destroy);
        BlackholeListener listener;
        QVERIFY(listener.port != 0);
        QStringList statuses;
        {
            // Lives in an inner block, so that in the destruction row the end of the block is what
            // stops the attempt.
            TCPThread worker;
            connect(&worker, &LinkWorker::status_updated, this, [&statuses](const QString &s) { statuses << s; });
            // A time-out of nought sets no limit, so the attempt cannot end by itself.
            worker.connect_tcp(loopback_tcp(listener.port, 0.0));
            QTest::qWait(100);
            QVERIFY(worker.isRunning());
            QVERIFY(!worker.is_open());
            if (!destroy) {
                const LinkWorker::StopOutcome outcome = worker.disconnect_link();
                // The link was never open, so this is a cancelled attempt and not a disconnect,
                // and no status is told.
                QVERIFY(!outcome.was_open);
                QVERIFY(worker.wait(5000));
            }
        }
        // A status emitted on the worker's thread would still be waiting in the event queue; it is
        // delivered here before the list is checked.
        QCoreApplication::processEvents();
        QCOMPARE(statuses, QStringList());
    }

    void destroying_a_running_worker_stops_it_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<bool>("queue_full");
        QTest::newRow("serial, reading") << false << false;
        QTest::newRow("serial, waiting for room") << false << true;
        QTest::newRow("tcp, reading") << true << false;
        QTest::newRow("tcp, waiting for room") << true << true;
    }
    void destroying_a_running_worker_stops_it()
    {
        QFETCH(bool, tcp);
        QFETCH(bool, queue_full);
        PseudoTerminal pty;
        LoopbackServer listener;
        QStringList statuses;
        {
            std::unique_ptr<LinkWorker> worker;
            if (tcp) {
                auto tcp_worker = std::make_unique<TCPThread>();
                // Room for one chunk: the first line fills the queue and the second makes the
                // reader wait.
                tcp_worker->set_pending_limits(1, 1 << 20);
                tcp_worker->connect_tcp(loopback_tcp(listener.port));
                QVERIFY(listener.accept_client());
                worker = std::move(tcp_worker);
            } else {
                auto serial_worker = std::make_unique<SerialThread>();
                serial_worker->set_pending_limits(1, 1 << 20);
                // With an hour as the read time-out the destructor would hang if it waited for the
                // read to end by itself.
                serial_worker->connect_serial(serial_settings_for(pty.slave_path, 115200, 3600));
                worker = std::move(serial_worker);
            }
            // Declared after the worker and so destroyed first; the worker then stops with no one
            // taking its chunks.
            ChunkReceiver receiver(worker.get(), false);
            QTRY_VERIFY(worker->is_open());
            if (queue_full) {
                tcp ? listener.send_all("1\n") : pty.write_all("1\n");
                QTRY_COMPARE(receiver.emitted.size(), 1);
                // Read but not queued, which leaves the thread waiting for room when the block
                // ends. The short wait below gives it time to get there.
                tcp ? listener.send_all("2\n") : pty.write_all("2\n");
                QTest::qWait(100);
            }
            // Connected to the test object, which outlives the worker, so a status from the
            // destructor would still be noted.
            connect(worker.get(), &LinkWorker::status_updated, this,
                    [&statuses](const QString &status) { statuses << status; });
        }
        // Stopped quietly: the owner is going away.
        QCOMPARE(statuses, QStringList());
    }
};

QTEST_MAIN(LinksTest)
#include "test_links.moc"
