#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// Colours the hex log: in every line, the bytes alternate black and gray,
// starting with black, and the TAB after a byte takes the byte's colour.
//
// The colours are applied when a line is laid out instead of being stored as
// one character format per byte: stored formats cost a document fragment per
// byte, which made a flood several times slower and the log several times
// larger in memory. What shows on screen is the same.
class HexLineHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit HexLineHighlighter(QTextDocument *hex_log);

    // Block state of the lines that a search has reset to the log's default
    // colours; they stay uncoloured, while lines received later are coloured.
    static constexpr int uncoloured = 1;

protected:
    void highlightBlock(const QString &line) override;

private:
    QTextCharFormat colours[2];
};
