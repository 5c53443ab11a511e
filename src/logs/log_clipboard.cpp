/*
 * Turns part of a log into HTML and puts it on the clipboard beside the plain text. log_html()
 * walks the paragraphs that the range touches and cuts each into runs of one text colour and one
 * highlight state. put_on_clipboard() stores both texts in a CopiedText, which derives the
 * OpenDocument form from the stored HTML on request.
 */
#include "logs/log_clipboard.h"

#include <QApplication>
#include <QBuffer>
#include <QMimeData>
#include <QTextDocument>
#include <QTextDocumentWriter>

#include <optional>

namespace {

// A copy offers what a text edit's copy offers: plain text, HTML and an
// OpenDocument text, the last made only if a program asks for it.
class CopiedText : public QMimeData
{
public:
    // The format is listed though no data is stored for it, so that programs know they can ask;
    // retrieveData() then makes it.
    QStringList formats() const override { return QMimeData::formats() << open_document_format(); }

protected:
    QVariant retrieveData(const QString &format, QVariant::Type type) const override
    {
        if (format != open_document_format())
            return QMimeData::retrieveData(format, type);
        // The HTML is laid out in a temporary document and written to memory, anew for each
        // request.
        QTextDocument document;
        document.setHtml(html());
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QTextDocumentWriter writer(&buffer, "ODF");
        writer.write(&document);
        return buffer.data();
    }

private:
    static QString open_document_format() { return QStringLiteral("application/vnd.oasis.opendocument.text"); }
};

} // namespace

void put_on_clipboard(const QString &text, const QString &html, QClipboard::Mode mode)
{
    // The clipboard takes ownership of the object, so it is not deleted here.
    auto *data = new CopiedText;
    data->setText(text);
    data->setHtml(html);
    QApplication::clipboard()->setMimeData(data, mode);
}

// Made as a text edit makes it: each run of characters in its own colours.
QString log_html(const LogLayout &layout, qint64 begin, qint64 end, const std::vector<LogLayout::Range> &highlighted,
                 const QFont &font, const QColor &highlight_colour)
{
    QString html = QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
                                  "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /></head>"
                                  "<body style=\" font-family:'%1'; font-size:%2pt;\">\n<!--StartFragment-->")
                       .arg(font.family().toHtmlEscaped())
                       .arg(font.pointSizeF());
    // This only moves forward, through all paragraphs, so the ranges must be in rising order and
    // must not overlap.
    auto next_highlight = highlighted.begin();
    // Runs mostly repeat the colours of the run before.
    struct SpanStyle
    {
        QRgb foreground;
        bool lit;
        QString opening;
    };
    // Kept across runs and paragraphs, so the opening tag is built again only when the text colour
    // or the highlight changes.
    std::optional<SpanStyle> span_style;
    for (qint64 paragraph = layout.paragraph_at(begin); paragraph < layout.lines().count(); ++paragraph) {
        const qint64 start = layout.paragraph_start(paragraph);
        // A paragraph that starts exactly at `end` still counts. With paragraphs starting at 0 and
        // 6 and an end of 6, the second is written as an empty one, which keeps the line break
        // before it.
        if (start > end)
            break;
        const qint64 from = std::max(begin, start);
        const qint64 to = std::min(end, start + layout.paragraph_length(paragraph));
        // An empty paragraph is marked as one, or a reader of the HTML
        // would take its line break for a space.
        html += QLatin1String(from == to ? "<p style=\"-qt-paragraph-type:empty; margin:0px; white-space:pre-wrap;\">"
                                         : "<p style=\"margin:0px; white-space:pre-wrap;\">");
        const QString characters = layout.paragraph_part(paragraph, from - start, to - start);
        // Runs of one foreground and one background each become a span.
        qint64 run_start = from;
        while (run_start < to) {
            // Highlights that end at or before the run are done with. The next one either covers
            // the run's start or limits how far an unlit run may reach: in a paragraph from 0 to
            // 12 with a highlight from 4 to 8, runs break at 4 and 8 at the latest.
            while (next_highlight != highlighted.end() && next_highlight->second <= run_start)
                ++next_highlight;
            const bool lit = next_highlight != highlighted.end() && next_highlight->first <= run_start;
            const qint64 colours_end = lit ? next_highlight->second
                                           : next_highlight != highlighted.end() ? next_highlight->first : to;
            // colour_run() counts from the paragraph's start, so `start` is taken off here and
            // added back when `run_start` moves on. The limit is also held to `to`, as a highlight
            // can go on past this paragraph.
            const auto [foreground, run_end] = layout.colour_run(paragraph, run_start - start, std::min(to, colours_end) - start);
            // An invalid colour gets no colour style and is keyed as 0, which no opaque colour
            // has.
            const QRgb foreground_key = foreground.isValid() ? foreground.rgba() : 0;
            if (!span_style.has_value() || span_style->foreground != foreground_key || span_style->lit != lit) {
                QString style;
                if (foreground.isValid())
                    style += QStringLiteral(" color:%1;").arg(foreground.name());
                if (lit)
                    style += QStringLiteral(" background-color:%1;").arg(highlight_colour.name());
                span_style = SpanStyle{foreground_key, lit,
                                       style.isEmpty() ? QString() : QLatin1String("<span style=\"") + style + QLatin1String("\">")};
            }
            html += span_style->opening;
            // `characters` begins at `from`, not at the paragraph's start. With start 100, from
            // 103, run_start 105 and run_end 9, the loop takes characters 2 to 5.
            for (qint64 offset = run_start - from; offset < run_end + start - from; ++offset) {
                const QChar character = characters[int(offset)];
                switch (character.unicode()) {
                case '<': html += QLatin1String("&lt;"); break;
                case '>': html += QLatin1String("&gt;"); break;
                case '&': html += QLatin1String("&amp;"); break;
                case '"': html += QLatin1String("&quot;"); break;
                // A line separator breaks the line inside a paragraph, so it becomes a break tag
                // and not a new paragraph.
                case QChar::LineSeparator: html += QLatin1String("<br />"); break;
                default: html += character;
                }
            }
            // A run with neither colour nor highlight opened no span, so there is none to close.
            if (!span_style->opening.isEmpty())
                html += QLatin1String("</span>");
            run_start = run_end + start;
        }
        if (from == to)
            html += QLatin1String("<br />");
        html += QLatin1String("</p>");
    }
    html += QLatin1String("<!--EndFragment--></body></html>");
    return html;
}
