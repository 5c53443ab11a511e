// The text log's reading of escape sequences, held against libvterm's
// reading of the same bytes, and what the log, its search, copy and saves
// show of them.
#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "journal/journal.h"
#include "session/terminal_session.h"
#include "logs/log_view.h"
#include "logs/model/escape_filter.h"
#include "logs/model/log_export.h"
#include "test_support.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <vterm.h>

#include <memory>

namespace {

// One character as drawn, the parts of a style both readings know.
struct Cell
{
    // Holds one UTF-16 unit, enough for the samples here, whose letters all fit in Latin-1.
    QChar letter;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool inverse = false;
    // -1: the default colour.
    qint64 foreground = -1;
    // Same convention as the foreground: -1 for the default, otherwise red, green and blue packed
    // as 0xRRGGBB. Black is 0, so it stays distinct from the default.
    qint64 background = -1;

    // QVector's own comparison relies on this, so two readings are equal only if they have the
    // same length and agree in each field of each cell.
    bool operator==(const Cell &other) const
    {
        return letter == other.letter && bold == other.bold && italic == other.italic && underline == other.underline
               && inverse == other.inverse && foreground == other.foreground && background == other.background;
    }
};

// Flattens a reading into one line for a failure message. Colours are printed in unpadded
// hexadecimal, so 0x0a141e appears as a141e.
QString describe(const QVector<Cell> &cells)
{
    QString text;
    for (const Cell &cell : cells)
        text += QStringLiteral("%1[%2%3%4%5 %6/%7] ")
                    .arg(cell.letter)
                    .arg(cell.bold ? "b" : "")
                    .arg(cell.italic ? "i" : "")
                    .arg(cell.underline ? "u" : "")
                    .arg(cell.inverse ? "r" : "")
                    .arg(cell.foreground, 0, 16)
                    .arg(cell.background, 0, 16);
    return text;
}

// Brings libvterm's colour into the form the filter's style uses, so both can be compared as plain
// numbers.
qint64 vterm_colour(const VTermColor &colour, bool background)
{
    // The default has to be tested first: in libvterm it is a flag set beside the indexed or RGB
    // type, so a default colour would otherwise pass for an explicit one.
    if (background ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour))
        return -1;
    // An indexed colour goes through the program's own palette function. The comparison therefore
    // checks that both sides chose the same entry, not that libvterm's palette has the same
    // shades.
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return xterm_colour(colour.indexed.idx);
    // For 10;20;30 this gives 10 << 16 | 20 << 8 | 30, which is 0x0a141e.
    return qint64(colour.rgb.red) << 16 | qint64(colour.rgb.green) << 8 | colour.rgb.blue;
}

// The first row of a terminal wide enough for the bytes, as libvterm draws it.
QVector<Cell> terminal_reading(const QByteArray &bytes)
{
    // Only row 0 is read back, so a sample must draw fewer characters than this or the rest would
    // wrap out of sight.
    constexpr int columns = 400;
    VTerm *terminal = vterm_new(4, columns);
    // Must come before the write: without it the two bytes of an é would not be joined into one
    // character.
    vterm_set_utf8(terminal, 1);
    VTermScreen *screen = vterm_obtain_screen(terminal);
    // libvterm expects a reset before the screen is first used; it puts the cells and the pen into
    // their starting state.
    vterm_screen_reset(screen, 1);
    vterm_input_write(terminal, bytes.constData(), size_t(bytes.size()));
    QVector<Cell> cells;
    for (int column = 0; column < columns; ++column) {
        const VTermPos position{0, column};
        // True once nothing but unwritten cells follow, so the reading ends with the text rather
        // than with padding up to column 400. Spaces that were written count as content and are
        // kept.
        if (vterm_screen_is_eol(screen, position))
            break;
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, position, &cell);
        Cell read;
        // A cell that was skipped but never written holds 0 and reads as a space.
        read.letter = cell.chars[0] ? QChar(char16_t(cell.chars[0])) : QChar(u' ');
        read.bold = cell.attrs.bold;
        read.italic = cell.attrs.italic;
        // libvterm tells several kinds of underline apart; Cell knows only on or off, so all kinds
        // count as on.
        read.underline = cell.attrs.underline != VTERM_UNDERLINE_OFF;
        read.inverse = cell.attrs.reverse;
        read.foreground = vterm_colour(cell.fg, false);
        read.background = vterm_colour(cell.bg, true);
        cells.append(read);
    }
    // Also releases the screen, which belongs to the terminal, so the cells had to be copied out
    // before this.
    vterm_free(terminal);
    return cells;
}

// The filter's reading of the bytes, fed in the pieces given.
QVector<Cell> filter_reading(const QList<QByteArray> &pieces)
{
    // The filter and the current style live outside the loop, because a sequence or a colour begun
    // in one piece has to carry on into the next.
    EscapeFilter filter;
    TextStyle style;
    QVector<Cell> cells;
    for (const QByteArray &piece : pieces) {
        // The filter calls back in the order of the bytes: a style change is stored by the second
        // callback, and the text that follows is stamped with it by the first. Latin-1 maps one
        // byte to one character, so a piece may be cut at any byte.
        filter.filter(
            QString::fromLatin1(piece),
            [&](QStringView text) {
                for (QChar letter : text) {
                    Cell cell;
                    cell.letter = letter;
                    cell.bold = style.has(TextStyle::bold);
                    cell.italic = style.has(TextStyle::italic);
                    cell.underline = style.has(TextStyle::underline);
                    cell.inverse = style.has(TextStyle::inverse);
                    cell.foreground = style.has(TextStyle::has_foreground) ? qint64(style.foreground) : -1;
                    cell.background = style.has(TextStyle::has_background) ? qint64(style.background) : -1;
                    cells.append(cell);
                }
            },
            [&](const TextStyle &chosen) { style = chosen; });
    }
    return cells;
}

} // namespace

// Two kinds of test: the first ones drive EscapeFilter directly, the later ones go through
// LogView, the main window and LogExport to see that the filtered text and its colours arrive
// there.
class TestEscapeSequences : public QObject
{
    Q_OBJECT

private slots:
    // The rows carry only the bytes. The expected cells come from terminal_reading at run time, so
    // a new row needs no hand-written result, but its letters must fit in Latin-1.
    void read_as_the_terminal_library_reads_them_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << QByteArray("no sequence at all");
        QTest::newRow("ESP-IDF info line") << QByteArray("\x1b[0;32mI (123) wifi: connected\x1b[0m after");
        QTest::newRow("eight colours") << QByteArray("\x1b[30ma\x1b[31mb\x1b[32mc\x1b[33md\x1b[34me\x1b[35mf\x1b[36mg\x1b[37mh\x1b[39mi");
        QTest::newRow("bright colours") << QByteArray("\x1b[90ma\x1b[91mb\x1b[97mc\x1b[100md\x1b[107me\x1b[49mf");
        QTest::newRow("backgrounds") << QByteArray("\x1b[41ma\x1b[47mb\x1b[49mc");
        // Covers the parts of the indexed palette: 9 is one of the sixteen basic colours, 16 and
        // 231 are the two ends of the colour cube, and 244 is a grey.
        QTest::newRow("256 colours") << QByteArray("\x1b[38;5;196ma\x1b[38;5;21mb\x1b[48;5;244mc\x1b[38;5;16md\x1b[38;5;231me\x1b[38;5;9mf");
        QTest::newRow("24-bit colours") << QByteArray("\x1b[38;2;10;20;30ma\x1b[48;2;200;100;50mb\x1b[0mc");
        QTest::newRow("colon forms") << QByteArray("\x1b[38:5:202ma\x1b[38:2:1:2:3mb\x1b[4:0mc\x1b[4:1md");
        QTest::newRow("attributes on and off") << QByteArray("\x1b[1ma\x1b[3mb\x1b[4mc\x1b[7md\x1b[22me\x1b[23mf\x1b[24mg\x1b[27mh");
        // Empty parameters count as 0. "ab" is bold, underlined, red on green; the bare m resets
        // everything for "cd"; in ;1 the empty first parameter resets again and the 1 then makes
        // "ef" bold.
        QTest::newRow("several in one") << QByteArray("\x1b[1;4;31;42mab\x1b[mcd\x1b[;1mef");
        QTest::newRow("reset by empty") << QByteArray("\x1b[31mred\x1b[mplain");
        // Inverse is compared as a flag with both colours still at -1, so neither reading may
        // express it by swapping the colours.
        QTest::newRow("inverse with defaults") << QByteArray("\x1b[7minverse\x1b[0m");
        QTest::newRow("other CSI left out") << QByteArray("a\x1b[?25lb\x1b[?25hc\x1b[6nd\x1b[>0ce\x1b[5 qf");
        QTest::newRow("private SGR is not SGR") << QByteArray("\x1b[?1ma\x1b[>4;2mb");
        // The literal is split because b is a hexadecimal digit: written in one piece, the escape
        // would be read as \x07b.
        QTest::newRow("OSC title with BEL") << QByteArray("a\x1b]0;the title\x07" "b");
        QTest::newRow("OSC with ST") << QByteArray("a\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\b");
        QTest::newRow("DCS string") << QByteArray("a\x1bPq#0;2;0;0;0\x1b\\b");
        QTest::newRow("charset and keypad escapes") << QByteArray("a\x1b(Bb\x1b)0c\x1b=d\x1b>e");
        // CAN discards the unfinished 31, so b keeps the default colour and only c is coloured.
        QTest::newRow("CAN ends a sequence") << QByteArray("a\x1b[31\x18" "b\x1b[32mc");
        // The second ESC abandons the first sequence, so b takes 32 alone.
        QTest::newRow("ESC inside CSI restarts") << QByteArray("a\x1b[31\x1b[32mb");
        QTest::newRow("letters beyond ASCII") << QByteArray("\x1b[35m\xc3\xa9t\xc3\xa9\x1b[0m fin");
    }

    void read_as_the_terminal_library_reads_them()
    {
        QFETCH(QByteArray, bytes);
        const QVector<Cell> expected = terminal_reading(bytes);
        const QString decoded = QString::fromUtf8(bytes);
        // The filter reads text: fed as Latin-1 of the decoded characters.
        const QByteArray latin = decoded.toLatin1();
        const QVector<Cell> whole = filter_reading({latin});
        // On failure the filter's cells are printed first, libvterm's below them.
        QVERIFY2(whole == expected, qPrintable(describe(whole) + QStringLiteral("\n") + describe(expected)));
        // Cut anywhere, into two pieces and into single characters.
        for (int cut = 1; cut < latin.size(); ++cut)
            QVERIFY2(filter_reading({latin.left(cut), latin.mid(cut)}) == expected, qPrintable(QString::number(cut)));
        // The hardest cut: each sequence is broken between all of its bytes, so no call ever sees
        // more than one character.
        QList<QByteArray> singles;
        for (char letter : latin)
            singles.append(QByteArray(1, letter));
        QVERIFY(filter_reading(singles) == expected);
    }

    // Strings the library of this version shows as text, as ECMA-48 and
    // xterm take them: ended by ST, showing nothing.
    void application_and_privacy_strings_show_nothing()
    {
        QString shown;
        EscapeFilter filter;
        // The first two strings end with ST, the last one with BEL. The text between them must
        // come out unharmed, with nothing of the strings or their terminators.
        filter.filter(QStringLiteral("a\x1b_app\x1b\\b\x1b^pm\x1b\\c\x1bXsos\x07" "d"),
                      [&](QStringView piece) { shown += piece; }, [](const TextStyle &) {});
        QCOMPARE(shown, QStringLiteral("abcd"));
    }

    // The colours chosen are the colours drawn: red text, and a line with a
    // blue background; the text before the switch stays black on white.
    void colours_are_drawn()
    {
        // Declared before the journal and the log, so the folder is removed only after both are
        // gone.
        QTemporaryDir folder;
        auto journal = std::make_shared<Journal>(folder.path());
        LogView log(LogView::Kind::text);
        log.set_journal(journal);
        log.resize(400, 120);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        // The journal numbers the chunk and the log is given the same chunk under that number,
        // which keeps the two in step.
        const auto append = [&](const QByteArray &chunk) {
            const qint64 number = journal->append(chunk, 0);
            log.append_chunks(ChunkSpan(QList<QByteArray>{chunk}), false, number, 0);
        };
        append("\x1b[31mplain WWWW\r\n");
        LogDecorations shown;
        shown.escape_sequences = true;
        log.set_decorations(shown);
        // Makes three rows below the first: red letters, eight spaces on blue, and blue "xx"
        // followed by bold letters with no new colour.
        append("\x1b[31mWWWWWWWW\x1b[0m\r\n\x1b[44m        \x1b[0m\r\n\x1b[34mxx\x1b[1mWWWWWWWW\x1b[0m\r\n");
        QVERIFY(QTest::qWaitFor([&] { return log.layout_complete(); }));
        const QImage image = log.viewport()->grab().toImage();
        const int line = log.fontMetrics().height();
        // Counts matching pixels in the rows from top up to, but not including, bottom, starting
        // at column left. Rows beyond the image are skipped rather than read.
        const auto count_in_rows = [&](int top, int bottom, auto matches, int left = 0) {
            int found = 0;
            for (int y = top; y < bottom && y < image.height(); ++y)
                for (int x = left; x < image.width(); ++x)
                    found += matches(QColor(image.pixel(x, y))) ? 1 : 0;
            return found;
        };
        // The limits leave room for smoothed glyph edges, yet keep out black, white and grey.
        const auto red = [](const QColor &colour) { return colour.red() > 150 && colour.green() < 60 && colour.blue() < 60; };
        const auto blue = [](const QColor &colour) { return colour.blue() > 180 && colour.red() < 40 && colour.green() < 40; };
        // The first line holds a sequence for red too, but it arrived before the switch, so not
        // one red pixel may appear.
        QCOMPARE(count_in_rows(0, line, red), 0);
        QVERIFY(count_in_rows(line, 2 * line, red) > 20);
        QVERIFY(count_in_rows(2 * line, 3 * line, blue) > 100);
        // A style after another in the same line: the bold letters after
        // "xx" stay blue.
        const int after_xx = log.fontMetrics().horizontalAdvance(QStringLiteral("xxx")) + 4;
        // Starting a few pixels into the row keeps clear of the blue background directly above,
        // and starting past the width of three x's keeps "xx" itself out, so only the bold letters
        // can reach the count.
        QVERIFY(count_in_rows(3 * line + 6, 4 * line + 2, blue, after_xx) > 40);
    }

    // A View switch of the text log alone, remembered.
    void the_switch_is_in_the_view_menu_and_remembered()
    {
        // Outlives both windows: what the first one stores here is what the second one reads.
        TemporarySettingsStore settings;
        {
            // The inner block destroys this window before the next is built, so the setting can
            // only pass between them through the store.
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            QVERIFY(!window.menus->escape_sequences_action->isChecked());
            QVERIFY(!window.text_box->decorations().escape_sequences);
            window.menus->escape_sequences_action->setChecked(true);
            QVERIFY(window.text_box->decorations().escape_sequences);
            QVERIFY(!window.hex_box->decorations().escape_sequences);
            window.session->append({QByteArray("\x1b[32mgreen\x1b[0m\r\n")});
            QCOMPARE(window.text_box->to_plain_text(), QStringLiteral("green\n"));
            // The hex view still begins with the ESC byte itself, 1B, because the switch does not
            // reach it.
            QVERIFY(window.hex_box->to_plain_text().startsWith(QStringLiteral("1B\t")));
        }
        SerialTerminal again(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QVERIFY(again.menus->escape_sequences_action->isChecked());
        QVERIFY(again.text_box->decorations().escape_sequences);
    }

    // What the filter carries over from one text to the next survives a
    // save and a restore, as a block read back needs it.
    void saved_state_goes_on_where_it_stopped()
    {
        // Holds a title string with a line break inside it and a style with two parameters, so the
        // cuts below fall inside a string, inside a parameter list and between the digits of 31.
        const QByteArray bytes("a\x1b]0;ti\ntle\x07" "b\x1b[1;3" "1mred\x1b[0m");
        const QVector<Cell> expected = filter_reading({bytes});
        for (int cut = 1; cut < bytes.size(); ++cut) {
            EscapeFilter first;
            // The output is thrown away here; this filter runs only to reach the state at the cut.
            first.filter(QString::fromLatin1(bytes.left(cut)), [](QStringView) {}, [](const TextStyle &) {});
            EscapeFilter second;
            // With a cut at 4, the first part is a, ESC, ] and 0. The second filter must learn
            // from the saved state that it is inside a title, or it would show ";ti" as text.
            second.restore(first.saved());
            QString text;
            second.filter(QString::fromLatin1(bytes.mid(cut)), [&](QStringView piece) { text += piece; },
                          [](const TextStyle &) {});
            QString whole;
            EscapeFilter reference;
            reference.filter(QString::fromLatin1(bytes), [&](QStringView piece) { whole += piece; }, [](const TextStyle &) {});
            QString before;
            EscapeFilter prefix;
            prefix.filter(QString::fromLatin1(bytes.left(cut)), [&](QStringView piece) { before += piece; },
                          [](const TextStyle &) {});
            // What was shown before the cut and what the restored filter shows after it must join
            // into the text of one uninterrupted run.
            QCOMPARE(before + text, whole);
        }
        // Bytes that saved() did not produce must leave the filter as good as new: outside any
        // sequence and with a plain style.
        EscapeFilter garbage;
        garbage.restore(QByteArray("\xff\x01"));
        QVERIFY(!garbage.inside_sequence());
        QVERIFY(garbage.style().is_plain());
        QVERIFY(!expected.isEmpty());
    }

    // Search, copy and "Save As…" see the text as shown; the switch acts
    // from the next chunk on, and with it off the log is as it always was.
    void the_log_shows_searches_copies_and_saves_the_text_without_them()
    {
        QTemporaryDir folder;
        auto journal = std::make_shared<Journal>(folder.path());
        LogView log(LogView::Kind::text);
        log.set_journal(journal);
        log.resize(400, 200);
        const auto append = [&](const QByteArray &chunk) {
            const qint64 number = journal->append(chunk, 0);
            log.append_chunks(ChunkSpan(QList<QByteArray>{chunk}), false, number, 0);
        };
        append("before \x1b[31mred\x1b[0m\r\n");
        LogDecorations shown;
        shown.escape_sequences = true;
        log.set_decorations(shown);
        // The chunk ends right after ESC and [, so the sequence is completed only by the next
        // chunk; "wi" and "fi" still have to join into one word.
        append("\x1b[0;32mI (1) wi\x1b[");
        // The title string stands at the start of a line that gets its visible text only from the
        // next chunk.
        append("1mfi: up\x1b[0m\r\n\x1b]0;title\x07");
        append("done\r\n");
        append("\x1b[0;33mW heap: \x1b[1mlow\x1b[0m!\r\n");
        const QString expected = QStringLiteral("before \x1b[31mred\x1b[0m\nI (1) wifi: up\ndone\nW heap: low!\n");
        // Each character in the colour chosen for it, bold keeping the colour.
        const qint64 last = log.end_position() - QStringLiteral("W heap: low!\n").size();
        const QColor yellow(QRgb(xterm_colour(3)));
        // "W heap: low!" has twelve characters. Offsets 0 to 10 run through the w of "low" and are
        // yellow; offset 11 is the "!", which follows the reset and has no colour of its own.
        for (int offset = 0; offset < 11; ++offset)
            QCOMPARE(log.foreground_at(last + offset), yellow);
        QCOMPARE(log.foreground_at(last + 11), QColor());
        QCOMPARE(log.foreground_at(0), QColor());
        QCOMPARE(log.to_plain_text(), expected);
        // The paragraph of the last match.
        QCOMPARE(log.highlight_occurrences(QStringLiteral("wifi")), 1);
        // The title is not part of the shown text, so there is no match and the result is -1.
        QCOMPARE(log.highlight_occurrences(QStringLiteral("title")), -1);
        // Found in paragraph 0, which was added before the switch and still shows its sequences as
        // text.
        QCOMPARE(log.highlight_occurrences(QStringLiteral("[31m")), 0);
        log.select(0, log.end_position());
        QCOMPARE(log.selected_text(), expected);
        // The export reads from the journal, so the chunks just appended are written out first.
        journal->flush();
        const QString path = folder.filePath(QStringLiteral("saved.txt"));
        LogExport save(*journal, log.first_chunk(), journal->chunk_count(), ExportFormat::text, path);
        // The timeline tells the export from which chunk the switch applied. Without it, the save
        // could not keep the sequences of the first line and drop those of the later ones.
        save.set_decorations(log.decoration_timeline());
        // The save's thread says it finished; the test hears it here, queued
        // (a signal spy would record it on that thread, racing its wait).
        bool finished = false;
        QObject::connect(&save, &LogExport::finished, &save, [&finished] { finished = true; }, Qt::QueuedConnection);
        save.start();
        QVERIFY(QTest::qWaitFor([&finished] { return finished; }, 10000));
        QCOMPARE(save.failure(), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), expected);
        // Raw bytes keep every byte.
        const QString raw_path = folder.filePath(QStringLiteral("raw.bin"));
        // Gets no timeline: the file must match the journal byte for byte, including the carriage
        // returns and the sequence that was split between two chunks.
        LogExport raw(*journal, log.first_chunk(), journal->chunk_count(), ExportFormat::raw_bytes, raw_path);
        bool raw_finished = false;
        QObject::connect(&raw, &LogExport::finished, &raw, [&raw_finished] { raw_finished = true; }, Qt::QueuedConnection);
        raw.start();
        QVERIFY(QTest::qWaitFor([&raw_finished] { return raw_finished; }, 10000));
        QFile raw_file(raw_path);
        QVERIFY(raw_file.open(QIODevice::ReadOnly));
        QCOMPARE(raw_file.readAll(), QByteArray("before \x1b[31mred\x1b[0m\r\n\x1b[0;32mI (1) wi\x1b[1mfi: up\x1b[0m\r\n"
                                                "\x1b]0;title\x07" "done\r\n\x1b[0;33mW heap: \x1b[1mlow\x1b[0m!\r\n"));
    }
};

// Supplies main() with the application object that the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(TestEscapeSequences)
#include "test_escape_sequences.moc"
