/*
 * Checks a log view and the paragraph store under it against independent models: plain lists of
 * strings, QString arithmetic, QTextLayout and a read-only QTextEdit given the same text. Store
 * tests swap real text layout for a fixed number of units per line, so expected lines can be
 * calculated. View tests append chunks, then compare positions, wrapping, carets, colours,
 * clipboard contents and accessibility answers with the model. Tests that depend on geometry or
 * pixels first show the view at a fixed size and wait for its window, and use retrying checks
 * where wrapping may finish later.
 */
#include "logs/log_view.h"
#include "logs/paragraph_store.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace {

// A store that breaks lines every `*width` units, like a fixed-pitch layout
// would, and estimates half as many lines as there are, so that estimates
// and exact lines differ.
ParagraphStore fixed_width_store(const std::shared_ptr<qint64> &width)
{
    // Both callbacks share ownership of the width, so a test can change it after the store is
    // built, and it lives as long as the store does. The store learns nothing of such a change by
    // itself; the test has to call forget_wraps.
    return ParagraphStore(
        1,
        [width](const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
                std::vector<ParagraphStore::TallLine> &) {
            // Only starts after `from` are reported, and none at the very end of the text: with a
            // width of 5, 12 units give 5 and 10, while 10 units give just 5. The start that
            // reaches `until` is still pushed before wrapping stops, so the caller can go on from
            // it.
            for (qint64 start = from + *width; start < units.length(); start += *width) {
                line_starts.push_back(start);
                if (start >= until)
                    return false;
            }
            // True means the end of the paragraph was reached; false above means there are more
            // lines to find.
            return true;
        },
        [width](qint64 length) { return std::max<qint64>(1, length / (2 * *width)); });
}

// Lines follow each other whether exact or estimated: every line is found
// again from its first unit, and the paragraphs' lines add up.
void check_lines_agree(const ParagraphStore &store)
{
    // The running total is built from line_count alone, so first_line, paragraph_at_line and
    // total_lines are each checked against a sum they did not produce.
    qint64 line = 0;
    for (qint64 index = 0; index < store.count(); ++index) {
        QCOMPARE(store.first_line(index), line);
        QCOMPARE(store.paragraph_at_line(line), index);
        const qint64 lines = store.line_count(index);
        QVERIFY(lines >= 1);
        // Starts at the second line, because the check looks at the offset on either side of a
        // line's start and a paragraph's first line has nothing before it.
        for (qint64 in_paragraph = 1; in_paragraph < lines; ++in_paragraph) {
            const qint64 begin = store.line_start(index, in_paragraph);
            // Strictly increasing starts mean that no line is empty, so `begin - 1` below is sure
            // to lie in the line before.
            QVERIFY(begin > store.line_start(index, in_paragraph - 1));
            QCOMPARE(store.line_of_offset(index, begin), in_paragraph);
            QCOMPARE(store.line_of_offset(index, begin - 1), in_paragraph - 1);
        }
        line += lines;
    }
    QCOMPARE(store.total_lines(), line);
}

// Each chunk ends at its first zero byte, since only a pointer is passed on. Chunks that hold zero
// bytes are built with an explicit length where they are needed.
QList<QByteArray> texts(std::initializer_list<const char *> list)
{
    QList<QByteArray> result;
    for (const char *text : list)
        result.append(QByteArray(text));
    return result;
}

// A log shown on screen at a fixed size, so that it wraps.
struct ShownLog
{
    // The size is set before the window is shown, so the first exposed view already has the width
    // the tests count on. A failed wait is recorded, but it only leaves this constructor; the
    // test's body still runs.
    explicit ShownLog(LogView::Kind kind, int width = 300, int height = 200) : log(kind)
    {
        log.resize(width, height);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
    }
    LogView log;
};

// The text of a copy's HTML with the colours of each character: "c" for the
// default foreground, "-" for no background, else the colour's name.
QStringList coloured_characters(const QString &html)
{
    // Reading the HTML back into a document lets two copies be compared by what they show,
    // whatever tags and styles express it. Each character becomes one entry, such as "t c #ffff00"
    // for a t in the default colour on yellow.
    QTextDocument document;
    document.setHtml(html);
    QStringList characters;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator part = block.begin(); !part.atEnd(); ++part) {
            const QTextFragment fragment = part.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // The property is asked for first because an unset foreground would also give a black
            // brush colour, and default text could then not be told from text made black on
            // purpose.
            const QString foreground = format.hasProperty(QTextFormat::ForegroundBrush)
                                           ? format.foreground().color().name()
                                           : QStringLiteral("c");
            const QString background = format.hasProperty(QTextFormat::BackgroundBrush)
                                           ? format.background().color().name()
                                           : QStringLiteral("-");
            for (const QChar character : fragment.text())
                characters.append(QString(character) + QLatin1Char(' ') + foreground + QLatin1Char(' ') + background);
        }
        // Marks the gap between two blocks only, so a single paragraph gives no break and a
        // trailing one is not invented.
        if (block.next().isValid())
            characters.append(QStringLiteral("break"));
    }
    return characters;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name without the ending then runs once for each row, reading its values
// with QFETCH. The names of such pairs must therefore change together.
class LogViewTest : public QObject
{
    Q_OBJECT

private slots:
    // Paragraphs that outgrow their page move whole; every unit, start and
    // wrapped line stays where a plain list of strings says it is. After a
    // change of width the lines are estimates that stay consistent while
    // wrapping catches up a little at a time, and exact once it has.
    void store_keeps_paragraphs_whole_and_lines_consistent()
    {
        const auto width = std::make_shared<qint64>(50);
        ParagraphStore store = fixed_width_store(width);
        std::vector<std::string> expected;
        // A fixed seed gives the same paragraphs on every run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (int step = 0; step < 4000; ++step) {
            if (expected.empty() || random.bounded(3) == 0) {
                store.add_paragraph();
                expected.emplace_back();
            }
            // Now and then a run longer than a whole page.
            const int size = step % 997 == 0 ? 3 << 20 : random.bounded(1, 900);
            // The letter changes with every step, so a run that lands in the wrong place or is cut
            // short shows up as different text, not just as a different length.
            const std::string run(size_t(size), char('a' + step % 26));
            store.extend_last(run.data(), size, true);
            expected.back() += run;
        }
        // Appending wraps a slice at once; long runs are finished here.
        check_lines_agree(store);
        // With no time limit one call has to wrap everything, and true reports that nothing is
        // left to do.
        QVERIFY(store.wrap_more(QDeadlineTimer(QDeadlineTimer::Forever)));

        // Works out each paragraph's place from the expected strings alone. It holds only once
        // wrapping is complete, hence the first check; before that, line counts may still be
        // estimates.
        const auto check_exact = [&](qint64 wrap_width) {
            QVERIFY(store.wrapped());
            QCOMPARE(store.count(), qint64(expected.size()));
            qint64 start = 0;
            qint64 line = 0;
            for (qint64 index = 0; index < store.count(); ++index) {
                const std::string &text = expected[size_t(index)];
                QCOMPARE(store.length(index), qint64(text.size()));
                // The whole paragraph is read through one pointer, which works only if its units
                // lie next to each other in memory. This is what moving outgrown paragraphs whole
                // has to preserve.
                QVERIFY(std::string(store.units(index), size_t(store.length(index))) == text);
                QCOMPARE(store.start(index), start);
                QCOMPARE(store.first_line(index), line);
                // Division rounded up, with one line for empty text: at a width of 50, 100 units
                // give 149 / 50 = 2 lines and 101 give 150 / 50 = 3, the last of them starting at
                // 100.
                const qint64 lines = std::max<qint64>(1, (qint64(text.size()) + wrap_width - 1) / wrap_width);
                QCOMPARE(store.line_count(index), lines);
                QCOMPARE(store.line_start(index, lines - 1), (lines - 1) * wrap_width);
                // Has a single right answer because every paragraph here got at least one unit. An
                // empty paragraph would share its start with the next one.
                QCOMPARE(store.paragraph_at_unit(start), index);
                QCOMPARE(store.paragraph_at_line(line + lines - 1), index);
                start += qint64(text.size());
                line += lines;
            }
            QCOMPARE(store.total_units(), start);
            QCOMPARE(store.total_lines(), line);
        };
        check_exact(50);

        *width = 80;
        // Must follow the change of width: the line starts kept so far were found at 50 units and
        // would no longer match what the callback gives.
        store.forget_wraps();
        QVERIFY(!store.wrapped());
        check_lines_agree(store);
        // A deadline already past still wraps one step each time.
        int steps = 0;
        // The loop ends only if each call makes progress despite its expired deadline; a call that
        // gave up at once would leave it running forever.
        while (!store.wrap_more(QDeadlineTimer(0))) {
            // Checking walks over every line of the store, so it is done at every 499th step only,
            // which still samples many half-wrapped states.
            if (++steps % 499 == 0)
                check_lines_agree(store);
        }
        // Shows that the work really was spread over many calls. Had the first call wrapped
        // everything, the checks in between would have tested nothing.
        QVERIFY(steps > 100);
        check_exact(80);
    }

    // Text that arrives while wrapping has not caught up is estimated, and
    // wrapped exactly once it has.
    void store_estimates_what_arrives_before_wrapping_catches_up()
    {
        const auto width = std::make_shared<qint64>(10);
        ParagraphStore store = fixed_width_store(width);
        store.add_paragraph();
        const std::string run(1000, 'x');
        // With false as the last argument the run is stored but left unwrapped, which puts
        // wrapping behind for the paragraph that follows as well.
        store.extend_last(run.data(), 1000, false);
        store.add_paragraph();
        store.extend_last(run.data(), 35, true);
        QVERIFY(!store.wrapped());
        // This is the estimate, 1000 / (2 * 10) = 50, half of the 100 lines found once wrapping is
        // done.
        QCOMPARE(store.line_count(0), qint64(50));
        check_lines_agree(store);
        QVERIFY(store.wrap_more(QDeadlineTimer(QDeadlineTimer::Forever)));
        QCOMPARE(store.line_count(0), qint64(100));
        // 35 units at 10 a line start lines at 0, 10, 20 and 30. Ten more units below make it 45
        // and add one line, which takes the total from 104 to 105.
        QCOMPARE(store.line_count(1), qint64(4));
        QCOMPARE(store.total_lines(), qint64(104));
        check_lines_agree(store);
        // Caught up, the last paragraph wraps as it grows.
        store.extend_last(run.data(), 10, true);
        QVERIFY(store.wrapped());
        QCOMPARE(store.total_lines(), qint64(105));
    }

    // An offset where a wrapped line starts belongs to that line, not to the
    // one before; the offset just before it still belongs to the one before.
    void store_finds_the_line_at_the_exact_start_of_a_wrapped_line()
    {
        ParagraphStore store = fixed_width_store(std::make_shared<qint64>(5));
        store.add_paragraph();
        // Twelve units at 5 a line give lines that start at 0, 5 and 10, the last holding two
        // units.
        store.extend_last("0123456789ab", 12, true);
        store.add_paragraph();
        store.extend_last("xyz", 3, true);
        QCOMPARE(store.line_count(0), qint64(3));
        QCOMPARE(store.line_start(0, 1), qint64(5));
        QCOMPARE(store.line_start(0, 2), qint64(10));
        // The last offset, 12, is the paragraph's end. Within the paragraph it belongs to the last
        // line, whereas unit 12 of the whole store, checked at the end, is already the first unit
        // of the next paragraph.
        const qint64 offsets[] = {0, 4, 5, 9, 10, 11, 12};
        const qint64 lines[] = {0, 0, 1, 1, 2, 2, 2};
        for (size_t index = 0; index < std::size(offsets); ++index)
            QCOMPARE(store.line_of_offset(0, offsets[index]), lines[index]);
        QCOMPARE(store.line_of_offset(1, 0), qint64(0));
        QCOMPARE(store.paragraph_at_line(2), qint64(0));
        QCOMPARE(store.paragraph_at_line(3), qint64(1));
        QCOMPARE(store.paragraph_at_unit(11), qint64(0));
        QCOMPARE(store.paragraph_at_unit(12), qint64(1));
    }

    void text_breaks_into_paragraphs_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("paragraphs");
        // A log without text still has one empty paragraph, so its paragraph count does not drop
        // to zero.
        QTest::newRow("nothing") << QList<QByteArray>{} << QStringList{""};
        QTest::newRow("LF") << texts({"a\nb"}) << QStringList{"a", "b"};
        QTest::newRow("lone CR") << texts({"a\rb"}) << QStringList{"a", "b"};
        QTest::newRow("CR LF in one chunk") << texts({"a\r\nb"}) << QStringList{"a", "b"};
        // Each chunk is broken up on its own: a CR at the end of one is not joined to an LF at the
        // start of the next, so an empty paragraph appears between them. The same two characters
        // within one chunk are a single break.
        QTest::newRow("CR ends a chunk, LF starts the next") << texts({"a\r", "\nb"}) << QStringList{"a", "", "b"};
        QTest::newRow("LF CR is two breaks") << texts({"a\n\rb"}) << QStringList{"a", "", "b"};
        QTest::newRow("line continued by the next chunk") << texts({"12,", "34\n", "5"}) << QStringList{"12,34", "5"};
        QTest::newRow("ends with a break") << texts({"x\n"}) << QStringList{"x", ""};
        QTest::newRow("paragraph separator") << texts({"a\u2029b"}) << QStringList{"a", "b"};
        QTest::newRow("line separator stays inside") << texts({"a\u2028b"}) << QStringList{"a\u2028b"};
        QTest::newRow("empty chunks change nothing") << texts({"", "a", ""}) << QStringList{"a"};
    }

    void text_breaks_into_paragraphs()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, paragraphs);
        LogView log(LogView::Kind::text);
        log.append_chunks(chunks, false);
        QCOMPARE(log.paragraph_count(), qint64(paragraphs.size()));
        for (int index = 0; index < paragraphs.size(); ++index) {
            QCOMPARE(log.paragraph_text(index), paragraphs[index]);
            QCOMPARE(log.paragraph_at(log.paragraph_start(index)), qint64(index));
        }
        // The plain text, as a text document's, has a line feed for a line
        // separator too.
        QCOMPARE(log.to_plain_text(), paragraphs.join(QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n')));
        // Positions count the UTF-16 units of the plain text, one for each break between
        // paragraphs included. After an append with nothing selected the cursor stands at the end.
        QCOMPARE(log.end_position(), qint64(log.to_plain_text().size()));
        QCOMPARE(log.cursor_position(), log.end_position());
    }

    void hex_log_is_a_paragraph_per_chunk()
    {
        LogView log(LogView::Kind::hex);
        // The zero byte needs the explicit length. The empty chunk in the middle adds no
        // paragraph, so the three counted below are the two chunks with bytes and the empty one
        // that follows the last line feed.
        log.append_chunks({QByteArray("\x00\xFF", 2), QByteArray(), QByteArray("A")}, false);
        QCOMPARE(log.to_plain_text(), QStringLiteral("00\tFF\n41\n"));
        QCOMPARE(log.paragraph_count(), qint64(3));
        QCOMPARE(log.paragraph_text(1), QStringLiteral("41"));
        QCOMPARE(log.paragraph_start(1), qint64(6));
        // A byte takes three positions, two digits and a tab or line feed. The first chunk fills 0
        // to 5, its line feed at 5 still belonging to it, and the second fills 6 to 8, which
        // leaves 9 as the end.
        QCOMPARE(log.paragraph_at(5), qint64(0));
        QCOMPARE(log.paragraph_at(6), qint64(1));
        QCOMPARE(log.paragraph_at(9), qint64(2));
        QCOMPARE(log.end_position(), qint64(9));
        // Colours alternate by a byte's place in its chunk and start again at black with the next
        // chunk. The separator after a byte takes that byte's colour.
        const QStringList colours{"black", "black", "black", "gray", "gray", "gray", "black", "black", "black"};
        for (int position = 0; position < colours.size(); ++position)
            QCOMPARE(log.foreground_at(position), QColor(colours[position]));
    }

    // Positions, paragraphs and selections agree with the log's plain text
    // for random chunks full of line breaks, in both kinds of log.
    void positions_agree_with_the_plain_text_data()
    {
        // The kind travels through the table as an int, a type Qt's meta type system already
        // knows, and is cast back when the log is made.
        QTest::addColumn<int>("kind");
        QTest::newRow("text") << int(LogView::Kind::text);
        QTest::newRow("hex") << int(LogView::Kind::hex);
    }

    void positions_agree_with_the_plain_text()
    {
        QFETCH(int, kind);
        LogView log{LogView::Kind(kind)};
        QRandomGenerator random(11);
        // Lone CRs and LFs next to the CR LF pair let breaks form within a piece, between pieces
        // and between chunks. The two-byte é is one position in the text log and two hex pairs in
        // the other; the empty piece and rounds with no pieces cover empty input.
        const char pieces[][4] = {"a", "bc", "\r", "\n", "\r\n", "\xC3\xA9", "xyz", ""};
        for (int round = 0; round < 200; ++round) {
            QByteArray chunk;
            for (int piece = random.bounded(5); piece > 0; --piece)
                chunk += pieces[random.bounded(8)];
            log.append_chunks({chunk}, false);
        }
        const QString plain = log.to_plain_text();
        QCOMPARE(log.end_position(), qint64(plain.size()));
        QCOMPARE(log.paragraph_count(), qint64(plain.count(QLatin1Char('\n')) + 1));
        for (qint64 position = 0; position <= plain.size(); ++position) {
            // Counting the line feeds before a position gives its paragraph: the position of a
            // line feed itself still counts for the paragraph it ends, the one after it for the
            // next.
            const qint64 paragraph = plain.leftRef(int(position)).count(QLatin1Char('\n'));
            QCOMPARE(log.paragraph_at(position), paragraph);
            // Position 0 is handled apart because searching back from -1 would begin at the last
            // character of the text. Elsewhere a search that finds nothing gives -1, and adding 1
            // makes that the start of the first paragraph.
            const qint64 start = position == 0 ? 0 : plain.lastIndexOf(QLatin1Char('\n'), int(position) - 1) + 1;
            QCOMPARE(log.paragraph_start(paragraph), start);
        }
        for (int selection = 0; selection < 300; ++selection) {
            const qint64 anchor = random.bounded(plain.size() + 1);
            const qint64 cursor = random.bounded(plain.size() + 1);
            log.select(anchor, cursor);
            // Anchor and cursor are drawn independently, so this covers backward and empty
            // selections; the text comes out in reading order either way.
            QCOMPARE(log.selected_text(), plain.mid(int(std::min(anchor, cursor)), int(std::abs(cursor - anchor))));
        }
    }

    // However the text arrives, it wraps into the same lines, and no line is
    // wider than the view.
    void wrapping_does_not_depend_on_how_text_arrives_data()
    {
        QTest::addColumn<bool>("hidden_while_receiving");
        QTest::newRow("in view") << false;
        QTest::newRow("out of view, wrapped when shown") << true;
    }

    void wrapping_does_not_depend_on_how_text_arrives()
    {
        QFETCH(bool, hidden_while_receiving);
        QString text;
        for (int word = 0; word < 300; ++word)
            text += QStringLiteral("word%1%2").arg(word).arg(word % 7 == 0 ? QStringLiteral("\t") : QStringLiteral(" "));
        // The 400 letters without a space force breaks inside a word, and the two characters after
        // them take two and three bytes in UTF-8.
        text += QString(400, QLatin1Char('x')) + QStringLiteral("\u00E9\u20AC end\n") + QStringLiteral("short\n");

        ShownLog whole(LogView::Kind::text);
        whole.log.append_chunks({text.toUtf8()}, false);
        ShownLog pieces(LogView::Kind::text);
        if (hidden_while_receiving)
            pieces.log.hide();
        // Sending one QChar at a time gives valid UTF-8 only because no character here needs a
        // surrogate pair.
        for (const QChar character : text)
            pieces.log.append_chunks({QString(character).toUtf8()}, false);
        pieces.log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pieces.log));

        // Retried, because the pieces may still be wrapping after the view is shown. The scroll
        // range stands for the number of lines, both views being of the same size.
        QTRY_COMPARE(pieces.log.verticalScrollBar()->maximum(), whole.log.verticalScrollBar()->maximum());
        QVERIFY(whole.log.line_count() > 20);
        // Each line of the long paragraph fits the view's width.
        const QFontMetricsF metrics(whole.log.font());
        const qreal width = whole.log.viewport()->width() - 2 * LogView::document_margin;
        for (int y = LogView::document_margin; y < whole.log.viewport()->height(); y += whole.log.line_height()) {
            const qint64 begin = whole.log.position_at(QPoint(0, y));
            const qint64 end = whole.log.position_at(QPoint(int(width) + LogView::document_margin, y));
            whole.log.select(begin, end);
            // Trimmed, as a space at a wrapped line's end may hang over the edge without making
            // the line too wide. The extra pixel allows for rounding.
            QVERIFY(metrics.horizontalAdvance(whole.log.selected_text().trimmed()) <= width + 1);
        }
    }

    // A paragraph of megabytes is wrapped a piece at a time; the lines are the
    // ones a layout of the whole paragraph gives.
    void long_paragraph_wraps_as_one_layout_would()
    {
        QString text;
        for (int word = 0; text.size() < 100'000; ++word)
            text += QStringLiteral("w\u00F6rd%1 ").arg(word % 997);
        ShownLog shown(LogView::Kind::text);
        shown.log.append_chunks({text.toUtf8()}, false);
        // A visible scroll bar makes the viewport narrower, and the reference layout below takes
        // its width from the viewport, so this has to be settled first.
        QTRY_VERIFY(shown.log.verticalScrollBar()->isVisible());

        QTextLayout layout(text, shown.log.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the next line is created, since that line begins
            // where this one ends.
            line.setLineWidth(shown.log.viewport()->width() - 2 * LogView::document_margin);
            ++lines;
        }
        layout.endLayout();
        QVERIFY(lines > 500);
        QTRY_COMPARE(shown.log.line_count(), qint64(lines));
    }

    // As in a text edit, a paragraph whose first letter is written right to
    // left is aligned right.
    void right_to_left_paragraphs_are_aligned_right()
    {
        // Digits and spaces have no strong direction, so the Hebrew letter at position 3 decides
        // for the first paragraph. Position 7 is the end of that paragraph and 8 the start of the
        // left-to-right one.
        const QString text = QString::fromUtf8("12 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\nabc");
        ShownLog shown(LogView::Kind::text);
        shown.log.append_chunks({text.toUtf8()}, false);
        QTextEdit edit;
        edit.setReadOnly(true);
        // The same size as the shown log's default, because caret rectangles are compared exactly
        // and depend on where lines break and where the right edge is.
        edit.resize(300, 200);
        edit.setPlainText(text);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QTRY_VERIFY(shown.log.layout_complete());
        for (int position : {0, 3, 7, 8}) {
            QTextCursor cursor(edit.document());
            cursor.setPosition(position);
            QCOMPARE(shown.log.cursor_rect(position), edit.cursorRect(cursor));
        }
        // Agreement with the text edit would not show by itself that anything is on the right; in
        // a view 300 wide this does.
        QVERIFY(shown.log.cursor_rect(3).x() > 200);
    }

    // The caret stands where a text edit puts it in a paragraph whose lines
    // depend on each other: a bracket pair, numbers and Arabic letters that
    // join across a line break.
    void carets_in_mixed_directions_stand_as_in_a_text_edit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("bracket pair split over lines")
            << QStringLiteral("sensor 7: \u05DC\u05D7\u05E5 (") + QStringLiteral("1013 ").repeated(14) + QStringLiteral("hPa) ready");
        QTest::addRow("Arabic word broken over lines") << QString(90, QChar(0x0633)) + QStringLiteral(" \u0645\u0631\u062D\u0628\u0627");
        QTest::addRow("numbers at the ends of an Arabic paragraph's lines")
            << QStringLiteral("\u0627\u0644\u0642\u0631\u0627\u0621\u0629: voltage 3.3 V \u0641\u0648\u0644\u062A ").repeated(5);
    }

    void carets_in_mixed_directions_stand_as_in_a_text_edit()
    {
        QFETCH(QString, text);
        ShownLog shown(LogView::Kind::text);
        shown.log.append_chunks({text.toUtf8()}, false);
        QTextEdit edit;
        edit.setReadOnly(true);
        edit.resize(300, 200);
        edit.setPlainText(text);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QTRY_VERIFY(shown.log.layout_complete());
        // With a single line there would be no break for the brackets, numbers or joined letters
        // to cross, and the comparison would prove little.
        QVERIFY(shown.log.line_count() > 1);
        for (int position = 0; position <= text.size(); ++position) {
            QTextCursor cursor(edit.document());
            cursor.setPosition(position);
            QCOMPARE(shown.log.cursor_rect(position), edit.cursorRect(cursor));
        }
    }

    void narrowing_the_view_wraps_again()
    {
        ShownLog shown(LogView::Kind::hex, 600);
        QByteArray chunk(200, '\x5A');
        shown.log.append_chunks({chunk}, false);
        const qint64 wide_lines = shown.log.line_count();
        shown.log.resize(300, 200);
        QTRY_VERIFY(shown.log.line_count() > wide_lines);
        // Wrapping changes only what is displayed: the 200 bytes remain one paragraph with a
        // single line feed at its end.
        QCOMPARE(shown.log.to_plain_text(), QString(QStringLiteral("5A\t").repeated(199) + QStringLiteral("5A\n")));
    }

    void selection_is_copied_as_plain_text_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("anchor");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<QString>("copied");
        const int text = int(LogView::Kind::text);
        const int hex = int(LogView::Kind::hex);
        QTest::newRow("within a line") << text << qint64(1) << qint64(3) << "ne";
        QTest::newRow("across lines, backwards") << text << qint64(7) << qint64(2) << "e\ntwo";
        // A cursor past the end is brought back to it, so 100 selects up to position 13.
        QTest::newRow("up to the end") << text << qint64(5) << qint64(100) << "wo\nthree";
        // The hex text begins 6F, 6E, 65 and then 74, three positions each, so 3 to 12 takes the
        // second to fourth bytes and the line feed between the chunks.
        QTest::newRow("hex, across chunks") << hex << qint64(3) << qint64(12) << "6E\t65\n74\t";
    }

    void selection_is_copied_as_plain_text()
    {
        QFETCH(int, kind);
        QFETCH(qint64, anchor);
        QFETCH(qint64, cursor);
        QFETCH(QString, copied);
        LogView log{LogView::Kind(kind)};
        if (log.kind() == LogView::Kind::text)
            log.append_chunks({QStringLiteral("one\ntwo\nthree").toUtf8()}, false);
        else
            log.append_chunks({"one", "two"}, false);
        log.select(anchor, cursor);
        QCOMPARE(log.selected_text(), copied);
        log.copy();
        QCOMPARE(QApplication::clipboard()->text(), copied);

        // An append without chunks leaves the selection alone, while one that brings text clears
        // it.
        log.append_chunks({}, false);
        QVERIFY(log.has_selection());
        if (log.kind() == LogView::Kind::text)
            log.append_chunks({QStringLiteral("!").toUtf8()}, false);
        else
            log.append_chunks({"!"}, false);
        QVERIFY(!log.has_selection());
    }

    void mouse_drag_selects_and_keys_copy()
    {
        ShownLog shown(LogView::Kind::text);
        shown.log.append_chunks({QStringLiteral("first line\nsecond line\nthird").toUtf8()}, false);
        const int line = shown.log.line_height();
        const int margin = LogView::document_margin;
        QWidget *viewport = shown.log.viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(margin, margin + line / 2));
        // QTest's mouse moves carry no button state; a drag is a move with
        // the left button held.
        QMouseEvent drag(QEvent::MouseMove, QPoint(250, margin + line + line / 2), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drag);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(250, margin + line + line / 2));
        // The release point lies to the right of the second line's text, so the selection ends
        // before that line's line feed and does not take it in.
        QCOMPARE(shown.log.selected_text(), QStringLiteral("first line\nsecond line"));

        QTest::keyClick(&shown.log, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&shown.log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("first line\nsecond line\nthird"));

        QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(margin + 2, margin + 2 * line + line / 2));
        QCOMPARE(shown.log.selected_text(), QStringLiteral("third"));
    }

    void clicks_on_hex_digits_land_on_their_byte()
    {
        ShownLog shown(LogView::Kind::hex);
        shown.log.set_tab_stop_distance(4 * QFontMetricsF(shown.log.font()).horizontalAdvance(QLatin1Char(' ')));
        shown.log.append_chunks({QByteArray("\x12\x34\x56\x78", 4)}, false);
        const int y = LogView::document_margin + shown.log.line_height() / 2;
        for (qint64 byte = 0; byte < 4; ++byte) {
            // The first digit's left edge is where the byte's text starts.
            int x = LogView::document_margin;
            // Moves right a pixel at a time until the view reports the byte's first position, so
            // no digit widths are assumed. The bound on x ends the search if that position is
            // never reported.
            while (shown.log.position_at(QPoint(x, y)) < 3 * byte && x < 300)
                ++x;
            // Positions run three to a byte: for byte 2 this selects 6 to 8, the digits 56, which
            // sit at 4 in the string of digits below.
            shown.log.select(shown.log.position_at(QPoint(x, y)), shown.log.position_at(QPoint(x, y)) + 2);
            QCOMPARE(shown.log.selected_text(), QStringLiteral("12345678").mid(int(2 * byte), 2));
        }
    }

    // What is on screen: black and gray bytes, yellow behind a highlight.
    void hex_colours_and_highlights_are_drawn()
    {
        ShownLog shown(LogView::Kind::hex);
        shown.log.append_chunks({QByteArray("\x88\x88\x88", 3)}, false);
        // Antialiasing blends every colour with the background, so a byte's
        // colour is its darkest pixel.
        const auto pixels_of = [&](qint64 byte) {
            const QImage image = shown.log.viewport()->grab().toImage();
            QVector<QRgb> found;
            for (int x = 0; x < image.width(); ++x) {
                // Assigns each pixel column to a byte by asking the view itself: positions 0 to 2
                // belong to byte 0, 3 to 5 to byte 1.
                if (shown.log.position_at(QPoint(x, 8)) / 3 != byte)
                    continue;
                for (int y = 0; y < LogView::document_margin + shown.log.line_height(); ++y)
                    found.append(image.pixel(x, y) & 0xFFFFFF);
            }
            return found;
        };
        const auto darkest = [&](qint64 byte) {
            const QVector<QRgb> pixels = pixels_of(byte);
            return *std::min_element(pixels.begin(), pixels.end(), [](QRgb a, QRgb b) { return qGray(a) < qGray(b); });
        };
        QCOMPARE(darkest(0), QRgb(0x000000));
        QCOMPARE(darkest(1), QRgb(0x808080));
        QCOMPARE(darkest(2), QRgb(0x000000));

        // The 0 is not a count of matches, for the yellow checked below shows that one was drawn.
        // That match covers bytes 0 and 1; byte 2 stays plain because a match overlapping the
        // first, over bytes 1 and 2, is not highlighted.
        QCOMPARE(shown.log.highlight_occurrences(QStringLiteral("88\t88")), qint64(0));
        QVERIFY(pixels_of(0).contains(0xFFFF00));
        QVERIFY(!pixels_of(2).contains(0xFFFF00));
        // After a search the lines present show in the default colour.
        QCOMPARE(darkest(1), QRgb(0x000000));
        // An invalid colour stands for the default foreground, unlike the explicit black and gray
        // the bytes had before.
        QCOMPARE(shown.log.foreground_at(3), QColor());
    }

    // With half a pair selected, each digit takes its own colours.
    void half_selected_hex_pair_is_drawn_digit_by_digit()
    {
        ShownLog shown(LogView::Kind::hex);
        shown.log.append_chunks({QByteArray("\x88", 1)}, false);
        // Selects the second digit only. The first must keep its black, while the second takes the
        // colour of selected text, so no pure black pixel may appear in it.
        shown.log.select(1, 2);
        const QImage image = shown.log.viewport()->grab().toImage();
        const auto has_black_between = [&](qint64 from, qint64 to) {
            for (int x = shown.log.cursor_rect(from).x(); x < shown.log.cursor_rect(to).x(); ++x)
                for (int y = LogView::document_margin; y < LogView::document_margin + shown.log.line_height(); ++y)
                    if ((image.pixel(x, y) & 0xFFFFFF) == 0)
                        return true;
            return false;
        };
        QVERIFY(has_black_between(0, 1));
        QVERIFY(!has_black_between(1, 2));
    }

    // A screen reader reads a log of a few chunks: its text, caret and
    // selection, and words and paragraphs around an offset.
    void screen_readers_read_text_caret_and_selection()
    {
        LogView log(LogView::Kind::text);
        log.append_chunks(texts({"one\ntwo ", "words\nth", "ree"}), false);
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(&log);
        QVERIFY(reader);
        QCOMPARE(reader->role(), QAccessible::EditableText);
        QVERIFY(reader->state().readOnly);
        QVERIFY(reader->state().multiLine);
        QCOMPARE(reader->text(QAccessible::Value), QStringLiteral("one\ntwo words\nthree"));
        QAccessibleTextInterface *text = reader->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 19);
        QCOMPARE(text->cursorPosition(), 19);
        QCOMPARE(text->selectionCount(), 0);
        QCOMPARE(text->text(4, 13), QStringLiteral("two words"));

        // The caret is where the selection ends up, at 4, although the reader is told the range in
        // ascending order, 4 to 7.
        log.select(7, 4);
        QCOMPARE(text->cursorPosition(), 4);
        QCOMPARE(text->selectionCount(), 1);
        int start = -1;
        int end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(start, 4);
        QCOMPARE(end, 7);

        // "words" opens the second chunk, right after the eight positions of the first.
        QCOMPARE(text->textAtOffset(9, QAccessible::WordBoundary, &start, &end), QStringLiteral("words"));
        QCOMPARE(start, 8);
        QCOMPARE(end, 13);
        // A paragraph is read together with the line feed that ends it, positions 4 to 14. The
        // last paragraph, "three", has none and stops at the end of the text.
        QCOMPARE(text->textAtOffset(5, QAccessible::ParagraphBoundary, &start, &end), QStringLiteral("two words\n"));
        QCOMPARE(start, 4);
        QCOMPARE(end, 14);
        QCOMPARE(text->textBeforeOffset(5, QAccessible::ParagraphBoundary, &start, &end), QStringLiteral("one\n"));
        QCOMPARE(text->textAfterOffset(5, QAccessible::ParagraphBoundary, &start, &end), QStringLiteral("three"));
        QCOMPARE(start, 14);
        QCOMPARE(end, 19);
        QCOMPARE(text->textAtOffset(15, QAccessible::CharBoundary, &start, &end), QStringLiteral("h"));

        text->setCursorPosition(2);
        QCOMPARE(log.cursor_position(), qint64(2));
        QVERIFY(!log.has_selection());
        // Works with nothing selected as well: selection 0 is created here, not just moved.
        text->setSelection(0, 0, 3);
        QCOMPARE(log.selected_text(), QStringLiteral("one"));
        text->removeSelection(0);
        QVERIFY(!log.has_selection());

        // Hex pairs read in slices of a chunk, across the break between two.
        LogView hex(LogView::Kind::hex);
        hex.append_chunks({"one", "two"}, false);
        QAccessibleTextInterface *hex_text = QAccessible::queryAccessibleInterface(&hex)->textInterface();
        // The hex log ends with the empty paragraph the next chunk fills.
        QCOMPARE(hex_text->characterCount(), 18);
        // Begins and ends in the middle of a pair: position 1 is the second digit of 6F and
        // position 3 the first digit of 6E.
        QCOMPARE(hex_text->text(1, 4), QStringLiteral("F\t6"));
        QCOMPARE(hex_text->text(6, 11), QStringLiteral("65\n74"));
        QCOMPARE(hex_text->text(15, 17), QStringLiteral("6F"));
    }

    void copy_offers_html_as_a_text_edit_does_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("anchor");
        QTest::addColumn<qint64>("cursor");
        const int text = int(LogView::Kind::text);
        const int hex = int(LogView::Kind::hex);
        QTest::newRow("text across lines") << text << qint64(1) << qint64(12);
        QTest::newRow("text, everything") << text << qint64(0) << qint64(100);
        QTest::newRow("hex, half a pair to half a pair") << hex << qint64(1) << qint64(14);
        QTest::newRow("hex, everything") << hex << qint64(0) << qint64(100);
    }

    // Plain text and HTML with the same characters in the same colours as
    // the copy of a read-only text edit filled the way the window used to
    // fill its logs (the markup itself may differ).
    void copy_offers_html_as_a_text_edit_does()
    {
        QFETCH(int, kind);
        QFETCH(qint64, anchor);
        QFETCH(qint64, cursor);
        LogView log{LogView::Kind(kind)};
        QTextEdit edit;
        edit.setReadOnly(true);
        if (log.kind() == LogView::Kind::text) {
            // Holds what a copy could lose or change: a no-break space, a line separator inside a
            // paragraph, characters that HTML must escape and an empty paragraph.
            const QString received = QString::fromUtf8("a\u00a0b\nc\u2028d <&>\n\nend");
            log.append_chunks({received.toUtf8()}, false);
            edit.insertPlainText(received);
        } else {
            log.append_chunks({"one", QByteArray("\x00\xff\x10\x20", 4)}, false);
            const QStringList pairs{"6F\t", "6E\t", "65\n", "00\t", "FF\t", "10\t", "20\n"};
            // Begins again at 0 for the second chunk, so its first byte is black although a black
            // byte also ends the first chunk.
            const QList<int> byte_in_chunk{0, 1, 2, 0, 1, 2, 3};
            for (int index = 0; index < pairs.size(); ++index) {
                edit.setTextColor(QColor(byte_in_chunk[index] % 2 == 0 ? "black" : "gray"));
                edit.insertPlainText(pairs[index]);
            }
        }
        log.select(anchor, cursor);
        log.copy();
        const QMimeData *copied = QApplication::clipboard()->mimeData();
        // Text, HTML and formats are taken out now because the edit's copy below replaces the
        // clipboard's contents, after which `copied` must not be used.
        const QString log_plain = copied->text();
        const QString log_html = copied->html();
        const QStringList log_formats = copied->formats();
        QVERIFY(!copied->data(QStringLiteral("application/vnd.oasis.opendocument.text")).isEmpty());

        QTextCursor selection = edit.textCursor();
        // A text document counts one more character than it has cursor positions past 0, so the
        // count less one is the last valid position. Without the limit the cursor would refuse 100
        // and stay where it was, whereas the log goes to its end.
        selection.setPosition(int(std::min<qint64>(anchor, edit.document()->characterCount() - 1)));
        selection.setPosition(int(std::min<qint64>(cursor, edit.document()->characterCount() - 1)), QTextCursor::KeepAnchor);
        edit.setTextCursor(selection);
        edit.copy();
        const QMimeData *edit_copied = QApplication::clipboard()->mimeData();
        QCOMPARE(log_formats, edit_copied->formats());
        QCOMPARE(log_plain, edit_copied->text());
        QCOMPARE(coloured_characters(log_html), coloured_characters(edit_copied->html()));
        // Makes sure the gray is really written into the HTML, so the comparison cannot pass by
        // both copies having lost their colours.
        if (log.kind() == LogView::Kind::hex)
            QVERIFY(log_html.contains(QLatin1String("#808080")));
    }

    // A found term is copied on its highlight.
    void copied_html_holds_the_highlights()
    {
        LogView log(LogView::Kind::text);
        log.append_chunks({QStringLiteral("one two\nthree").toUtf8()}, false);
        // The upper-case term finds "two", so the search ignores case.
        log.highlight_occurrences(QStringLiteral("TWO"));
        log.select(2, 9);
        log.copy();
        const QStringList characters = coloured_characters(QApplication::clipboard()->mimeData()->html());
        // Positions 2 to 9 take in the e, the space, the highlighted word, the break and one t.
        // The highlight sets only a background; the letters keep the default colour.
        QCOMPARE(characters, QStringList({"e c -", "  c -", "t c #ffff00", "w c #ffff00", "o c #ffff00", "break", "t c -"}));
    }
};
// Supplies main with a QApplication, which the widgets and the clipboard need. The include after
// it brings in the meta-object code for the class, required because a class with Q_OBJECT is
// defined in a source file here.
QTEST_MAIN(LogViewTest)
#include "test_log_view.moc"
