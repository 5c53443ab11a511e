/*
 * Checks the display switches of the two logs, the marks that saved logs carry, and the folder and
 * name that file dialogs open with. The tests build a SerialTerminal, feed it bytes through its
 * session or a loopback peer, and compare what the log widgets hold, draw and save. Helpers ahead
 * of the class do much of the waiting, since layout, saving and link traffic finish later in the
 * event loop. Settings outlive a window, so a test of remembered choices changes the store or a
 * switch first and builds the next window afterwards.
 */
#include "app/preferences_dialog.h"
#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "links/link_session.h"
#include "logs/log_view.h"
#include "logs/tab_stops.h"
#include "panels/connection_widget.h"
#include "session/terminal_session.h"
#include "link_peers.h"
#include "test_support.h"
#include "window_links.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

// Gives "(no file)" where the file cannot be opened, so a missing file differs from an empty one
// and a failed comparison shows why.
QByteArray file_contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

// A short write counts as failure too: the count written must equal the size of the bytes. The
// file is flushed and closed when `file` goes out of scope.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Saves a log as the window's "Save As…" does and waits until it says so.
QByteArray save_through_window(SerialTerminal &window, LogView *log, ExportFormat format, const QString &path)
{
    // Saving goes on after this call returns, and qWaitFor() runs the event loop so that the label
    // can change. The label names the file without its folder, so a second save in one window
    // needs a new name, or the older message would already match.
    window.start_saving(log, format, path);
    QLabel *status = window.connection_widget->status_label;
    const QString saved = QStringLiteral("Status: Saved to ") + QFileInfo(path).fileName();
    if (!QTest::qWaitFor([&] { return status->text() == saved; }))
        return "(not saved: " + status->text().toUtf8() + ")";
    return file_contents(path);
}

// Call it before the window under test is built, as the tests look at the switches straight after
// construction. A QVariant, so that a value of the wrong type can be stored on purpose.
void set_remembered(const QString &key, const QVariant &value)
{
    QSettings store(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
    store.setValue(QStringLiteral("remembered/") + key, value);
}

// The window shown with its hex log in front, wrapped and settled.
bool show_hex_log(SerialTerminal &window)
{
    // The order matters: the window must be on screen and the hex tab in front before the hex log
    // is visible, and wrapping depends on the width it is shown with. False means that one of the
    // two waits ran out.
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    window.text_tab_widget->setCurrentWidget(window.hex_tab);
    return QTest::qWaitFor([&window] { return window.hex_box->isVisible() && window.hex_box->layout_complete(); });
}

// What the hex log draws right of `left` on the first line.
QImage first_line_right_of(LogView *log, int left)
{
    // The cursor rectangle at position 0 gives the top and height of the first line. The copy runs
    // from `left` to the right edge of the viewport, so two calls with the same `left` give
    // pictures that can be compared.
    log->repaint();
    const QImage drawn = log->viewport()->grab().toImage();
    const QRect line = log->cursor_rect(0);
    return drawn.copy(QRect(left, line.top(), drawn.width() - left, line.height()));
}

// One pixel that differs from the background is enough, the soft edge of a letter included. An
// image without pixels has no ink.
bool has_ink(const QImage &image, const QColor &background)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != background)
                return true;
        }
    }
    return false;
}

// A file dialog the window opens, the newest of that name.
QFileDialog *open_dialog(SerialTerminal &window, const std::function<void()> &open, const QString &name)
{
    // Dialogs accepted before are gone first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // `open` has to return while the dialog is still up, since the lookup comes after it. A null
    // result means that the window has no dialog of that name, so callers check it before use.
    open();
    return window.findChild<QFileDialog *>(name);
}

// value(0) turns an empty selection into an empty string, so a dialog that offers no name gives an
// empty name here instead of reading past the list.
QString offered_name(QFileDialog *dialog)
{
    return QFileInfo(dialog->selectedFiles().value(0)).fileName();
}

// Absolute, so that it compares directly with QDir::homePath() and with the path of a temporary
// folder.
QString folder_of(QFileDialog *dialog)
{
    return QDir(dialog->directory()).absolutePath();
}

} // namespace

// The View switches of the logs ("Monospace Logs", "Show Printable
// Characters"), the marks of sent data and link events in saved logs, and
// where the file dialogs start.
class LogChoicesTest : public SettingsFolderTest
{
    Q_OBJECT


private slots:
    // Switches on and off again in one window: both logs must change their font together, the hex
    // log its tab stops too, and all must come back to exactly the values they had.
    void monospace_logs_switch_both_fonts()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QAction *monospace = window.menus->monospace_logs_action;
        const QFont usual = window.font();
        // The reference for the tab stop before the switch and after it is taken back, worked out
        // from the window's own font.
        const qreal usual_stop = hex_tab_stop(usual);
        // Off: the logs' font and tab stops as always.
        QVERIFY(!monospace->isChecked());
        for (LogView *log : {window.text_box, window.hex_box})
            QCOMPARE(log->font(), usual);
        QCOMPARE(window.hex_box->tab_stop_distance(), usual_stop);
        QVERIFY(!QFontInfo(window.hex_box->font()).fixedPitch());

        monospace->setChecked(true);
        // The system's fixed font; where the platform names none that is
        // fixed, the font configuration's monospace face.
        const QFont system_fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The size is compared in either case, the family just where the system's fixed font
        // really is fixed. QFontInfo tells what a font resolves to on this machine, not what was
        // asked for.
        for (LogView *log : {window.text_box, window.hex_box}) {
            QVERIFY(QFontInfo(log->font()).fixedPitch());
            QCOMPARE(log->font().pointSizeF(), system_fixed.pointSizeF());
            if (QFontInfo(system_fixed).fixedPitch())
                QCOMPARE(log->font().family(), system_fixed.family());
        }
        QCOMPARE(window.hex_box->tab_stop_distance(), hex_tab_stop(window.hex_box->font()));
        // Without this, a stop left at its old value could pass where both fonts happen to lead to
        // the same distance.
        QVERIFY(window.hex_box->tab_stop_distance() != usual_stop);
        // Every pair of a hex line starts a whole number of stops in.
        QVERIFY(show_hex_log(window));
        // The log's line becomes "11\tFC\t4D\t57". A pair and its tab take three positions, so the
        // pairs start at 0, 3, 6 and 9.
        window.session->append({QByteArray("\x11\xFC\x4D\x57", 4)});
        QVERIFY(QTest::qWaitFor([&window] { return window.hex_box->layout_complete(); }));
        const int first = window.hex_box->cursor_rect(0).left();
        const int fourth = window.hex_box->cursor_rect(9).left();
        // Position 9 is three pairs in, so a third of the distance to it is one pair's share, and
        // the second pair must start exactly there.
        QCOMPARE(window.hex_box->cursor_rect(3).left() - first, (fourth - first) / 3);

        monospace->setChecked(false);
        for (LogView *log : {window.text_box, window.hex_box})
            QCOMPARE(log->font(), usual);
        QCOMPARE(window.hex_box->tab_stop_distance(), usual_stop);
    }

    // Works on pictures of the area right of the pairs. One left edge serves all chunks, so the
    // pictures have the same size and can be compared pixel by pixel.
    void printable_characters_are_shown_beside_the_pairs_only()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QVERIFY(show_hex_log(window));
        LogView *hex = window.hex_box;
        const QColor background = hex->viewport()->palette().color(QPalette::Base);
        // What the first line draws right of its pairs, for a chunk.
        const auto column_of = [&](const QByteArray &chunk, int left) {
            // Cleared first, so that the new chunk is the first line, the one that
            // first_line_right_of() looks at. A layout that does not settle in time gives an empty
            // image.
            window.hex_clear_button->click();
            window.session->append({chunk});
            if (!QTest::qWaitFor([hex] { return hex->layout_complete(); }))
                return QImage();
            return first_line_right_of(hex, left);
        };
        const auto pairs_end = [&](const QByteArray &chunk) {
            window.hex_clear_button->click();
            window.session->append({chunk});
            // Two bytes read "00\t7F", five characters, and 3 * 2 - 1 = 5 is the position after
            // the last digit. The added 2 moves the edge just past the cursor there.
            return hex->cursor_rect(hex->paragraph_start(0) + 3 * chunk.size() - 1).right() + 2;
        };
        // One byte from each side of the printable range 0x20 to 0x7E: 0x00 below it and 0x7F
        // directly above.
        const QByteArray unprintable("\x00\x7F", 2);
        const QByteArray dots("..");
        const QByteArray letters("AB");
        // In a proportional font the three chunks end at different places, so the one reaching
        // furthest right sets the edge for all.
        const int left = std::max({pairs_end(unprintable), pairs_end(dots), pairs_end(letters)});

        // Off (the default): nothing beside the pairs.
        QVERIFY(!window.menus->printable_characters_action->isChecked());
        QVERIFY(!has_ink(column_of(letters, left), background));

        window.menus->printable_characters_action->setChecked(true);
        const QImage letters_column = column_of(letters, left);
        QVERIFY(has_ink(letters_column, background));
        // Each byte outside printable ASCII is a dot.
        const QImage dots_column = column_of(dots, left);
        // Equal because the bytes 00 and 7F draw the same two dots as two real full stops. This is
        // also the last chunk put in, so the text check below expects its pairs.
        QCOMPARE(column_of(unprintable, left), dots_column);
        QVERIFY(letters_column != dots_column);

        // Drawn only: the log's text, what a search finds and what is
        // saved hold the pairs alone.
        QCOMPARE(hex->to_plain_text(), QStringLiteral("00\t7F\n"));
        window.hex_clear_button->click();
        window.session->append({letters});
        QCOMPARE(hex->to_plain_text(), QStringLiteral("41\t42\n"));
        // "AB" is drawn beside the pairs but is not in the text "41\t42", so the search answers
        // -1. "41" stands at the very start and answers 0.
        QCOMPARE(hex->highlight_occurrences(QStringLiteral("AB")), qint64(-1));
        QCOMPARE(hex->highlight_occurrences(QStringLiteral("41")), qint64(0));
        QCOMPARE(save_through_window(window, hex, ExportFormat::hex, store->file_path(QStringLiteral("saved.hex"))),
                 QByteArray("41\t42\n"));
        window.menus->printable_characters_action->setChecked(false);
        QVERIFY(!has_ink(column_of(letters, left), background));
    }

    // Both fonts are tried, since the room that pairs and characters need differs between a
    // proportional and a fixed one.
    void printable_characters_make_room_on_each_line_data()
    {
        QTest::addColumn<bool>("monospace");
        QTest::newRow("usual font") << false;
        QTest::newRow("monospace") << true;
    }
    void printable_characters_make_room_on_each_line()
    {
        QFETCH(bool, monospace);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.menus->monospace_logs_action->setChecked(monospace);
        QVERIFY(show_hex_log(window));
        LogView *hex = window.hex_box;
        QByteArray chunk;
        // Runs through the 95 printable characters and starts over: index 94 gives 0x7E, index 95
        // gives 0x20 again. 600 bytes are six full rounds and 30 more.
        for (int index = 0; index < 600; ++index)
            chunk += char(0x20 + index % 95);
        window.session->append({chunk});
        QVERIFY(QTest::qWaitFor([hex] { return hex->layout_complete(); }));
        const qint64 lines_without = hex->line_count();
        // The pairs alone must already wrap over several lines, or the comparison of line counts
        // below would say little.
        QVERIFY(lines_without > 2);

        window.menus->printable_characters_action->setChecked(true);
        QVERIFY(QTest::qWaitFor([hex] { return hex->layout_complete(); }));
        // The characters take width from the pairs, so fewer bytes fit on a line and the same
        // chunk needs more lines.
        QVERIFY(hex->line_count() > lines_without);
        // Every line's characters end within the line's width: the margin
        // right of it stays empty.
        hex->set_scroll_offset(0);
        hex->repaint();
        const QImage drawn = hex->viewport()->grab().toImage();
        // A strip as wide as the document margin along the right edge, over the full height of the
        // viewport. It covers the lines in view at the top of the log, not those further down.
        const QImage margin = drawn.copy(drawn.width() - LogView::document_margin, 0, LogView::document_margin,
                                         drawn.height());
        QVERIFY(!has_ink(margin, hex->viewport()->palette().color(QPalette::Base)));
        // Wrapping adds no breaks to the text: the chunk stays one line of 600 pairs with a single
        // line break at its end. toHex() writes small letters, hence toUpper().
        QCOMPARE(hex->to_plain_text().toLatin1(), chunk.toHex('\t').toUpper() + '\n');
    }

    void log_switches_are_remembered_and_in_preferences_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("on");
        // Each row gives a stored value and the state it must lead to. An unknown word counts as
        // off, and so does a list, even one whose single entry is "true".
        QTest::newRow("switched on") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("switched off") << QVariant(QStringLiteral("false")) << false;
        QTest::newRow("garbage word") << QVariant(QStringLiteral("maybe")) << false;
        QTest::newRow("garbage list") << QVariant(QStringList{"true"}) << false;
    }
    void log_switches_are_remembered_and_in_preferences()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, on);
        set_remembered(QStringLiteral("monospace_logs"), stored);
        set_remembered(QStringLiteral("show_printable_characters"), stored);
        {
            // Lives in a block of its own: it is gone before the next window is built, so that one
            // can know the flipped switches from the store alone.
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            QCOMPARE(window.menus->monospace_logs_action->isChecked(), on);
            QCOMPARE(window.menus->printable_characters_action->isChecked(), on);
            QCOMPARE(QFontInfo(window.text_box->font()).fixedPitch(), on);
            QCOMPARE(QFontInfo(window.hex_box->font()).fixedPitch(), on);
            QVERIFY(window.preference_switches.contains(window.menus->monospace_logs_action));
            QVERIFY(window.preference_switches.contains(window.menus->printable_characters_action));

            // Turned the other way in "Preferences…".
            window.menus->preferences_action->trigger();
            // Looked up right after the trigger, so the action must open the dialog without
            // blocking until it closes.
            auto *dialog = window.findChild<PreferencesDialog *>();
            QVERIFY(dialog);
            auto *monospace_box = dialog->findChild<QCheckBox *>(QStringLiteral("monospace_logs_action_box"));
            auto *printable_box = dialog->findChild<QCheckBox *>(QStringLiteral("printable_characters_action_box"));
            QVERIFY(monospace_box && printable_box);
            QCOMPARE(monospace_box->text(), QStringLiteral("Monospace Logs"));
            QCOMPARE(printable_box->text(), QStringLiteral("Show Printable Characters"));
            QCOMPARE(monospace_box->isChecked(), on);
            // The clicks take effect at once, as the actions are checked without the dialog being
            // accepted. With "true" stored both switches go from on to off here, with "maybe" from
            // off to on.
            monospace_box->click();
            printable_box->click();
            QCOMPARE(window.menus->monospace_logs_action->isChecked(), !on);
            QCOMPARE(window.menus->printable_characters_action->isChecked(), !on);
            QCOMPARE(QFontInfo(window.hex_box->font()).fixedPitch(), !on);
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QCOMPARE(window.menus->monospace_logs_action->isChecked(), !on);
        QCOMPARE(window.menus->printable_characters_action->isChecked(), !on);
        QCOMPARE(QFontInfo(window.text_box->font()).fixedPitch(), !on);
    }

    // A conversation with a peer, saved: what was sent is marked "> ", a
    // link event "# ", after the line's time where times are shown; where
    // sent data are not shown, the file holds the received data alone.
    void saved_logs_mark_sent_data_and_link_events_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("sent_data");
        QTest::addColumn<bool>("receive_times");
        QTest::addColumn<QString>("expected");
        // Patterns; PORT and PORTHEX stand for the peer's port.
        const QString connected = QStringLiteral("Connected to 127\\.0\\.0\\.1:PORT");
        // The hex log shows the event's own text as pairs, so the pattern is made from the same
        // bytes: "Connected" begins 43 6F 6E. The port is filled in later, when the server has
        // one.
        const QString connected_hex =
            QString::fromLatin1(QByteArray("Connected to 127.0.0.1:").toHex('\t').toUpper()) + QStringLiteral("\tPORTHEX");
        // Matches a time such as "01:02:03.456 ", with the space that parts it from a mark or from
        // the data.
        const QString time = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
        QTest::newRow("text log") << false << true << false << QStringLiteral("# %1\n> AT\nOK\n").arg(connected);
        // %1 is the connection text and %2 the time pattern, which opens all three lines. Both go
        // in with one arg() call, so nothing inside one value is taken for a place marker.
        QTest::newRow("text log with times")
            << false << true << true << QStringLiteral("%2# %1\n%2> AT\n%2OK\n").arg(connected, time);
        QTest::newRow("hex log") << true << true << false
                                 << QStringLiteral("# %1\n> 41\t54\t0D\t0A\n4F\t4B\t0D\t0A\n").arg(connected_hex);
        QTest::newRow("hex log with times")
            << true << true << true
            << time + "# " + connected_hex + "\n" + time + "> 41\t54\t0D\t0A\n" + time + "4F\t4B\t0D\t0A\n";
        // With sent data switched off the link event is left out as well, so the file starts
        // directly with what was received.
        QTest::newRow("text log, sent data not shown") << false << false << false << QStringLiteral("OK\n");
        QTest::newRow("hex log, sent data not shown") << true << false << false << QStringLiteral("4F\t4B\t0D\t0A\n");
    }
    void saved_logs_mark_sent_data_and_link_events()
    {
        QFETCH(bool, hex);
        QFETCH(bool, sent_data);
        QFETCH(bool, receive_times);
        QFETCH(QString, expected);
        LoopbackServer server;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // Set before connecting, so that the connection event, the first line of the log, already
        // falls under both switches.
        window.menus->sent_data_action->setChecked(sent_data);
        window.menus->receive_times_action->setChecked(receive_times);
        QVERIFY(connect_tcp(window, server.port));
        QVERIFY(server.accept_client());
        window.input_box->setText(QStringLiteral("AT"));
        window.line_ending_combo->setCurrentText(QStringLiteral("CRLF"));
        window.send_button->click();
        // The peer takes the four bytes 41 54 0D 0A before it answers, which fixes the order in
        // the log: the sent line first, then "OK".
        QCOMPARE(server.receive_bytes(4), QByteArray("AT\r\n"));
        QVERIFY(server.send_all("OK\r\n"));
        LogView *log = hex ? window.hex_box : window.text_box;
        // The answer arrives through the event loop, so the save has to wait until the log holds
        // it.
        QTRY_VERIFY(log->to_plain_text().contains(hex ? QStringLiteral("4F\t4B\t0D\t0A") : QStringLiteral("OK")));

        const QString path = store->file_path(hex ? QStringLiteral("saved.hex") : QStringLiteral("saved.txt"));
        const QString saved = QString::fromUtf8(
            save_through_window(window, log, hex ? ExportFormat::hex : ExportFormat::text, path));
        // The decimal digits of the port as pairs: port 5000 gives "35\t30\t30\t30".
        const QString port_hex = QString::fromLatin1(QByteArray::number(server.port).toHex('\t').toUpper());
        // PORTHEX has to be replaced first, because it begins with PORT: the other way round, port
        // 5000 would leave "5000HEX" in the pattern.
        const QString pattern = QString(expected)
                                    .replace(QStringLiteral("PORTHEX"), port_hex)
                                    .replace(QStringLiteral("PORT"), QString::number(server.port));
        // \A and \z tie the pattern to the whole file, its last line break included, so an extra
        // line or a missing end fails.
        QVERIFY2(QRegularExpression(QStringLiteral("\\A") + pattern + QStringLiteral("\\z")).match(saved).hasMatch(),
                 qPrintable(saved));
        // The log itself shows no marks: colours tell there.
        QVERIFY(!log->to_plain_text().contains(QStringLiteral("> ")));
    }

    // Each file dialog starts in the folder a file was last chosen in, or
    // the home folder, and offers a name of the moment for what it writes.
    void file_dialogs_offer_a_name_in_the_folder_last_used_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("suffix");
        // The first column picks how the dialog is opened, the second is the ending of the name it
        // offers. An empty ending stands for no name at all.
        QTest::newRow("Save As of the text log") << "text" << ".txt";
        QTest::newRow("Save As of the hex log") << "hex" << ".hex";
        QTest::newRow("Save Raw Bytes") << "raw" << ".bin";
        QTest::newRow("Capture to File") << "capture" << ".bin";
        QTest::newRow("Send File: a folder, no name") << "send" << "";
    }
    void file_dialogs_offer_a_name_in_the_folder_last_used()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, suffix);
        LoopbackServer server;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.session->append({QByteArray("data")});
        if (dialog == QLatin1String("send")) {
            QVERIFY(connect_tcp(window, server.port));
            QVERIFY(server.accept_client());
        }
        // Opens the dialog of the current row. The text and raw rows both use the text log, and
        // the flag given to save_log() tells them apart.
        const auto open = [&]() -> QFileDialog * {
            if (dialog == QLatin1String("capture"))
                return open_dialog(window, [&] { window.menus->capture_action->trigger(); }, QStringLiteral("capture_dialog"));
            if (dialog == QLatin1String("send"))
                return open_dialog(window, [&] { window.menus->send_file_action->trigger(); },
                                   QStringLiteral("send_file_dialog"));
            LogView *log = dialog == QLatin1String("hex") ? window.hex_box : window.text_box;
            return open_dialog(window, [&] { window.save_log(log, dialog == QLatin1String("raw")); },
                               QStringLiteral("save_dialog"));
        };

        // A fresh store: the home folder.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QFileDialog *first = open();
        // `before` and `after` enclose the opening with a second to spare on either side, so the
        // time in the offered name can be checked without being known exactly.
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        QVERIFY(first);
        QCOMPARE(folder_of(first), QDir::homePath());
        if (suffix.isEmpty()) {
            QCOMPARE(offered_name(first), QString());
        } else {
            // The ending is escaped so that its dot matches just a dot. The captured part is eight
            // digits of date and six of time, such as 20261217-010203.
            const QRegularExpressionMatch name =
                QRegularExpression(QStringLiteral("^orvandel-(\\d{8}-\\d{6})") + QRegularExpression::escape(suffix) + "$")
                    .match(offered_name(first));
            QVERIFY2(name.hasMatch(), qPrintable(offered_name(first)));
            const QDateTime at = QDateTime::fromString(name.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
            // The name holds whole seconds, so the lower bound drops its milliseconds too:
            // 10:00:04.700 becomes 10:00:04.000.
            QVERIFY(at >= before.addMSecs(-before.time().msec()) && at <= after);
        }

        // A file chosen elsewhere: the next dialog starts there.
        QTemporaryDir chosen_folder;
        QVERIFY(chosen_folder.isValid());
        const QString chosen = chosen_folder.filePath(QStringLiteral("chosen.file"));
        // A file to send must be there; one to write is new, so no dialog asks
        // before replacing it.
        if (dialog == QLatin1String("send"))
            QVERIFY(write_file(chosen, "chosen"));
        first->selectFile(chosen);
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base class still runs the file dialog's own handling.
        static_cast<QDialog *>(first)->accept();
        QFileDialog *second = open();
        QVERIFY(second);
        QCOMPARE(folder_of(second), QDir(chosen_folder.path()).absolutePath());
        // Rejected, so this dialog chooses nothing and the folder stays the one taken from the
        // first.
        static_cast<QDialog *>(second)->reject();

        // A window of later has it too; a folder that went, the home folder.
        {
            SerialTerminal later(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // A save dialog, whichever dialog the row is about: the folder is shared between the
            // kinds, so one chosen for sending or capturing must open here as well.
            later.save_log(later.text_box, false);
            auto *save = later.findChild<QFileDialog *>(QStringLiteral("save_dialog"));
            QVERIFY(save);
            QCOMPARE(folder_of(save), QDir(chosen_folder.path()).absolutePath());
        }
        // A capture accepted above writes into the chosen folder, so it is stopped, and its end
        // waited for, before that folder is removed.
        window.session->stop_capture();
        QTRY_VERIFY(window.session->capture() == nullptr);
        QVERIFY(chosen_folder.remove());
        QFileDialog *third = open();
        QVERIFY(third);
        // The remembered folder no longer exists, so the dialog must start where a fresh store
        // would put it.
        QCOMPARE(folder_of(third), QDir::homePath());
    }

    void capture_name_follows_its_format_until_one_is_typed()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QFileDialog *dialog =
            open_dialog(window, [&] { window.menus->capture_action->trigger(); }, QStringLiteral("capture_dialog"));
        QVERIFY(dialog);
        auto *format = dialog->findChild<QComboBox *>(QStringLiteral("capture_format_combo"));
        QVERIFY(format);
        const QString raw_name = offered_name(dialog);
        QVERIFY(raw_name.endsWith(QLatin1String(".bin")));
        format->setCurrentText(QStringLiteral("Hex with receive times"));
        // chopped(4) takes off ".bin", so just the ending may change; the date and time must stay
        // as first offered.
        QCOMPARE(offered_name(dialog), raw_name.chopped(4) + QStringLiteral(".hex"));
        format->setCurrentText(QStringLiteral("Raw bytes"));
        // Going back gives the very first name again, so the time is not read anew when the format
        // changes.
        QCOMPARE(offered_name(dialog), raw_name);
        // A name of the user's own stays.
        dialog->selectFile(QStringLiteral("mine.log"));
        format->setCurrentText(QStringLiteral("Hex with receive times"));
        QCOMPARE(offered_name(dialog), QStringLiteral("mine.log"));
    }
};

// Makes a main() with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(LogChoicesTest)
#include "test_log_choices.moc"
