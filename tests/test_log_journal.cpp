#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "journal/journal.h"
#include "logs/model/log_export.h"
#include "logs/log_view.h"
#include "test_support.h"
#include "text/utf8_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QPushButton>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Lines as devices send them, cut anywhere, with broken UTF-8, empty lines,
// long lines and letters outside ASCII; or, with `line_breaks` off, the
// same without a line break but in one chunk of a few hundred: paragraphs
// far longer than a block.
QList<QByteArray> random_chunks(quint32 seed, int count, bool line_breaks = true)
{
    const char *const pieces[] = {"temp=", "21.5", "\t", " ", "\xC3\xA9", "\xE6\xBC\xA2", "\xFF", "\xE2\x82",
                                  "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
                                  "123,456,789\r\n", "\n", "\r", "\r\n"};
    const int without_breaks = 9;
    QRandomGenerator random(seed);
    QList<QByteArray> chunks;
    for (int index = 0; index < count; ++index) {
        QByteArray chunk;
        for (int part = random.bounded(1, 14); part > 0; --part)
            chunk += pieces[random.bounded(line_breaks ? int(std::size(pieces)) : without_breaks)];
        if (!line_breaks && random.bounded(300) == 0)
            chunk += "\r\n";
        chunks.append(chunk);
    }
    return chunks;
}

// Colour logs as shells and loggers write them, the sequences cut anywhere.
QList<QByteArray> coloured_chunks(quint32 seed, int count)
{
    const char *const pieces[] = {"\x1b[0;32m", "I (123) wifi: ", "\x1b[", "1;3", "1m", "\x1b[0m", "\x1b]0;title\x07",
                                  "\x1b[38;5;196m", "\x1b[48;2;10;20;30m", "\x1b[K", "\x1b[7m", "ok", "\x1b", "[4m",
                                  "WWWWWWWWWWWWWWWWWWWWWWWW", "\r\n", "\n", "\xC3\xA9"};
    QRandomGenerator random(seed);
    QByteArray stream;
    for (int index = 0; index < count * 4; ++index)
        stream += pieces[random.bounded(int(std::size(pieces)))];
    QList<QByteArray> chunks;
    for (int at = 0; at < stream.size();) {
        const int length = random.bounded(1, 24);
        chunks.append(stream.mid(at, length));
        at += length;
    }
    return chunks;
}

void append(LogView &log, const QByteArray &chunk)
{
    log.append_chunks({chunk}, false);
}

// Wrapped for good: the scroll bar that appears once the lines are known
// narrows the log and starts wrapping again.
bool settles(LogView &log)
{
    for (int round = 0; round < 2; ++round) {
        if (!QTest::qWaitFor([&] { return log.layout_complete(); }, 60000))
            return false;
        QApplication::processEvents();
    }
    return log.layout_complete();
}

// Everything the log shows and where, as its reads give it.
void compare_logs(LogView &backed, LogView &in_memory)
{
    QCOMPARE(backed.paragraph_count(), in_memory.paragraph_count());
    QCOMPARE(backed.end_position(), in_memory.end_position());
    QCOMPARE(backed.line_count(), in_memory.line_count());
    // From the end backwards: blocks are read back out of order.
    for (qint64 paragraph = backed.paragraph_count() - 1; paragraph >= 0; paragraph -= 7) {
        QCOMPARE(backed.paragraph_text(paragraph), in_memory.paragraph_text(paragraph));
        QCOMPARE(backed.paragraph_start(paragraph), in_memory.paragraph_start(paragraph));
        QApplication::processEvents();
    }
    for (qint64 position = backed.end_position(); position >= 0; position -= 97) {
        QCOMPARE(backed.line_of_position(position), in_memory.line_of_position(position));
        QCOMPARE(backed.cursor_rect(position), in_memory.cursor_rect(position));
    }
    for (qint64 line = 0; line < backed.line_count(); line += 13)
        QCOMPARE(backed.line_start_position(line), in_memory.line_start_position(line));
    QCOMPARE(backed.to_plain_text(), in_memory.to_plain_text());
}

// Drawn, selected and copied the same as well.
void compare_drawing(LogView &backed, LogView &in_memory)
{
    // Drawn the same at the start, in the middle and at the end, with a
    // selection over many blocks, which copies the same.
    const qint64 end = backed.end_position();
    for (LogView *log : {&backed, &in_memory})
        log->select(end / 5, end - end / 3);
    QCOMPARE(backed.selected_text(), in_memory.selected_text());
    for (qint64 offset : {qint64(0), backed.scroll_offset_limit() / 2, backed.scroll_offset_limit()}) {
        backed.set_scroll_offset(offset);
        in_memory.set_scroll_offset(offset);
        QCOMPARE(backed.scroll_offset(), in_memory.scroll_offset());
        QCOMPARE(backed.viewport()->grab().toImage(), in_memory.viewport()->grab().toImage());
    }
    // As the appends left them: the caret at the end, the view at the top.
    for (LogView *log : {&backed, &in_memory}) {
        log->set_cursor_position(end);
        log->set_scroll_offset(0);
    }
}

// What "Save As…" writes of the log, read back; empty if the save failed.
QByteArray saved_text(Journal &journal, const LogView &log, bool hex, const QString &path)
{
    journal.flush();
    LogExport save(journal, log.first_chunk(), journal.chunk_count(), hex ? ExportFormat::hex : ExportFormat::text, path);
    save.set_decorations(log.decoration_timeline());
    // The save's thread says it finished; the test hears it here, queued.
    bool finished = false;
    QObject::connect(&save, &LogExport::finished, &save, [&finished] { finished = true; }, Qt::QueuedConnection);
    save.start();
    QFile file(path);
    if (!QTest::qWaitFor([&finished] { return finished; }, 20000) || !save.failure().isEmpty()
        || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A note (sent data, a link event) recorded in the journal and shown by the logs.
void append_note(const std::shared_ptr<Journal> &journal, std::initializer_list<LogView *> logs, RecordKind kind,
                 const QByteArray &data, qint64 ms)
{
    ChunkRecord record;
    record.kind = kind;
    record.data = data.constData();
    record.size = data.size();
    record.ms = ms;
    record.number = journal->append_note(kind, data, ms);
    for (LogView *log : logs)
        log->append_note(record, false);
}

void append_received(const std::shared_ptr<Journal> &journal, std::initializer_list<LogView *> logs,
                     const QByteArray &chunk, qint64 ms)
{
    const qint64 number = journal->append(chunk, ms);
    for (LogView *log : logs)
        log->append_chunks(ChunkSpan(QList<QByteArray>{chunk}), false, number, ms);
}

// The time before a line, in local time.
QString time_prefix(qint64 ms)
{
    return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms), QStringLiteral("HH:mm:ss.zzz "));
}

} // namespace

class LogJournalTest : public QObject
{
    Q_OBJECT

private slots:
    // Small blocks and a cache of two: nearly every read rebuilds a block
    // from the journal, in a folder of its own or in memory when the
    // journal's folder cannot be made (a file stands in its place).
    void shows_what_a_log_in_memory_shows_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("journal_on_disk");
        QTest::addColumn<bool>("line_breaks");
        for (bool hex : {false, true})
            for (bool on_disk : {true, false})
                QTest::addRow("%s, journal %s", hex ? "hex" : "text", on_disk ? "on disk" : "in memory") << hex << on_disk << true;
        // Paragraphs that go on over many blocks.
        for (bool on_disk : {true, false})
            QTest::addRow("text of long paragraphs, journal %s", on_disk ? "on disk" : "in memory") << false << on_disk << false;
    }

    void shows_what_a_log_in_memory_shows()
    {
        QFETCH(bool, hex);
        QFETCH(bool, journal_on_disk);
        QFETCH(bool, line_breaks);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QString journal_folder = folder.filePath(QStringLiteral("journal"));
        if (!journal_on_disk) {
            QFile blocker(journal_folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        auto journal = std::make_shared<Journal>(journal_folder);
        QCOMPARE(journal->on_disk(), journal_on_disk);

        const LogView::Kind kind = hex ? LogView::Kind::hex : LogView::Kind::text;
        LogView backed(kind);
        LogView in_memory(kind);
        backed.set_journal(journal);
        // A paragraph laid out as it arrives may wrap where the same laid
        // out afresh does not (a text layout breaks a long word by what
        // comes before it), as in one block read back: blocks of long
        // paragraphs are first kept, then read back after a new width.
        backed.set_block_limits(300, 20, line_breaks ? 2 : 1000);
        for (LogView *log : {&backed, &in_memory}) {
            log->resize(300, 200);
            log->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&backed));
        for (const QByteArray &chunk : random_chunks(hex ? 5 : 6, 900, line_breaks)) {
            journal->append(chunk, 0);
            append(backed, chunk);
            append(in_memory, chunk);
        }
        QVERIFY(settles(backed));
        QVERIFY(settles(in_memory));
        compare_logs(backed, in_memory);
        compare_drawing(backed, in_memory);
        QCOMPARE(backed.verticalScrollBar()->maximum(), in_memory.verticalScrollBar()->maximum());

        // Saved as the log shows it.
        QCOMPARE(saved_text(*journal, backed, hex, folder.filePath(QStringLiteral("saved"))), backed.to_plain_text().toUtf8());

        // A new width wraps every block again, front to back.
        backed.set_block_limits(300, 20, 2);
        for (LogView *log : {&backed, &in_memory})
            log->resize(211, 200);
        QVERIFY(settles(backed));
        QVERIFY(settles(in_memory));
        compare_logs(backed, in_memory);
        compare_drawing(backed, in_memory);

        for (const QString &term : {QStringLiteral("5,"), QStringLiteral("0a"), QStringLiteral("W\tW"), QStringLiteral("nowhere")}) {
            QCOMPARE(backed.highlight_occurrences(term), in_memory.highlight_occurrences(term));
            for (qint64 position = 0; position < backed.end_position(); position += 5)
                QCOMPARE(backed.background_at(position), in_memory.background_at(position));
        }
    }

    // The other log's blocks are read back from the journal after the
    // cleared log has let go of its part.
    void clear_of_one_log_keeps_the_other()
    {
        TemporarySettingsStore settings;
        SerialTerminal window(offline_update_options());
        window.hex_box->set_block_limits(200, 10, 2);
        window.text_box->set_block_limits(200, 10, 2);
        const QList<QByteArray> chunks = random_chunks(7, 400);
        window.session->append(chunks.mid(0, 200));
        window.text_clear_button->click();
        window.session->append(chunks.mid(200));
        QApplication::processEvents();

        LogView text(LogView::Kind::text);
        LogView hex(LogView::Kind::hex);
        hex.set_tab_stop_distance(window.hex_box->tab_stop_distance());
        for (int index = 0; index < chunks.size(); ++index) {
            append(hex, chunks[index]);
            if (index >= 200)
                append(text, chunks[index]);
        }
        QCOMPARE(window.session->journal().first_kept_chunk(), qint64(0));
        compare_logs(*window.text_box, text);
        compare_logs(*window.hex_box, hex);

        window.hex_clear_button->click();
        QCOMPARE(window.hex_box->end_position(), qint64(0));
        QCOMPARE(window.session->journal().first_kept_chunk(), qint64(200));
        compare_logs(*window.text_box, text);
    }

    // A search a step at a time, through a paragraph longer than what it
    // searches at once: matches across the seams are found as a whole
    // search finds them, and drawing finds them again from the middle.
    void search_in_slices_marks_what_a_whole_search_marks()
    {
        QByteArray paragraph(200'000, 'x');
        paragraph.replace(65'530, 11, QByteArray(11, 'a'));
        paragraph.replace(131'070, 6, "NEEDLE");
        QByteArray text = "first aa line\n" + paragraph + "\nlast line aa\n";
        LogView log(LogView::Kind::text);
        log.resize(300, 200);
        log.show();
        log.append_chunks({text}, false);
        log.set_slice_milliseconds(0);

        QSignalSpy finished(&log, &LogView::search_finished);
        QVERIFY(!log.start_search(QStringLiteral("aa")));
        QVERIFY(log.search_running());
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).toLongLong(), qint64(2));
        const qint64 start = 14;
        const QColor yellow("yellow");
        for (qint64 offset = 65'529; offset <= 65'541; ++offset)
            QCOMPARE(log.background_at(start + offset), offset >= 65'530 && offset < 65'540 ? yellow : QColor());
        QCOMPARE(log.background_at(6), yellow);
        QCOMPARE(log.background_at(7), yellow);
        QCOMPARE(log.background_at(8), QColor());

        QVERIFY(!log.start_search(QStringLiteral("needle")));
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(1).at(0).toLongLong(), qint64(1));
        for (qint64 offset = 131'069; offset <= 131'076; ++offset)
            QCOMPARE(log.background_at(start + offset), offset >= 131'070 && offset < 131'076 ? yellow : QColor());
    }

    // Beyond what the scroll bar holds its range stands for the whole
    // height: every line can be scrolled to, the bar's end shows the end.
    void a_log_taller_than_the_scroll_bar_holds_maps_onto_it()
    {
        LogView log(LogView::Kind::text);
        log.resize(300, 200);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        QString text;
        for (int line = 0; line < 20'000; ++line)
            text += QStringLiteral("line %1\n").arg(line);
        log.append_chunks({text.toUtf8()}, false);
        QVERIFY(settles(log));
        log.set_scroll_bar_range_limit(1000);
        QScrollBar *bar = log.verticalScrollBar();
        QCOMPARE(bar->maximum(), 1000);
        QVERIFY(log.scroll_offset_limit() > 100 * 1000);

        for (const qint64 line : {qint64(0), qint64(1), qint64(9'999), qint64(12'345), qint64(19'999)}) {
            const qint64 position = log.line_start_position(line);
            log.set_cursor_position(position);
            QVERIFY2(log.viewport()->rect().contains(log.cursor_rect(position)), qPrintable(QString::number(line)));
            // The exact place stays while the bar shows it.
            const qint64 offset = log.scroll_offset();
            log.viewport()->repaint();
            QCOMPARE(log.scroll_offset(), offset);
        }
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(log.scroll_offset(), log.scroll_offset_limit());
        QVERIFY(log.viewport()->rect().contains(log.cursor_rect(log.end_position())));
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(log.scroll_offset(), qint64(0));
        // One step of the bar moves by the share of the height it stands for.
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(log.scroll_offset(), (log.scroll_offset_limit() + 500) / 1000);
        bar->setValue(500);
        QCOMPARE(log.scroll_offset(), (log.scroll_offset_limit() * 500 + 500) / 1000);
    }

    // Receive times, sent data and link events are shown from the record
    // after the switch on, and a block read back from the journal shows
    // them as the log first did.
    void decorations_read_back_as_first_shown_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::newRow("text") << false;
        QTest::newRow("hex") << true;
    }

    void decorations_read_back_as_first_shown()
    {
        QFETCH(bool, hex);
        QTemporaryDir folder;
        auto journal = std::make_shared<Journal>(folder.path());
        const LogView::Kind kind = hex ? LogView::Kind::hex : LogView::Kind::text;
        LogView backed(kind);
        LogView kept(kind);
        backed.set_block_limits(300, 20, 2);
        for (LogView *log : {&backed, &kept}) {
            log->set_journal(journal);
            log->resize(300, 200);
            log->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&backed));
        QRandomGenerator random(31);
        qint64 ms = 1'797'469'323'456;
        // Colours and sequences cut across chunks, in the text log only.
        const QList<QByteArray> chunks = hex ? random_chunks(8, 900) : coloured_chunks(8, 900).mid(0, 1050);
        const int phase = int(chunks.size()) / 7 + 1;
        for (int index = 0; index < chunks.size(); ++index) {
            if (index % phase == 0) {
                // Every mix of the three switches, each for a while.
                const int bits = index / phase + 1;
                LogDecorations shown;
                shown.receive_times = (bits & 1) != 0;
                shown.sent_data = (bits & 2) != 0;
                shown.escape_sequences = (bits & 4) != 0;
                for (LogView *log : {&backed, &kept})
                    log->set_decorations(shown);
            }
            ms += random.bounded(3);
            if (random.bounded(15) == 0)
                append_note(journal, {&backed, &kept}, random.bounded(2) ? RecordKind::sent : RecordKind::event,
                            random.bounded(2) ? QByteArray("AT+CSQ\r\n") : QByteArray("Link lost: gone"), ms);
            append_received(journal, {&backed, &kept}, chunks[index], ms);
        }
        QVERIFY(settles(backed));
        QVERIFY(settles(kept));
        compare_logs(backed, kept);
        compare_drawing(backed, kept);

        // Saved as the log shows it.
        QCOMPARE(saved_text(*journal, backed, hex, folder.filePath(QStringLiteral("saved"))), backed.to_plain_text().toUtf8());
    }

    void decorations_show_times_sent_data_and_events()
    {
        QTemporaryDir folder;
        auto journal = std::make_shared<Journal>(folder.path());
        LogView text(LogView::Kind::text);
        LogView hex(LogView::Kind::hex);
        for (LogView *log : {&text, &hex}) {
            log->set_journal(journal);
            log->resize(400, 300);
            log->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&text));
        const qint64 start = 1'797'469'323'456;
        append_received(journal, {&text, &hex}, "ab", start);
        // Off by default, and nothing shown of a note while it is: a
        // selection stays.
        text.select(0, 1);
        append_note(journal, {&text, &hex}, RecordKind::sent, "unseen\r\n", start);
        QCOMPARE(text.selected_text(), QStringLiteral("a"));
        LogDecorations shown;
        shown.receive_times = true;
        shown.sent_data = true;
        for (LogView *log : {&text, &hex})
            log->set_decorations(shown);
        // The line begun before the switch keeps its look.
        append_received(journal, {&text, &hex}, "c\nde", start + 1000);
        append_note(journal, {&text, &hex}, RecordKind::sent, "AT\r\n", start + 1500);
        append_received(journal, {&text, &hex}, "f\n\n", start + 2000);
        append_note(journal, {&text, &hex}, RecordKind::event, "Link lost: gone", start + 2500);
        const QString expected = QStringLiteral("abc\n") + time_prefix(start + 1000) + "de\n" + time_prefix(start + 1500)
                                 + "AT\n" + time_prefix(start + 2000) + "f\n" + time_prefix(start + 2000) + "\n"
                                 + time_prefix(start + 2500) + "Link lost: gone\n";
        QCOMPARE(text.to_plain_text(), expected);
        // Searched (the last match's paragraph) and copied as shown.
        QCOMPARE(text.highlight_occurrences(time_prefix(start + 2000).trimmed()), 4);
        QCOMPARE(text.highlight_occurrences(QStringLiteral("at")), 2);
        text.select(0, text.end_position());
        QCOMPARE(text.selected_text(), expected);
        text.select(0, 0);
        // Drawn gray and blue.
        QVERIFY(settles(text));
        const QImage drawn = text.viewport()->grab().toImage();
        bool blue = false;
        bool gray = false;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                blue = blue || (pixel.blue() > 200 && pixel.red() < 80 && pixel.green() < 80);
                gray = gray || (pixel.red() == pixel.green() && pixel.green() == pixel.blue() && pixel.red() > 100 && pixel.red() < 160);
            }
        }
        QVERIFY(blue);
        QVERIFY(gray);

        // The hex log: each chunk's line starts with its time, in gray; the
        // sent bytes and the event are lines of their own, in their colours;
        // received chunks in the usual ones.
        QCOMPARE(hex.paragraph_count(), 6);
        const QString expected_hex = QStringLiteral("61\t62\n") + time_prefix(start + 1000) + "63\t0A\t64\t65\n"
                                     + time_prefix(start + 1500) + "41\t54\t0D\t0A\n" + time_prefix(start + 2000)
                                     + "66\t0A\t0A\n" + time_prefix(start + 2500)
                                     + "4C\t69\t6E\t6B\t20\t6C\t6F\t73\t74\t3A\t20\t67\t6F\t6E\t65\n";
        QCOMPARE(hex.to_plain_text(), expected_hex);
        const int time_length = time_prefix(start).size();
        QCOMPARE(hex.foreground_at(hex.paragraph_start(2)), time_colour());
        QCOMPARE(hex.foreground_at(hex.paragraph_start(2) + time_length - 1), time_colour());
        QCOMPARE(hex.foreground_at(hex.paragraph_start(2) + time_length + 3), sent_colour());
        QCOMPARE(hex.foreground_at(hex.paragraph_start(4) + time_length + 3), event_colour());
        QCOMPARE(hex.foreground_at(hex.paragraph_start(3) + time_length), QColor("black"));
        QCOMPARE(hex.foreground_at(hex.paragraph_start(3) + time_length + 3), QColor("gray"));
        // Searched (the last match's paragraph) and copied as shown; a
        // selection from inside a time to inside a pair copies that much of
        // each.
        QCOMPARE(hex.highlight_occurrences(time_prefix(start + 1000).trimmed()), 1);
        QCOMPARE(hex.highlight_occurrences(QStringLiteral("0D")), 2);
        hex.select(hex.paragraph_start(2) + 9, hex.paragraph_start(2) + time_length + 4);
        QCOMPARE(hex.selected_text(), time_prefix(start + 1500).mid(9) + "41\t5");
        // The caret steps through a time a character at a time, onto the
        // first line of its chunk.
        QVERIFY(settles(hex));
        const QRect time_start = hex.cursor_rect(hex.paragraph_start(2));
        const QRect first_pair = hex.cursor_rect(hex.paragraph_start(2) + time_length);
        QCOMPARE(first_pair.top(), time_start.top());
        QVERIFY(first_pair.left() > time_start.left());
        QCOMPARE(hex.position_at(time_start.center() + QPoint(1, 0)), hex.paragraph_start(2));
        QCOMPARE(hex.chunk_at(hex.paragraph_start(2) + 2), hex.chunk_at(hex.paragraph_start(2) + time_length));
    }

    // A system locale with digits of its own (Arabic here) leaves the
    // times in ASCII digits, which the hex log keeps as Latin-1: checked in
    // a run of this test under that locale, which is read at start-up.
    void times_keep_ascii_digits_in_any_locale()
    {
        const QString arabic = QStringLiteral("ar_EG.UTF-8");
        if (qEnvironmentVariable("LC_ALL") != arabic) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LC_ALL"), arabic);
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("times_keep_ascii_digits_in_any_locale")});
            QVERIFY(child.waitForFinished(60000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAllStandardOutput().constData());
            return;
        }
        QVERIFY(QLocale::system().zeroDigit() != QLatin1Char('0'));
        LogView hex(LogView::Kind::hex);
        LogDecorations shown;
        shown.receive_times = true;
        hex.set_decorations(shown);
        hex.append_chunks(ChunkSpan(QList<QByteArray>{"A"}), false, 0, 1'797'469'323'456);
        const QRegularExpression time(QStringLiteral("^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9] 41$"));
        QVERIFY2(time.match(hex.paragraph_text(0)).hasMatch(), qPrintable(hex.paragraph_text(0)));
    }

    void hovering_a_line_shows_when_its_chunk_came()
    {
        QTemporaryDir folder;
        auto journal = std::make_shared<Journal>(folder.path());
        LogView log(LogView::Kind::text);
        log.set_journal(journal);
        log.resize(300, 200);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        // 2026-12-17T01:02:03.456Z and a second later; the second chunk
        // ends the first line.
        const QList<std::pair<QByteArray, qint64>> received = {
            {"first ", 1'797'469'323'456}, {"line\nsecond", 1'797'469'324'456}, {" line\n", 1'797'469'325'007}};
        for (const auto &[chunk, time] : received) {
            journal->append(chunk, time);
            append(log, chunk);
        }
        QVERIFY(settles(log));
        const int middle = log.line_height() / 2 + LogView::document_margin;
        QCOMPARE(log.receive_time_text(QPoint(10, middle)), QStringLiteral("Received 2026-12-17T01:02:03.456Z"));
        QCOMPARE(log.receive_time_text(log.cursor_rect(8).center()), QStringLiteral("Received 2026-12-17T01:02:04.456Z"));
        QCOMPARE(log.receive_time_text(log.cursor_rect(15).center()), QStringLiteral("Received 2026-12-17T01:02:04.456Z"));
        QCOMPARE(log.receive_time_text(log.cursor_rect(20).center()), QStringLiteral("Received 2026-12-17T01:02:05.007Z"));
        // Below the last line, no chunk.
        QCOMPARE(log.receive_time_text(QPoint(10, 190)), QString());
    }
};

QTEST_MAIN(LogJournalTest)
#include "test_log_journal.moc"
