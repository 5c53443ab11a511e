#include "logs/stream_search.h"

#include "text/utf8_text.h"

#include <QByteArray>

#include <QtAlgorithms>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool breaks_paragraph(char16_t unit)
{
    return unit == u'\n' || unit == u'\r' || unit == 0x2029 || unit == 0xFDD0 || unit == 0xFDD1;
}

// Paragraph breaks in ASCII: LF, a CR not followed by LF, each counted once.
bool counts_as_break(const unsigned char *bytes, qint64 size, qint64 at)
{
    return bytes[at] == '\n' || (bytes[at] == '\r' && (at + 1 == size || bytes[at + 1] != '\n'));
}

#if defined(__SSE2__)
// The places of the 16 bytes from `at` that end a break (the LF of a CR
// LF); the byte after them must be readable.
unsigned break_mask(const unsigned char *bytes, qint64 at, __m128i &high)
{
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at + 1));
    high = _mm_or_si128(high, here);
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i lone_return = _mm_andnot_si128(_mm_cmpeq_epi8(next, line_feed), _mm_cmpeq_epi8(here, _mm_set1_epi8('\r')));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(here, line_feed), lone_return)));
}
#endif

// Breaks among bytes from .. to of an ASCII chunk of `size` bytes; `to`
// is not within a CR LF.
qint64 count_breaks(const unsigned char *bytes, qint64 size, qint64 from, qint64 to)
{
    qint64 count = 0;
    qint64 at = from;
#if defined(__SSE2__)
    __m128i high = _mm_setzero_si128();
    for (; at + 17 <= to; at += 16)
        count += qPopulationCount(break_mask(bytes, at, high));
#endif
    for (; at < to; ++at)
        count += counts_as_break(bytes, size, at) ? 1 : 0;
    return count;
}

} // namespace

// What one pass over a chunk tells of its paragraphs.
struct TextStreamSearch::ChunkShape
{
    qint64 breaks = 0;
    // Where the first break's characters begin (size if none), and where
    // the text after the last break begins (0 if none).
    qint64 first_break = -1;
    qint64 last_start = 0;
    // Some paragraph reaches a resume point's stride within the chunk.
    bool long_paragraph = false;
};

void TextStreamSearch::feed_chunk(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    ChunkShape shape;
    qint64 segment_start = 0;
    const auto note_break = [&](qint64 at) {
        if (shape.first_break < 0)
            shape.first_break = at > 0 && bytes[at] == '\n' && bytes[at - 1] == '\r' ? at - 1 : at;
        const qint64 reached = (shape.breaks == 0 ? offset : 0) + at - segment_start;
        shape.long_paragraph = shape.long_paragraph || reached >= search_resume_stride;
        segment_start = at + 1;
    };
    qint64 at = 0;
    unsigned char high = 0;
#if defined(__SSE2__)
    __m128i high_bits = _mm_setzero_si128();
    for (; at + 17 <= size; at += 16) {
        unsigned mask = break_mask(bytes, at, high_bits);
        if (mask == 0)
            continue;
        // Breaks within 16 bytes are too close for a long paragraph: only
        // the first and last of them matter.
        note_break(at + qCountTrailingZeroBits(mask));
        const int count = qPopulationCount(mask);
        shape.breaks += count;
        segment_start = at + 32 - qCountLeadingZeroBits(mask);
    }
    high = static_cast<unsigned char>(_mm_movemask_epi8(high_bits) != 0 ? 0x80 : 0);
#endif
    for (; at < size; ++at) {
        high |= bytes[at];
        if (counts_as_break(bytes, size, at)) {
            note_break(at);
            ++shape.breaks;
        }
    }
    if (high & 0x80) {
        feed_decoded(decode_utf8_dropping_invalid(QByteArray::fromRawData(data, int(size))));
        return;
    }
    if (shape.first_break < 0)
        shape.first_break = size;
    shape.last_start = shape.breaks > 0 ? segment_start : 0;
    const qint64 reached = (shape.breaks == 0 ? offset : 0) + size - shape.last_start;
    shape.long_paragraph = shape.long_paragraph || reached >= search_resume_stride;
    feed_whole(bytes, size, shape, [&](qint64 at) {
        // Counted over the shorter side of the match.
        return at < size / 2 ? count_breaks(bytes, size, 0, at) : shape.breaks - count_breaks(bytes, size, at, size);
    });
}

// A break ends at `at`: LF, a CR not followed by LF within the chunk, or
// one of the other paragraph separators.
template <typename Unit>
bool TextStreamSearch::break_ends_at(const Unit *units, qint64 size, qint64 at)
{
    const char16_t unit = units[at];
    if (unit == u'\r')
        return at + 1 == size || units[at + 1] != u'\n';
    return sizeof(Unit) == 1 ? unit == u'\n' : breaks_paragraph(unit);
}

template <typename Unit>
qint64 TextStreamSearch::find_in(const Unit *units, qint64 size, qint64 from) const
{
    if constexpr (sizeof(Unit) == 1)
        return term.find_ascii(units, size, from);
    else
        return term.find(QStringView(units, qsizetype(size)), qsizetype(from));
}

template <typename Unit, typename CountBefore>
void TextStreamSearch::feed_whole(const Unit *units, qint64 size, const ChunkShape &shape, CountBefore breaks_before)
{
    if (shape.long_paragraph) {
        // Resume points go where a long paragraph crosses each stride: one
        // paragraph at a time.
        qint64 start = 0;
        for (qint64 at = 0; at < size; ++at) {
            if (!breaks_paragraph(units[at]))
                continue;
            feed_piece(units + start, at - start);
            end_paragraph();
            if (units[at] == u'\r' && at + 1 < size && units[at + 1] == u'\n')
                ++at;
            start = at + 1;
        }
        feed_piece(units + start, size - start);
        return;
    }
    // No break inside a match: the chunk is searched as a whole, and only the
    // last match's paragraph is counted.
    match_across(units, shape.first_break);
    const qint64 length = term.length();
    const qint64 first_paragraph = paragraph;
    const qint64 first_offset = offset;
    const qint64 from = std::max<qint64>(0, allowed - offset);
    qint64 last = -1;
    qint64 scanned = 0;
    qint64 at_paragraph = first_paragraph;
    qint64 paragraph_start = -first_offset;
    for (qint64 at = find_in(units, size, from); at >= 0; at = find_in(units, size, at + length)) {
        last = at;
        if (!observe)
            continue;
        for (; scanned < at; ++scanned) {
            if (break_ends_at(units, size, scanned)) {
                ++at_paragraph;
                paragraph_start = scanned + 1;
            }
        }
        observe(at_paragraph, at - paragraph_start);
    }
    if (last >= 0)
        found.last_found = first_paragraph + breaks_before(last);
    if (shape.breaks > 0) {
        next_paragraphs(shape.breaks);
        offset = size - shape.last_start;
        allowed = last >= 0 ? std::max<qint64>(0, last + length - shape.last_start) : 0;
        tail.clear();
        keep_tail(units + shape.last_start, offset);
    } else {
        if (last >= 0)
            allowed = first_offset + last + length;
        keep_tail(units, size);
        offset += size;
    }
}

void TextStreamSearch::feed_decoded(const QString &decoded)
{
    // A document's find reads a no-break space as a space.
    QString text = decoded;
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    const auto *units = reinterpret_cast<const char16_t *>(text.constData());
    const qint64 size = text.size();
    ChunkShape shape;
    break_ends.clear();
    qint64 segment_start = 0;
    for (qint64 at = 0; at < size; ++at) {
        // Most units are no break: one test passes them.
        if ((units[at] > u'\r' && units[at] < 0x2029) || !break_ends_at(units, size, at))
            continue;
        if (break_ends.empty())
            shape.first_break = units[at] == u'\n' && at > 0 && units[at - 1] == u'\r' ? at - 1 : at;
        const qint64 reached = (break_ends.empty() ? offset : 0) + at - segment_start;
        shape.long_paragraph = shape.long_paragraph || reached >= search_resume_stride;
        break_ends.push_back(at);
        segment_start = at + 1;
    }
    shape.breaks = qint64(break_ends.size());
    if (shape.first_break < 0)
        shape.first_break = size;
    shape.last_start = segment_start;
    const qint64 reached = (shape.breaks == 0 ? offset : 0) + size - segment_start;
    shape.long_paragraph = shape.long_paragraph || reached >= search_resume_stride;
    feed_whole(units, size, shape, [&](qint64 at) {
        return qint64(std::lower_bound(break_ends.begin(), break_ends.end(), at) - break_ends.begin());
    });
}

template <typename Unit>
void TextStreamSearch::match_across(const Unit *units, qint64 count)
{
    const qint64 length = term.length();
    if (tail.empty() || count <= 0)
        return;
    joint.assign(tail.begin(), tail.end());
    joint.insert(joint.end(), units, units + std::min(count, length - 1));
    const qint64 base = offset - qint64(tail.size());
    const QStringView view(joint.data(), qsizetype(joint.size()));
    for (qsizetype at = term.find(view, std::max<qint64>(0, allowed - base)); at >= 0 && at < qsizetype(tail.size());
         at = term.find(view, at + length))
        accept(base + at);
}

template <typename Unit>
void TextStreamSearch::feed_piece(const Unit *units, qint64 count)
{
    match_across(units, count);
    const qint64 length = term.length();
    const qint64 from = std::max<qint64>(0, allowed - offset);
    if constexpr (sizeof(Unit) == 1) {
        for (qint64 at = term.find_ascii(units, count, from); at >= 0; at = term.find_ascii(units, count, at + length))
            accept(offset + at);
    } else {
        const QStringView view(units, qsizetype(count));
        for (qsizetype at = term.find(view, from); at >= 0; at = term.find(view, at + length))
            accept(offset + at);
    }
    keep_tail(units, count);
    offset += count;
    emit_resume_points(offset - length + 1);
}

template <typename Unit>
void TextStreamSearch::keep_tail(const Unit *units, qint64 count)
{
    const qint64 keep = term.length() - 1;
    if (keep <= 0)
        return;
    if (count >= keep) {
        tail.assign(units + count - keep, units + count);
        return;
    }
    tail.insert(tail.end(), units, units + count);
    if (qint64(tail.size()) > keep)
        tail.erase(tail.begin(), tail.end() - keep);
}

void TextStreamSearch::end_paragraph()
{
    emit_resume_points(offset);
    next_paragraphs(1);
    offset = 0;
    tail.clear();
}
