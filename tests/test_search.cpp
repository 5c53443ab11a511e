#include "app/serial_terminal.h"
#include "test_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>

#include <cmath>

namespace {

// One run of characters that share a character format.
struct Run
{
    int start;
    int length;
    QTextCharFormat format;
};

QList<Run> runs(const QTextEdit *log)
{
    QList<Run> result;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                result << Run{fragment.position(), fragment.length(), fragment.charFormat()};
        }
    }
    return result;
}

// Every character with a background, as "start+length" spans; adjacent
// highlighted characters of different matches show as separate spans only
// when their formats differ, so matches are told apart by their positions.
QStringList highlighted(const QTextEdit *log)
{
    QStringList spans;
    for (const Run &run : runs(log)) {
        if (run.format.hasProperty(QTextFormat::BackgroundBrush))
            spans << QStringLiteral("%1+%2").arg(run.start).arg(run.length);
    }
    return spans;
}

// The foreground colours drawn over stored formats, as "start+length colour"
// runs in document positions.
QStringList drawn_colours(const QTextEdit *log)
{
    QStringList colours;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            if (range.format.hasProperty(QTextFormat::ForegroundBrush))
                colours << QStringLiteral("%1+%2 %3")
                               .arg(block.position() + range.start)
                               .arg(range.length)
                               .arg(range.format.foreground().color().name());
        }
    }
    return colours;
}

// After a search every character carries either no property at all or only
// the yellow background.
bool only_default_and_highlight_formats(const QTextEdit *log)
{
    QTextCharFormat highlight;
    highlight.setBackground(QColor(255, 255, 0));
    for (const Run &run : runs(log)) {
        if (!run.format.properties().isEmpty() && run.format.properties() != highlight.properties())
            return false;
    }
    return true;
}

QByteArray lines(int count, const char *pattern)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QByteArray(pattern).replace("%", QByteArray::number(i).rightJustified(3, '0')) + '\n';
    return text;
}

} // namespace

class SearchTest : public QObject
{
    Q_OBJECT

private slots:
    // A search through a page's own button, with what its search box holds.
    void matches_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("spans");

        QTest::newRow("letter case ignored") << false << QByteArray("Hello hello HELLO\n") << "hello"
                                             << QStringList{"0+5", "6+5", "12+5"};
        QTest::newRow("AAAA with AA gives two matches") << false << QByteArray("AAAA") << "AA" << QStringList{"0+4"};
        QTest::newRow("matches inside words") << false << QByteArray("temperature tempo") << "temp"
                                              << QStringList{"0+4", "12+4"};
        QTest::newRow("trailing space belongs to the term") << false << QByteArray("ab abc ab") << "ab "
                                                            << QStringList{"0+3"};
        QTest::newRow("leading space belongs to the term") << false << QByteArray("ab ab") << " ab"
                                                           << QStringList{"2+3"};
        QTest::newRow("no match") << false << QByteArray("abc") << "abd" << QStringList{};
        QTest::newRow("matches on several lines") << false << QByteArray("x1\nyy\nx2\n") << "x"
                                                  << QStringList{"0+1", "6+1"};
        QTest::newRow("hex bytes in either case") << true << QByteArray("\n" "A\n") << "0a"
                                                  << QStringList{"0+2", "6+2"};
        QTest::newRow("hex bytes are separated by TABs, not spaces") << true << QByteArray("\nA") << "0A 41"
                                                                     << QStringList{};
        QTest::newRow("hex term with a TAB") << true << QByteArray("\nA") << "0a\t41" << QStringList{"0+5"};
        QTest::newRow("hex log holds no text") << true << QByteArray("AB") << "AB" << QStringList{};
    }

    void matches()
    {
        QFETCH(bool, hex);
        QFETCH(QByteArray, received);
        QFETCH(QString, term);
        QFETCH(QStringList, spans);

        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes(received);
        QTextEdit *log = hex ? window.hex_box : window.text_box;
        QLineEdit *box = hex ? window.search_box_hex : window.search_box_text;
        QPushButton *button = hex ? window.search_button_hex : window.search_button_text;

        box->setText(term);
        QTest::mouseClick(button, Qt::LeftButton);

        // Adjacent matches share one format run, so the AAAA case shows as one
        // span; its two matches are counted through find below.
        QCOMPARE(highlighted(log), spans);
        QVERIFY(only_default_and_highlight_formats(log));
    }

    void aaaa_with_aa_gives_two_matches()
    {
        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes("xAAAAAx");
        window.search_in_log(window.text_box, QStringLiteral("aa"));
        // Matches at 1 and 3; the fifth A stays plain.
        QStringList marked;
        for (int position = 0; position < 7; ++position) {
            QTextCursor cursor(window.text_box->document());
            cursor.setPosition(position + 1);
            marked << (cursor.charFormat().hasProperty(QTextFormat::BackgroundBrush) ? "y" : "-");
        }
        QCOMPARE(marked.join(QString()), QStringLiteral("-yyyy--"));
    }

    void earlier_highlights_and_hex_colours_are_cleared()
    {
        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes(QByteArray("\x31\x2C\x32\x0D\x0A"));
        const QStringList coloured{"0+3 #000000", "3+3 #808080", "6+3 #000000", "9+3 #808080", "12+2 #000000"};
        QCOMPARE(drawn_colours(window.hex_box), coloured);

        window.search_in_log(window.hex_box, QStringLiteral("2C"));
        QCOMPARE(highlighted(window.hex_box), QStringList{"3+2"});
        QVERIFY(only_default_and_highlight_formats(window.hex_box));
        QCOMPARE(drawn_colours(window.hex_box), QStringList{});

        // Chunks that arrive later get their colours as usual; the lines
        // present at the search keep the default colours.
        window.append_data_to_text_boxes(QByteArray("\x41\x42"));
        QCOMPARE(drawn_colours(window.hex_box), (QStringList{"15+3 #000000", "18+2 #808080"}));

        window.search_in_log(window.hex_box, QStringLiteral("FF"));
        QCOMPARE(highlighted(window.hex_box), QStringList{});
        QCOMPARE(drawn_colours(window.hex_box), QStringList{});
        for (const Run &run : runs(window.hex_box))
            QVERIFY(run.format.properties().isEmpty());

        // A cleared log colours its new lines again.
        window.hex_clear_button->click();
        window.append_data_to_text_boxes(QByteArray("\x41\x42"));
        QCOMPARE(drawn_colours(window.hex_box), (QStringList{"0+3 #000000", "3+2 #808080"}));
    }

    void other_log_untouched()
    {
        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes("abc\n");
        window.text_autoscroll_checkbox->setChecked(true);
        window.hex_autoscroll_checkbox->setChecked(true);
        const QList<Run> hex_before = runs(window.hex_box);

        window.search_in_log(window.text_box, QStringLiteral("6"));
        QVERIFY(!window.text_autoscroll_checkbox->isChecked());
        QVERIFY(window.hex_autoscroll_checkbox->isChecked());
        QCOMPARE(highlighted(window.text_box), QStringList{});
        const QList<Run> hex_after = runs(window.hex_box);
        QCOMPARE(hex_after.size(), hex_before.size());
        for (int i = 0; i < hex_after.size(); ++i)
            QCOMPARE(hex_after[i].format, hex_before[i].format);

        window.text_autoscroll_checkbox->setChecked(true);
        window.search_in_log(window.hex_box, QStringLiteral("abc"));
        QVERIFY(window.text_autoscroll_checkbox->isChecked());
        QVERIFY(!window.hex_autoscroll_checkbox->isChecked());
    }

    void empty_term_changes_nothing()
    {
        SerialTerminal window(offline_update_options());
        window.resize(800, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.append_data_to_text_boxes(lines(200, "row %"));
        window.search_in_log(window.text_box, QStringLiteral("row 1"));
        window.text_autoscroll_checkbox->setChecked(true);
        QTextCursor caret = window.text_box->textCursor();
        caret.setPosition(5);
        caret.setPosition(9, QTextCursor::KeepAnchor);
        window.text_box->setTextCursor(caret);
        window.text_box->verticalScrollBar()->setValue(300);
        const QStringList spans = highlighted(window.text_box);

        window.search_box_text->clear();
        QTest::mouseClick(window.search_button_text, Qt::LeftButton);

        QVERIFY(window.text_autoscroll_checkbox->isChecked());
        QCOMPARE(highlighted(window.text_box), spans);
        QCOMPARE(window.text_box->textCursor(), caret);
        QCOMPARE(window.text_box->verticalScrollBar()->value(), 300);
    }

    void caret_goes_back_without_selection()
    {
        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes("one two one\n");
        QTextCursor caret = window.text_box->textCursor();
        caret.setPosition(2);
        caret.setPosition(6, QTextCursor::KeepAnchor);
        window.text_box->setTextCursor(caret);

        window.search_in_log(window.text_box, QStringLiteral("one"));
        QCOMPARE(window.text_box->textCursor().position(), 6);
        QVERIFY(!window.text_box->textCursor().hasSelection());
        QCOMPARE(highlighted(window.text_box), (QStringList{"0+3", "8+3"}));
    }

    // The view goes to h × b − v / 2 for the last match's paragraph, rounded
    // down as a whole; two window heights make sure an odd viewport height
    // is among the cases.
    void scroll_to_last_match_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("term");
        QTest::addColumn<int>("block");

        QTest::newRow("text log, last of several matches") << false << "row 15" << 159;
        QTest::newRow("text log, one match") << false << "row 120" << 120;
        QTest::newRow("hex log, paragraph per chunk") << true << "6f\t78" << 150;
    }

    void scroll_to_last_match()
    {
        QFETCH(bool, hex);
        QFETCH(QString, term);
        QFETCH(int, block);

        QSet<int> viewport_parities;
        for (const int height : {800, 801}) {
            SerialTerminal window(offline_update_options());
            window.resize(800, height);
            window.text_tab_widget->setCurrentIndex(hex ? 1 : 0);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            if (hex) {
                for (int i = 0; i < 300; ++i)
                    window.append_data_to_text_boxes(i == 150 ? "\nrox" : "\nrow");
            } else {
                window.append_data_to_text_boxes(lines(200, "row %"));
            }
            QTextEdit *log = hex ? window.hex_box : window.text_box;
            QScrollBar *bar = log->verticalScrollBar();
            QVERIFY(bar->maximum() > 0);

            window.search_in_log(log, term);
            const int h = log->fontMetrics().height();
            const int v = log->viewport()->height();
            viewport_parities << v % 2;
            const int expected = int(std::floor(h * double(block) - v / 2.0));
            QVERIFY2(expected > 0 && expected < bar->maximum(), "the case must not reach either end");
            QCOMPARE(bar->value(), expected);

            // Nothing received in between: the same highlights and view.
            const QStringList spans = highlighted(log);
            bar->setValue(0);
            window.search_in_log(log, term);
            QCOMPARE(highlighted(log), spans);
            QCOMPARE(bar->value(), expected);
        }
        QCOMPARE(viewport_parities.size(), 2);
    }

    void last_match_in_first_paragraph_shows_the_top()
    {
        SerialTerminal window(offline_update_options());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.append_data_to_text_boxes(lines(200, "row %"));
        window.text_box->verticalScrollBar()->setValue(window.text_box->verticalScrollBar()->maximum());
        QTextCursor caret = window.text_box->textCursor();
        caret.setPosition(0);
        window.text_box->setTextCursor(caret);
        window.text_box->verticalScrollBar()->setValue(500);

        window.search_in_log(window.text_box, QStringLiteral("row 000"));
        QCOMPARE(window.text_box->verticalScrollBar()->value(), 0);
    }

    // Without a match only the caret, scrolled into view, decides the view.
    void no_match_shows_the_caret()
    {
        SerialTerminal window(offline_update_options());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.append_data_to_text_boxes(lines(200, "row %"));
        QTextCursor caret = window.text_box->textCursor();
        caret.setPosition(lines(100, "row %").size());
        window.text_box->setTextCursor(caret);
        window.text_box->verticalScrollBar()->setValue(0);

        window.search_in_log(window.text_box, QStringLiteral("column"));
        QCOMPARE(window.text_box->textCursor().position(), caret.position());
        const QRect caret_rect = window.text_box->cursorRect();
        QVERIFY(window.text_box->viewport()->rect().contains(caret_rect));
        QVERIFY(window.text_box->verticalScrollBar()->value() > 0);
    }
};

QTEST_MAIN(SearchTest)
#include "test_search.moc"
