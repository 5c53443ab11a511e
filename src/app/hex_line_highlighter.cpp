#include "app/hex_line_highlighter.h"

#include <QColor>

HexLineHighlighter::HexLineHighlighter(QTextDocument *hex_log) : QSyntaxHighlighter(hex_log)
{
    colours[0].setForeground(QColor("black"));
    colours[1].setForeground(QColor("gray"));
}

void HexLineHighlighter::highlightBlock(const QString &line)
{
    if (currentBlockState() == uncoloured)
        return;
    // Each byte fills three characters: two digits and the TAB (or, for the
    // last byte, the line feed that ends the paragraph).
    for (int start = 0; start < line.size(); start += 3)
        setFormat(start, 3, colours[(start / 3) % 2]);
}
