/*
 * Tests searching in the text log and the hex log of a SerialTerminal window. A case fills both
 * logs with received bytes, starts a search through a page's own box and button or by calling
 * search_in_log, and then compares what the LogView reports: highlighted runs, coloured runs,
 * caret, selection and scroll bar. Helpers turn the per-character colours into short
 * "start+length" strings, so an expected result is a plain list, and a small struct lets one test
 * body serve either log. Order matters in the bodies: autoscroll, caret and scroll position are
 * set after the data has arrived, so that a later difference comes from the search.
 */
#include "logs/log_view.h"
#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "test_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// Every run of characters drawn on the yellow background, as "start+length".
// Matches that touch show as one run, so the cases that tell them apart put a
// plain character where the two readings differ. A background of any other
// colour shows as "position #rrggbb", which no expected list contains.
QStringList highlighted(const LogView *log)
{
    const QColor yellow("yellow");
    QStringList spans;
    qint64 run_start = -1;
    const qint64 end = log->end_position();
    // The loop goes one step past the last character. The invalid colour used there ends a run
    // that reaches the end of the log, which would otherwise never be added.
    for (qint64 position = 0; position <= end; ++position) {
        const QColor background = position < end ? log->background_at(position) : QColor();
        // Reported without ending the loop, so a single wrongly coloured character adds an entry
        // of its own and the comparison fails with its position.
        if (background.isValid() && background != yellow)
            spans << QStringLiteral("%1 %2").arg(position).arg(background.name());
        const bool marked = background == yellow;
        if (marked && run_start < 0) {
            run_start = position;
        } else if (!marked && run_start >= 0) {
            // The position is already one past the run, so the difference is its length: yellow on
            // 6 to 10 is seen as ended at 11 and gives "6+5".
            spans << QStringLiteral("%1+%2").arg(run_start).arg(position - run_start);
            run_start = -1;
        }
    }
    return spans;
}

// The characters drawn in a colour of their own, as "start+length #rrggbb"
// runs; the rest shows in the log's default colour.
QStringList drawn_colours(const LogView *log)
{
    QStringList colours;
    // A run starts wherever the colour changes, and the default colour counts as a run too: it is
    // tracked with an invalid run_colour and left out of the result.
    qint64 run_start = 0;
    QColor run_colour;
    const qint64 end = log->end_position();
    for (qint64 position = 0; position <= end; ++position) {
        // As in highlighted(), the invalid colour at the end position closes the last coloured
        // run. If the log ends in the default colour, the two are equal and nothing is added.
        const QColor colour = position < end ? log->foreground_at(position) : QColor();
        if (colour == run_colour)
            continue;
        // Two different colours side by side give two entries, because the old run is written
        // before the new one starts: "0+3 #000000" and then "3+3 #808080".
        if (run_colour.isValid())
            colours << QStringLiteral("%1+%2 %3").arg(run_start).arg(position - run_start).arg(run_colour.name());
        run_start = position;
        run_colour = colour;
    }
    return colours;
}

// "row 000\n" to "row 199\n", one chunk per line, so that the hex log also
// holds one paragraph per line.
QList<QByteArray> rows(int first, int count)
{
    // The number is padded to three digits, so for numbers below 1000 a line has 8 characters with
    // its line feed, and a term such as "row 15" finds 150 to 159 but not 015.
    QList<QByteArray> chunks;
    for (int i = first; i < first + count; ++i)
        chunks << "row " + QByteArray::number(i).rightJustified(3, '0') + '\n';
    return chunks;
}

// The widgets that belong to one log. The pointers are borrowed from the window, so a Page must
// not be used after its SerialTerminal is gone.
struct Page
{
    LogView *log;
    QLineEdit *box;
    QPushButton *button;
    QCheckBox *autoscroll;
    QPushButton *clear;
};

// The initialisers follow the order of the members in Page. The search button and the clear button
// have the same type, so swapping them would compile and make the tests click the wrong one.
Page page(SerialTerminal &window, bool hex)
{
    if (hex)
        return {window.hex_box, window.search_box_hex, window.search_button_hex, window.hex_autoscroll_checkbox,
                window.hex_clear_button};
    return {window.text_box, window.search_box_text, window.search_button_text, window.text_autoscroll_checkbox,
            window.text_clear_button};
}

// Takes the way a user does, through the box and a real click, so the connection from button to
// search is tested as well. Tests that call search_in_log directly leave the box as it is.
void search_through_button(const Page &page, const QString &term)
{
    page.box->setText(term);
    QTest::mouseClick(page.button, Qt::LeftButton);
}

bool caret_in_view(const LogView *log)
{
    // The whole caret rectangle has to lie inside the viewport; a caret cut off at the top or
    // bottom edge counts as out of view.
    return log->viewport()->rect().contains(log->cursor_rect());
}

} // namespace

// Each private slot is a test, and a slot with the same name plus "_data" supplies its rows. The
// tests build a window of their own, so no log content carries over from one row to the next.
class SearchTest : public SettingsFolderTest
{
    Q_OBJECT

private slots:
    // A search through a page's own button, with what its search box holds.
    void matches_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QByteArrayList>("received");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("spans");

        // Both logs receive the same chunks in every row; the first column only chooses which of
        // them is searched. Spans are positions in that log's own text, so hex rows count two
        // digits and a separator for each byte.
        QTest::newRow("letter case ignored") << false << QByteArrayList{"Hello hello HELLO\n"} << "hello"
                                             << QStringList{"0+5", "6+5", "12+5"};
        // The literal is split before "e" because a hex escape takes in all hex digits that follow
        // it. The umlaut is two bytes in UTF-8 but one position in the log, so the second word
        // starts at 6 and not at 8.
        QTest::newRow("letter case ignored beyond ASCII")
            << false << QByteArrayList{"Gr\xC3\xBC\xC3\x9F" "e GR\xC3\x9Cn"} << QString::fromUtf8("gR\xC3\xBC")
            << QStringList{"0+3", "6+3"};
        // The no-break space is one character in the log though two bytes on the line, hence a
        // match of length 3. The literal is split before "b", itself a hex digit.
        QTest::newRow("a space finds a no-break space") << false << QByteArrayList{"a\xC2\xA0" "b"} << "a b" << QStringList{"0+3"};
        // The matches at 0 and 2 touch and are read as the single run 0+4.
        QTest::newRow("AAAA with AA gives two matches") << false << QByteArrayList{"AAAA"} << "AA" << QStringList{"0+4"};
        // The search goes on behind a match, not one character after its start. An overlapping
        // match at 1 would colour the third A and give "0+3".
        QTest::newRow("AAA with AA gives one match") << false << QByteArrayList{"AAA"} << "aa" << QStringList{"0+2"};
        // Matches at 1 and 3 cover positions 1 to 4. The A at 5 has only an x after it and stays
        // plain, which shows that the pairs are counted from the left.
        QTest::newRow("AAAAA with AA leaves the fifth A plain") << false << QByteArrayList{"xAAAAAx"} << "aa"
                                                                << QStringList{"1+4"};
        QTest::newRow("matches inside words") << false << QByteArrayList{"temperature tempo"} << "temp"
                                              << QStringList{"0+4", "12+4"};
        // Only the first "ab" is followed by a space. A trimmed term would also find those at 3
        // and 7.
        QTest::newRow("trailing space belongs to the term") << false << QByteArrayList{"ab abc ab"} << "ab "
                                                            << QStringList{"0+3"};
        QTest::newRow("leading space belongs to the term") << false << QByteArrayList{"ab ab"} << " ab"
                                                           << QStringList{"2+3"};
        QTest::newRow("a lone space is a term") << false << QByteArrayList{"a b c"} << " "
                                                << QStringList{"1+1", "3+1"};
        QTest::newRow("no match") << false << QByteArrayList{"abc"} << "abd" << QStringList{};
        QTest::newRow("matches on several lines") << false << QByteArrayList{"x1\nyy\nx2\n"} << "x"
                                                  << QStringList{"0+1", "6+1"};
        // The letters on either side of the break are "b" and "c", so a search that ignored line
        // breaks would find the term here.
        QTest::newRow("a match does not run over a line break") << false << QByteArrayList{"ab\r\ncd\n"} << "bc"
                                                                << QStringList{};
        QTest::newRow("a term with a line break finds nothing") << false << QByteArrayList{"ab\ncd\n"} << "b\nc"
                                                                << QStringList{};
        // No line feed comes between the chunks, so the text log joins them to "abcd" and the
        // match covers the seam.
        QTest::newRow("a line split over chunks is one line") << false << QByteArrayList{"ab", "cd\n"} << "bc"
                                                              << QStringList{"1+2"};
        // Positions count UTF-16 units: each emoji takes two.
        QTest::newRow("positions after characters outside the BMP")
            << false << QByteArrayList{"\xF0\x9F\x98\x80x\n\xF0\x9F\x98\x80x"} << "x" << QStringList{"2+1", "6+1"};

        // The two literals are joined by the language into one chunk of three bytes, shown as
        // "0A\t41\t0A". The 0A bytes therefore start at 0 and 6.
        QTest::newRow("hex bytes in either case") << true << QByteArrayList{"\n" "A\n"} << "0a"
                                                  << QStringList{"0+2", "6+2"};
        QTest::newRow("hex bytes are separated by TABs, not spaces") << true << QByteArrayList{"\nA"} << "0A 41"
                                                                     << QStringList{};
        QTest::newRow("a space never matches a hex TAB") << true << QByteArrayList{"\nA"} << " " << QStringList{};
        QTest::newRow("hex term with a TAB") << true << QByteArrayList{"\nA"} << "0a\t41" << QStringList{"0+5"};
        // The chunk shows as "41\t41": the TAB stands between the bytes, so the second 41 has none
        // after it and is not found.
        QTest::newRow("hex TAB matches between bytes, not at the line end") << true << QByteArrayList{"AA"} << "41\t"
                                                                            << QStringList{"0+3"};
        // One paragraph per chunk: "41\n42\t41\n". The line feed at 2 counts as a position, so 42
        // starts at 3 and the second 41 at 6.
        QTest::newRow("hex positions over several chunks") << true << QByteArrayList{"A", "BA"} << "41"
                                                           << QStringList{"0+2", "6+2"};
        // The same two bytes as in the TAB case above, but received separately: a line feed now
        // stands between them where the term has a TAB.
        QTest::newRow("hex match does not run from one chunk into the next") << true << QByteArrayList{"\n", "A"}
                                                                             << "0a\t41" << QStringList{};
        QTest::newRow("hex log holds no text") << true << QByteArrayList{"AB"} << "AB" << QStringList{};
    }

    void matches()
    {
        QFETCH(bool, hex);
        QFETCH(QByteArrayList, received);
        QFETCH(QString, term);
        QFETCH(QStringList, spans);

        SerialTerminal window(offline_update_options());
        window.session->append(received);
        // Both boxes are ticked after the data has arrived, so the checks below can tell that the
        // search unticks the one of its own page and leaves the other alone.
        window.text_autoscroll_checkbox->setChecked(true);
        window.hex_autoscroll_checkbox->setChecked(true);
        const Page searched = page(window, hex);
        const Page other = page(window, !hex);
        // Taken before the search: the caret is expected to be at the end of the log and to be
        // there still afterwards, with or without a match.
        const qint64 end = searched.log->end_position();

        search_through_button(searched, term);

        QCOMPARE(highlighted(searched.log), spans);
        // Holds for the hex log too, where the bytes had colours on arrival: a search takes them
        // away even when it finds nothing.
        QCOMPARE(drawn_colours(searched.log), QStringList{});
        QCOMPARE(searched.log->cursor_position(), end);
        QVERIFY(!searched.log->has_selection());
        QVERIFY(!searched.autoscroll->isChecked());
        QVERIFY(other.autoscroll->isChecked());
    }

    // A line longer than a block lies in pieces, each in a block of its own
    // read back when needed: a match across the seam of two is one match,
    // as in a log of one block.
    void matches_across_the_blocks_of_a_long_line_data()
    {
        QTest::addColumn<bool>("small_blocks");
        QTest::newRow("one block") << false;
        QTest::newRow("a block per chunk") << true;
    }

    void matches_across_the_blocks_of_a_long_line()
    {
        QFETCH(bool, small_blocks);
        SerialTerminal window(offline_update_options());
        // The limits are set before the first data arrives, so the line is stored under them from
        // the start. Both rows expect the same result.
        if (small_blocks)
            window.text_box->set_block_limits(4, 4, 1);
        // The chunks join to "xxneedle yyneedle.needle". The seams at 6 and 13 cut the first two
        // matches, while the third lies within one chunk as a comparison.
        window.session->append({"xxneed", "le yyne", "edle.", "needle\n"});
        const Page searched = page(window, false);
        search_through_button(searched, QStringLiteral("needle"));
        QCOMPARE(highlighted(searched.log), (QStringList{"2+6", "11+6", "18+6"}));
        // However many blocks hold it, the text is one line, so the last match is still in
        // paragraph 0.
        QCOMPARE(searched.log->last_found_paragraph(), qint64(0));
    }

    // The search leaves the caret where it was, whichever end of a selection
    // it was at, and drops the selection.
    void caret_goes_back_without_selection_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<qint64>("anchor");
        QTest::addColumn<qint64>("caret");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("spans");

        // In "one two one" the term starts at 0 and 8. Anchor 2 and caret 6 select part of the
        // first match, so the selection overlaps what gets highlighted.
        QTest::newRow("text log, caret after the anchor") << false << qint64(2) << qint64(6) << "one"
                                                          << QStringList{"0+3", "8+3"};
        QTest::newRow("text log, caret before the anchor") << false << qint64(6) << qint64(2) << "one"
                                                           << QStringList{"0+3", "8+3"};
        QTest::newRow("text log, no selection, no match") << false << qint64(9) << qint64(9) << "three"
                                                                  << QStringList{};
        // "6F\t6E\t65\t20\t74\t77\t6F\t20\t6F\t6E\t65\t0A"
        QTest::newRow("hex log") << true << qint64(13) << qint64(4) << "6e\t65"
                                 << QStringList{"3+5", "27+5"};
    }

    void caret_goes_back_without_selection()
    {
        QFETCH(bool, hex);
        QFETCH(qint64, anchor);
        QFETCH(qint64, caret);
        QFETCH(QString, term);
        QFETCH(QStringList, spans);

        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes("one two one\n");
        LogView *log = page(window, hex).log;
        log->select(anchor, caret);
        // Makes sure that select() takes the anchor first and the caret second; with the two
        // exchanged, the checks below would be about the wrong end.
        QCOMPARE(log->anchor_position(), anchor);

        window.search_in_log(log, term);
        QCOMPARE(log->cursor_position(), caret);
        // The anchor has moved to the caret, which is what an empty selection means. Checking it
        // as well as has_selection() pins down which end was kept.
        QCOMPARE(log->anchor_position(), caret);
        QVERIFY(!log->has_selection());
        QCOMPARE(highlighted(log), spans);
    }

    void empty_term_changes_nothing_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("earlier_term");

        // Both terms find the rows from 100 on: the hex one spells "w 1", the end of "row" with
        // the space and the first digit.
        QTest::newRow("text log") << false << "row 1";
        QTest::newRow("hex log") << true << "77\t20\t31";
    }

    void empty_term_changes_nothing()
    {
        QFETCH(bool, hex);
        QFETCH(QString, earlier_term);

        SerialTerminal window(offline_update_options());
        window.resize(800, 800);
        window.text_tab_widget->setCurrentIndex(hex ? 1 : 0);
        window.show();
        // The window has to be on screen, since the scroll bar's range depends on the real size of
        // the viewport.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Page searched = page(window, hex);
        window.session->append(rows(0, 200));
        window.search_in_log(searched.log, earlier_term);
        // Lines received after a search have their colours in the hex log.
        window.session->append(rows(200, 2));
        // The earlier search has turned autoscroll off, so it is ticked again here; otherwise the
        // check at the end could not notice an empty search turning it off.
        searched.autoscroll->setChecked(true);
        searched.log->select(5, 9);
        searched.log->verticalScrollBar()->setValue(300);
        // A scroll bar limits what it is given. This confirms that the log is long enough for 300
        // to be a real position.
        QCOMPARE(searched.log->verticalScrollBar()->value(), 300);
        const QStringList spans = highlighted(searched.log);
        const QStringList colours = drawn_colours(searched.log);
        QVERIFY(!spans.isEmpty());
        // Guards the comparison below against being empty on both sides: the hex log must have
        // coloured bytes from the two late rows, and the text log has none at all.
        QCOMPARE(!colours.isEmpty(), hex);

        // An empty term is tried both ways, through the button with an empty box and by a direct
        // call with a null string.
        searched.box->clear();
        QTest::mouseClick(searched.button, Qt::LeftButton);
        window.search_in_log(searched.log, QString());

        QVERIFY(searched.autoscroll->isChecked());
        QCOMPARE(highlighted(searched.log), spans);
        QCOMPARE(drawn_colours(searched.log), colours);
        QCOMPARE(searched.log->anchor_position(), qint64(5));
        QCOMPARE(searched.log->cursor_position(), qint64(9));
        QCOMPARE(searched.log->verticalScrollBar()->value(), 300);
    }

    void earlier_highlights_and_hex_colours_are_cleared()
    {
        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes(QByteArray("\x31\x2C\x32\x0D\x0A"));
        // "31\t2C\t32\t0D\t0A\n": each TAB and the line feed in the colour of the byte before.
        const QStringList coloured{"0+3 #000000", "3+3 #808080", "6+3 #000000", "9+3 #808080", "12+3 #000000"};
        // The colours alternate from byte to byte, and each run is 3 long because the separator
        // goes with its byte: five bytes make 15 characters.
        QCOMPARE(drawn_colours(window.hex_box), coloured);

        window.search_in_log(window.hex_box, QStringLiteral("2C"));
        QCOMPARE(highlighted(window.hex_box), QStringList{"3+2"});
        QCOMPARE(drawn_colours(window.hex_box), QStringList{});

        // Chunks that arrive later get their colours as usual; the lines
        // present at the search keep the default colours.
        window.append_data_to_text_boxes(QByteArray("\x41\x42"));
        // The earlier chunk takes up 0 to 14, so the new bytes start at 15. The alternation begins
        // anew with black for each chunk, although the last byte before it was black too.
        QCOMPARE(drawn_colours(window.hex_box), (QStringList{"15+3 #000000", "18+3 #808080"}));
        QCOMPARE(highlighted(window.hex_box), QStringList{"3+2"});

        window.search_in_log(window.hex_box, QStringLiteral("42"));
        QCOMPARE(highlighted(window.hex_box), QStringList{"18+2"});
        QCOMPARE(drawn_colours(window.hex_box), QStringList{});

        window.append_data_to_text_boxes(QByteArray("\x43"));
        QCOMPARE(drawn_colours(window.hex_box), QStringList{"21+3 #000000"});
        // A search without a match clears as well: the highlight on 42 and the colours of the byte
        // just received both go.
        window.search_in_log(window.hex_box, QStringLiteral("FF"));
        QCOMPARE(highlighted(window.hex_box), QStringList{});
        QCOMPARE(drawn_colours(window.hex_box), QStringList{});
    }

    void a_new_search_replaces_the_highlights_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("spans");

        QTest::newRow("text log, other term") << false << "one" << "two" << QStringList{"4+3"};
        QTest::newRow("text log, no match") << false << "one" << "three" << QStringList{};
        // The first term covers 0 to 6, the second only single letters within it. Any part of the
        // old highlight left behind would show as a longer run.
        QTest::newRow("text log, shorter term") << false << "one two" << "o" << QStringList{"0+1", "6+1", "8+1"};
        // "6F\t6E\t65\t20\t74\t77\t6F\t20\t6F\t6E\t65\t0A"
        QTest::newRow("hex log, other term") << true << "6e" << "74" << QStringList{"12+2"};
    }

    void a_new_search_replaces_the_highlights()
    {
        QFETCH(bool, hex);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QStringList, spans);

        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes("one two one\n");
        const Page searched = page(window, hex);
        search_through_button(searched, first);
        // Without highlights from the first search, the final comparison would not show that they
        // were replaced.
        QVERIFY(!highlighted(searched.log).isEmpty());

        search_through_button(searched, second);
        QCOMPARE(highlighted(searched.log), spans);
    }

    // Highlights stay on the characters found; what arrives later is never
    // highlighted, even right after a match at the very end of the log.
    void text_received_later_is_not_highlighted_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("spans");

        // The later text starts with "bc" again and continues the same line, since "abc" has no
        // line feed. It would be highlighted if the match's format spread or the search ran again.
        QTest::newRow("text log, match at the end") << false << "bc" << QStringList{"1+2"};
        QTest::newRow("text log, match before the end") << false << "b" << QStringList{"1+1"};
        // "61\t62\t63" and later "62\t63\t64\t0A".
        QTest::newRow("hex log, match at the end") << true << "62\t63" << QStringList{"3+5"};
    }

    void text_received_later_is_not_highlighted()
    {
        QFETCH(bool, hex);
        QFETCH(QString, term);
        QFETCH(QStringList, spans);

        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes("abc");
        LogView *log = page(window, hex).log;
        window.search_in_log(log, term);
        QCOMPARE(highlighted(log), spans);

        window.append_data_to_text_boxes("bcd\n");
        QCOMPARE(highlighted(log), spans);
        // Confirms that the later bytes did reach the log, so the unchanged spans are not due to a
        // lost append. The text log joins the chunks, the hex log starts a new paragraph.
        QCOMPARE(log->to_plain_text(), hex ? QStringLiteral("61\t62\t63\n62\t63\t64\t0A\n") : QStringLiteral("abcbcd\n"));
    }

    void clear_removes_the_highlights_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("spans");
        QTest::addColumn<QStringList>("colours");

        // The last column holds the colours expected once the same bytes are received again after
        // clearing, not those right after the search.
        QTest::newRow("text log") << false << "b" << QStringList{"1+1"} << QStringList{};
        QTest::newRow("hex log") << true << "42" << QStringList{"3+2"}
                                 << QStringList{"0+3 #000000", "3+3 #808080"};
    }

    void clear_removes_the_highlights()
    {
        QFETCH(bool, hex);
        QFETCH(QString, term);
        QFETCH(QStringList, spans);
        QFETCH(QStringList, colours);

        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes("AB");
        const Page searched = page(window, hex);
        window.search_in_log(searched.log, term);
        QCOMPARE(highlighted(searched.log), spans);

        QTest::mouseClick(searched.clear, Qt::LeftButton);
        // With the end back at 0, the bytes appended next take the same positions as the
        // highlighted ones did, so leftover formats would show up there.
        QCOMPARE(searched.log->end_position(), qint64(0));
        QCOMPARE(highlighted(searched.log), QStringList{});

        // The same bytes again: neither highlighted nor, in the hex log,
        // left without their colours.
        window.append_data_to_text_boxes("AB");
        QCOMPARE(highlighted(searched.log), QStringList{});
        QCOMPARE(drawn_colours(searched.log), colours);
    }

    void other_log_untouched_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("other_term");

        // The other term is for the log that is not searched, so it is written in that log's form:
        // hex digits when the text log is searched, and text when the hex log is.
        QTest::newRow("searching the text log") << false << "77\t20\t31";
        QTest::newRow("searching the hex log") << true << "row 1";
    }

    // The term "a" occurs in both logs ("abc" and the 0A of every line).
    void other_log_untouched()
    {
        QFETCH(bool, hex);
        QFETCH(QString, other_term);

        SerialTerminal window(offline_update_options());
        window.resize(800, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Page searched = page(window, hex);
        const Page other = page(window, !hex);
        window.session->append(rows(0, 200));
        window.search_in_log(other.log, other_term);
        // These lines come after the search in the other log, so when that is the hex log it has
        // both highlights and coloured bytes to lose.
        window.session->append({"abc\n", "abd\n"});
        window.text_autoscroll_checkbox->setChecked(true);
        window.hex_autoscroll_checkbox->setChecked(true);
        // The anchor is placed after the caret, so a selection that was merely rebuilt in
        // ascending order would also be noticed.
        other.log->select(20, 10);
        QScrollBar *other_bar = other.log->verticalScrollBar();
        QVERIFY(other_bar->maximum() > 300);
        other_bar->setValue(300);

        const QStringList spans = highlighted(other.log);
        const QStringList colours = drawn_colours(other.log);
        QVERIFY(!spans.isEmpty());
        // When the hex log is searched, the other one is the text log, which has no colours of its
        // own; in the reverse case some must be present.
        QCOMPARE(colours.isEmpty(), hex);

        search_through_button(searched, QStringLiteral("a"));
        QVERIFY(!highlighted(searched.log).isEmpty());
        QVERIFY(!searched.autoscroll->isChecked());

        QVERIFY(other.autoscroll->isChecked());
        QCOMPARE(highlighted(other.log), spans);
        QCOMPARE(drawn_colours(other.log), colours);
        QCOMPARE(other.log->anchor_position(), qint64(20));
        QCOMPARE(other.log->cursor_position(), qint64(10));
        QCOMPARE(other_bar->value(), 300);
    }

    // Where long lines wrap before it, the last match's paragraph is far
    // below h × b: the view goes to the match's line instead, at any width.
    void last_match_in_view_after_wrapped_lines_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<int>("width");
        for (bool hex : {false, true})
            for (int width : {500, 800, 1400})
                QTest::addRow("%s log, %d px", hex ? "hex" : "text", width) << hex << width;
    }

    void last_match_in_view_after_wrapped_lines()
    {
        QFETCH(bool, hex);
        QFETCH(int, width);
        SerialTerminal window(offline_update_options());
        window.resize(width, 800);
        window.text_tab_widget->setCurrentIndex(hex ? 1 : 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<QByteArray> received;
        for (int line = 0; line < 120; ++line)
            received << QByteArray::number(line) + ": " + QByteArray(line % 2 ? 600 : 40, 'w') + "\n";
        // The filler holds only digits, punctuation and "w", so this is the one line where either
        // term occurs. In the hex log it is also paragraph 100, as each line is a chunk of its
        // own.
        received[100] = "the needle is here\n";
        window.session->append(received);
        LogView *log = page(window, hex).log;
        // The search starts from a finished layout, and the wait is repeated after it, because a
        // position on screen is final only once the wrapped heights above it are known.
        QVERIFY(QTest::qWaitFor([log] { return log->layout_complete(); }));
        window.search_in_log(log, hex ? QStringLiteral("6E\t65\t65\t64") : QStringLiteral("needle"));
        QCOMPARE(log->last_found_paragraph(), qint64(100));
        QVERIFY(QTest::qWaitFor([log] { return log->layout_complete(); }));
        const QRect match = log->cursor_rect(log->last_found_position());
        // The whole height of the match's line must be visible, not just its top edge.
        QVERIFY2(match.top() >= 0 && match.bottom() < log->viewport()->height(),
                 qPrintable(QStringLiteral("match at %1..%2 of %3").arg(match.top()).arg(match.bottom()).arg(log->viewport()->height())));
    }

    // The view goes to h × b − v / 2 for the last match's paragraph b,
    // rounded down as a whole, raised to 0 and limited by the scroll bar;
    // two window heights make sure an odd viewport height is among the cases.
    void scroll_to_last_match_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("term");
        QTest::addColumn<int>("paragraph");
        QTest::addColumn<QString>("reach");
        QTest::addColumn<bool>("caret_at_start");

        // The third column is the paragraph of the last match: "row 15" occurs in 150 to 159, so
        // the view must follow 159 and not the first hit. The reach column says whether the target
        // is expected to be cut off at the top or at the end.
        QTest::newRow("text log, last of several matches") << false << "row 15" << 159 << "middle" << true;
        QTest::newRow("text log, one match, caret at the end") << false << "row 120" << 120 << "middle" << false;
        QTest::newRow("text log, last match in the first paragraph") << false << "row 000" << 0 << "top" << false;
        QTest::newRow("text log, target above the top") << false << "row 003" << 3 << "top" << false;
        QTest::newRow("text log, target beyond the end") << false << "row 199" << 199 << "end" << true;
        QTest::newRow("hex log, paragraph per chunk") << true << "77\t20\t31\t35\t30" << 150 << "middle" << true;
        QTest::newRow("hex log, target beyond the end") << true << "31\t39\t39" << 199 << "end" << true;
        QTest::newRow("hex log, first paragraph") << true << "30\t30\t30" << 0 << "top" << false;
    }

    void scroll_to_last_match()
    {
        QFETCH(bool, hex);
        QFETCH(QString, term);
        QFETCH(int, paragraph);
        QFETCH(QString, reach);
        QFETCH(bool, caret_at_start);

        // Collects whether v was even or odd. Only an odd height makes v / 2 end in a half, where
        // the way of rounding shows.
        QSet<int> viewport_parities;
        for (const int height : {800, 801}) {
            SerialTerminal window(offline_update_options());
            window.resize(800, height);
            window.text_tab_widget->setCurrentIndex(hex ? 1 : 0);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.session->append(rows(0, 200));
            LogView *log = page(window, hex).log;
            QScrollBar *bar = log->verticalScrollBar();
            QVERIFY(bar->maximum() > 0);
            // The caret away from where the search must put the view.
            const qint64 caret = caret_at_start ? 0 : log->end_position();
            log->set_cursor_position(caret);
            // The view starts in the middle, so a search that did not scroll would be noticed in
            // the cases that end at the top or at the end.
            bar->setValue(bar->maximum() / 2);

            window.search_in_log(log, term);
            const int h = log->fontMetrics().height();
            const int v = log->viewport()->height();
            viewport_parities << v % 2;
            // Rounding is done once, on the whole result. With h 16, b 120 and v 701 it is 1920 −
            // 350.5 = 1569.5, so 1569, while halving v as an integer would give 1570. For b 3 it
            // is −302.5, rounded down to −303 and later raised to 0.
            const int target = int(std::floor(h * double(paragraph) - v / 2.0));
            // Checks that the row really tests what its name says under the font and window size
            // in use, as h and v are not fixed.
            if (reach == QLatin1String("top"))
                QVERIFY(target <= 0);
            else if (reach == QLatin1String("end"))
                QVERIFY(target > bar->maximum());
            else
                QVERIFY2(target > 0 && target < bar->maximum(), "the case must not reach either end");
            const int expected = std::clamp(target, 0, bar->maximum());
            QCOMPARE(bar->value(), expected);
            QCOMPARE(log->cursor_position(), caret);
            QVERIFY(!log->has_selection());

            // Nothing received in between: the same highlights and view.
            const QStringList spans = highlighted(log);
            QVERIFY(!spans.isEmpty());
            // Moved away again so that the repeated search has to scroll once more to reach the
            // same value.
            bar->setValue(bar->maximum() / 3);
            window.search_in_log(log, term);
            QCOMPARE(highlighted(log), spans);
            QCOMPARE(bar->value(), expected);

            // Autoscroll is off now, so what arrives leaves the view alone.
            window.session->append(rows(200, 50));
            QCOMPARE(bar->value(), expected);
        }
        // Both parities must have occurred; otherwise the rounding of an odd height would have
        // gone untested without any sign of it.
        QCOMPARE(viewport_parities.size(), 2);
    }

    // Without a match only the caret, brought into view, decides the view.
    void no_match_shows_the_caret_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<int>("caret_paragraph");
        QTest::addColumn<QString>("view");

        // The last column describes where the caret lies relative to the view before the search,
        // which decides the direction in which the view has to move.
        QTest::newRow("text log, caret in view") << false << 100 << "in view";
        QTest::newRow("text log, caret below the view") << false << 150 << "below";
        QTest::newRow("text log, caret above the view") << false << 10 << "above";
        QTest::newRow("hex log, caret in view") << true << 100 << "in view";
        QTest::newRow("hex log, caret below the view") << true << 150 << "below";
    }

    void no_match_shows_the_caret()
    {
        QFETCH(bool, hex);
        QFETCH(int, caret_paragraph);
        QFETCH(QString, view);

        SerialTerminal window(offline_update_options());
        window.resize(800, 800);
        window.text_tab_widget->setCurrentIndex(hex ? 1 : 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.session->append(rows(0, 200));
        LogView *log = page(window, hex).log;
        QScrollBar *bar = log->verticalScrollBar();
        const qint64 caret = log->paragraph_start(caret_paragraph);
        log->set_cursor_position(caret);
        // Shifts the view by a third of its height, so that an unwanted scroll, for example one
        // that puts the caret at an edge, would change the value.
        if (view == QLatin1String("in view"))
            bar->setValue(bar->value() + log->viewport()->height() / 3);
        else
            bar->setValue(view == QLatin1String("below") ? 0 : bar->maximum());
        const int before = bar->value();
        // Confirms the starting position: the caret is visible in the "in view" rows and hidden in
        // the others, where the bar was sent to the opposite end.
        QCOMPARE(caret_in_view(log), view == QLatin1String("in view"));

        // This word occurs in neither log: the text rows have no such letters and the hex log
        // shows bytes as digits.
        window.search_in_log(log, QStringLiteral("column"));
        QCOMPARE(highlighted(log), QStringList{});
        QCOMPARE(log->cursor_position(), caret);
        QVERIFY(caret_in_view(log));
        // A caret already visible must not move the view at all. Otherwise only the direction is
        // checked, since how far the view goes is left open.
        if (view == QLatin1String("in view"))
            QCOMPARE(bar->value(), before);
        else if (view == QLatin1String("below"))
            QVERIFY(bar->value() > before);
        else
            QVERIFY(bar->value() < before);
    }
};

// Supplies main(), which creates the application object and runs the slots. The .moc file is
// included below because the Q_OBJECT class is declared in a source file rather than in a header.
QTEST_MAIN(SearchTest)
#include "test_search.moc"
