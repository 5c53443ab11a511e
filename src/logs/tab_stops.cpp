/*
 * Measures tab stops through font metrics and throwaway layouts, and corrects a distance step by
 * step until a lone layout's first stop lands where a document's does.
 */
#include "logs/tab_stops.h"

#include "text/hex_line.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

qreal hex_tab_stop(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal space = metrics.horizontalAdvance(QLatin1Char(' '));
    qreal widest_pair = 0;
    // The widest pair depends on the font, so every byte value is measured, its trailing TAB cut
    // off.
    for (int value = 0; value < 256; ++value)
        widest_pair = std::max(widest_pair, metrics.horizontalAdvance(hex_line(QByteArray(1, char(value))).chopped(1)));
    return std::max(4 * space, widest_pair + space);
}

qreal first_tab_stop(const QFont &font, qreal distance)
{
    QTextLayout layout(QStringLiteral("\t"), font);
    QTextOption option;
    option.setTabStopDistance(distance);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the line's width does not limit where the tab lands.
    line.setLineWidth(1e6);
    layout.endLayout();
    return line.cursorToX(1);
}

qreal layout_tab_distance(const QFont &font, qreal tab_distance, QPaintDevice *device)
{
    QTextDocument document;
    document.setDefaultFont(font);
    QTextOption document_option = document.defaultTextOption();
    document_option.setTabStopDistance(tab_distance);
    document.setDefaultTextOption(document_option);
    document.documentLayout()->setPaintDevice(device);
    document.setPlainText(QStringLiteral("\t"));
    const QTextLayout *document_layout = document.begin().layout();
    if (document_layout->lineCount() == 0)
        return -1;
    const qreal wanted = document_layout->lineAt(0).cursorToX(1);

    const auto first_stop = [&](qreal distance) { return first_tab_stop(font, distance); };
    // Assumes stops scale with distance: 40 giving 30 where 60 is wanted starts at 80. The floor
    // prevents division by zero.
    qreal distance = tab_distance * wanted / std::max<qreal>(1.0 / 64, first_stop(tab_distance));
    for (int attempt = 0; attempt < 8; ++attempt) {
        const qreal found = first_stop(distance);
        if (found == wanted)
            break;
        // The extra 1/128 keeps small errors moving: a gap of 1/64 shifts the distance by a full
        // 1/64. After eight tries the last distance stands, even if inexact.
        distance += (wanted - found) / 2 + (wanted > found ? 1.0 / 128 : -1.0 / 128);
    }
    return distance;
}
