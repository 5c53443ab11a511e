#include "logs/stream_search.h"

#include "text/paragraph_break.h"
#include "text/utf8_text.h"

#include <QByteArray>

#include <QtAlgorithms>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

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
        if (!observe && feed_sparse(bytes, size))
            return;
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
    return sizeof(Unit) == 1 ? unit == u'\n' : is_paragraph_break(unit);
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
            if (!is_paragraph_break(units[at]))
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
        ++found.count;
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

// ---- chunks beyond ASCII, read from their bytes ------------------------------

namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

int decode_into(const unsigned char *bytes, qint64 size, std::vector<char16_t> &units, qint64 at)
{
    if (qint64(units.size()) < at + size)
        units.resize(size_t(at + size));
    return decode_utf8_dropping_invalid(reinterpret_cast<const char *>(bytes), int(size), units.data() + at);
}

} // namespace

void TextStreamSearch::find_byte_breaks(const unsigned char *bytes, qint64 size)
{
    byte_break_starts.clear();
    byte_break_ends.clear();
    qint64 skip_until = 0;
    const auto note = [&](qint64 begin, qint64 end) {
        byte_break_starts.push_back(begin);
        byte_break_ends.push_back(end);
        skip_until = end;
    };
    // Breaks begin with CR, LF or the first byte of U+2029 (E2 80 A9),
    // U+FDD0 and U+FDD1 (EF B7 90, EF B7 91): bytes that are never inside
    // a sequence, so the decoding stands at them.
    const auto look_at = [&](qint64 at) {
        if (at < skip_until)
            return;
        const unsigned char byte = bytes[at];
        if (byte == '\n') {
            note(at, at + 1);
        } else if (byte == '\r') {
            // Bytes that decode to nothing between CR and LF vanish: the
            // two still make one break.
            qint64 next = at + 1;
            while (next < size && bytes[next] >= 0x80)
                ++next;
            const bool joined = next < size && bytes[next] == '\n'
                                && (next == at + 1 || decode_into(bytes + at + 1, next - at - 1, decoded, 0) == 0);
            note(at, joined ? next + 1 : at + 1);
        } else if (at + 2 < size && ((byte == 0xE2 && bytes[at + 1] == 0x80 && bytes[at + 2] == 0xA9)
                                     || (byte == 0xEF && bytes[at + 1] == 0xB7 && (bytes[at + 2] == 0x90 || bytes[at + 2] == 0x91)))) {
            note(at, at + 3);
        }
    };
    qint64 at = 0;
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    const __m128i three_bytes = _mm_set1_epi8(char(0xE2));
    const __m128i special = _mm_set1_epi8(char(0xEF));
    for (; at + 16 <= size; at += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, line_feed), _mm_cmpeq_epi8(here, carriage_return)),
                                          _mm_or_si128(_mm_cmpeq_epi8(here, three_bytes), _mm_cmpeq_epi8(here, special)));
        for (unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1)
            look_at(at + qCountTrailingZeroBits(mask));
    }
#endif
    for (; at < size; ++at)
        look_at(at);
}

bool TextStreamSearch::occurs_at(const unsigned char *bytes, qint64 from, qint64 to, qint64 at)
{
    const qint64 before = term.key_index();
    const qint64 after = term.length() - before;
    // The units before the key: decoded from a byte where the decoding
    // stands (not a continuation byte), far enough back.
    qint64 start = at;
    int units_before = 0;
    for (qint64 reach = 4 * before + 4; before > 0; reach *= 2) {
        start = std::max(from, at - reach);
        while (start > from && is_continuation(bytes[start]))
            --start;
        units_before = decode_into(bytes + start, at - start, decoded, 0);
        if (units_before >= before || start == from)
            break;
    }
    if (units_before < before)
        return false;
    // And the units from the key on, which a window that cuts a character
    // only shortens.
    int units_after = 0;
    for (qint64 reach = 4 * after + 4;; reach *= 2) {
        const qint64 end = std::min(to, at + reach);
        units_after = decode_into(bytes + at, end - at, decoded, units_before);
        if (units_after >= after || end == to)
            break;
    }
    return units_after >= after && term.matches_units(decoded.data() + units_before - before);
}

int TextStreamSearch::occurs_in_place(const unsigned char *bytes, qint64 from, qint64 to, qint64 at) const
{
    const std::array<char16_t, 65536> &folding = text_case_folding();
    const QString &text = term.text();
    // Forward from the key: ASCII bytes and whole sequences of two or
    // three bytes, with the decoder's limits on the second byte.
    qint64 place = at;
    for (int index = term.key_index(); index < text.size(); ++index) {
        if (place >= to)
            return 0;
        const unsigned char lead = bytes[place];
        char16_t unit = lead;
        if (lead >= 0x80) {
            if (lead >= 0xC2 && lead <= 0xDF && place + 1 < to && is_continuation(bytes[place + 1])) {
                unit = char16_t(((lead & 0x1F) << 6) | (bytes[place + 1] & 0x3F));
                place += 2;
            } else if (lead >= 0xE0 && lead <= 0xEF && place + 2 < to && is_continuation(bytes[place + 1])
                       && is_continuation(bytes[place + 2]) && (lead != 0xE0 || bytes[place + 1] >= 0xA0)
                       && (lead != 0xED || bytes[place + 1] <= 0x9F)) {
                unit = char16_t(((lead & 0x0F) << 12) | ((bytes[place + 1] & 0x3F) << 6) | (bytes[place + 2] & 0x3F));
                place += 3;
            } else {
                return -1;
            }
        } else {
            ++place;
        }
        if (folding[unit] != folding[text.at(index).unicode()])
            return 0;
    }
    // Backward from the key: a continuation byte ends a sequence only
    // after a lead that takes it.
    place = at;
    for (int index = term.key_index() - 1; index >= 0; --index) {
        if (place <= from)
            return 0;
        const unsigned char last = bytes[place - 1];
        char16_t unit = last;
        if (last >= 0x80) {
            if (!is_continuation(last))
                return -1;
            if (place - 2 >= from && bytes[place - 2] >= 0xC2 && bytes[place - 2] <= 0xDF) {
                unit = char16_t(((bytes[place - 2] & 0x1F) << 6) | (last & 0x3F));
                place -= 2;
            } else if (place - 3 >= from && bytes[place - 3] >= 0xE0 && bytes[place - 3] <= 0xEF && is_continuation(bytes[place - 2])
                       && (bytes[place - 3] != 0xE0 || bytes[place - 2] >= 0xA0) && (bytes[place - 3] != 0xED || bytes[place - 2] <= 0x9F)) {
                unit = char16_t(((bytes[place - 3] & 0x0F) << 12) | ((bytes[place - 2] & 0x3F) << 6) | (last & 0x3F));
                place -= 3;
            } else {
                return -1;
            }
        } else {
            --place;
        }
        if (folding[unit] != folding[text.at(index).unicode()])
            return 0;
    }
    return 1;
}

qint64 TextStreamSearch::last_occurrence(const unsigned char *bytes, qint64 from, qint64 to)
{
    const std::vector<SearchTerm::KeyUnit> &key = term.key_units();
    const auto key_here = [&](qint64 at) {
        for (const SearchTerm::KeyUnit &unit : key) {
            if (at + unit.size <= to && std::equal(unit.bytes.begin(), unit.bytes.begin() + unit.size, bytes + at))
                return true;
        }
        return false;
    };
    const auto occurs = [&](qint64 at) {
        const int in_place = occurs_in_place(bytes, from, to, at);
        return in_place < 0 ? occurs_at(bytes, from, to, at) : in_place == 1;
    };
    qint64 at = to;
#if defined(__SSE2__)
    // Blocks of 16 from the end, matching the key's first two bytes; the
    // byte after a block is there (`to` is the start of a break).
    __m128i firsts[4];
    __m128i seconds[4];
    for (size_t index = 0; index < 4; ++index) {
        const SearchTerm::KeyUnit &unit = key[std::min(index, key.size() - 1)];
        firsts[index] = _mm_set1_epi8(char(unit.bytes[0]));
        seconds[index] = _mm_set1_epi8(char(unit.size > 1 ? unit.bytes[1] : 0));
    }
    const __m128i any = _mm_set1_epi8(char(0xFF));
    for (; at - 16 >= from; at -= 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at - 16));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at - 15));
        __m128i hits = _mm_setzero_si128();
        for (size_t index = 0; index < 4; ++index) {
            const bool single = key[std::min(index, key.size() - 1)].size == 1;
            hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(here, firsts[index]),
                                                    single ? any : _mm_cmpeq_epi8(next, seconds[index])));
        }
        for (unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask != 0; mask &= ~(1u << (31 - qCountLeadingZeroBits(mask)))) {
            const qint64 candidate = at - 16 + (31 - qCountLeadingZeroBits(mask));
            if (key_here(candidate) && occurs(candidate))
                return candidate;
        }
    }
#endif
    while (at > from) {
        --at;
        if (key_here(at) && occurs(at))
            return at;
    }
    return -1;
}

void TextStreamSearch::feed_bytes_decoded(const unsigned char *bytes, qint64 size)
{
    const int count = decode_into(bytes, size, decoded, 0);
    feed_piece(decoded.data(), count);
}

bool TextStreamSearch::feed_sparse(const unsigned char *bytes, qint64 size)
{
    if (term.key_index() < 0)
        return false;
    find_byte_breaks(bytes, size);
    const qint64 breaks = qint64(byte_break_starts.size());
    if (breaks == 0)
        return false;
    // Units never outnumber bytes: a paragraph of fewer bytes than a stride
    // needs no resume point.
    if (offset + byte_break_starts.front() >= search_resume_stride || size - byte_break_ends.back() >= search_resume_stride)
        return false;
    for (qint64 index = 1; index < breaks; ++index) {
        if (byte_break_starts[size_t(index)] - byte_break_ends[size_t(index - 1)] >= search_resume_stride)
            return false;
    }
    // Whole paragraphs between the first break and the last: without the
    // term they are passed over; with it, each match is counted on the
    // decoded text.
    if (last_occurrence(bytes, byte_break_ends.front(), byte_break_starts.back()) >= 0)
        return false;
    feed_bytes_decoded(bytes, byte_break_starts.front());
    end_paragraph();
    next_paragraphs(breaks - 1);
    feed_bytes_decoded(bytes + byte_break_ends.back(), size - byte_break_ends.back());
    return true;
}
