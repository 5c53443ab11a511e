// The log view must look like a read-only text edit fed the same chunks: both
// viewports are drawn into images at the same size and scroll position and
// compared pixel by pixel.

#include "log_side_by_side.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QtTest>

#include <optional>

namespace {

enum class Content {
    hex_all_bytes,
    hex_random,
    hex_last_line_pairs,
    hex_random_with_times,
    text_ascii,
    text_wide,
    text_right_to_left,
    text_arabic_words_broken,
    text_mixed_directions,
    text_long_mixed_paragraph,
    text_long_latin_arabic_paragraph
};

bool is_hex(Content content)
{
    return content == Content::hex_all_bytes || content == Content::hex_random || content == Content::hex_last_line_pairs
           || content == Content::hex_random_with_times;
}

const char *content_name(Content content)
{
    switch (content) {
    case Content::hex_all_bytes:
        return "hex, all 256 bytes";
    case Content::hex_random:
        return "hex, random chunks";
    case Content::hex_last_line_pairs:
        return "hex, last lines of 1 to 16 pairs";
    case Content::hex_random_with_times:
        return "hex, random chunks, receive times from the third on, a selection from a time into a pair";
    case Content::text_ascii:
        return "text, ASCII";
    case Content::text_wide:
        return "text, wide letters";
    case Content::text_right_to_left:
        return "text, right to left";
    case Content::text_arabic_words_broken:
        return "text, Arabic words broken across lines";
    case Content::text_mixed_directions:
        return "text, right to left mixed with Latin, numbers and brackets";
    case Content::text_long_mixed_paragraph:
        return "text, one paragraph of both directions longer than the view lays out at once";
    case Content::text_long_latin_arabic_paragraph:
        return "text, one long paragraph of Latin followed by joined Arabic";
    }
    return "";
}

// Text cut into chunks of a few to some dozens of characters, as a device
// sends it: the cuts fall inside lines and words, never inside a character.
QList<QByteArray> text_chunks(const QString &text, quint32 seed)
{
    QRandomGenerator random(seed);
    QList<QByteArray> chunks;
    for (int start = 0; start < text.size();) {
        const int length = random.bounded(1, 60);
        chunks.append(text.mid(start, length).toUtf8());
        start += length;
    }
    return chunks;
}

// Lines short and long, some wrapping between words and (unless words are
// kept apart) some within a word too long for any line, with TABs and empty
// lines.
enum class Words { apart, run_together };

QString lines_of(const QStringList &phrases, int count, Words words = Words::run_together)
{
    QString text;
    for (int line = 0; line < count; ++line) {
        const QString &phrase = phrases[line % phrases.size()];
        switch (line % 5) {
        case 0:
            text += phrase;
            break;
        case 1:
            text += phrase + QLatin1Char('\t') + QString::number(line) + QLatin1Char('\t') + phrase;
            break;
        case 2:
            text += (phrase + QLatin1Char(' ')).repeated(6);
            break;
        case 3:
            text += words == Words::run_together ? QString(phrase).remove(QLatin1Char(' ')).repeated(5)
                                                 : (phrase + QLatin1Char(' ')).repeated(4);
            break;
        default:
            break;
        }
        text += QLatin1Char('\n');
    }
    return text;
}

QList<QByteArray> hex_chunks(Content content, int pairs_per_line)
{
    QList<QByteArray> chunks;
    if (content == Content::hex_all_bytes) {
        QByteArray chunk;
        for (int value = 0; value < 256; ++value)
            chunk.append(char(value));
        chunks.append(chunk);
    } else if (content == Content::hex_random || content == Content::hex_random_with_times) {
        QRandomGenerator random(7);
        for (int index = 0; index < 30; ++index) {
            QByteArray chunk(random.bounded(1, 160), Qt::Uninitialized);
            for (char &byte : chunk)
                byte = char(random.bounded(256));
            chunks.append(chunk);
        }
    } else {
        // Chunks of none to two whole lines and then a line of 1 to 16 pairs
        // (as many as fit where fewer than 16 do).
        for (int pairs = 1; pairs <= 16; ++pairs) {
            QByteArray chunk;
            const int length = (pairs % 3) * pairs_per_line + (pairs - 1) % pairs_per_line + 1;
            for (int byte = 0; byte < length; ++byte)
                chunk.append(char(0x3C + 0x11 * (pairs + byte)));
            chunks.append(chunk);
        }
    }
    return chunks;
}

QList<QByteArray> text_content(Content content)
{
    switch (content) {
    case Content::text_ascii:
        return text_chunks(lines_of({QStringLiteral("temperature 12.5 C, pressure 1013 hPa"),
                                     QStringLiteral("ok"),
                                     QStringLiteral("WWWW mmmm iiii llll 0123456789 {}[]()<>|/\\ ~`!@#$%^&*"),
                                     QStringLiteral("The quick brown fox jumps over the lazy dog.")},
                                    40),
                           3);
    case Content::text_wide:
        return text_chunks(lines_of({QStringLiteral("温度传感器 读数：十二点五度。"),
                                     QStringLiteral("漢字 かな カナ 한글"),
                                     QStringLiteral("sensor 3: 압력 정상, 湿度 45%"),
                                     QStringLiteral("日本語のテキスト と English words")},
                                    40),
                           5);
    case Content::text_right_to_left:
        // Hebrew letters do not join: a word of them may break anywhere.
        return text_chunks(lines_of({QStringLiteral("שלום עולם הטמפרטורה גבוהה מאוד"),
                                     QStringLiteral("مرحبا بالعالم، درجة الحرارة مرتفعة"),
                                     QStringLiteral("לחץ תקין והמדידה הבאה מוכנה"),
                                     QStringLiteral("القراءة التالية جاهزة الآن")},
                                    40, Words::apart)
                               + lines_of({QStringLiteral("שלום עולם הטמפרטורה גבוהה מאוד"), QStringLiteral("לחץ תקין והמדידה הבאה מוכנה")},
                                          10),
                           13);
    case Content::text_arabic_words_broken:
        // With a run of a letter that joins on both sides, a break falls
        // between joined letters at any width.
        return text_chunks(lines_of({QStringLiteral("مرحبا بالعالم، درجة الحرارة مرتفعة"), QStringLiteral("القراءة التالية جاهزة الآن")},
                                    20)
                               + QString(160, QChar(0x0633)) + QLatin1Char('\n'),
                           17);
    case Content::text_long_mixed_paragraph: {
        // Hebrew and Arabic words between numbers, units and brackets, as a
        // device reporting in a right-to-left language sends them without a
        // line feed.
        QString text;
        for (int reading = 0; text.size() < 7000; ++reading)
            text += QStringLiteral("טמפרטורה %1 C الضغط (%2 hPa); ").arg(reading % 1000).arg(reading * 7919 % 100000);
        return text_chunks(text + QLatin1Char('\n'), 19);
    }
    case Content::text_long_latin_arabic_paragraph: {
        // A left-to-right paragraph whose Arabic words run together, so
        // lines break inside them between joined letters, which take their
        // shapes from the letters on the other side of the break; chunks end
        // anywhere, right after a break too.
        QString text;
        for (int reading = 0; text.size() < 9000; ++reading)
            text += QStringLiteral("reading %1 ok ").arg(reading)
                    + QStringLiteral("القراءةالتاليةجاهزةالآن").repeated(1 + reading % 4) + QLatin1Char(' ');
        return text_chunks(text + QLatin1Char('\n'), 23);
    }
    default:
        return text_chunks(lines_of({QStringLiteral("שלום עולם, הטמפרטורה היא 12.5 מעלות"),
                                     QStringLiteral("مرحبا بالعالم، درجة الحرارة ١٢٫٥ درجة"),
                                     QStringLiteral("sensor 7: לחץ תקין (1013 hPa) ready"),
                                     QStringLiteral("القراءة التالية: voltage 3.3 V فولت")},
                                    40, Words::apart)
                               // A bracket pair that a line break splits at any width.
                               + QStringLiteral("sensor 7: לחץ (") + QStringLiteral("1013 ").repeated(60) + QStringLiteral("hPa) ready\n"),
                           11);
    }
}

QString colour_text(QRgb colour)
{
    return QStringLiteral("#%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// Whether the image has the colour at the point or one pixel beside, above,
// below or diagonally off it.
bool colour_near(const QImage &image, int x, int y, QRgb colour)
{
    for (int row = std::max(0, y - 1); row <= std::min(image.height() - 1, y + 1); ++row)
        for (int column = std::max(0, x - 1); column <= std::min(image.width() - 1, x + 1); ++column)
            if (image.pixel(column, row) == colour)
                return true;
    return false;
}

// The first pixel (row by row) where the images differ, and how many do.
struct Difference
{
    QPoint first;
    QRgb view_colour;
    QRgb edit_colour;
    int count;
};

// The two may place a glyph at sub-pixel positions that round differently,
// moving it by a pixel: a pixel that differs counts as matching when each
// image has the other's colour within one pixel of it, horizontally,
// vertically or diagonally (the 3x3 neighbourhood, checked both ways).
bool pixels_match(const QImage &view, const QImage &edit, int x, int y)
{
    const QRgb view_colour = view.pixel(x, y);
    const QRgb edit_colour = edit.pixel(x, y);
    return view_colour == edit_colour || (colour_near(edit, x, y, view_colour) && colour_near(view, x, y, edit_colour));
}

std::optional<Difference> compare_images(const QImage &view, const QImage &edit)
{
    std::optional<Difference> difference;
    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            if (pixels_match(view, edit, x, y))
                continue;
            if (difference)
                ++difference->count;
            else
                difference = Difference{QPoint(x, y), view.pixel(x, y), edit.pixel(x, y), 1};
        }
    }
    return difference;
}

// Whether anything is drawn on the background (the margin's colour).
bool has_text(const QImage &image)
{
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                return true;
    return false;
}

QImage viewport_image(QAbstractScrollArea *area)
{
    return area->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The scroll positions compared: a page at a time from the top, and the
// bottom.
QList<int> scroll_values(const QScrollBar *bar)
{
    QList<int> values;
    const int step = std::max(1, bar->pageStep());
    for (int value = 0; value < bar->maximum() && values.size() < 40; value += step)
        values.append(value);
    values.append(bar->maximum());
    return values;
}

// With LOG_PIXELS_SAVE_DIR set, a failing row leaves there the log view's
// image, the text edit's, and one of the three stacked at twice the size,
// the last being the log view's with the differing pixels in red.
void save_for_inspection(const QImage &view, const QImage &edit, int value)
{
    const QString folder = qEnvironmentVariable("LOG_PIXELS_SAVE_DIR");
    if (folder.isEmpty())
        return;
    const QString name = QStringLiteral("%1/%2-%3").arg(folder, QString::fromLatin1(QTest::currentDataTag())).arg(value);
    view.save(name + QStringLiteral("-view.png"));
    edit.save(name + QStringLiteral("-edit.png"));
    QImage marked = view;
    for (int y = 0; y < marked.height(); ++y)
        for (int x = 0; x < marked.width(); ++x)
            if (!pixels_match(view, edit, x, y))
                marked.setPixel(x, y, qRgb(255, 0, 0));
    QImage both(view.width(), 3 * view.height(), QImage::Format_RGB32);
    QPainter painter(&both);
    painter.drawImage(0, 0, view);
    painter.drawImage(0, view.height(), edit);
    painter.drawImage(0, 2 * view.height(), marked);
    painter.end();
    both.scaled(both.size() * 2).save(name + QStringLiteral("-marked.png"));
}

} // namespace

Q_DECLARE_METATYPE(Content)

class LogViewPixelsTest : public QObject
{
    Q_OBJECT

private slots:
    // The comparison lets a glyph move by one pixel, no further, and sees a
    // change of colour.
    void comparison_allows_one_pixel_only()
    {
        QImage text(120, 40, QImage::Format_RGB32);
        const auto draw = [&](QPoint offset, QColor colour) {
            text.fill(Qt::white);
            QPainter painter(&text);
            painter.setPen(colour);
            painter.drawText(QPoint(10, 25) + offset, QStringLiteral("0F A5 gray"));
            return text.copy();
        };
        const QImage original = draw({}, Qt::black);
        QVERIFY(has_text(original));
        QVERIFY(!compare_images(original, original));
        for (QPoint offset : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1), QPoint(1, 1)})
            QVERIFY(!compare_images(draw(offset, Qt::black), original));
        QVERIFY(compare_images(draw(QPoint(2, 0), Qt::black), original));
        QVERIFY(compare_images(draw(QPoint(0, 2), Qt::black), original));
        const std::optional<Difference> difference = compare_images(draw({}, QColor("gray")), original);
        QVERIFY(difference);
        QVERIFY(difference->view_colour != difference->edit_colour);
    }

    void draws_as_a_read_only_text_edit_data()
    {
        QTest::addColumn<Content>("content");
        QTest::addColumn<int>("width");
        QTest::addColumn<qreal>("font_scale");
        for (Content content : {Content::hex_all_bytes, Content::hex_random, Content::hex_last_line_pairs, Content::text_ascii,
                                Content::text_wide, Content::text_right_to_left,
                                Content::text_arabic_words_broken, Content::text_mixed_directions,
                                Content::text_long_mixed_paragraph, Content::text_long_latin_arabic_paragraph})
            for (int width : {300, 480, 760})
                for (qreal font_scale : {1.0, 1.5}) {
                    // A word wider than the view as it grows leaves the text
                    // edit a horizontal scroll bar, which the log never has.
                    if (content == Content::text_long_latin_arabic_paragraph && width == 300 && font_scale > 1)
                        continue;
                    QTest::addRow("%s, %d px, %s font", content_name(content), width, font_scale == 1.0 ? "default" : "1.5x")
                        << content << width << font_scale;
                }
        // Times so wide that a time and a pair do not fit a line at 300 px,
        // a time alone does.
        for (Content content : {Content::hex_random_with_times})
            for (int width : {300, 480, 760})
                for (qreal font_scale : {1.0, 1.5, 3.0})
                    QTest::addRow("%s, %d px, %gx font", content_name(content), width, font_scale) << content << width << font_scale;
    }

    void draws_as_a_read_only_text_edit()
    {
        QFETCH(Content, content);
        QFETCH(int, width);
        QFETCH(qreal, font_scale);

        const bool hex = is_hex(content);
        SideBySide logs(hex, width);
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * font_scale);
        logs.set_font(font);
        logs.show_log(true);
        QVERIFY(QTest::qWaitForWindowExposed(&logs.view_tabs));
        QVERIFY(QTest::qWaitForWindowExposed(&logs.edit_tabs));

        QList<QByteArray> chunks;
        if (content == Content::hex_last_line_pairs) {
            // A chunk of all byte values first, to learn how many pairs fill
            // a line at this width.
            chunks = hex_chunks(Content::hex_all_bytes, 0);
            logs.append(chunks.front(), true);
            QVERIFY(layout_settles(*logs.view));
            logs.edit_line_count();
            const int pairs_per_line = logs.edit->document()->firstBlock().layout()->lineAt(0).textLength() / 3;
            QVERIFY(pairs_per_line > 0);
            chunks = hex_chunks(content, pairs_per_line);
        } else {
            chunks = hex ? hex_chunks(content, 0) : text_content(content);
        }
        for (int index = 0; index < chunks.size(); ++index) {
            if (content == Content::hex_random_with_times && index == 2)
                logs.show_receive_times();
            logs.append(chunks[index], true);
            QApplication::processEvents();
        }
        QVERIFY(layout_settles(*logs.view));
        if (content == Content::hex_random_with_times) {
            // From the ninth character of the last chunk's time to the middle
            // of its tenth pair, and on the text edit the same.
            const QString text = logs.edit->toPlainText();
            const int line_start = int(text.lastIndexOf(QLatin1Char('\n'), text.size() - 2) + 1);
            QTextCursor selection(logs.edit->document());
            selection.setPosition(line_start + 8);
            selection.setPosition(line_start + 13 + 3 * 9 + 1, QTextCursor::KeepAnchor);
            logs.edit->setTextCursor(selection);
            logs.view->select(line_start + 8, line_start + 13 + 3 * 9 + 1);
        }
        QCOMPARE(logs.view->viewport()->size(), logs.edit->viewport()->size());
        QCOMPARE(logs.view->to_plain_text(), logs.edit->toPlainText());
        QTRY_COMPARE(logs.view->verticalScrollBar()->maximum(), logs.edit->verticalScrollBar()->maximum());

        std::optional<Difference> difference;
        int difference_value = 0;
        for (int value : scroll_values(logs.edit->verticalScrollBar())) {
            logs.edit->verticalScrollBar()->setValue(value);
            logs.view->verticalScrollBar()->setValue(value);
            QApplication::processEvents();
            const QImage view_image = viewport_image(logs.view);
            const QImage edit_image = viewport_image(logs.edit);
            QCOMPARE(view_image.size(), edit_image.size());
            // A blank image would match anything.
            QVERIFY(has_text(edit_image));
            difference = compare_images(view_image, edit_image);
            if (difference) {
                difference_value = value;
                save_for_inspection(view_image, edit_image, value);
                break;
            }
        }
        QVERIFY2(!difference, qPrintable(difference ? QStringLiteral("scrolled to %1: %2 pixels differ, the first at (%3, %4): "
                                                                     "log view %5, text edit %6")
                                                          .arg(difference_value)
                                                          .arg(difference->count)
                                                          .arg(difference->first.x())
                                                          .arg(difference->first.y())
                                                          .arg(colour_text(difference->view_colour), colour_text(difference->edit_colour))
                                                    : QString()));
    }
};

QTEST_MAIN(LogViewPixelsTest)
#include "test_log_view_pixels.moc"
