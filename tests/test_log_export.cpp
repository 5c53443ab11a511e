/*
 * Checks byte for byte what saving a log writes, and the menu and dialog that start a save. One
 * test runs LogExport directly on a Journal with fixed receive times; the others go through a
 * SerialTerminal window, where start_saving() begins the work and the status line tells how it
 * ended. Sample chunks feed both ways, with the expected text, hex and raw results held as
 * constants. The later tests turn to saves that cannot go smoothly: odd targets, logs cleared
 * while a save reads, and a window closed in the middle of one.
 */
#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "journal/journal.h"
#include "logs/model/log_export.h"
#include "panels/connection_widget.h"
#include "logs/log_view.h"
#include "hostile_files.h"
#include "test_support.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <memory>

// Lets the test tables hold this enum as a column type. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ExportFormat)

namespace {

// What devices send, with the line breaks and characters that the text log
// turns into something else: CR LF, lone CR, a CR and LF split between two
// chunks, U+2029, U+2028, a no-break space, invalid bytes and a character
// split between two chunks.
const QList<QByteArray> sample_chunks = {
    QByteArray("1,2\r\n"),
    QByteArray("\xFF" "A"),
    QByteArray("x\ry"),
    QByteArray("a\r"),
    QByteArray("\nb"),
    QByteArray("p\xE2\x80\xA9q"),
    QByteArray("l\xE2\x80\xA8m"),
    QByteArray("\xC2\xA0!\xF0\x9F"),
    QByteArray("\x98\x80\xC3\xA9\n"),
};
// 2026-12-17T01:02:03.456Z for the first two chunks, a batch; one second
// later, rounded, for the rest.
constexpr qint64 first_batch_ms = 1797469323456;
// 544 ms after the first batch and on a whole second, so the file must still write the
// milliseconds out as ".000".
constexpr qint64 second_batch_ms = 1797469324000;

// Chunks are turned into text one by one. CR at the end of one and LF at the start of the next
// therefore make two breaks ("a\n\nb"), and the two halves of the split character, like the
// invalid byte FF, leave nothing.
const QByteArray sample_text("1,2\nAx\nya\n\nbp\nql\nm !\xC3\xA9\n");
// One line for each chunk, whatever breaks its bytes hold: "a\r" and "\nb" give "61\t0D" and
// "0A\t62". A tab parts the pairs, and no tab stands at the end of a line.
const QByteArray sample_hex("31\t2C\t32\t0D\t0A\nFF\t41\n78\t0D\t79\n61\t0D\n0A\t62\n70\tE2\t80\tA9\t71\n"
                            "6C\tE2\t80\tA8\t6D\nC2\tA0\t21\tF0\t9F\n98\t80\tC3\tA9\t0A\n");
// The chunks joined with nothing added or changed. The literal is split after "\xFF" because the A
// that follows is a hex digit and would be read as part of the escape.
const QByteArray sample_raw("1,2\r\n\xFF" "Ax\rya\r\nbp\xE2\x80\xA9ql\xE2\x80\xA8m\xC2\xA0!\xF0\x9F\x98\x80\xC3\xA9\n");

// The words for a missing file are also a result that closing_the_window_cancels_a_save() accepts,
// so change them in both places.
QByteArray file_contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

// Runs the event loop until the label shows exactly this text or the wait times out, so the end of
// a save can reach the window meanwhile.
bool status_is(SerialTerminal &window, const QString &status)
{
    QLabel *label = window.connection_widget->status_label;
    return QTest::qWaitFor([&] { return label->text() == QStringLiteral("Status: ") + status; });
}

// Saves a log through the window and waits until the status line says so.
QByteArray save_through_window(SerialTerminal &window, LogView *log, ExportFormat format, const QString &path)
{
    window.start_saving(log, format, path);
    if (!status_is(window, QStringLiteral("Saved to ") + QFileInfo(path).fileName()))
        return "(not saved: " + window.connection_widget->status_label->text().toUtf8() + ")";
    return file_contents(path);
}

} // namespace

// "Save As…" and "Save Raw Bytes…" of both logs: the files they write and the
// menu and dialog that ask for them.
class LogExportTest : public QObject
{
    Q_OBJECT

private:
    TemporarySettingsStore settings;
    int file_number = 0;

    // A new name for each call, saved-1, saved-2 and so on. The status line shows the name alone,
    // so a message left by an earlier save cannot be mistaken for the one awaited.
    QString new_path() { return settings.file_path(QStringLiteral("saved-%1").arg(++file_number)); }

private slots:
    void writes_each_format_data()
    {
        QTest::addColumn<ExportFormat>("format");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("text as the text log shows it") << ExportFormat::text << sample_text;
        QTest::newRow("hex as the hex log shows it") << ExportFormat::hex << sample_hex;
        // The receive time belongs to the batch, not to the line: the first two lines share 03.456
        // and the other seven 04.000. A tab parts the time from the pairs.
        QTest::newRow("hex with receive times")
            << ExportFormat::hex_with_times
            << QByteArray("2026-12-17T01:02:03.456Z\t31\t2C\t32\t0D\t0A\n"
                          "2026-12-17T01:02:03.456Z\tFF\t41\n"
                          "2026-12-17T01:02:04.000Z\t78\t0D\t79\n"
                          "2026-12-17T01:02:04.000Z\t61\t0D\n"
                          "2026-12-17T01:02:04.000Z\t0A\t62\n"
                          "2026-12-17T01:02:04.000Z\t70\tE2\t80\tA9\t71\n"
                          "2026-12-17T01:02:04.000Z\t6C\tE2\t80\tA8\t6D\n"
                          "2026-12-17T01:02:04.000Z\tC2\tA0\t21\tF0\t9F\n"
                          "2026-12-17T01:02:04.000Z\t98\t80\tC3\tA9\t0A\n");
        QTest::newRow("raw bytes") << ExportFormat::raw_bytes << sample_raw;
    }
    void writes_each_format()
    {
        QFETCH(ExportFormat, format);
        QFETCH(QByteArray, expected);
        QTemporaryDir folder;
        Journal journal(folder.path());
        for (int index = 0; index < sample_chunks.size(); ++index)
            journal.append(sample_chunks.at(index), index < 2 ? first_batch_ms : second_batch_ms);
        // Flushed before the save starts, so that nothing appended is still waiting to be written.
        journal.flush();

        const QString path = new_path();
        // An older file of that name is replaced.
        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        // At 51 bytes this is longer than the 34 of the raw row, so a file overwritten in place
        // without being cut would keep a tail of it.
        older.write("an older and longer file that must not show through");
        older.close();

        // From chunk 0 with the full count, so all nine chunks are in the range.
        LogExport save(journal, 0, journal.chunk_count(), format, path);
        // Told on this thread, as the window is.
        QObject receiver;
        bool finished = false;
        // `receiver` lives on this thread, so a signal from another thread is queued to it and the
        // flag is set and read on one thread. Connected before start(), so that a quick save
        // cannot finish unheard.
        connect(&save, &LogExport::finished, &receiver, [&finished] { finished = true; });
        save.start();
        QTRY_VERIFY(finished);
        QCOMPARE(save.failure(), QString());
        QCOMPARE(file_contents(path), expected);
    }

    // The window saves what each log shows: since that log's own Clear.
    void window_saves_what_each_log_shows()
    {
        SerialTerminal window(offline_update_options());
        window.session->append({QByteArray("before clear\r\n")});
        // Clears the text log alone. The hex log keeps the earlier line, which is why the two logs
        // are expected to save different ranges of the same session.
        window.text_clear_button->click();
        window.session->append(sample_chunks.mid(0, 2));
        window.session->append(sample_chunks.mid(2));

        const QByteArray text = save_through_window(window, window.text_box, ExportFormat::text, new_path());
        QCOMPARE(text, sample_text);
        // Compared with the widget's own text as well, so that the file and the screen cannot
        // drift apart.
        QCOMPARE(text, window.text_box->to_plain_text().toUtf8());
        QCOMPARE(save_through_window(window, window.text_box, ExportFormat::raw_bytes, new_path()), sample_raw);

        const QByteArray hex = save_through_window(window, window.hex_box, ExportFormat::hex, new_path());
        // The first 14 pairs are "before clear" with its CR and LF, the chunk that only the hex
        // log still holds.
        QCOMPARE(hex, "62\t65\t66\t6F\t72\t65\t20\t63\t6C\t65\t61\t72\t0D\t0A\n" + sample_hex);
        QCOMPARE(hex, window.hex_box->to_plain_text().toUtf8());
        QCOMPARE(save_through_window(window, window.hex_box, ExportFormat::raw_bytes, new_path()),
                 "before clear\r\n" + sample_raw);
    }

    void context_menu_offers_saving_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::newRow("text log") << false;
        QTest::newRow("hex log") << true;
    }
    void context_menu_offers_saving()
    {
        QFETCH(bool, hex);
        SerialTerminal window(offline_update_options());
        window.show();
        LogView *log = hex ? window.hex_box : window.text_box;
        const auto open_menu = [log] {
            // Sent straight to the viewport, as a right click would arrive. The menu must open
            // without blocking, as it is looked up after sendEvent() returns.
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), log->viewport()->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(log->viewport(), &event);
            QMenu *menu = log->findChild<QMenu *>();
            // Taken from the log, so that the unique_ptr alone owns it and the next findChild()
            // cannot come upon this menu again.
            menu->setParent(nullptr);
            return std::unique_ptr<QMenu>(menu);
        };
        std::unique_ptr<QMenu> menu = open_menu();
        QStringList entries;
        // Text after a tab in an action is its shortcut, so it is cut off there; the "&" of a
        // mnemonic stays.
        for (QAction *action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("--") : action->text().section(QLatin1Char('\t'), 0, 0));
        QCOMPARE(entries, (QStringList{"&Copy", "--", "Select All", "--", "Save As\u2026", "Save Raw Bytes\u2026", "--",
                                       "Pause While Reading"}));
        // Nothing received yet: nothing to save.
        QVERIFY(!menu->findChild<QAction *>(QStringLiteral("save-as"))->isEnabled());
        QVERIFY(!menu->findChild<QAction *>(QStringLiteral("save-raw-bytes"))->isEnabled());

        window.session->append(sample_chunks.mid(0, 2));
        // The new menu is opened while the old one still exists, and the old one is deleted in the
        // assignment. This works because the old one is no longer a child of the log.
        menu = open_menu();
        QVERIFY(menu->findChild<QAction *>(QStringLiteral("save-raw-bytes"))->isEnabled());
        menu->findChild<QAction *>(QStringLiteral("save-as"))->trigger();

        auto *dialog = window.findChild<QFileDialog *>(QStringLiteral("save_dialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->windowTitle(), hex ? QStringLiteral("Save Hex Log") : QStringLiteral("Save Text Log"));
        auto *receive_times = dialog->findChild<QCheckBox *>(QStringLiteral("include_receive_times_checkbox"));
        // The box for receive times belongs to the hex log's dialog; for the text log the lookup
        // must give null.
        QCOMPARE(bool(receive_times), hex);
        if (receive_times) {
            QCOMPARE(receive_times->text(), QStringLiteral("Include receive times"));
            QVERIFY(receive_times->isVisible());
            receive_times->setChecked(true);
        }
        const QString path = new_path();
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called through QDialog, where it is
        // public.
        static_cast<QDialog *>(dialog)->accept();
        QVERIFY(status_is(window, QStringLiteral("Saved to ") + QFileInfo(path).fileName()));
        const QByteArray saved = file_contents(path);
        if (hex) {
            const QRegularExpression lines(QStringLiteral(
                "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\\t31\\t2C\\t32\\t0D\\t0A\\n"
                "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\\tFF\\t41\\n"));
            QVERIFY2(lines.match(QString::fromLatin1(saved)).hasMatch(), saved.constData());
            // One batch, one receive time.
            QCOMPARE(saved.mid(0, 24), saved.mid(40, 24));
        } else {
            // The byte FF leaves nothing in the text, and no line break is added after the last
            // chunk.
            QCOMPARE(saved, QByteArray("1,2\nA"));
        }

        menu = open_menu();
        menu->findChild<QAction *>(QStringLiteral("save-raw-bytes"))->trigger();
        dialog = window.findChild<QFileDialog *>(QStringLiteral("save_dialog"));
        QVERIFY(dialog);
        // Both dialogs have the same object name, so the title shows that this is the new one and
        // not the one accepted before.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Raw Bytes"));
        QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("include_receive_times_checkbox")));
        const QString raw_path = new_path();
        dialog->selectFile(raw_path);
        static_cast<QDialog *>(dialog)->accept();
        QVERIFY(status_is(window, QStringLiteral("Saved to ") + QFileInfo(raw_path).fileName()));
        QCOMPARE(file_contents(raw_path), QByteArray("1,2\r\n\xFF" "A"));
    }

    void failure_is_reported_in_the_status_line()
    {
        SerialTerminal window(offline_update_options());
        window.session->append({QByteArray("data")});
        // The folder is missing, so the file cannot be created. The message names the file without
        // its folder and gives the system's reason.
        const QString path = settings.file_path(QStringLiteral("no-such-folder/saved.txt"));
        window.start_saving(window.text_box, ExportFormat::text, path);
        QVERIFY(status_is(window, QStringLiteral("Cannot save to saved.txt: No such file or directory")));
        QVERIFY(!QFile::exists(path));
    }

    // A pipe or a device named as the target is written into, never
    // replaced by a regular file; a regular file is replaced only once
    // complete. Failures carry the system's reason.
    void saves_onto_pipes_and_devices_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        // An empty reason stands for a save that succeeds.
        const QString none;
        QTest::newRow("pipe with a reader") << QStringLiteral("read-pipe") << none;
        QTest::newRow("pipe without a reader") << QStringLiteral("lonely-pipe") << QStringLiteral("no reader");
        QTest::newRow("device that takes all") << QStringLiteral("null-device") << none;
        QTest::newRow("device that is full") << QStringLiteral("full-device") << QStringLiteral("No space left on device");
        QTest::newRow("folder") << QStringLiteral("a-folder") << QStringLiteral("Is a directory");
        QTest::newRow("file-size limit") << QStringLiteral("limited-file") << QStringLiteral("File too large");
    }
    void saves_onto_pipes_and_devices()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        const QString path = settings.file_path(target);
        std::unique_ptr<FifoReader> reader;
        std::unique_ptr<FileSizeLimit> limit;
        const QByteArray older("an older file");
        if (target.endsWith(QLatin1String("-pipe"))) {
            QVERIFY(make_fifo(path));
            if (target == QLatin1String("read-pipe")) {
                // Opened before the save, because a pipe without a reader is the failing row, and
                // read from while the save runs, because the data do not fit into the pipe at
                // once.
                reader = std::make_unique<FifoReader>(path);
                QVERIFY(reader->is_open());
                reader->start_reading();
            }
        } else if (target.endsWith(QLatin1String("-device"))) {
            // Making device nodes takes rights that a test run may not have, so the row is skipped
            // then and does not fail.
            if (!make_private_device(path, target == QLatin1String("null-device") ? 3 : 7))
                QSKIP("device nodes cannot be made or opened here");
        } else if (target == QLatin1String("a-folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(older);
        }
        // Taken before the save and compared after it: a pipe, device or folder must still be one,
        // in the failing rows as well.
        const mode_t kind = node_kind(path);

        SerialTerminal window(offline_update_options());
        // Far more than a pipe holds, and than the limit.
        QByteArray sent;
        for (int chunk = 0; chunk < 40; ++chunk) {
            // Six digits, 10000 letters and a line break make 10007 bytes, 400280 over the 40
            // chunks. The number in front shows up a chunk that is lost or out of order.
            const QByteArray bytes = QByteArray::number(chunk).rightJustified(6, '0') + QByteArray(10000, 'x') + '\n';
            window.session->append({bytes});
            sent += bytes;
        }
        if (target == QLatin1String("limited-file")) {
            // Lowered only after the chunks are appended, so that it is the save that meets it.
            // Ten chunks are 100070 bytes, so the limit is hit within the tenth.
            limit = std::make_unique<FileSizeLimit>(100 * 1000);
            QVERIFY(limit->is_lowered());
        }
        window.start_saving(window.hex_box, ExportFormat::raw_bytes, path);
        const QString name = QFileInfo(path).fileName();
        QVERIFY(status_is(window, reason.isEmpty() ? QStringLiteral("Saved to ") + name
                                                   : QStringLiteral("Cannot save to %1: %2").arg(name, reason)));
        // The limit is lifted before the results are looked at.
        limit.reset();
        QCOMPARE(node_kind(path), kind);
        if (reader)
            QCOMPARE(reader->read_all(), sent);
        // The save broke off partway, so the older file must be there with its old bytes.
        if (target == QLatin1String("limited-file"))
            QCOMPARE(file_contents(path), older);
    }

    // Both logs cleared while a save reads: the journal keeps what the save
    // still needs.
    void clearing_both_logs_keeps_what_a_save_reads()
    {
        SerialTerminal window(offline_update_options());
        QList<QByteArray> batch;
        // Lines of 1000 bytes whose letter tells their place in the batch: chunk 0 is "a", chunk
        // 25 "z" and chunk 26 "a" again.
        for (int chunk = 0; chunk < 100; ++chunk)
            batch.append(QByteArray(999, char('a' + chunk % 26)) + '\n');
        for (int round = 0; round < 200; ++round)
            window.session->append(batch);
        const QString path = new_path();
        window.start_saving(window.hex_box, ExportFormat::raw_bytes, path);
        // Both clicks come before the event loop runs again, so the window cannot have been told
        // of the save's end yet. With both logs cleared, the save alone still needs the chunks.
        window.text_clear_button->click();
        window.hex_clear_button->click();
        QVERIFY(status_is(window, QStringLiteral("Saved to ") + QFileInfo(path).fileName()));
        const QByteArray saved = file_contents(path);
        QCOMPARE(saved.size(), 200 * 100 * 1000);
        QCOMPARE(saved.left(1001), QByteArray(999, 'a') + "\nb");
        // 99 % 26 is 21, so the last line is made of "v". The break in front of it belongs to the
        // line before.
        QCOMPARE(saved.right(1001), "\n" + QByteArray(999, char('a' + 99 % 26)) + '\n');
    }

    // Closing the window in the middle of a long save cancels it: its thread
    // ends with the window and no half-written file takes the name.
    void closing_the_window_cancels_a_save()
    {
        // Named outside the block, since the file is looked at after the window is gone.
        const QString path = new_path();
        {
            SerialTerminal window(offline_update_options());
            const QByteArray line(1000, 'x');
            QList<QByteArray> batch;
            for (int chunk = 0; chunk < 100; ++chunk)
                batch.append(line);
            for (int round = 0; round < 200; ++round)
                window.session->append(batch);
            // 20000 chunks of 1000 bytes become lines of 25 characters for time and tab and 3000
            // for the pairs with what follows them, 60500000 bytes in all. The block ends right
            // after the start, which destroys the window.
            window.start_saving(window.hex_box, ExportFormat::hex_with_times, path);
        }
        // Read without waiting: the save has to be over once the window's destructor returns.
        const QByteArray saved = file_contents(path);
        // Either the save was cancelled, or it was complete before.
        QVERIFY(saved == "(no file)" || saved.size() == 20000 * (25 + 3000));
    }
};

// Gives the program a main() with a QApplication and runs the test slots in the order they are
// declared.
QTEST_MAIN(LogExportTest)
#include "test_log_export.moc"
