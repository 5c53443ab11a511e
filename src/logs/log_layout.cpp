#include "logs/log_layout.h"

#include <QFontMetrics>

#include <algorithm>

LogLayout::LogLayout(int unit_size) : store(unit_size)
{
    store.add_paragraph();
}

void LogLayout::set_font(const QFont &font)
{
    text_font = font;
    line_pixels = std::max(1, QFontMetrics(font).height());
    measure_font();
    rewrap_from(0);
}

void LogLayout::set_tab_stop_distance(qreal distance)
{
    tab_distance = distance;
    measure_font();
    rewrap_from(0);
}

ParagraphStore::Wrapper LogLayout::wrapper() const
{
    return [this](const char *units, qint64 length, qint64 from, std::vector<qint64> &line_starts) {
        if (wrapping)
            wrap(units, length, from, wrapped_width, line_starts);
    };
}

void LogLayout::note_unwrapped_paragraph()
{
    if (!wrapping && unwrapped_from < 0)
        unwrapped_from = store.count() - 1;
}

void LogLayout::rewrap_from(qint64 first)
{
    store.rewrap(wrapper(), first);
    if (wrapping)
        unwrapped_from = -1;
    else if (store.count() > first)
        unwrapped_from = unwrapped_from < 0 ? first : std::min(unwrapped_from, first);
}

bool LogLayout::catch_up(qreal width)
{
    wrapping = true;
    if (width != wrapped_width) {
        wrapped_width = width;
        rewrap_from(0);
        return true;
    }
    if (unwrapped_from < 0)
        return false;
    rewrap_from(unwrapped_from);
    return true;
}

void LogLayout::clear()
{
    store.clear();
    unwrapped_from = -1;
    store.add_paragraph();
}

QStringView LogLayout::paragraph_view(qint64 paragraph, QString &storage) const
{
    storage = paragraph_text(paragraph);
    return storage;
}

qint64 LogLayout::end_position() const
{
    const qint64 last = store.count() - 1;
    return paragraph_start(last) + paragraph_length(last);
}

qint64 LogLayout::paragraph_at(qint64 position) const
{
    return ParagraphStore::last_where(store.count(), [&](qint64 index) { return paragraph_start(index) <= position; });
}

QString LogLayout::text_between(qint64 begin, qint64 end) const
{
    QString text;
    for (qint64 paragraph = paragraph_at(begin); begin < end && paragraph < store.count(); ++paragraph) {
        const qint64 start = paragraph_start(paragraph);
        if (start > end)
            break;
        if (start > begin)
            text += QLatin1Char('\n');
        const qint64 from = std::max<qint64>(begin - start, 0);
        const qint64 to = std::min<qint64>(end - start, paragraph_length(paragraph));
        if (to > from)
            text += paragraph_text(paragraph).midRef(int(from), int(to - from));
    }
    return text;
}

qint64 LogLayout::line_of_position(qint64 position) const
{
    const qint64 paragraph = paragraph_at(position);
    if (store.length(paragraph) == 0)
        return store.first_line(paragraph);
    const qint64 unit = unit_of(paragraph, position - paragraph_start(paragraph));
    return store.first_line(paragraph) + store.line_of_offset(paragraph, unit);
}

LogLayout::Range LogLayout::line_units(qint64 paragraph, qint64 line) const
{
    const qint64 begin = store.line_start(paragraph, line);
    const qint64 end = line + 1 < store.line_count(paragraph) ? store.line_start(paragraph, line + 1) : store.length(paragraph);
    return {begin, end};
}
