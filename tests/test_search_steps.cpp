/*
 * Drives the search of the main window through its button, F3, Shift+F3 and Ctrl+F, and compares
 * what the search row says with what the log counts, selects and scrolls to. A test fills the
 * window's session, and a helper picks the widgets of the text or the hex log, so the same steps
 * serve both. Expected matches come from the log's plain text or from numbers known from how the
 * lines were built. In large logs a search or a step may end after the call that began it, so a
 * signal spy is set up first and waited for only if needed.
 */
#include "app/search_row.h"
#include "app/send_row.h"
#include "app/serial_terminal.h"
#include "logs/log_view.h"
#include "session/terminal_session.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

// The widgets of one log's search, so that a test can be written once for text and hex. The
// pointers belong to the window and are good only as long as it lives.
struct Page
{
    LogView *log;
    QLineEdit *box;
    QPushButton *button;
};

Page page(SerialTerminal &window, bool hex)
{
    if (hex)
        return {window.hex_box, window.search_box_hex, window.search_button_hex};
    return {window.text_box, window.search_box_text, window.search_button_text};
}

// Gives an empty string when the label does not exist or is hidden, so "no word shown" can be
// compared like any other outcome. isVisibleTo asks whether the label would show if the window
// did, which also works in a test that never shows its window.
QString outcome(const SerialTerminal &window, bool hex)
{
    const QLabel *label = hex ? window.search_row->hex_outcome_label : window.search_row->text_outcome_label;
    return label && label->isVisibleTo(&window) ? label->text() : QString();
}

// Asks that the whole height of the cursor at this position lies inside the viewport; a line cut
// by the upper or lower edge does not count. The horizontal place is not looked at.
bool in_view(const LogView *log, qint64 position)
{
    const QRect place = log->cursor_rect(position);
    return place.top() >= 0 && place.bottom() < log->viewport()->height();
}

// Long lines that wrap, with the term on lines 3, 40, 41 (twice) and 110,
// in either letter case.
QList<QByteArray> wrapped_lines_with_needles()
{
    QList<QByteArray> lines;
    // Odd lines have 700 letters and even ones 30, so that paragraphs of different heights lie
    // between the matches. A line's index in the list is also its paragraph in the log, as each
    // ends in one break.
    for (int line = 0; line < 120; ++line)
        lines << QByteArray::number(line) + ": " + QByteArray(line % 2 ? 700 : 30, 'w') + "\n";
    lines[3] = "a Needle first\n";
    // The term stands behind 900 letters, so the match lies on a lower row of its wrapped
    // paragraph: scrolling to the paragraph's start might not bring it into view.
    lines[40] = QByteArray(900, 'w') + " needle\n";
    lines[41] = "needle and NEEDLE\n";
    lines[110] = "the last needle\n";
    return lines;
}

QString term_for(bool hex)
{
    // "needle" as the hex log shows its bytes.
    return hex ? QStringLiteral("6E\t65\t65\t64\t6C\t65") : QStringLiteral("needle");
}

// Where each match starts, in the order of the log.
QList<qint64> match_starts(const LogView *log, const QString &term)
{
    // An index in the plain text is taken as a position in the log, which the tests then compare
    // with the anchor and the cursor.
    QList<qint64> starts;
    const QString text = log->to_plain_text();
    // Goes on behind the whole match, so matches do not overlap: "AA" in "AAAA" is found at 0 and
    // 2, not at 1. The term must not be empty, as the loop would then stay at the same place.
    for (int at = text.indexOf(term, 0, Qt::CaseInsensitive); at >= 0; at = text.indexOf(term, at + term.size(), Qt::CaseInsensitive))
        starts << at;
    return starts;
}

} // namespace

class SearchStepsTest : public SettingsFolderTest
{
    Q_OBJECT


    static void show(SerialTerminal &window, bool hex, int width)
    {
        // Tab 0 holds the text log and tab 1 the hex log. The wait for activation matters because
        // keys such as F3 reach a window's shortcuts only while that window is active.
        window.resize(width, 800);
        window.text_tab_widget->setCurrentIndex(hex ? 1 : 0);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

private slots:
    // The row says how many were found, the last one shown; F3 and
    // Shift+F3 select the next and previous one, round past either end,
    // and scroll it into view, at any width.
    void count_and_steps_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<int>("width");
        for (bool hex : {false, true})
            for (int width : {500, 900, 1366})
                QTest::addRow("%s log, %d px", hex ? "hex" : "text", width) << hex << width;
    }
    void count_and_steps()
    {
        QFETCH(bool, hex);
        QFETCH(int, width);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        show(window, hex, width);
        window.session->append(wrapped_lines_with_needles());
        const Page shown = page(window, hex);
        QVERIFY(QTest::qWaitFor([&] { return shown.log->layout_complete(); }));
        const QString term = term_for(hex);
        const QList<qint64> starts = match_starts(shown.log, term);
        // The hex log's letters are digits: NEEDLE's bytes are other ones.
        QCOMPARE(starts.size(), hex ? 3 : 5);
        shown.box->setText(term);
        QTest::mouseClick(shown.button, Qt::LeftButton);
        const QString count = QString::number(starts.size());
        QCOMPARE(outcome(window, hex), count + QStringLiteral(" of ") + count);
        QCOMPARE(shown.log->found_count(), qint64(starts.size()));
        // Waits for the layout once more before measuring, since a position in the viewport means
        // little while lines above it may still change height.
        QVERIFY(QTest::qWaitFor([&] { return shown.log->layout_complete(); }));
        QVERIFY(in_view(shown.log, starts.last()));

        // From the last: round to the first, on to the second, back, and
        // back round to the last.
        const QList<std::pair<bool, int>> steps{{true, 0}, {true, 1}, {false, 0}, {false, int(starts.size()) - 1},
                                                 {false, int(starts.size()) - 2}, {true, int(starts.size()) - 1}};
        // Each step is a direction and the index it must land on. With five matches, starting from
        // the last, the row has to read 1, 2, 1, 5, 4 and 5 of 5; the label counts from 1 and the
        // list from 0.
        for (const auto &[forward, index] : steps) {
            QTest::keyClick(&window, Qt::Key_F3, forward ? Qt::NoModifier : Qt::ShiftModifier);
            QCOMPARE(outcome(window, hex), QStringLiteral("%1 of %2").arg(index + 1).arg(starts.size()));
            // The anchor is at the start of the match and the cursor at its end, so the selection
            // runs forward whichever way the step went.
            QCOMPARE(shown.log->anchor_position(), starts[index]);
            QCOMPARE(shown.log->cursor_position(), starts[index] + term.size());
            // Letter case is ignored because the matches themselves are written "needle", "Needle"
            // and "NEEDLE".
            QCOMPARE(shown.log->selected_text().compare(term, Qt::CaseInsensitive), 0);
            QVERIFY(in_view(shown.log, starts[index]));
        }
    }

    // The count is the number of matches highlighted, whichever way the
    // log is searched: at once, from the journal in the background, or
    // through its own text where it shows receive times.
    void count_is_what_is_highlighted_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("term");
        QTest::addColumn<int>("repeats");
        QTest::addColumn<bool>("receive_times");
        // Searched for "AA", the first line holds two matches and the second only one, since the
        // third letter of "AAA" has no partner left: three matches a round.
        const QList<QByteArray> overlapping{"AAAA\n", "xAAAx\n"};
        // The first "needle" is spread over two chunks, and the next has a two-byte letter on
        // either side, where counting bytes instead of characters would put it in the wrong place.
        // Each round holds three matches.
        const QList<QByteArray> split{"ne", "edle\r\n", "\xC3\xA9needle\xC3\xA9 needle\n"};
        const QList<QByteArray> long_line{QByteArray(200000, 'a') + "needle" + QByteArray(100000, 'b') + "needle\n"};
        for (int repeats : {1, 40000}) {
            for (bool times : {false, true}) {
                // The many rounds run without receive times only, so each of the two logs is
                // searched in three ways.
                if (repeats > 1 && times)
                    continue;
                const char *how = repeats > 1 ? "journal" : times ? "with receive times" : "at once";
                QTest::addRow("matches never overlap, %s", how) << overlapping << "AA" << repeats << times;
                QTest::addRow("split chunks and non-ASCII, %s", how) << split << "needle" << repeats << times;
            }
        }
        QTest::addRow("a line longer than a stride") << long_line << "needle" << 1 << false;
        QTest::addRow("a line longer than a stride, journal") << long_line << "needle" << 8 << false;
    }
    void count_is_what_is_highlighted()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, term);
        QFETCH(int, repeats);
        QFETCH(bool, receive_times);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // The decorations are set before any data comes in, so the whole log is built under the
        // same setting.
        LogDecorations shown;
        shown.receive_times = receive_times;
        window.set_log_decorations(shown);
        QList<QByteArray> all;
        for (int round = 0; round < repeats; ++round)
            all += chunks;
        window.session->append(all);
        LogView *log = window.text_box;
        // Nothing waits after this call, so the count has to be final when it returns, also for
        // the long logs.
        log->highlight_occurrences(term);
        QCOMPARE(log->found_count(), qint64(match_starts(log, term).size()));
    }

    void not_found_is_said()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.session->append({"hay\n"});
        window.search_box_text->setText(QStringLiteral("needle"));
        // click, and the shortcut's signal emitted directly further down, work without a shown and
        // active window, which a real key press would need.
        window.search_button_text->click();
        QCOMPARE(outcome(window, false), QStringLiteral("Not found"));
        // Nothing to step to: F3 searches again and says the same.
        window.search_row->next_match_shortcut->activated();
        QCOMPARE(outcome(window, false), QStringLiteral("Not found"));
        // A search without a match leaves the cursor at the end of the log and not somewhere on
        // the way.
        QCOMPARE(window.text_box->cursor_position(), window.text_box->end_position());
        // Clear ends the search and its word.
        window.text_clear_button->click();
        QCOMPARE(outcome(window, false), QString());
    }

    void first_step_searches_the_boxs_term()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        show(window, false, 800);
        window.session->append({"one needle\n", "two needles\n"});
        window.search_box_text->setText(QStringLiteral("needle"));
        // No search has been made yet, so the first F3 does what the button does: it searches and
        // shows the last match. Only the second one steps, from there round to the first.
        QTest::keyClick(&window, Qt::Key_F3);
        QCOMPARE(outcome(window, false), QStringLiteral("2 of 2"));
        QTest::keyClick(&window, Qt::Key_F3);
        QCOMPARE(outcome(window, false), QStringLiteral("1 of 2"));
        QCOMPARE(window.text_box->selected_text(), QStringLiteral("needle"));
    }

    void ctrl_f_goes_to_the_shown_logs_search_box_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("focused");
        QTest::newRow("Text page") << 0 << "text";
        QTest::newRow("Hex page") << 1 << "hex";
        QTest::newRow("Chart page") << 2 << "send line";
    }
    void ctrl_f_goes_to_the_shown_logs_search_box()
    {
        QFETCH(int, page);
        QFETCH(QString, focused);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        show(window, false, 800);
        window.text_tab_widget->setCurrentIndex(page);
        // The old term is there to show that Ctrl+F also selects what the box holds, so that
        // typing replaces it.
        window.search_box_text->setText(QStringLiteral("old term"));
        // The focus starts in the send line, so for the text and hex pages it has to move. On the
        // chart page, which has no search box, it has to stay where it is.
        window.input_box->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), window.input_box);
        QTest::keyClick(window.input_box, Qt::Key_F, Qt::ControlModifier);
        QWidget *expected = focused == QLatin1String("text") ? window.search_box_text
                            : focused == QLatin1String("hex") ? window.search_box_hex
                                                              : window.input_box;
        QCOMPARE(QApplication::focusWidget(), expected);
        if (expected == window.search_box_text)
            QCOMPARE(window.search_box_text->selectedText(), QStringLiteral("old term"));
    }

    // In a paragraph of a megabyte the steps still land on the matches
    // themselves, the last one included.
    void steps_in_a_megabyte_paragraph()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        show(window, false, 900);
        QByteArray line;
        // Four runs of 300,000 letters each followed by the term, and a fifth run behind the last,
        // make one paragraph of 1,500,024 characters.
        for (int part = 0; part < 4; ++part)
            line += QByteArray(300000, 'w') + "needle";
        line += QByteArray(300000, 'w') + "\n";
        window.session->append({"first line\n", line});
        window.search_box_text->setText(QStringLiteral("needle"));
        QSignalSpy finished(window.text_box, &LogView::search_finished);
        window.search_button_text->click();
        if (window.text_box->search_running())
            QVERIFY(finished.wait(60000));
        QCOMPARE(outcome(window, false), QStringLiteral("4 of 4"));
        QSignalSpy stepped(window.text_box, &LogView::match_shown);
        const qint64 line_start = window.text_box->paragraph_start(1);
        // The search ends on index 3. From there the steps go back to 2, forward to 3, round the
        // end to 0 and back round to 3.
        const QList<std::pair<bool, int>> steps{{false, 2}, {true, 3}, {true, 0}, {false, 3}};
        for (const auto &[forward, index] : steps) {
            // The match may be shown during the key press or later. Comparing the spy's count with
            // the one before tells the two apart; waiting without that test would miss a signal
            // already sent.
            const int before = stepped.size();
            QTest::keyClick(&window, Qt::Key_F3, forward ? Qt::NoModifier : Qt::ShiftModifier);
            QVERIFY(stepped.size() > before || stepped.wait(60000));
            QCOMPARE(outcome(window, false), QStringLiteral("%1 of 4").arg(index + 1));
            // Before the match with this index lie index + 1 runs of letters and index terms: for
            // index 1 that is 600,000 + 6, so it starts 600,006 characters into the line.
            QCOMPARE(window.text_box->anchor_position(), line_start + 300000 * (index + 1) + 6 * index);
            QCOMPARE(window.text_box->selected_text(), QStringLiteral("needle"));
        }
    }

    // A log of megabytes is searched from the journal in the background:
    // the count, the steps round its ends and the window's answers hold.
    void long_log_is_counted_and_stepped_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::newRow("text log") << false;
        QTest::newRow("hex log") << true;
    }
    void long_log_is_counted_and_stepped()
    {
        QFETCH(bool, hex);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        show(window, hex, 900);
        QList<QByteArray> lines;
        lines << "needle at the start\n";
        // 49 bytes a line, 60,000 lines before and after the middle match: nearly six million
        // bytes. The matching lines are therefore paragraphs 0, 60001 and 120002.
        const QByteArray filler = "0123456789,abcdefghijklmnopqrstuvwxyz,0123456789\n";
        for (int line = 0; line < 60000; ++line)
            lines << filler;
        lines << "a needle in the middle, NEEDLE\n";
        for (int line = 0; line < 60000; ++line)
            lines << filler;
        lines << "needle at the end\n";
        window.session->append(lines);
        const Page shown = page(window, hex);
        const QString term = term_for(hex);
        shown.box->setText(term);
        QSignalSpy finished(shown.log, &LogView::search_finished);
        QTest::mouseClick(shown.button, Qt::LeftButton);
        if (shown.log->search_running()) {
            QCOMPARE(outcome(window, hex), QStringLiteral("Searching\u2026"));
            QVERIFY(finished.wait(60000));
        }
        // The hex log finds one fewer, because the bytes of the capital "NEEDLE" are other digits,
        // not the same ones in another case.
        const QString count = hex ? QStringLiteral("3") : QStringLiteral("4");
        QCOMPARE(outcome(window, hex), count + QStringLiteral(" of ") + count);
        QSignalSpy stepped(shown.log, &LogView::match_shown);
        // Presses F3 or Shift+F3 and tells whether a match was shown, at once or within a minute;
        // false means that the step led nowhere.
        const auto step = [&](bool forward) {
            const int before = stepped.size();
            QTest::keyClick(&window, Qt::Key_F3, forward ? Qt::NoModifier : Qt::ShiftModifier);
            return stepped.size() > before || stepped.wait(60000);
        };
        QVERIFY(step(true));
        QCOMPARE(outcome(window, hex), QStringLiteral("1 of ") + count);
        QCOMPARE(shown.log->paragraph_at(shown.log->anchor_position()), qint64(0));
        QVERIFY(step(true));
        QCOMPARE(outcome(window, hex), QStringLiteral("2 of ") + count);
        QCOMPARE(shown.log->paragraph_at(shown.log->anchor_position()), qint64(60001));
        // Two steps back from the second match: the first reaches the first match, the next goes
        // round the start to the last one.
        QVERIFY(step(false));
        QVERIFY(step(false));
        QCOMPARE(outcome(window, hex), count + QStringLiteral(" of ") + count);
        QCOMPARE(shown.log->paragraph_at(shown.log->anchor_position()), qint64(120002));
        QVERIFY(QTest::qWaitFor([&] { return shown.log->layout_complete(); }));
        QVERIFY(in_view(shown.log, shown.log->anchor_position()));
        QCOMPARE(shown.log->selected_text().compare(term, Qt::CaseInsensitive), 0);
    }
};

QTEST_MAIN(SearchStepsTest)
#include "test_search_steps.moc"
