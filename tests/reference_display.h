#pragma once

#include "app/serial_terminal.h"
#include "panels/chart_widget.h"
#include "text/hex_line.h"
#include "text/utf8_text.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include <utility>

// The receive display done as its plain description says: per chunk, one
// insertion per character of the hex line.
inline void show_chunk_one_character_at_a_time(SerialTerminal &window, const QByteArray &data)
{
    const QString text = decode_utf8_dropping_invalid(data);
    const int text_value = window.text_box->verticalScrollBar()->value();
    window.text_box->moveCursor(QTextCursor::End);
    window.text_box->insertPlainText(text);
    if (!window.text_autoscroll_checkbox->isChecked())
        window.text_box->verticalScrollBar()->setValue(text_value);

    const QString line = hex_line(data);
    const int hex_value = window.hex_box->verticalScrollBar()->value();
    window.hex_box->moveCursor(QTextCursor::End);
    QTextCursor cursor = window.hex_box->textCursor();
    for (int i = 0; i < line.size(); ++i) {
        QTextCharFormat format;
        format.setForeground(QColor((i / 3) % 2 == 0 ? "black" : "gray"));
        cursor.insertText(QString(line.at(i)), format);
    }
    if (!window.hex_autoscroll_checkbox->isChecked())
        window.hex_box->verticalScrollBar()->setValue(hex_value);

    window.chart_widget->update_chart_data(text);

    for (auto [flag, indicator] : {std::pair<bool *, QLabel *>{&window.toggle_color_text, window.text_color_box},
                                   std::pair<bool *, QLabel *>{&window.toggle_color_hex, window.hex_color_box}}) {
        *flag = !*flag;
        QPalette palette = indicator->palette();
        palette.setColor(QPalette::Window, QColor(*flag ? "green" : "orange"));
        indicator->setPalette(palette);
    }
}
