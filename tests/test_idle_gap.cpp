// The hex log's lines by idle gap: binary frames that hold line feeds, read
// from a pseudo-terminal in pieces, make a line each, with the time since
// the line before; blocks read back and saves show the same lines.

#include "app/idle_gap_menu.h"
#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "journal/journal.h"
#include "link_peers.h"
#include "logs/log_view.h"
#include "logs/model/hex_line_feed.h"
#include "logs/model/log_export.h"
#include "session/terminal_session.h"
#include "test_support.h"
#include "text/chunk_span.h"
#include "text/hex_line.h"
#include "window_links.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// A binary frame with line feeds inside: the serial read hands it on in
// pieces. It ends with one too, so no piece of it waits for the read's
// time-out (and meets the next frame there when that comes first).
QByteArray frame(int number)
{
    return QByteArray::fromHex("01 0A 03") + char(number) + QByteArray::fromHex("0A 0A 55 C3 0A");
}

// The pairs of the bytes as the hex log shows them on one line.
QString pairs_of(const QByteArray &bytes)
{
    QString pairs = hex_line(bytes);
    pairs.chop(1);
    return pairs;
}

// What "Save As…" of the hex log writes, read back.
QByteArray saved_hex(const Journal &journal, const LogView &log, const QString &path)
{
    LogExport save(journal, log.first_chunk(), journal.chunk_count(), ExportFormat::hex, path);
    save.set_decorations(log.decoration_timeline());
    bool finished = false;
    QObject::connect(&save, &LogExport::finished, &save, [&finished] { finished = true; }, Qt::QueuedConnection);
    save.start();
    QFile file(path);
    if (!QTest::qWaitFor([&finished] { return finished; }, 20000) || !save.failure().isEmpty()
        || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The delta a line shows, in milliseconds; -1 where it shows none.
double shown_delta_ms(const QString &line)
{
    static const QRegularExpression delta(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d +\\+(\\d+\\.\\d\\d\\d) ms "));
    const QRegularExpressionMatch match = delta.match(line);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

} // namespace

class TestIdleGap : public SettingsFolderTest
{
    Q_OBJECT

private slots:
    void frames_make_a_hex_line_each_data()
    {
        QTest::addColumn<bool>("by_gap");
        QTest::addColumn<bool>("times");
        QTest::newRow("by idle gap, with times") << true << true;
        QTest::newRow("by idle gap, without times") << true << false;
        QTest::newRow("off: a line per chunk") << false << true;
    }

    // The frames' timing is the reader's: on a machine busy enough that
    // the link reads a frame late (and two frames in one read, or a delta
    // off by more than 2 ms) the frames are written again, twice at most.
    void frames_make_a_hex_line_each()
    {
        QFETCH(bool, by_gap);
        QFETCH(bool, times);
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A store of its own each time: the window remembers the switches.
            store = std::make_unique<TemporarySettingsStore>();
            bool timing_held = true;
            show_frames(by_gap, times, attempt == 2, timing_held);
            if (QTest::currentTestFailed() || timing_held)
                return;
            qWarning("The link read a frame late: written again");
        }
    }

private:
    void show_frames(bool by_gap, bool times, bool timing_must_hold, bool &timing_held)
    {
        PseudoTerminal pty;
        QVERIFY(!pty.slave_path.isEmpty());
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // Small blocks: the first lines are read back from the journal.
        window.hex_box->set_block_limits(60, 4, 2);
        IdleGapMenu *gap = window.menus->idle_gap;
        QVERIFY(!gap->idle_gap_action->isChecked());
        QCOMPARE(gap->idle_gap_action->text(), QStringLiteral("Hex Lines by Idle Gap: auto ms"));
        const auto two = std::find_if(gap->gap_actions.begin(), gap->gap_actions.end(),
                                      [](QAction *action) { return action->text() == QLatin1String("2"); });
        QVERIFY(two != gap->gap_actions.end());
        (*two)->trigger();
        QCOMPARE(gap->idle_gap_action->text(), QStringLiteral("Hex Lines by Idle Gap: 2 ms"));
        gap->idle_gap_action->setChecked(by_gap);
        window.menus->receive_times_action->setChecked(times);
        QVERIFY(connect_serial(window, pty.slave_path));

        constexpr int frames = 24;
        QByteArray all;
        std::vector<std::chrono::steady_clock::time_point> written;
        for (int number = 0; number < frames; ++number) {
            QVERIFY(pty.write_all(frame(number)));
            written.push_back(std::chrono::steady_clock::now());
            all += frame(number);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Journal &journal = window.session->journal();
        QVERIFY(QTest::qWaitFor([&] { return journal.byte_count() == all.size(); }, 10000));
        QApplication::processEvents();

        // What the Part's hex log shows: a line per chunk, split at each line feed.
        QStringList expected;
        if (by_gap) {
            for (int number = 0; number < frames; ++number)
                expected << pairs_of(frame(number));
        } else {
            journal.read_chunks(0, journal.chunk_count(), [&](qint64, const char *data, qint64 size, qint64) {
                expected << pairs_of(QByteArray(data, int(size)));
                return true;
            });
            QVERIFY(expected.size() > frames);
        }
        const qint64 lines = window.hex_box->paragraph_count() - (by_gap ? 0 : 1);
        if (lines != qint64(expected.size()) && by_gap && !timing_must_hold) {
            timing_held = false;
            return;
        }
        QCOMPARE(lines, qint64(expected.size()));
        // From the end backwards: the first blocks are read back.
        for (qint64 line = lines - 1; line >= 0; --line) {
            const QString text = window.hex_box->paragraph_text(line);
            QVERIFY2(text.endsWith(expected[int(line)]), qPrintable(text));
            const int time_length = !times ? 0 : by_gap ? HexLineFeed::gap_time_length : receive_time_prefix_length;
            QCOMPARE(text.size() - expected[int(line)].size(), time_length);
            if (!times || !by_gap)
                continue;
            const double delta = shown_delta_ms(text);
            if (line == 0) {
                QCOMPARE(delta, -1.0);
                continue;
            }
            const double wrote = std::chrono::duration<double, std::milli>(written[size_t(line)] - written[size_t(line - 1)]).count();
            if (std::abs(delta - wrote) > 2.0 && !timing_must_hold) {
                timing_held = false;
                return;
            }
            QVERIFY2(std::abs(delta - wrote) <= 2.0, qPrintable(QStringLiteral("%1 shown, %2 written").arg(delta).arg(wrote)));
        }
        QVERIFY(window.hex_box->paragraph_count() > 8);

        QTemporaryDir folder;
        journal.flush();
        const QByteArray saved = saved_hex(journal, *window.hex_box, folder.filePath(QStringLiteral("hex.txt")));
        QByteArray shown = window.hex_box->to_plain_text().toLatin1();
        // The save ends each line, the last one too.
        if (by_gap)
            shown += '\n';
        QCOMPARE(saved, shown);
    }

private slots:
    // Each chunk's stamp comes back from the journal to the microsecond, also
    // when a read starts from the journal's sparse index; its receive time in
    // milliseconds stays the batch's.
    void journal_keeps_each_chunks_stamp()
    {
        QTemporaryDir folder;
        Journal journal(folder.path());
        constexpr int count = 5000;
        QByteArray bytes;
        std::vector<quint32> ends;
        std::vector<qint64> stamps;
        qint64 stamp = 1'000'000'000;
        for (int number = 0; number < count; ++number) {
            bytes += "frame\n";
            ends.push_back(quint32(bytes.size()));
            // Runs of chunks of one read, reads a few hundred microseconds apart.
            if (number % 3 == 0)
                stamp += 137 + number % 500;
            stamps.push_back(number % 7 == 6 ? 0 : stamp);
        }
        ChunkSpan batch(bytes.constData(), ends.data(), 0, count, stamps.data());
        const qint64 batch_ms = 1'797'469'323'456;
        const qint64 offset_us = batch_ms * 1000 - stamp / 1000 - 20'000;
        batch.set_wall_clock_offset(offset_us);
        journal.append(batch, batch_ms);
        journal.flush();
        for (qint64 first : {qint64(0), qint64(3000)}) {
            qint64 expected = first;
            journal.read_records(first, count, [&](const ChunkRecord &record) {
                const qint64 own = stamps[size_t(record.number)];
                [&] {
                    QCOMPARE(record.number, expected);
                    QCOMPARE(record.ms, batch_ms);
                    QCOMPARE(record.us, own == 0 ? batch_ms * 1000 : own / 1000 + offset_us);
                }();
                ++expected;
                return !QTest::currentTestFailed();
            });
            QCOMPARE(expected, qint64(count));
        }
        QCOMPARE(journal.received_ms(count - 1), batch_ms);
    }
};

QTEST_MAIN(TestIdleGap)
#include "test_idle_gap.moc"
