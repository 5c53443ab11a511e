#pragma once

#include "logs/log_layout.h"

#include <QClipboard>
#include <QColor>
#include <QFont>
#include <QString>

#include <vector>

// What a copy from a log puts on the clipboard, as a text edit's copy does:
// plain text, HTML, and an OpenDocument text made only if a program asks.

// The log's characters `begin` .. `end` as a text edit's copy has them in
// HTML, with the highlighted ranges in `highlight_colour`.
QString log_html(const LogLayout &layout, qint64 begin, qint64 end, const std::vector<LogLayout::Range> &highlighted,
                 const QFont &font, const QColor &highlight_colour);

void put_on_clipboard(const QString &text, const QString &html, QClipboard::Mode mode);
