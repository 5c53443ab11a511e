/*
 * Drives complete SerialTerminal windows through Qt Test and reads back what the user would see:
 * layout, the text and hex logs, indicators, scroll positions, selections and link status. Chunks
 * enter in one of three ways: singly through append_data_to_text_boxes, as a batch through
 * session->append, or over a real TCP or pseudo-terminal link to a peer inside the test. The
 * helpers at the top turn colours into strings of letters, so that a whole log can be compared at
 * once. Each test builds its own windows, and shows them first where visibility, geometry or
 * scrolling matters.
 */
#include "logs/log_view.h"
#include "app/serial_terminal.h"
#include "console/terminal_page.h"
#include "session/terminal_session.h"
#include "panels/connection_widget.h"
#include "links/serial_thread.h"
#include "links/tcp_thread.h"
#include "panels/chart_widget.h"
#include "test_support.h"
#include "window_links.h"

#include "link_peers.h"

#include <QBoxLayout>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QScreen>
#include <QSplitter>
#include <QtTest>

#include <memory>

namespace {

using ByteChunks = QList<QByteArray>;

// Gives each colour the logs are expected to use one letter, so a colour pattern reads as a short
// string in a failure message.
QChar colour_code(const QColor &colour)
{
    // An invalid QColor means that the log has no colour of its own at that position, which is a
    // different result from black.
    if (!colour.isValid())
        return QLatin1Char('-');
    if (colour == QColor("black"))
        return QLatin1Char('k');
    if (colour == QColor("gray"))
        return QLatin1Char('g');
    if (colour == QColor("yellow"))
        return QLatin1Char('y');
    // An unexpected colour becomes a letter that no expected string contains, so the comparison
    // fails instead of passing unnoticed.
    return QLatin1Char('?');
}

// The colour of every character of a log, one string per paragraph with a
// letter per character, the break that ends the paragraph included: k
// (black), g (gray), y (yellow), - (the log's default).
QStringList colour_lines(const LogView *log, QColor (LogView::*colour_at)(qint64) const)
{
    // The getter is passed as a member pointer, so the same walk serves foreground_at and
    // background_at. Positions are indexes into the plain text, line breaks included.
    QStringList lines;
    QString line;
    const QString text = log->to_plain_text();
    for (int position = 0; position < text.size(); ++position) {
        line += colour_code((log->*colour_at)(position));
        // The break's own letter is added before the line is closed. "41\n" in black therefore
        // gives the single string "kkk": two digits and the break.
        if (text.at(position) == QLatin1Char('\n')) {
            lines.append(line);
            line.clear();
        }
    }
    // Keeps a last paragraph that has no break. A log that ends in a break adds nothing here, so
    // its empty last paragraph does not appear in the list.
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// Foreground letters of a log, used for the black and gray alternation of the hex bytes.
QStringList hex_colours(const LogView *log)
{
    return colour_lines(log, &LogView::foreground_at);
}

// Reads the palette's Window role, which is the colour a label with autoFillBackground paints
// behind itself.
QColor indicator_colour(const QLabel *indicator)
{
    return indicator->palette().color(QPalette::Window);
}

// Strips the separators between bytes and between chunks, so the result is the same however a
// stream was cut into chunks. The argument is a copy, so the caller's string stays as it was.
QString hex_digits_only(QString shown)
{
    shown.remove(QLatin1Char('\t'));
    shown.remove(QLatin1Char('\n'));
    return shown;
}


// A varied stream: numbers rows, a CR at the end of one chunk and the LF at
// the start of the next, invalid and split UTF-8, a BOM, long wrapping lines,
// several lines in one chunk.
ByteChunks varied_chunks(int count)
{
    // The cases repeat every nine chunks and rely on their order: case 1 ends in the CR whose LF
    // opens case 2, and case 3 ends in the lead byte that the first byte of case 4 would complete.
    ByteChunks chunks;
    for (int i = 0; i < count; ++i) {
        switch (i % 9) {
        case 0: chunks << QByteArray::number(i) + ",2.5,-3\r\n"; break;
        case 1: chunks << "half line\r"; break;
        case 2: chunks << "\nnext\n"; break;
        // The length is given so that exactly these five bytes are taken: an invalid FF, a whole
        // two-byte character, a t, and the first half of another character.
        case 3: chunks << QByteArray("\xFF\xC3\xA9t\xC3", 5); break;
        case 4: chunks << QByteArray("\xA9 end\n", 6); break;
        // The literal is split because b is a hex digit: written in one piece, the escape for BF
        // would swallow it.
        case 5: chunks << QByteArray("\xEF\xBB\xBF" "bom\n"); break;
        // The length and the letter vary with i. For i = 6 this is 96 times g, the words, then 40
        // times z, with no line feed, so the next chunk continues the same line of the text log.
        case 6: chunks << QByteArray(90 + i % 20, char('a' + i % 26)) + " words to wrap " + QByteArray(40, 'z'); break;
        case 7: chunks << "one\ntwo\nthree\n"; break;
        // A single byte whose value is the index itself, so control characters turn up too: 8 for
        // i = 8 and 17 for i = 17.
        default: chunks << QByteArray(1, char(i % 256)); break;
        }
    }
    return chunks;
}

// What a batch of chunks must end up as: each chunk shown on its own, as a
// chunk that arrives alone is.
void show_one_chunk_at_a_time(SerialTerminal &window, const QList<QByteArray> &chunks)
{
    // One call per chunk gives the result that a batch handed to session->append is measured
    // against.
    for (const QByteArray &chunk : chunks)
        window.append_data_to_text_boxes(chunk);
}

} // namespace

// Stands in for the desktop's browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // URLs in the order they were opened. Repeats are kept, so a link that opens twice shows up as
    // two entries.
    QList<QUrl> opened;

public slots:
    // Has to be a slot, because QDesktopServices calls its handler by name through the meta-object
    // system.
    void open(const QUrl &url) { opened.append(url); }
};

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the test of the same name. Windows are local to each test, so no log or link state carries
// over from one to the next.
class MainWindowTest : public SettingsFolderTest
{
    Q_OBJECT

private:
    // Two identical windows side by side in state: one takes chunks in
    // batches, the other one chunk at a time.
    struct WindowPair
    {
        // Both windows start from the same options, so any difference between them later on comes
        // from how the chunks were handed in.
        SerialTerminal batched{offline_update_options()};
        SerialTerminal reference{offline_update_options()};
    };

private slots:
    void window_is_laid_out_as_described()
    {
        SerialTerminal window(offline_update_options());
        QCOMPARE(window.windowTitle(), QStringLiteral("Orvandel Serial Terminal - v0.2.240115 [BETA] - orvandel.example"));
        QCOMPARE(window.current_version, QStringLiteral("0.2.240115"));
        // 800 x 800 at (100, 100) where the screen holds it with a frame;
        // the test platform's screen (800 x 600) does not, and the window
        // is fitted inside it.
        const QRect available = window.screen()->availableGeometry();
        // The rectangle is the wanted window with 30 pixels to spare on each side: 100 - 30 = 70
        // for the corner and 800 + 2 * 30 = 860 for the size.
        if (available.contains(QRect(70, 70, 860, 860)))
            QCOMPARE(window.geometry(), QRect(100, 100, 800, 800));
        else
            QVERIFY(available.contains(window.geometry()));
        // Holds in both cases. A screen with 800 usable pixels leaves 792 for the window, while
        // one with 808 or more gives it the full 800.
        QCOMPARE(window.width(), std::min(800, available.width() - 8));

        // The upper tab widget and the send row above a handle, the lower tab
        // widget below it.
        auto *central_layout = qobject_cast<QVBoxLayout *>(window.central_widget->layout());
        // qobject_cast gives null when the layout is of another type. QVERIFY then leaves the test
        // before the pointer is used.
        QVERIFY(central_layout);
        QCOMPARE(central_layout->count(), 1);
        auto *splitter = qobject_cast<QSplitter *>(central_layout->itemAt(0)->widget());
        QVERIFY(splitter);
        QCOMPARE(splitter->orientation(), Qt::Vertical);
        QCOMPARE(splitter->count(), 2);
        QCOMPARE(splitter->widget(1), window.tab_widget);
        auto *layout = qobject_cast<QVBoxLayout *>(splitter->widget(0)->layout());
        QVERIFY(layout);
        QCOMPARE(layout->count(), 2);
        QCOMPARE(layout->itemAt(0)->widget(), window.text_tab_widget);
        // With no stretch factors, the size policies decide who gets spare height. The expanding
        // policy checked below makes the upper tab widget take it, not the send row.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(layout->stretch(i), 0);
        QCOMPARE(window.text_tab_widget->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(window.text_tab_widget->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(window.tab_widget->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(window.tab_widget->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);

        QCOMPARE(window.text_tab_widget->count(), 4);
        QCOMPARE(window.text_tab_widget->tabText(0), QStringLiteral("Text"));
        QCOMPARE(window.text_tab_widget->widget(0), window.text_tab);
        QCOMPARE(window.text_tab_widget->tabText(1), QStringLiteral("Hex"));
        QCOMPARE(window.text_tab_widget->widget(1), window.hex_tab);
        QCOMPARE(window.text_tab_widget->tabText(2), QStringLiteral("Chart"));
        QCOMPARE(window.text_tab_widget->widget(2), window.chart_widget);
        QCOMPARE(window.text_tab_widget->tabText(3), QStringLiteral("Terminal"));
        QCOMPARE(window.text_tab_widget->widget(3), window.terminal_page);
        QCOMPARE(window.text_tab_widget->currentIndex(), 0);

        // One log page with its widgets and expected texts, so the same checks run for both pages.
        // The rows are filled by position, so a change in the order of these fields needs the same
        // change in both initialisers.
        struct Row
        {
            QWidget *page;
            LogView *log;
            LogView::Kind kind;
            QLineEdit *search_box;
            QPushButton *search_button;
            QCheckBox *autoscroll;
            QPushButton *clear;
            QLabel *indicator;
            QString placeholder;
        };
        for (const Row &row : {Row{window.text_tab, window.text_box, LogView::Kind::text, window.search_box_text,
                                   window.search_button_text, window.text_autoscroll_checkbox,
                                   window.text_clear_button, window.text_color_box,
                                   QStringLiteral("Search in Text Log")},
                               Row{window.hex_tab, window.hex_box, LogView::Kind::hex, window.search_box_hex,
                                   window.search_button_hex, window.hex_autoscroll_checkbox, window.hex_clear_button,
                                   window.hex_color_box, QStringLiteral("Search in Hex Log")}}) {
            auto *page_layout = qobject_cast<QVBoxLayout *>(row.page->layout());
            QCOMPARE(page_layout->itemAt(0)->widget(), row.log);
            QCOMPARE(row.log->kind(), row.kind);
            QCOMPARE(row.log->to_plain_text(), QString());
            // An empty log still has one paragraph, since the count is the number of breaks plus
            // one.
            QCOMPARE(row.log->paragraph_count(), qint64(1));
            QVERIFY(!row.log->has_selection());
            auto *controls = qobject_cast<QHBoxLayout *>(page_layout->itemAt(1)->layout());
            QCOMPARE(controls->count(), 6);
            QCOMPARE(controls->itemAt(0)->widget(), row.search_box);
            QCOMPARE(controls->itemAt(1)->widget(), row.search_button);
            // The expanding spacer pushes the autoscroll box, the clear button and the indicator
            // to the right, away from the search controls.
            QSpacerItem *spacer = controls->itemAt(2)->spacerItem();
            QVERIFY(spacer);
            QCOMPARE(spacer->sizeHint(), QSize(20, 20));
            QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
            QCOMPARE(controls->itemAt(3)->widget(), row.autoscroll);
            QCOMPARE(controls->itemAt(4)->widget(), row.clear);
            QCOMPARE(controls->itemAt(5)->widget(), row.indicator);
            QCOMPARE(row.search_box->placeholderText(), row.placeholder);
            QCOMPARE(row.search_button->text(), QStringLiteral("Search"));
            QCOMPARE(row.autoscroll->text(), QStringLiteral("Enable Autoscroll"));
            QVERIFY(!row.autoscroll->isChecked());
            QCOMPARE(row.clear->text(), QStringLiteral("Clear"));
            QCOMPARE(row.indicator->text(), QString());
            QCOMPARE(row.indicator->minimumSize(), QSize(10, 10));
            QCOMPARE(row.indicator->maximumSize(), QSize(10, 10));
            QVERIFY(row.indicator->autoFillBackground());
            // Before the first chunk the indicator has the background of any plain widget, so
            // neither orange nor green is showing yet.
            QCOMPARE(indicator_colour(row.indicator), QWidget().palette().color(QPalette::Window));
        }
        // The flags start as true, and this is why the first chunk turns the indicators orange.
        // Each chunk flips them, so they are false after one chunk and true again after two.
        QVERIFY(window.toggle_color_text);
        QVERIFY(window.toggle_color_hex);
        // Four spaces, or a pair of hex digits and a space where that is
        // wider, so that every pair is followed by at least a space.
        const QFontMetricsF metrics(window.hex_box->font());
        // All 256 pairs are measured because the digits may differ in width if the font is
        // proportional.
        qreal widest_pair = 0;
        for (int value = 0; value < 256; ++value)
            widest_pair = std::max(widest_pair, metrics.horizontalAdvance(QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper()));
        const qreal space = metrics.horizontalAdvance(QLatin1Char(' '));
        // Both lower bounds must hold, as either one can be the larger, depending on the font.
        QVERIFY(window.hex_box->tab_stop_distance() >= 4 * space);
        QVERIFY(window.hex_box->tab_stop_distance() >= widest_pair + space);

        auto *input_layout = qobject_cast<QHBoxLayout *>(layout->itemAt(1)->layout());
        QVERIFY(input_layout);
        QCOMPARE(input_layout->count(), 5);
        QCOMPARE(input_layout->itemAt(0)->widget(), window.input_box);
        QCOMPARE(input_layout->itemAt(1)->widget(), window.data_type_combo);
        QCOMPARE(input_layout->itemAt(2)->widget(), window.line_ending_combo);
        QCOMPARE(input_layout->itemAt(3)->widget(), window.send_button);
        QCOMPARE(input_layout->itemAt(4)->widget(), window.toggle_button);
        QCOMPARE(window.input_box->text(), QString());
        QCOMPARE(window.input_box->placeholderText(), QString());
        QCOMPARE(window.data_type_combo->count(), 2);
        QCOMPARE(window.data_type_combo->itemText(1), QStringLiteral("Hex"));
        QCOMPARE(window.data_type_combo->currentText(), QStringLiteral("Text"));
        QCOMPARE(window.line_ending_combo->count(), 4);
        QCOMPARE(window.line_ending_combo->itemText(3), QStringLiteral("CRLF"));
        QCOMPARE(window.line_ending_combo->currentText(), QStringLiteral("No Line End"));
        QCOMPARE(window.send_button->text(), QStringLiteral("Send"));
        QCOMPARE(window.toggle_button->text(), QStringLiteral("\u25BC"));
        QCOMPARE(window.toggle_button->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(window.toggle_button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(window.toggle_button->maximumWidth(), 30);

        QCOMPARE(window.tab_widget->count(), 4);
        QCOMPARE(window.tab_widget->tabText(0), QStringLiteral("Connection"));
        QCOMPARE(window.tab_widget->widget(0), window.connection_widget);
        QCOMPARE(window.tab_widget->tabText(1), QStringLiteral("History"));
        QCOMPARE(window.tab_widget->tabText(2), QStringLiteral("Modbus"));
        QCOMPARE(window.tab_widget->tabText(3), QStringLiteral("Macros"));
        QCOMPARE(window.tab_widget->currentIndex(), 0);

        QCOMPARE(window.status_bar, window.statusBar());
        QVERIFY(!window.status_bar->isSizeGripEnabled());
        QCOMPARE(window.status_bar->styleSheet(), QStringLiteral("QStatusBar{background-color: lightGray;}"));
        QCOMPARE(window.update_label->styleSheet(), QStringLiteral("QLabel{margin-left: 20px;}"));
        QCOMPARE(window.update_label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(window.site_label->textFormat(), Qt::RichText);
        QCOMPARE(window.site_label->textInteractionFlags(), Qt::TextBrowserInteraction);
        QVERIFY(window.site_label->openExternalLinks());
        QCOMPARE(window.site_label->styleSheet(), QStringLiteral("QLabel{margin-right: 20px;}"));
        QCOMPARE(window.site_label->text(),
                 QStringLiteral("Available for free at <a href=\"http://orvandel.example\">orvandel.example</a>, "
                                "visit for more tools and services."));

        // Only the empty label in the middle stretches.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Direct children are enough, as the labels belong to the status bar itself. The filler
        // has no member in the window, so it is found below as the label that is neither of the
        // two known ones.
        const QList<QLabel *> labels = window.status_bar->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(labels.size(), 3);
        QLabel *filler = nullptr;
        for (QLabel *label : labels)
            if (label != window.update_label && label != window.site_label)
                filler = label;
        QVERIFY(filler && filler->text().isEmpty());
        // The two comparisons put the filler strictly between the other labels, which also fixes
        // their order from left to right.
        QVERIFY(window.update_label->geometry().right() < filler->geometry().left());
        QVERIFY(filler->geometry().right() < window.site_label->geometry().left());
    }

    void connection_page_starts_idle_on_serial()
    {
        SerialTerminal window(offline_update_options());
        window.show();
        // isVisible is false for a child whose window has not been shown, so the checks on the
        // groups below need the window on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ConnectionWidget *panel = window.connection_widget;
        QVERIFY(panel->isVisible());
        QVERIFY(panel->serial_radio->isChecked());
        QVERIFY(panel->serial_settings_group->isVisible());
        QVERIFY(panel->serial_controls_group->isVisible());
        QVERIFY(!panel->tcp_settings_group->isVisible());
        QCOMPARE(panel->baud_combo->currentText(), QStringLiteral("115200"));
        QCOMPARE(panel->status_label->text(), QStringLiteral("Status: Not connected"));
        QCOMPARE(panel->connect_button->text(), QStringLiteral("Connect"));
        // With no link open the button cannot be pressed, but it already shows the checked state.
        QVERIFY(!panel->rts_control_button->isEnabled());
        QVERIFY(panel->rts_control_button->isChecked());
        // The worker pointers are null while no link is open. Later tests use the same condition
        // to tell that a link has been given up.
        QVERIFY(panel->serial_thread() == nullptr);
        QVERIFY(panel->tcp_thread() == nullptr);
    }

    void chunk_is_shown_in_both_logs_data()
    {
        // Hex colours: a letter per character of each line, the TABs and the
        // line feed in the colour of the byte before them.
        QTest::addColumn<ByteChunks>("chunks");
        QTest::addColumn<QString>("text_log");
        QTest::addColumn<QString>("hex_log");
        QTest::addColumn<QStringList>("colours");
        QTest::newRow("single byte A") << ByteChunks{"\x41"} << "A" << "41\n" << QStringList{"kkk"};
        // Five bytes make five groups of three letters: 31, 32 and 0A are black, 2C and 0D gray.
        // In the text log the CR and LF of one chunk count as a single break.
        QTest::newRow("numbers row with CR LF")
            << ByteChunks{"\x31\x2C\x32\x0D\x0A"} << "1,2\n" << "31\t2C\t32\t0D\t0A\n"
            << QStringList{"kkkgggkkkgggkkk"};
        QTest::newRow("invalid byte before A")
            << ByteChunks{QByteArray("\xFF\x41", 2)} << "A" << "FF\t41\n" << QStringList{"kkkggg"};
        // The text log drops all three bytes and stays empty, but the hex log still gets its line,
        // so the two logs do not grow in step.
        QTest::newRow("no valid UTF-8 at all")
            << ByteChunks{QByteArray("\xC0\x80\xFF", 3)} << "" << "C0\t80\tFF\n" << QStringList{"kkkgggkkk"};
        // Each chunk is decoded on its own. The first two bytes are not held back to wait for the
        // third, so the character appears in neither chunk.
        QTest::newRow("character split between chunks")
            << ByteChunks{QByteArray("\xE2\x82", 2), QByteArray("\xAC", 1)} << "" << "E2\t82\nAC\n"
            << QStringList{"kkkggg", "kkk"};
        QTest::newRow("two-byte character whole")
            << ByteChunks{QByteArray("\xC3\xA9", 2)} << QString::fromUtf8("\xC3\xA9") << "C3\tA9\n"
            << QStringList{"kkkggg"};
        // The mark stays in the text as the character U+FEFF; the decoder must not strip it as an
        // encoding hint.
        QTest::newRow("byte order mark kept")
            << ByteChunks{QByteArray("\xEF\xBB\xBF" "A")} << QString(QChar(0xFEFF)) + QLatin1Char('A')
            << "EF\tBB\tBF\t41\n" << QStringList{"kkkgggkkkggg"};
        // The alternation restarts with each chunk: 34 is black even though it follows the black
        // 33.
        QTest::newRow("each line starts black")
            << ByteChunks{"123", "45"} << "12345" << "31\t32\t33\n34\t35\n" << QStringList{"kkkgggkkk", "kkkggg"};
        // The same two bytes that make one break inside a chunk make two here, as the second chunk
        // is read with no memory of the CR before it.
        QTest::newRow("CR ends one chunk, LF starts the next")
            << ByteChunks{"a\r", "\nb"} << "a\n\nb" << "61\t0D\n0A\t62\n" << QStringList{"kkkggg", "kkkggg"};
        // LF followed by CR is not a pair, so each counts as a break and an empty line lies
        // between b and c.
        QTest::newRow("lone CR, then LF CR: three breaks")
            << ByteChunks{"a\rb\n\rc"} << "a\nb\n\nc" << "61\t0D\t62\t0A\t0D\t63\n"
            << QStringList{"kkkgggkkkgggkkkggg"};
        // The three bytes encode U+2029, which the text log turns into a line break. The literal
        // is split so that b is not read as part of the escape.
        QTest::newRow("paragraph separator breaks the line")
            << ByteChunks{"a\xE2\x80\xA9" "b"} << "a\nb" << "61\tE2\t80\tA9\t62\n"
            << QStringList{"kkkgggkkkgggkkk"};
        // The explicit length carries the data past the leading NUL, where a plain C string would
        // end. NUL and 7F are valid UTF-8 and stay in the text; 80 and FE are dropped.
        QTest::newRow("NUL and high bytes")
            << ByteChunks{QByteArray("\x00\x7F\x80\xFE", 4)} << QString(QChar(0)) + QChar(0x7F) << "00\t7F\t80\tFE\n"
            << QStringList{"kkkgggkkkggg"};
    }

    void chunk_is_shown_in_both_logs()
    {
        QFETCH(ByteChunks, chunks);
        QFETCH(QString, text_log);
        QFETCH(QString, hex_log);
        QFETCH(QStringList, colours);
        // Each row runs twice, in a fresh window each time, so one set of expected values holds
        // for a batch and for single chunks alike.
        for (const bool batched : {false, true}) {
            SerialTerminal window(offline_update_options());
            if (batched) {
                // The whole list goes in with one call, so the window has to keep the chunk
                // borders itself: they decide the hex lines and where a character is cut.
                window.session->append(chunks);
            } else {
                for (const QByteArray &chunk : chunks)
                    window.append_data_to_text_boxes(chunk);
            }
            QCOMPARE(window.text_box->to_plain_text(), text_log);
            QCOMPARE(window.hex_box->to_plain_text(), hex_log);
            QCOMPARE(window.text_box->paragraph_count(), qint64(text_log.count(QLatin1Char('\n')) + 1));
            // The hex log has one line per chunk, whatever the chunk holds, plus the empty
            // paragraph after the last break. Two chunks give three paragraphs.
            QCOMPARE(window.hex_box->paragraph_count(), qint64(chunks.size() + 1));
            QCOMPARE(hex_colours(window.hex_box), colours);
            // The text log is drawn in the default colour throughout.
            for (const QString &line : colour_lines(window.text_box, &LogView::foreground_at))
                QCOMPARE(line, QString(line.size(), QLatin1Char('-')));
            // The colours start at orange and swap with each chunk, so an odd number of chunks
            // ends on orange and an even number on green.
            const QColor expected_indicator(chunks.size() % 2 == 1 ? "orange" : "green");
            QCOMPARE(indicator_colour(window.text_color_box), expected_indicator);
            QCOMPARE(indicator_colour(window.hex_color_box), expected_indicator);
            QCOMPARE(window.toggle_color_text, chunks.size() % 2 == 0);
            QCOMPARE(window.toggle_color_hex, chunks.size() % 2 == 0);
        }
    }

    void indicators_alternate_from_orange()
    {
        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes("1");
        QCOMPARE(indicator_colour(window.text_color_box), QColor("orange"));
        QCOMPARE(indicator_colour(window.hex_color_box), QColor("orange"));
        window.append_data_to_text_boxes("2");
        QCOMPARE(indicator_colour(window.text_color_box), QColor("green"));
        // A batch of three counts as three chunks, not one update. Chunks 3, 4 and 5 give orange,
        // green, orange; a single step per batch would also land on orange here, and the rows with
        // two chunks above tell the two apart.
        window.session->append({"3", "4", "5"});
        QCOMPARE(indicator_colour(window.text_color_box), QColor("orange"));
        QCOMPARE(indicator_colour(window.hex_color_box), QColor("orange"));
        // Clearing the logs leaves the indicator as the last chunk set it.
        window.text_clear_button->click();
        window.hex_clear_button->click();
        QCOMPARE(indicator_colour(window.hex_color_box), QColor("orange"));
    }

    void batches_end_as_one_chunk_at_a_time_data()
    {
        QTest::addColumn<bool>("text_autoscroll");
        QTest::addColumn<bool>("hex_autoscroll");
        QTest::addColumn<int>("start");       // 0: top, 1: middle, 2: end
        QTest::addColumn<int>("shown_page");  // page of the upper tab widget
        QTest::addColumn<bool>("highlight_at_end");
        QTest::newRow("autoscroll off, view at the top") << false << false << 0 << 0 << false;
        QTest::newRow("autoscroll off, view in the middle") << false << false << 1 << 1 << false;
        QTest::newRow("autoscroll off, view at the end") << false << false << 2 << 0 << false;
        QTest::newRow("autoscroll on, view at the top") << true << true << 0 << 0 << false;
        QTest::newRow("autoscroll on, view in the middle, hex shown") << true << true << 1 << 1 << false;
        QTest::newRow("autoscroll on for text only") << true << false << 1 << 0 << false;
        QTest::newRow("autoscroll on for hex only") << false << true << 2 << 1 << false;
        QTest::newRow("logs end in a search highlight") << true << false << 2 << 0 << true;
    }

    void batches_end_as_one_chunk_at_a_time()
    {
        QFETCH(bool, text_autoscroll);
        QFETCH(bool, hex_autoscroll);
        QFETCH(int, start);
        QFETCH(int, shown_page);
        QFETCH(bool, highlight_at_end);

        WindowPair pair;
        const ByteChunks earlier = varied_chunks(45);
        // Both windows get the same history, one chunk at a time, and the same view, highlight and
        // selection. From here on only the way the later chunks arrive differs.
        for (SerialTerminal *window : {&pair.batched, &pair.reference}) {
            window->text_tab_widget->setCurrentIndex(shown_page);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            show_one_chunk_at_a_time(*window, earlier);
            if (highlight_at_end) {
                window->append_data_to_text_boxes("last word\n");
                // The second search decides the final highlight: the word is yellow and its line
                // feed is not, which the background check further down confirms. Both logs then
                // end right behind highlighted characters, where new text could pick up the wrong
                // format.
                window->search_in_log(window->text_box, QStringLiteral("word\n"));
                window->search_in_log(window->text_box, QStringLiteral("word"));
                window->search_in_log(window->hex_box, QStringLiteral("0A"));
            }
            window->text_autoscroll_checkbox->setChecked(text_autoscroll);
            window->hex_autoscroll_checkbox->setChecked(hex_autoscroll);
            for (LogView *log : {window->text_box, window->hex_box}) {
                QScrollBar *bar = log->verticalScrollBar();
                // The position is set after the history is in place, because the maximum depends
                // on how much the log holds. The middle is rounded down.
                bar->setValue(start == 0 ? 0 : start == 1 ? bar->maximum() / 2 : bar->maximum());
            }
            // A selection the user made is lost when chunks arrive.
            window->text_box->select_all();
            // The two arguments are positions, so this selects the characters from 4 up to but not
            // including 20.
            window->hex_box->select(4, 20);
            QCoreApplication::processEvents();
        }
        // The log on the page in view can scroll (the other has no room yet).
        for (SerialTerminal *window : {&pair.batched, &pair.reference})
            QVERIFY((shown_page == 0 ? window->text_box : window->hex_box)->verticalScrollBar()->maximum() > 0);
        // Checks the starting point first. If the searches had marked nothing, the later
        // comparison of backgrounds would say little about this row.
        if (highlight_at_end) {
            QCOMPARE(colour_lines(pair.batched.text_box, &LogView::background_at).last().right(5),
                     QStringLiteral("yyyy-"));
            QCOMPARE(colour_lines(pair.batched.hex_box, &LogView::background_at).last().right(3),
                     QStringLiteral("yy-"));
        }

        // The history ended with a full round of nine cases. Starting at index 3 makes the first
        // new chunk the one with invalid and cut UTF-8, and leaves 130 - 3 = 127 chunks.
        const ByteChunks arriving = varied_chunks(130).mid(3);
        int taken = 0;
        // The sizes add up to 127, the number of arriving chunks. They mix single chunks, small
        // batches and one of 80 that spans several rounds of the nine cases.
        for (const int batch_size : {1, 2, 9, 30, 1, 80, 4}) {
            pair.batched.session->append(arriving.mid(taken, batch_size));
            show_one_chunk_at_a_time(pair.reference, arriving.mid(taken, batch_size));
            taken += batch_size;

            SerialTerminal &batched = pair.batched;
            SerialTerminal &reference = pair.reference;
            // Scrolling, paragraph counts and cursor are compared after every batch, so a
            // difference is caught near the batch that caused it. The events are processed after
            // the comparison, so both windows must already agree without help from the event loop.
            for (const auto &[mine, theirs] : {std::pair<LogView *, LogView *>{batched.text_box, reference.text_box},
                                               std::pair<LogView *, LogView *>{batched.hex_box, reference.hex_box}}) {
                QCOMPARE(mine->verticalScrollBar()->value(), theirs->verticalScrollBar()->value());
                QCOMPARE(mine->verticalScrollBar()->maximum(), theirs->verticalScrollBar()->maximum());
                QCOMPARE(mine->paragraph_count(), theirs->paragraph_count());
                QCOMPARE(mine->cursor_position(), theirs->cursor_position());
                QCOMPARE(mine->anchor_position(), theirs->anchor_position());
            }
            QCOMPARE(batched.toggle_color_text, reference.toggle_color_text);
            QCOMPARE(batched.toggle_color_hex, reference.toggle_color_hex);
            QCOMPARE(indicator_colour(batched.text_color_box), indicator_colour(reference.text_color_box));
            QCOMPARE(indicator_colour(batched.hex_color_box), indicator_colour(reference.hex_color_box));
            QCoreApplication::processEvents();
        }
        // Proves that the batch sizes covered the whole list. If either one is changed alone, this
        // fails instead of leaving chunks out.
        QCOMPARE(taken, arriving.size());
        SerialTerminal &batched = pair.batched;
        SerialTerminal &reference = pair.reference;
        for (const auto &[mine, theirs] : {std::pair<LogView *, LogView *>{batched.text_box, reference.text_box},
                                           std::pair<LogView *, LogView *>{batched.hex_box, reference.hex_box}}) {
            // Full text and colours are compared once at the end, since walking both logs
            // character by character is far more work than the checks made after each batch.
            QCOMPARE(mine->to_plain_text(), theirs->to_plain_text());
            QCOMPARE(mine->paragraph_count(), theirs->paragraph_count());
            QCOMPARE(colour_lines(mine, &LogView::foreground_at), colour_lines(theirs, &LogView::foreground_at));
            QCOMPARE(colour_lines(mine, &LogView::background_at), colour_lines(theirs, &LogView::background_at));
            QVERIFY(!mine->has_selection());
            // The cursor is compared with the text length and not just with the other window, so
            // two windows that went wrong in the same way would still fail.
            QCOMPARE(mine->cursor_position(), qint64(mine->to_plain_text().size()));
            QCOMPARE(mine->anchor_position(), theirs->anchor_position());
        }

        // The chart was handed the same rows in the same order.
        const ChartPointStore &mine = batched.chart_widget->stored_points();
        const ChartPointStore &theirs = reference.chart_widget->stored_points();
        // The checks for columns and points above zero keep two empty charts from passing as
        // equal.
        QVERIFY(mine.column_count() > 0);
        QCOMPARE(mine.column_count(), theirs.column_count());
        for (int column = 0; column < mine.column_count(); ++column) {
            QVERIFY(mine.point_count(column) > 0);
            QCOMPARE(mine.point_count(column), theirs.point_count(column));
            for (qint64 row = 0; row < mine.point_count(column); ++row)
                QCOMPARE(mine.value(column, row), theirs.value(column, row));
        }
    }

    void view_follows_data_only_with_autoscroll_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("autoscroll");
        QTest::addColumn<int>("start"); // 0: top, 1: middle, 2: end
        // Each log gets five rows. The view at the end is tried with autoscroll off, where staying
        // put and following the data give different results.
        for (const bool hex : {false, true}) {
            const char *log = hex ? "hex" : "text";
            QTest::addRow("%s, autoscroll off, view at the top", log) << hex << false << 0;
            QTest::addRow("%s, autoscroll off, view in the middle", log) << hex << false << 1;
            QTest::addRow("%s, autoscroll off, view at the end", log) << hex << false << 2;
            QTest::addRow("%s, autoscroll on, view at the top", log) << hex << true << 0;
            QTest::addRow("%s, autoscroll on, view in the middle", log) << hex << true << 1;
        }
    }

    void view_follows_data_only_with_autoscroll()
    {
        QFETCH(bool, hex);
        QFETCH(bool, autoscroll);
        QFETCH(int, start);

        SerialTerminal window(offline_update_options());
        window.text_tab_widget->setCurrentIndex(hex ? 1 : 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // One line per chunk gives both logs 200 lines, enough for a real distance between top,
        // middle and end.
        ByteChunks earlier;
        for (int i = 0; i < 200; ++i)
            earlier << "earlier " + QByteArray::number(i) + "\n";
        window.session->append(earlier);
        (hex ? window.hex_autoscroll_checkbox : window.text_autoscroll_checkbox)->setChecked(autoscroll);
        LogView *log = hex ? window.hex_box : window.text_box;
        QScrollBar *bar = log->verticalScrollBar();
        // Without room to scroll, all three starting positions would be the same value and the
        // test would prove nothing.
        QVERIFY(bar->maximum() > 10 * log->line_height());
        const int value = start == 0 ? 0 : start == 1 ? bar->maximum() / 2 : bar->maximum();
        bar->setValue(value);
        QCoreApplication::processEvents();

        // Each late chunk with the line its log shows for it.
        const QVector<std::pair<QByteArray, QString>> late_chunks = {
            {"late 1\n", hex ? QStringLiteral("6C\t61\t74\t65\t20\t31\t0A") : QStringLiteral("late 1")},
            {"late 2\n", hex ? QStringLiteral("6C\t61\t74\t65\t20\t32\t0A") : QStringLiteral("late 2")},
        };
        for (const auto &[chunk, expected] : late_chunks) {
            window.append_data_to_text_boxes(chunk);
            QCoreApplication::processEvents();
            if (!autoscroll) {
                // The scroll value has to stay exactly as it was, even for a view at the end: that
                // position alone does not make the view follow.
                QCOMPARE(bar->value(), value);
                continue;
            }
            // The chunk's line is the last one in view, at its bottom; only
            // the empty line its line feed opened lies below.
            const qint64 bottom = log->position_at(QPoint(LogView::document_margin + 1, log->viewport()->height() - 1));
            // Paragraphs count from 0. After the first late chunk there are 201 breaks and so 202
            // paragraphs: number 201 is the empty one and number 200, the count minus 2, holds the
            // chunk.
            QCOMPARE(log->paragraph_at(bottom), log->paragraph_count() - 2);
            // paragraph_text leaves out the break, so the expected strings end without a line
            // feed.
            QCOMPARE(log->paragraph_text(log->paragraph_at(bottom)), expected);
        }
        // The view stood at the old maximum. The range has grown by the new lines while the value
        // stayed, so the view is no longer at the end.
        if (!autoscroll && start == 2)
            QVERIFY(bar->value() < bar->maximum());
    }

    void new_data_drops_the_selection()
    {
        SerialTerminal window(offline_update_options());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.append_data_to_text_boxes("first line\nsecond\n");
        // The first position is the anchor and may lie behind the second. From 13 back to 8 covers
        // characters 8 to 12, "ne", the break and "se".
        window.text_box->select(13, 8);
        // The hex log starts with 66, TAB, 69, TAB, 72, so positions 2 to 6 hold the first TAB,
        // 69, the next TAB and a 7.
        window.hex_box->select(2, 7);
        QCOMPARE(window.text_box->selected_text(), QStringLiteral("ne\nse"));
        QCOMPARE(window.hex_box->selected_text(), QStringLiteral("\t69\t7"));

        // A single character with no line feed is enough to drop the selections in both logs, and
        // it continues the last, empty line of the text log.
        window.append_data_to_text_boxes("x");
        QCOMPARE(window.text_box->to_plain_text(), QStringLiteral("first line\nsecond\nx"));
        for (LogView *log : {window.text_box, window.hex_box}) {
            QVERIFY(!log->has_selection());
            QCOMPARE(log->selected_text(), QString());
            QCOMPARE(log->cursor_position(), qint64(log->to_plain_text().size()));
            QCOMPARE(log->anchor_position(), log->cursor_position());
        }
    }

    void clear_empties_only_its_own_log()
    {
        SerialTerminal window(offline_update_options());
        window.append_data_to_text_boxes("A");
        // Only the text log loses its content. The hex line for A and the orange indicator stay.
        window.text_clear_button->click();
        QCOMPARE(window.text_box->to_plain_text(), QString());
        QCOMPARE(window.text_box->paragraph_count(), qint64(1));
        QCOMPARE(window.hex_box->to_plain_text(), QStringLiteral("41\n"));
        QCOMPARE(indicator_colour(window.text_color_box), QColor("orange"));
        // B goes into the emptied text log and onto a second hex line. Clearing the hex log then
        // removes the lines of both A and B.
        window.append_data_to_text_boxes("B");
        window.hex_clear_button->click();
        QCOMPARE(window.text_box->to_plain_text(), QStringLiteral("B"));
        QCOMPARE(window.hex_box->to_plain_text(), QString());
        QCOMPARE(window.hex_box->paragraph_count(), qint64(1));
        // The byte is a C. The text log appends it to the B it kept, while the hex log starts
        // again from nothing, with its first pair in black.
        window.append_data_to_text_boxes("\x43");
        QCOMPARE(window.text_box->to_plain_text(), QStringLiteral("BC"));
        QCOMPARE(window.hex_box->to_plain_text(), QStringLiteral("43\n"));
        QCOMPARE(hex_colours(window.hex_box), QStringList{"kkk"});
    }

    void toggle_button_collapses_the_lower_tabs()
    {
        SerialTerminal window(offline_update_options());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Both sizes are taken before the click, as the checks below compare against them.
        const int upper_height = window.text_tab_widget->height();
        const QSize shown_size = window.size();
        window.toggle_button->click();
        QVERIFY(!window.tab_widget->isVisible());
        QCOMPARE(window.toggle_button->text(), QStringLiteral("\u25B2"));
        // The layout may hand out the freed height only once events have run, so this waits for
        // it. The window itself must keep its size.
        QTRY_VERIFY(window.text_tab_widget->height() > upper_height);
        QCOMPARE(window.size(), shown_size);
        window.toggle_button->click();
        QVERIFY(window.tab_widget->isVisible());
        QCOMPARE(window.toggle_button->text(), QStringLiteral("\u25BC"));
    }

    void site_link_opens_once()
    {
        UrlRecorder browser;
        // From here on http URLs go to the recorder instead of the desktop, so no browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        SerialTerminal window(offline_update_options());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The key presses below only work on a label that has the focus.
        window.site_label->setFocus();
        // Keyboard activation: Tab selects the link inside the label, Enter opens it.
        QTest::keyClick(window.site_label, Qt::Key_Tab);
        QTest::keyClick(window.site_label, Qt::Key_Return);
        // The handler is removed before the comparison, because a failing QCOMPARE leaves the
        // function at once and the recorder is a local object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // Comparing the whole list checks the address and also that the link opened exactly once.
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(QStringLiteral("http://orvandel.example"))});
    }

    void tcp_bytes_reach_both_logs()
    {
        LoopbackServer server;
        SerialTerminal window(offline_update_options());
        window.show();
        // The window connects first; the server then takes the waiting connection and can send to
        // it.
        QVERIFY(connect_tcp(window, server.port));
        QVERIFY(server.accept_client());
        QVERIFY(server.send_all(QByteArray("h\xC3\xA9llo\r\n\xFF", 9)));
        // TCP keeps no message borders, so the nine bytes may arrive as several chunks and several
        // hex lines. Only the digits are compared, and the value stays empty until the first hex
        // line has ended.
        QTRY_COMPARE(window.hex_box->to_plain_text().count(QLatin1Char('\n')) > 0
                         ? hex_digits_only(window.hex_box->to_plain_text()) : QString(),
                     QStringLiteral("68C3A96C6C6F0D0AFF"));
        QCOMPARE(window.text_box->to_plain_text(), QString::fromUtf8("h\xC3\xA9llo\n"));
        QVERIFY(window.hex_box->to_plain_text().startsWith(QStringLiteral("68\tC3\tA9\t")));

        // The same button connects and disconnects. The checks right after the click do not wait,
        // so the status, the button text and the cleared worker pointer must be in place when the
        // click returns.
        window.connection_widget->connect_button->click();
        QCOMPARE(window.connection_widget->status_label->text(), QStringLiteral("Status: Disconnected from TCP server"));
        QCOMPARE(window.connection_widget->connect_button->text(), QStringLiteral("Connect"));
        QVERIFY(window.connection_widget->tcp_thread() == nullptr);
        // The other end must notice too: an idle panel alone would not prove that the socket was
        // closed.
        QVERIFY(server.client_hung_up(5000));
    }

    void serial_lines_reach_both_logs()
    {
        PseudoTerminal device;
        // An empty path means there is no device to connect to, so the test stops here.
        QVERIFY(!device.slave_path.isEmpty());
        SerialTerminal window(offline_update_options());
        window.show();
        QVERIFY(connect_serial(window, device.slave_path));
        QVERIFY(device.write_all(QByteArray("1,2\n\xC3\xA9\xFF\n", 8)));
        // All eight bytes are written at once but are expected as two hex lines: the serial link
        // hands over one chunk per line, cut after the line feed. The second line starts in black
        // again.
        QTRY_COMPARE(window.hex_box->to_plain_text(), QStringLiteral("31\t2C\t32\t0A\nC3\tA9\tFF\t0A\n"));
        QCOMPARE(window.text_box->to_plain_text(), QString::fromUtf8("1,2\n\xC3\xA9\n"));
        QCOMPARE(hex_colours(window.hex_box), QStringList({"kkkgggkkkggg", "kkkgggkkkggg"}));
        // Two chunks, so the indicator went to orange and then to green.
        QCOMPARE(indicator_colour(window.text_color_box), QColor("green"));

        window.connection_widget->connect_button->click();
        QCOMPARE(window.connection_widget->status_label->text(), QStringLiteral("Status: Disconnected from serial port"));
        QVERIFY(window.connection_widget->serial_thread() == nullptr);
    }

    void lost_link_returns_the_panel_to_idle()
    {
        LoopbackServer server;
        SerialTerminal window(offline_update_options());
        window.show();
        QVERIFY(connect_tcp(window, server.port));
        QVERIFY(server.accept_client());
        QVERIFY(server.send_all("bye\n"));
        // The server hangs up right after sending, so the data and the end of the connection can
        // reach the window close together. The last bytes must still be shown.
        server.close_client();
        ConnectionWidget *panel = window.connection_widget;
        // The end of the link is noticed asynchronously, so the button text is waited for. The
        // checks that follow do not wait: the panel must be idle and the logs complete by then.
        QTRY_COMPARE(panel->connect_button->text(), QStringLiteral("Connect"));
        QVERIFY(panel->tcp_thread() == nullptr);
        QVERIFY(panel->tcp_radio->isEnabled());
        QCOMPARE(panel->status_label->text(), QStringLiteral("Status: Connection closed by the server"));
        QCOMPARE(window.text_box->to_plain_text(), QStringLiteral("bye\n"));
        QCOMPARE(window.hex_box->to_plain_text(), QStringLiteral("62\t79\t65\t0A\n"));

        // The panel can open a new link right away.
        QVERIFY(connect_tcp(window, server.port));
        QVERIFY(server.accept_client());
        window.connection_widget->connect_button->click();
        QCOMPARE(panel->connect_button->text(), QStringLiteral("Connect"));
    }

    void closing_the_window_stops_an_open_link_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("tcp") << true;
        QTest::newRow("serial") << false;
    }

    void closing_the_window_stops_an_open_link()
    {
        QFETCH(bool, tcp);
        LoopbackServer server;
        PseudoTerminal device;
        // Held by a smart pointer so that the test can destroy the window at a chosen point and
        // look at the worker afterwards.
        auto window = std::make_unique<SerialTerminal>(offline_update_options());
        window->show();
        if (tcp) {
            QVERIFY(connect_tcp(*window, server.port));
            QVERIFY(server.accept_client());
            QVERIFY(server.send_all("still talking\n"));
        } else {
            QVERIFY(connect_serial(*window, device.slave_path));
            QVERIFY(device.write_all("still talking\n"));
        }
        // A QPointer turns null when its object is deleted, so it can be asked about the worker
        // after the window is gone. The casts give both branches the common type that the
        // conditional needs.
        QPointer<LinkWorker> worker = tcp ? static_cast<LinkWorker *>(window->connection_widget->tcp_thread())
                                          : static_cast<LinkWorker *>(window->connection_widget->serial_thread());
        QVERIFY(worker && worker->isRunning());
        // Waits until data has come through, so the window is closed while the link is in real use
        // and not while it is still starting.
        QTRY_VERIFY(!window->text_box->to_plain_text().isEmpty());
        window->close();
        window.reset();
        // The worker must already be deleted when the window's destructor returns. No events are
        // processed in between, so a deletion left to the event loop would fail here.
        QVERIFY(worker.isNull());
        if (tcp)
            QVERIFY(server.client_hung_up(5000));
    }
};

// Creates the application object and runs the test slots. The moc file is included below because
// classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
