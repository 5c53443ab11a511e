#pragma once

// A log view beside a read-only text edit fed the same chunks, for tests that
// hold the view to what the text edit does.

#include "logs/log_view.h"
#include "logs/tab_stops.h"
#include "text/utf8_text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>

#include <iterator>
#include <utility>

// Pieces of what devices send, each as UTF-8: every kind of line break, wide
// and right-to-left letters, TABs, no-break spaces and long runs.
inline const char *const device_text_pieces[] = {
    "temperature", "12.5", ",", " ", "  ", "\t", "\r", "\n", "\r\n", "\xE2\x80\xA8" /* U+2028 */,
    "\xE2\x80\xA9" /* U+2029 */, "\xC2\xA0" /* no-break space */, "\xE6\xBC\xA2\xE5\xAD\x97" /* wide letters */,
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" /* Hebrew */, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7" /* Arabic */,
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    "0123456789,0123456789,0123456789,0123456789,0123456789,0123456789,0123456789,0123456789"};

// Without line breaks, the chunks make one long paragraph.
inline QList<QByteArray> random_chunks(quint32 seed, int count, bool line_breaks = true)
{
    QRandomGenerator random(seed);
    QList<QByteArray> chunks;
    for (int index = 0; index < count; ++index) {
        QByteArray chunk;
        const int parts = random.bounded(1, 12);
        for (int part = 0; part < parts;) {
            const QByteArray piece = device_text_pieces[random.bounded(int(std::size(device_text_pieces)))];
            if (line_breaks || (!piece.contains('\r') && !piece.contains('\n') && piece != "\xE2\x80\xA9")) {
                chunk += piece;
                ++part;
            }
        }
        // Now and then a chunk that ends inside a character.
        if (random.bounded(8) == 0 && chunk.size() > 1)
            chunk.chop(1);
        chunks.append(chunk);
    }
    return chunks;
}

// The log as it was built before: a read-only QTextEdit, fed as the window
// fed it.
// A hex line starts with `time` in gray where it is given.
inline void append_to_text_edit(QTextEdit &edit, bool hex, const QByteArray &chunk, bool autoscroll,
                                const QString &time = QString())
{
    QScrollBar *bar = edit.verticalScrollBar();
    const int value = bar->value();
    edit.moveCursor(QTextCursor::End);
    if (hex) {
        const QString line = QString::fromLatin1(chunk.toHex().toUpper());
        QTextCursor cursor = edit.textCursor();
        if (!time.isEmpty() && !chunk.isEmpty()) {
            QTextCharFormat format;
            format.setForeground(QColor("gray"));
            cursor.insertText(time, format);
        }
        for (int byte = 0; byte < chunk.size(); ++byte) {
            QTextCharFormat format;
            format.setForeground(QColor(byte % 2 == 0 ? "black" : "gray"));
            cursor.insertText(line.mid(2 * byte, 2) + (byte + 1 < chunk.size() ? QStringLiteral("\t") : QStringLiteral("\n")),
                              format);
        }
    } else {
        edit.insertPlainText(decode_utf8_dropping_invalid(chunk));
    }
    if (!autoscroll)
        bar->setValue(value);
}

// A log view and a text edit side by side, each on the second page of a tab
// widget, so either can be out of view while data arrives.
struct SideBySide
{
    SideBySide(bool hex, int width) : hex(hex)
    {
        edit = new QTextEdit;
        edit->setReadOnly(true);
        view = new LogView(hex ? LogView::Kind::hex : LogView::Kind::text);
        if (hex) {
            const qreal distance = 4 * QFontMetricsF(edit->font()).horizontalAdvance(QLatin1Char(' '));
            edit->setTabStopDistance(distance);
            view->set_tab_stop_distance(distance);
        }
        for (auto [tabs, log] : {std::pair{&edit_tabs, static_cast<QWidget *>(edit)}, std::pair{&view_tabs, static_cast<QWidget *>(view)}}) {
            tabs->addTab(new QWidget, QStringLiteral("Other"));
            tabs->addTab(log, QStringLiteral("Log"));
            tabs->resize(width, 240);
            tabs->show();
        }
    }

    // The same font on both; the hex log's tab stop follows it as the
    // window sets it.
    void set_font(const QFont &font)
    {
        edit->setFont(font);
        view->setFont(font);
        if (hex) {
            const qreal distance = hex_tab_stop(font);
            edit->setTabStopDistance(distance);
            view->set_tab_stop_distance(distance);
        }
    }

    void show_log(bool shown)
    {
        edit_tabs.setCurrentIndex(shown ? 1 : 0);
        view_tabs.setCurrentIndex(shown ? 1 : 0);
    }

    // Blocks of a few paragraphs, most of them read back from `received`
    // whenever they are needed again.
    void use_small_blocks()
    {
        view->set_block_limits(48, 5, 2);
        view->set_chunk_reader([this](qint64 first, qint64 end, const auto &visit) {
            for (qint64 number = first; number < std::min<qint64>(end, received.size()); ++number) {
                ChunkRecord record;
                record.number = number;
                record.data = received[int(number)].constData();
                record.size = received[int(number)].size();
                record.ms = received_ms(number);
                if (!visit(record))
                    return;
            }
        });
    }

    // Chunks some seconds apart, so that times differ in every digit.
    static qint64 received_ms(qint64 number) { return 1'797'469'323'456 + number * 9'137; }

    // From now on each hex line starts with its receive time, or not.
    void show_receive_times(bool shown_now = true)
    {
        LogDecorations shown;
        shown.receive_times = shown_now;
        view->set_decorations(shown);
        times_shown = shown_now;
    }

    // Something sent while sent data is not shown: it takes a journal
    // number and shows nothing.
    void append_hidden_note()
    {
        static const QByteArray sent("AT\r\n");
        ChunkRecord record;
        record.kind = RecordKind::sent;
        record.number = received.size();
        record.data = sent.constData();
        record.size = sent.size();
        record.ms = received_ms(record.number);
        received.append(QByteArray());
        view->append_note(record, false);
    }

    void append(const QByteArray &chunk, bool autoscroll)
    {
        const qint64 ms = received_ms(received.size());
        const QString time =
            times_shown ? QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms), QStringLiteral("HH:mm:ss.zzz ")) : QString();
        append_to_text_edit(*edit, hex, chunk, autoscroll, time);
        received.append(chunk);
        view->append_chunks(ChunkSpan(QList<QByteArray>{chunk}), autoscroll, received.size() - 1, ms);
    }

    qint64 edit_line_count() const
    {
        // The text edit lays out lazily; asking for the last block's place
        // lays out everything.
        edit->document()->documentLayout()->blockBoundingRect(edit->document()->lastBlock());
        qint64 lines = 0;
        for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
            lines += block.layout()->lineCount();
        return lines;
    }

    QRect edit_cursor_rect(qint64 position) const
    {
        QTextCursor cursor(edit->document());
        cursor.setPosition(int(position));
        return edit->cursorRect(cursor);
    }

    bool hex;
    bool times_shown = false;
    QList<QByteArray> received;
    QTabWidget edit_tabs;
    QTabWidget view_tabs;
    QTextEdit *edit;
    LogView *view;
};

// Until the view is wrapped for good: the scroll bar that appears once the
// log is shown narrows it and starts wrapping again.
inline bool layout_settles(LogView &view)
{
    QApplication::processEvents();
    if (!QTest::qWaitFor([&] { return view.layout_complete(); }))
        return false;
    QApplication::processEvents();
    return view.layout_complete();
}

