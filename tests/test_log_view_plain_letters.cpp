// Letters beyond ASCII that the text log wraps without laying them out
// (Latin, Greek, Cyrillic, Armenian and Georgian letters of the log's font,
// control characters, TABs) beside those it must lay out, and random bytes:
// the lines, their heights and the places in them are a text edit's.

#include "log_side_by_side.h"

#include <QRandomGenerator>
#include <QScrollBar>
#include <QtTest>

namespace {

const char *const letter_pieces[] = {
    "temperature", "caf\xC3\xA9", "stra\xC3\x9F" "e", "\xCE\xB1\xCE\xB2\xCE\xB3" /* Greek */, "\xD0\xB6\xD1\x83\xD0\xBA" /* Cyrillic */,
    "\xD5\xA1\xD5\xA2" /* Armenian */, "\xE1\x83\x90\xE1\x83\x91" /* Georgian */, "\xEF\xBF\xBD" /* replacement */,
    "\xC2\x81" /* C1 control */, "\x01", "\x1B", "\x1C", "\x1F", "\x0B", "\x0C", "\x7F", "\t", "\t\t", " ", "12.5", ",",
    "\xC2\xB5" /* micro sign */, "\xC2\xA0" /* no-break space */, "e\xCC\x81" /* combining accent */,
    "\xD7\xA9\xD7\x9C" /* Hebrew */, "\xE6\xBC\xA2" /* wide letter */, "\xC2\x85" /* next line */, "\r\n", "\n",
    "WWWWWWWWWWWWWWWWWWWW", "0123456789,0123456789,0123456789"};

QList<QByteArray> letter_chunks(quint32 seed, int count)
{
    QRandomGenerator random(seed);
    QList<QByteArray> chunks;
    for (int index = 0; index < count; ++index) {
        QByteArray chunk;
        for (int part = random.bounded(1, 16); part > 0; --part)
            chunk += letter_pieces[random.bounded(int(std::size(letter_pieces)))];
        chunks.append(chunk);
    }
    return chunks;
}

QList<QByteArray> random_byte_chunks(quint32 seed, int count)
{
    QRandomGenerator random(seed);
    QList<QByteArray> chunks;
    for (int index = 0; index < count; ++index) {
        QByteArray chunk(random.bounded(1, 200), Qt::Uninitialized);
        for (char &byte : chunk)
            byte = char(random.bounded(256));
        chunks.append(chunk);
    }
    return chunks;
}

} // namespace

class LogViewPlainLettersTest : public QObject
{
    Q_OBJECT

private slots:
    void wraps_as_a_text_edit_data()
    {
        QTest::addColumn<bool>("random_bytes");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<quint32>("seed");
        for (bool random_bytes : {false, true})
            for (int width : {220, 517})
                for (bool shown : {true, false})
                    QTest::addRow("%s, %d px, %s", random_bytes ? "random bytes" : "letters", width, shown ? "shown" : "out of view")
                        << random_bytes << width << shown << quint32(width * 2 + shown + random_bytes * 7);
    }

    void wraps_as_a_text_edit()
    {
        QFETCH(bool, random_bytes);
        QFETCH(int, width);
        QFETCH(bool, shown);
        QFETCH(quint32, seed);

        SideBySide logs(false, width);
        logs.show_log(shown);
        QVERIFY(QTest::qWaitForWindowExposed(&logs.view_tabs));
        const QList<QByteArray> chunks = random_bytes ? random_byte_chunks(seed, 40) : letter_chunks(seed, 60);
        for (const QByteArray &chunk : chunks) {
            logs.append(chunk, true);
            QApplication::processEvents();
        }
        logs.show_log(true);
        QVERIFY(layout_settles(*logs.view));

        QCOMPARE(logs.view->to_plain_text(), logs.edit->toPlainText());
        QCOMPARE(logs.view->line_count(), logs.edit_line_count());
        QTRY_COMPARE(logs.view->verticalScrollBar()->maximum(), logs.edit->verticalScrollBar()->maximum());
        // Every line starts where the text edit's does, at its height.
        const qint64 end = logs.view->end_position();
        for (qint64 position = 0; position <= end; ++position) {
            const QRect view_place = logs.view->cursor_rect(position);
            const QRect edit_place = logs.edit_cursor_rect(position);
            QCOMPARE(view_place.top(), edit_place.top());
            QCOMPARE(view_place.height(), edit_place.height());
        }
    }
};

QTEST_MAIN(LogViewPlainLettersTest)
#include "test_log_view_plain_letters.moc"
