#include "log_side_by_side.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QtTest>

namespace {

// Where the caret stands around each TAB and at each character of a time,
// and where a click on the lines in view lands (away from the edges of a
// line, which the two round differently).
void compare_hex_places(SideBySide &logs)
{
    // Both logs must already hold the same text and be scrolled alike: positions are taken from
    // the text edit's text and used on the view. A failed QCOMPARE here returns from this helper
    // and marks the test as failed.
    const QString text = logs.edit->toPlainText();
    for (int position = 0; position < text.size(); ++position) {
        if (text.at(position) != QLatin1Char('\t') && !QStringLiteral(":. ").contains(text.at(position)))
            continue;
        // Comparing the places before and after the character pins its left edge and its width,
        // also where a line breaks there. The larger position is at most text.size(), which is the
        // valid caret place at the end.
        QCOMPARE(logs.view->cursor_rect(position), logs.edit_cursor_rect(position));
        QCOMPARE(logs.view->cursor_rect(position + 1), logs.edit_cursor_rect(position + 1));
    }
    QWidget *viewport = logs.view->viewport();
    // Clicks are sampled on a grid, with rows 2, 9, 16 and so on, and columns 0, 3, 6 and so on.
    for (int y = 2; y < viewport->height(); y += 7) {
        // The line at this height is found by a hit test at the left edge. If it spans 20 to 35,
        // rows 23 and 30 are tried, as they lie within 22 to 33. Below the last line the hit test
        // still gives that last line, so the bottom check also drops rows under the text.
        const QRect line = logs.edit->cursorRect(logs.edit->cursorForPosition(QPoint(0, y)));
        if (y < line.top() + 2 || y > line.bottom() - 2)
            continue;
        for (int x = 0; x < viewport->width(); x += 3)
            QCOMPARE(logs.view->position_at(QPoint(x, y)), qint64(logs.edit->cursorForPosition(QPoint(x, y)).position()));
    }
}

// The view's own slices, the smallest (a step each) and one that wraps all
// at once, so the scroll bar that the range brings comes only after it.
constexpr int slices[] = {-1, 0, 60'000};

const char *slice_name(int slice)
{
    return slice < 0 ? "" : slice == 0 ? ", smallest slices" : ", one slice";
}

} // namespace

class LogViewDifferentialTest : public QObject
{
    Q_OBJECT

private slots:
    void behaves_as_a_read_only_text_edit_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("autoscroll");
        QTest::addColumn<quint32>("seed");
        // Milliseconds of a wrapping slice, -1 for the view's own: a slow
        // machine wraps a step per slice, a fast one all in one.
        QTest::addColumn<int>("slice");
        QTest::addColumn<bool>("small_blocks");
        QTest::addColumn<bool>("line_breaks");
        QTest::addColumn<bool>("times");
        QTest::addColumn<qreal>("font_scale");
        for (bool hex : {false, true})
            for (int width : {220, 517})
                for (bool shown : {true, false})
                    for (bool autoscroll : {true, false})
                        for (int slice : slices)
                            QTest::addRow("%s, %d px, %s, %s%s", hex ? "hex" : "text", width, shown ? "shown" : "out of view",
                                          autoscroll ? "autoscroll" : "no autoscroll", slice_name(slice))
                                << hex << width << shown << autoscroll << quint32(width * 4 + shown * 2 + autoscroll)
                                << slice << false << true << false << 1.0;
        // The same through small blocks read back from what was received.
        for (bool hex : {false, true})
            for (bool shown : {true, false})
                for (int slice : slices)
                    QTest::addRow("%s, %s, small blocks read back%s", hex ? "hex" : "text", shown ? "shown" : "out of view",
                                  slice_name(slice))
                        << hex << 220 << shown << true << quint32(17 + shown) << slice << true << true << false << 1.0;
        // One paragraph over many blocks, wrapped as it arrives or once it
        // comes into view.
        for (bool shown : {true, false})
            for (int slice : slices)
                QTest::addRow("text, %s, one paragraph over small blocks read back%s", shown ? "shown" : "out of view",
                              slice_name(slice))
                    << false << 220 << shown << true << quint32(23) << slice << true << false << false << 1.0;
        // Hex lines that start with their receive times, from the tenth
        // chunk on; wide enough for a time and some pairs, or for a few.
        for (int width : {220, 517})
            for (bool shown : {true, false})
                QTest::addRow("hex with receive times, %d px, %s", width, shown ? "shown" : "out of view")
                    << true << width << shown << true << quint32(29 + width + shown) << -1 << false << true << true << 1.0;
        // Times wider than the line, broken as a text edit breaks a word.
        QTest::addRow("hex with receive times, 300 px, 3x font") << true << 300 << true << true << quint32(37) << -1 << false
                                                                 << true << true << 3.0;
        for (bool shown : {true, false})
            QTest::addRow("hex with receive times, %s, small blocks read back, smallest slices", shown ? "shown" : "out of view")
                << true << 220 << shown << !shown << quint32(31 + shown) << 0 << true << true << true << 1.0;
    }

    void behaves_as_a_read_only_text_edit()
    {
        QFETCH(bool, hex);
        QFETCH(int, width);
        QFETCH(bool, shown);
        QFETCH(bool, autoscroll);
        QFETCH(quint32, seed);
        QFETCH(int, slice);
        QFETCH(bool, small_blocks);
        QFETCH(bool, line_breaks);
        QFETCH(bool, times);
        QFETCH(qreal, font_scale);

        SideBySide logs(hex, width);
        if (font_scale != 1.0) {
            QFont font = QApplication::font();
            font.setPointSizeF(font.pointSizeF() * font_scale);
            logs.set_font(font);
        }
        if (small_blocks)
            logs.use_small_blocks();
        // However the wrapping is cut in time, the result must not differ.
        if (slice >= 0)
            logs.view->set_slice_milliseconds(slice);
        logs.show_log(shown);
        QVERIFY(QTest::qWaitForWindowExposed(&logs.view_tabs));
        // Chunks reach the logs one turn of the event loop apart.
        const QList<QByteArray> chunks = random_chunks(seed, 80, line_breaks);
        for (int index = 0; index < chunks.size(); ++index) {
            if (times && index == 10)
                logs.show_receive_times();
            logs.append(chunks[index], autoscroll);
            QApplication::processEvents();
        }
        logs.show_log(true);
        QVERIFY(layout_settles(*logs.view));

        QCOMPARE(logs.view->viewport()->size(), logs.edit->viewport()->size());
        QCOMPARE(logs.view->to_plain_text(), logs.edit->toPlainText());
        QCOMPARE(logs.view->line_count(), logs.edit_line_count());
        QTRY_COMPARE(logs.view->verticalScrollBar()->maximum(), logs.edit->verticalScrollBar()->maximum());
        QCOMPARE(logs.view->verticalScrollBar()->value(), logs.edit->verticalScrollBar()->value());
        QCOMPARE(logs.view->cursor_position(), qint64(logs.edit->textCursor().position()));
        QCOMPARE(logs.view->anchor_position(), qint64(logs.edit->textCursor().anchor()));

        if (hex)
            compare_hex_places(logs);

        logs.edit->selectAll();
        logs.edit->copy();
        const QString copied_from_edit = QApplication::clipboard()->text();
        logs.view->select_all();
        logs.view->copy();
        QCOMPARE(QApplication::clipboard()->text(), copied_from_edit);
    }

    // Times switched off and on again, with a note that shows nothing and
    // an empty chunk where they switch: each line has its time or not as
    // when it came, in the text, the places and the clicks.
    void hex_times_switched_on_and_off()
    {
        SideBySide logs(true, 400);
        logs.show_log(true);
        QVERIFY(QTest::qWaitForWindowExposed(&logs.view_tabs));
        // Chunks 0 and 3 arrive with times off, chunks 1, 2 and those from 4 on with times on. The
        // empty chunks and notes fall right around the switches, where a wrong time would be
        // attached to or lost from a neighbouring line.
        const QList<QByteArray> chunks = random_chunks(41, 12);
        logs.append(chunks[0], false);
        logs.show_receive_times();
        logs.append_hidden_note();
        logs.append(chunks[1], false);
        logs.append(QByteArray(), false);
        logs.append(chunks[2], false);
        logs.show_receive_times(false);
        logs.append_hidden_note();
        logs.append(QByteArray(), false);
        logs.append(chunks[3], false);
        logs.show_receive_times();
        logs.append(QByteArray(), false);
        logs.append_hidden_note();
        for (int index = 4; index < chunks.size(); ++index)
            logs.append(chunks[index], false);
        QVERIFY(layout_settles(*logs.view));
        QCOMPARE(logs.view->to_plain_text(), logs.edit->toPlainText());
        QCOMPARE(logs.view->line_count(), logs.edit_line_count());
        QTRY_COMPARE(logs.view->verticalScrollBar()->maximum(), logs.edit->verticalScrollBar()->maximum());
        // Clicks are tried on the lines in view only, so the top, the middle and the bottom are
        // visited in turn. The maxima were found equal above, so neither bar clamps a value that
        // the other accepts.
        for (int value : {0, logs.edit->verticalScrollBar()->maximum() / 2, logs.edit->verticalScrollBar()->maximum()}) {
            logs.edit->verticalScrollBar()->setValue(value);
            logs.view->verticalScrollBar()->setValue(value);
            compare_hex_places(logs);
        }
    }

    // A line with a letter from a taller fallback font ends a block's last
    // paragraph, and the paragraph's break is the first thing the next
    // chunk brings: the next block holds none of the line, yet the line
    // keeps its height, as it arrives and when read back; a line after a
    // tall one is as tall (a text layout carries the height on).
    void tall_line_ended_by_the_next_chunk_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("shown");
        const QByteArray word(60, 'W');
        // The bytes E6 BC A2 are U+6F22 in UTF-8, the letter measured by the test, and C3 A9 is
        // U+00E9. The first chunk ends in the tall letter and the second starts with its line
        // feed. The literal is split after \xA9 because a hex escape takes in all hex digits that
        // follow, here the 2 and the 1 of 21.5.
        const QList<QByteArray> tall_line{"temp=\t" + word + "\xE6\xBC\xA2\ntemp= 21.5temp=\xE6\xBC\xA2",
                                          "\n\xE6\xBC\xA2" + word + "\n\xC3\xA9" "21.5123,456,789\r\n\r" + word};
        // The last line of the first chunk is continued by the second with a tall letter and with
        // FF, a byte that never occurs in UTF-8; the third then ends that line and begins another
        // with a tall letter.
        const QList<QByteArray> after_tall_line{"\r\n123,456,789\r\n\r\n\r\n\t\xE6\xBC\xA2\n\r" + word,
                                                " \xC3\xA9\xE6\xBC\xA2\xFF" "21.5temp=", "\n\xE6\xBC\xA2\xC3\xA9\r"};
        for (bool shown : {true, false}) {
            QTest::addRow("tall line, %s", shown ? "shown" : "out of view") << tall_line << shown;
            QTest::addRow("line after a tall one, %s", shown ? "shown" : "out of view") << after_tall_line << shown;
        }
    }

    void tall_line_ended_by_the_next_chunk()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, shown);
        SideBySide logs(false, 300);
        const auto line_height = [&](const QString &text) {
            QTextLayout layout(text, logs.edit->font());
            layout.beginLayout();
            QTextLine line = layout.createLine();
            line.setLineWidth(1000);
            const qreal height = line.height();
            layout.endLayout();
            return height;
        };
        if (line_height(QStringLiteral("\u6F22")) <= line_height(QStringLiteral("W")))
            QSKIP("No font here draws the wide letter taller than the log's own font");
        logs.use_small_blocks();
        logs.show_log(shown);
        QVERIFY(QTest::qWaitForWindowExposed(&logs.view_tabs));
        for (const QByteArray &chunk : chunks) {
            logs.append(chunk, false);
            QApplication::processEvents();
        }
        logs.show_log(true);
        QVERIFY(layout_settles(*logs.view));
        QCOMPARE(logs.view->to_plain_text(), logs.edit->toPlainText());
        QCOMPARE(logs.view->line_count(), logs.edit_line_count());
        QTRY_COMPARE(logs.view->verticalScrollBar()->maximum(), logs.edit->verticalScrollBar()->maximum());
        QCOMPARE(logs.view->verticalScrollBar()->value(), logs.edit->verticalScrollBar()->value());
        // Every line's place and height, seen from the top.
        logs.view->verticalScrollBar()->setValue(0);
        logs.edit->verticalScrollBar()->setValue(0);
        for (qint64 position = 0; position <= logs.view->end_position(); ++position)
            QCOMPARE(logs.view->cursor_rect(position), logs.edit_cursor_rect(position));
    }

    // The characters a text cursor breaks a paragraph at, the two frame
    // marks among them, break the text log's paragraphs too.
    void paragraphs_break_where_a_text_edit_breaks_them_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::newRow("U+FDD0") << QByteArray("a\xEF\xB7\x90" "b");
        QTest::newRow("U+FDD1") << QByteArray("a\xEF\xB7\x91" "b");
        QTest::newRow("U+2029") << QByteArray("a\xE2\x80\xA9" "b");
        QTest::newRow("U+2028 stays in its line") << QByteArray("a\xE2\x80\xA8" "b");
        QTest::newRow("CR LF") << QByteArray("a\r\nb");
    }

    void paragraphs_break_where_a_text_edit_breaks_them()
    {
        QFETCH(QByteArray, received);
        SideBySide logs(false, 300);
        logs.show_log(true);
        QVERIFY(QTest::qWaitForWindowExposed(&logs.view_tabs));
        logs.append(received, false);
        QVERIFY(layout_settles(*logs.view));
        QCOMPARE(logs.view->paragraph_count(), qint64(logs.edit->document()->blockCount()));
        QCOMPARE(logs.view->to_plain_text(), logs.edit->toPlainText());
        QCOMPARE(logs.view->line_count(), logs.edit_line_count());
    }

    // Keys and the mouse on a text log that is scrolled to its middle.
    void keys_and_mouse_act_as_in_a_text_edit_data()
    {
        // The string names the row, picks the branch in the test and, for the keys, is parsed as a
        // key sequence, so it must be spelled as QKeySequence reads it.
        QTest::addColumn<QString>("action");
        for (const char *action : {"Space", "Shift+Space", "Home", "End", "Ctrl+Home", "Ctrl+End", "PgDown", "PgUp", "Down",
                                   "Up", "Ctrl+A", "Ctrl+C", "click", "double click", "triple click", "drag", "wheel", "Ctrl+wheel"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }

    // The same action goes to the text edit and then to the view, from the same scroll value, and
    // the state each ends in is compared: font size, scrolling, caret, anchor and selection.
    void keys_and_mouse_act_as_in_a_text_edit()
    {
        QFETCH(QString, action);
        SideBySide logs(false, 400);
        logs.show_log(true);
        QVERIFY(QTest::qWaitForWindowExposed(&logs.view_tabs));
        QByteArray text;
        for (int line = 0; line < 60; ++line)
            text += "line " + QByteArray::number(line) + " of some_words, caf\xC3\xA9 na\xC3\xAFve-words: 12.5 "
                    + (line % 3 == 0 ? QByteArray(120, 'x') : QByteArray()) + "\n";
        logs.view->set_slice_milliseconds(0);
        logs.append(text, false);
        QVERIFY(layout_settles(*logs.view));
        // With equal ranges the same middle value brings the same text into view, which lets one
        // point stand for the same word in both.
        QCOMPARE(logs.view->verticalScrollBar()->maximum(), logs.edit->verticalScrollBar()->maximum());
        const int middle = logs.edit->verticalScrollBar()->maximum() / 2;
        logs.edit->verticalScrollBar()->setValue(middle);
        logs.view->verticalScrollBar()->setValue(middle);
        QApplication::clipboard()->clear();

        // The casts give the list one element type, which it could not deduce from two different
        // widget classes.
        for (QAbstractScrollArea *area : {static_cast<QAbstractScrollArea *>(logs.edit), static_cast<QAbstractScrollArea *>(logs.view)}) {
            QWidget *viewport = area->viewport();
            const QPoint word(45, 45);
            if (action == QLatin1String("click")) {
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, word);
            } else if (action == QLatin1String("double click")) {
                QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, word);
            } else if (action == QLatin1String("triple click")) {
                // A press shortly after a double click at the same place counts as the third
                // click, which selects the whole paragraph in a text edit.
                QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, word);
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, word);
            } else if (action == QLatin1String("drag")) {
                QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, word);
                // The move is built by hand to report the left button as held, which is what makes
                // it a drag; the button argument is NoButton because a move presses none.
                QMouseEvent move(QEvent::MouseMove, word + QPoint(90, 22), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(viewport, &move);
                QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, word + QPoint(90, 22));
            } else if (action.endsWith(QLatin1String("wheel"))) {
                const Qt::KeyboardModifiers modifiers = action.startsWith(QLatin1String("Ctrl")) ? Qt::ControlModifier : Qt::NoModifier;
                // An angle delta of -120 is one notch of a common wheel, turned towards the user.
                // The pixel delta stays empty, as with a plain mouse.
                QWheelEvent wheel(QPointF(word), QPointF(viewport->mapToGlobal(word)), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  modifiers, Qt::NoScrollPhase, false);
                QApplication::sendEvent(viewport, &wheel);
            } else {
                // Copying needs a selection, so a double click selects a word first.
                if (action == QLatin1String("Ctrl+C"))
                    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, word);
                const QKeySequence keys(action);
                // The first entry of the sequence packs key and modifiers together: Shift+Space is
                // split by the mask into the space key and ShiftModifier. It goes to the scroll
                // area, not to its viewport, as keys go to the widget with the focus.
                QTest::keyClick(area, Qt::Key(keys[0] & ~Qt::KeyboardModifierMask), Qt::KeyboardModifiers(keys[0] & Qt::KeyboardModifierMask));
            }
            QApplication::processEvents();
        }
        const QTextCursor cursor = logs.edit->textCursor();
        // Ctrl+wheel zooms, so the sizes are compared before anything that depends on them; the
        // wait after this covers the wrapping that a new size calls for.
        QCOMPARE(logs.view->font().pointSizeF(), logs.edit->font().pointSizeF());
        QVERIFY(layout_settles(*logs.view));
        QCOMPARE(logs.view->verticalScrollBar()->maximum(), logs.edit->verticalScrollBar()->maximum());
        // After a zoom a text edit clamps its value to the part it has laid
        // out so far; the view keeps it.
        if (action != QLatin1String("Ctrl+wheel"))
            QCOMPARE(logs.view->verticalScrollBar()->value(), logs.edit->verticalScrollBar()->value());
        QCOMPARE(logs.view->anchor_position(), qint64(cursor.anchor()));
        QCOMPARE(logs.view->cursor_position(), qint64(cursor.position()));
        // The selection goes through a document fragment because QTextCursor::selectedText() gives
        // paragraph breaks as U+2029, while toPlainText() gives line feeds.
        QCOMPARE(logs.view->selected_text(), cursor.selection().toPlainText());
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc output is included after
// it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(LogViewDifferentialTest)
#include "test_log_view_differential.moc"
