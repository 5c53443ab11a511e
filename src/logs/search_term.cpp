/*
 * Prepares a search term once, then finds its case-insensitive matches in UTF-16 text and in ASCII
 * bytes, and describes them as mask and value pairs for bytes shown as hex. Construction first
 * rules out terms holding a paragraph break, then builds the data of each scan, which the const
 * searches only read. A UTF-16 search tests the whole term only where a rare unit of it stands;
 * without such a key it goes by the first unit, and failing that by Qt's indexOf. Where SSE2 is
 * available, blocks of places are filtered together and a plain loop takes the remainder. The
 * folding tables are shared by all terms and built on first use.
 */
#include "logs/search_term.h"

#include "text/paragraph_break.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Findings must be merged in the order of the scan: the last match is simply replaced, and resume
// points are appended, so only that order keeps them rising.
void SearchFindings::merge(SearchFindings &&later)
{
    searched = std::max(searched, later.searched);
    // -1 means that the later part found nothing, which must not wipe out an earlier match.
    if (later.last_found >= 0)
        last_found = later.last_found;
    count += later.count;
    // The count and the resume points are emptied once taken, so the same object can go on
    // collecting and be merged again without anything being added twice.
    later.count = 0;
    for (auto &[paragraph, points] : later.resume_points) {
        std::vector<qint64> &kept = resume_points[paragraph];
        kept.insert(kept.end(), points.begin(), points.end());
    }
    later.resume_points.clear();
}

namespace {

// Each unit is wrapped in a view of length one, so the answer is that of Qt's own compare and not
// of a rule kept here.
bool same_ignoring_case(char16_t a, char16_t b)
{
    return QStringView(&a, 1).compare(QStringView(&b, 1), Qt::CaseInsensitive) == 0;
}

// The ASCII bytes that compare equal to `unit` ignoring case, as a text
// document's find compares: a letter's two cases, and a few characters
// beyond ASCII fold onto ASCII letters (KELVIN SIGN onto k).
std::vector<unsigned char> ascii_matches(char16_t unit)
{
    // Filled in rising byte order, which callers rely on: for k it holds 0x4B (K) and then 0x6B
    // (k), so front() is the upper case and back() the lower. It is empty for a unit that no ASCII
    // byte equals.
    std::vector<unsigned char> found;
    for (int byte = 0; byte < 128; ++byte) {
        if (same_ignoring_case(char16_t(byte), unit))
            found.push_back(static_cast<unsigned char>(byte));
    }
    return found;
}

} // namespace

const std::array<char16_t, 65536> &text_case_folding()
{
    // QChar's simple case folding is what a case-insensitive compare applies
    // to every unit outside a surrogate pair.
    static const std::array<char16_t, 65536> folding = [] {
        std::array<char16_t, 65536> table{};
        for (int unit = 0; unit < 65536; ++unit) {
            const char16_t value = char16_t(unit);
            // Half of a surrogate pair has no folding of its own, so it stands for itself.
            table[size_t(unit)] = QChar::isSurrogate(value) ? value : char16_t(QChar::toCaseFolded(value));
        }
        // Both now fold to 0x20, so a space in the term also meets a no-break space in the text,
        // and the class of a space has two units.
        table[0xA0] = table[' '];
        return table;
    }();
    return folding;
}

const std::array<unsigned char, 128> &ascii_case_folding()
{
    // A byte always equals itself, so front() has something to return. The lowest equal byte
    // stands for the class: K and k both map to 0x4B, the upper case, unlike in the UTF-16 table.
    static const std::array<unsigned char, 128> folding = [] {
        std::array<unsigned char, 128> table{};
        for (int byte = 0; byte < 128; ++byte)
            table[size_t(byte)] = ascii_matches(char16_t(byte)).front();
        return table;
    }();
    return folding;
}

SearchTerm::SearchTerm(const QString &searched) : term(searched)
{
    // This has to come before the preparations below, which all read no_match.
    for (const QChar unit : term)
        no_match = no_match || is_paragraph_break(unit.unicode());
    prepare_ascii();
    prepare_hex();
    prepare_key();
    // Without a key, candidates come from the first unit's cases.
    if (key_at < 0)
        prepare_first_units();
}

namespace {

// How often a unit turns up in received text, roughly, per ten thousand:
// what makes a unit a good one to look for first.
int frequency(char16_t unit)
{
    if (unit >= 0x800)
        return 2;
    if (unit >= 0x80)
        return 10;
    // Letters from common to rare; the place in the string sets the estimate. All 26 are in it, so
    // strchr always finds one: e is at 0 and gives 800, z is at 25 and gives 50, while E gives 200
    // and Z gives 25.
    static const char letters[] = "etaoinshrdlcumwfgypbvkjxqz";
    if (unit >= 'a' && unit <= 'z')
        return 800 - 30 * int(std::strchr(letters, char(unit)) - letters);
    if (unit >= 'A' && unit <= 'Z')
        return 200 - 7 * int(std::strchr(letters, char(unit - 'A' + 'a')) - letters);
    if (unit >= '0' && unit <= '9')
        return 500;
    if (unit == ' ')
        return 1500;
    if (unit == ',' || unit == '.' || unit == ';' || unit == ':' || unit == '\t')
        return 300;
    return 50;
}

// The unit must not be half of a surrogate pair; any other single unit takes at most three bytes
// in UTF-8, which is what the array holds. KELVIN SIGN, for one, becomes E2 84 AA.
SearchTerm::KeyUnit key_unit(char16_t unit)
{
    SearchTerm::KeyUnit made;
    made.unit = unit;
    const QByteArray bytes = QString(QChar(unit)).toUtf8();
    made.size = int(bytes.size());
    std::copy(bytes.begin(), bytes.end(), made.bytes.begin());
    return made;
}

} // namespace

// Picks the place in the term whose matching units are together the least frequent. For "ek", e
// and E add up to 1000, while k, K and KELVIN SIGN give 170 + 53 + 2 = 225, so the key is at index
// 1. Leaving early keeps key_at at -1, and folded_units may then be incomplete, so it may be used
// only with a key.
void SearchTerm::prepare_key()
{
    if (term.isEmpty() || no_match)
        return;
    const std::array<char16_t, 65536> &folding = text_case_folding();
    for (const QChar unit : term) {
        // A no-break space of the term meets only no-break spaces, and the
        // text reads them as spaces: it never matches.
        if (unit.isSurrogate() || unit.unicode() == 0xA0)
            return;
        folded_units.push_back(folding[unit.unicode()]);
    }
    // The units each folded unit of the term stands for, in one pass.
    std::map<char16_t, std::vector<KeyUnit>> classes;
    // Makes an empty class for each different folded unit, so that the pass below can tell wanted
    // units from others; repeated letters share one class.
    for (const char16_t folded : folded_units)
        classes[folded];
    for (int unit = 0; unit < 65536; ++unit) {
        const auto found = classes.find(folding[size_t(unit)]);
        if (found != classes.end() && !QChar::isSurrogate(char16_t(unit)))
            found->second.push_back(key_unit(char16_t(unit)));
    }
    int best = -1;
    std::vector<KeyUnit> best_units;
    int best_frequency = 0;
    for (int index = 0; index < term.size(); ++index) {
        const std::vector<KeyUnit> &units = classes[folded_units[size_t(index)]];
        int sum = 0;
        for (const KeyUnit &unit : units)
            sum += frequency(unit.unit);
        // find_by_key compares with four vectors, so a place that more than four units match
        // cannot be the key.
        if (units.empty() || units.size() > 4)
            continue;
        // A tie keeps the earlier place.
        if (best < 0 || sum < best_frequency) {
            best = index;
            best_frequency = sum;
            best_units = units;
        }
    }
    // Stays -1 if no place qualified, which makes the constructor prepare the first units instead.
    key_at = best;
    key = std::move(best_units);
}

// Checks no bounds and stops at the first difference, so a failed candidate usually costs little.
bool SearchTerm::matches_units(const char16_t *units) const
{
    const std::array<char16_t, 65536> &folding = text_case_folding();
    for (size_t index = 0; index < folded_units.size(); ++index) {
        if (folding[units[index]] != folded_units[index])
            return false;
    }
    return true;
}

void SearchTerm::prepare_first_units()
{
    if (term.isEmpty() || no_match)
        return;
    const char16_t first = term.at(0).unicode();
    // Stops at the fourth match, since by then the list is already too long to be used.
    for (int unit = 0; unit <= 0xFFFF && first_units.size() <= 3; ++unit) {
        if (same_ignoring_case(char16_t(unit), first))
            first_units.push_back(char16_t(unit));
    }
    // The scan compares with three units at most; an empty list sends find() to indexOf.
    if (first_units.size() > 3)
        first_units.clear();
}

// Expects that the first unit is already known to match, which is why a term of one unit needs no
// further compare.
bool SearchTerm::matches_at(QStringView text, qsizetype at) const
{
    return term.size() == 1 || text.mid(at, term.size()).compare(term, Qt::CaseInsensitive) == 0;
}

void SearchTerm::prepare_ascii()
{
    folded.clear();
    // The first unit without an ASCII equal ends the loop and leaves ascii_possible false, so
    // find_ascii() gives up at once.
    for (int index = 0; index < term.size() && ascii_possible; ++index) {
        const std::vector<unsigned char> bytes = ascii_matches(term.at(index).unicode());
        ascii_possible = !bytes.empty();
        if (!ascii_possible)
            break;
        folded.push_back(bytes.front());
        if (index < 2) {
            std::array<unsigned char, 2> &variants = index == 0 ? first_bytes : second_bytes;
            // A letter gives its two cases; a digit or a sign gives the same byte twice, so the
            // scan can always compare with two.
            variants = {bytes.front(), bytes.back()};
        }
    }
    ascii_possible = ascii_possible && !term.isEmpty() && !no_match;
}

// Tries the term at each of the three places and keeps the phases it fits. "1F" fits only phase 0,
// as one byte with mask 0xFF and value 0x1F: in phase 1 the F, and in phase 2 the 1, would have to
// be a TAB.
void SearchTerm::prepare_hex()
{
    phases.clear();
    if (term.isEmpty() || no_match)
        return;
    static const char digits[] = "0123456789ABCDEF";
    // Per unit: the digit it is (-1 if none) and whether it is a TAB.
    std::vector<int> digit_of(size_t(term.size()), -1);
    std::vector<bool> tab_at(size_t(term.size()), false);
    for (int index = 0; index < term.size(); ++index) {
        const char16_t unit = term.at(index).unicode();
        for (int digit = 0; digit < 16; ++digit) {
            if (same_ignoring_case(char16_t(digits[digit]), unit))
                digit_of[size_t(index)] = digit;
        }
        tab_at[size_t(index)] = same_ignoring_case(u'\t', unit);
    }
    const qint64 length = term.size();
    for (int phase = 0; phase < 3; ++phase) {
        HexPhase read;
        read.phase = phase;
        // The byte that holds the term's last character, counted from the candidate: two
        // characters from phase 2 on reach (2 + 2 - 1) / 3 = 1, the second byte.
        const qint64 last_byte = (phase + length - 1) / 3;
        read.bytes.assign(size_t(last_byte + 1), {0, 0});
        bool fits = true;
        for (qint64 index = 0; index < length && fits; ++index) {
            const qint64 place = phase + index;
            auto &byte = read.bytes[size_t(place / 3)];
            // Place 0 is the high digit, 1 the low digit and 2 the TAB. Mask bits are set only for
            // digits the term covers, so a byte it covers in part leaves the other digit free.
            switch (place % 3) {
            case 0:
                fits = digit_of[size_t(index)] >= 0;
                byte[0] |= 0xF0;
                // A unit that is no digit has -1 here; it is raised to 0 because a negative number
                // must not be shifted into the byte. The phase is dropped anyway, as fits is
                // false.
                byte[1] |= static_cast<unsigned char>(std::max(0, digit_of[size_t(index)]) << 4);
                break;
            case 1:
                fits = digit_of[size_t(index)] >= 0;
                byte[0] |= 0x0F;
                byte[1] |= static_cast<unsigned char>(std::max(0, digit_of[size_t(index)]));
                break;
            default:
                fits = tab_at[size_t(index)];
                break;
            }
        }
        if (!fits)
            continue;
        // A TAB last needs the byte after it: the line's last byte has none.
        read.span = last_byte + 1 + ((phase + length - 1) % 3 == 2 ? 1 : 0);
        // Finds the first byte with a digit to compare. A term that is a lone TAB has none: first
        // stays -1, and only its span of 2 restricts it.
        for (size_t byte = 0; byte < read.bytes.size(); ++byte) {
            if (read.bytes[byte][0] != 0) {
                read.first = int(byte);
                break;
            }
        }
        phases.push_back(std::move(read));
    }
}

qsizetype SearchTerm::find(QStringView text, qsizetype from) const
{
    // Too little text left is no match; past this check at least one start is possible.
    if (no_match || from + term.size() > text.size())
        return -1;
    if (key_at >= 0)
        return find_by_key(reinterpret_cast<const char16_t *>(text.data()), text.size(), from);
    if (first_units.empty())
        return text.indexOf(term, from, Qt::CaseInsensitive);
    // Candidates: where the first unit can match, 8 places at a time.
    const auto *units = reinterpret_cast<const char16_t *>(text.data());
    const qsizetype last_start = text.size() - term.size();
    const char16_t first_a = first_units[0];
    // With fewer than three units the last one is repeated, so the three compares need no special
    // case.
    const char16_t first_b = first_units[first_units.size() > 1 ? 1 : 0];
    const char16_t first_c = first_units.back();
    qsizetype at = from;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi16(short(first_a));
    const __m128i b = _mm_set1_epi16(short(first_b));
    const __m128i c = _mm_set1_epi16(short(first_c));
    // All eight places must be possible starts, which also keeps the load within the text.
    for (; at + 7 <= last_start; at += 8) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(here, a), _mm_cmpeq_epi16(here, b)), _mm_cmpeq_epi16(here, c));
        // movemask gives two bits per unit, and 0x5555 keeps the lower one: a hit in unit 3 is bit
        // 6, and 6 / 2 = 3. Clearing the lowest bit each time visits candidates from left to
        // right, so the first match is the one returned.
        for (unsigned mask = unsigned(_mm_movemask_epi8(hits)) & 0x5555u; mask != 0; mask &= mask - 1) {
            const qsizetype candidate = at + qCountTrailingZeroBits(mask) / 2;
            if (matches_at(text, candidate))
                return candidate;
        }
    }
#endif
    for (; at <= last_start; ++at) {
        const char16_t unit = units[at];
        if ((unit == first_a || unit == first_b || unit == first_c) && matches_at(text, at))
            return at;
    }
    return -1;
}

// Walks over places of the key, not of the term's start. With 10 units, a term of 3 and the key at
// index 2, the key can stand from from + 2 to 9, so starts run from from to 7 and matches_units()
// never reads outside the text.
qsizetype SearchTerm::find_by_key(const char16_t *units, qsizetype size, qsizetype from) const
{
    // Places where the key unit can stand, 8 at a time.
    const qsizetype last = size - term.size() + key_at;
    qsizetype at = from + key_at;
    const auto is_key = [&](char16_t unit) {
        for (const KeyUnit &unit_of_key : key) {
            if (unit == unit_of_key.unit)
                return true;
        }
        return false;
    };
#if defined(__SSE2__)
    __m128i wanted[4];
    // A key of fewer than four units fills the remaining vectors with its last one.
    for (size_t index = 0; index < 4; ++index)
        wanted[index] = _mm_set1_epi16(short(key[std::min(index, key.size() - 1)].unit));
    for (; at + 7 <= last; at += 8) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + at));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(here, wanted[0]), _mm_cmpeq_epi16(here, wanted[1])),
                                          _mm_or_si128(_mm_cmpeq_epi16(here, wanted[2]), _mm_cmpeq_epi16(here, wanted[3])));
        for (unsigned mask = unsigned(_mm_movemask_epi8(hits)) & 0x5555u; mask != 0; mask &= mask - 1) {
            const qsizetype candidate = at + qCountTrailingZeroBits(mask) / 2 - key_at;
            if (matches_units(units + candidate))
                return candidate;
        }
    }
#endif
    for (; at <= last; ++at) {
        if (is_key(units[at]) && matches_units(units + at - key_at))
            return at - key_at;
    }
    return -1;
}

qint64 SearchTerm::find_ascii(const unsigned char *text, qint64 size, qint64 from) const
{
    const qint64 length = term.size();
    if (!ascii_possible || from + length > size)
        return -1;
    const std::array<unsigned char, 128> &folding = ascii_case_folding();
    const auto rest_matches = [&](qint64 at) {
        // Starts at 2 because both scans below have already checked the first two units.
        for (qint64 index = 2; index < length; ++index) {
            // The mask keeps the index within the table's 128 entries.
            if (folding[text[at + index] & 0x7F] != folded[size_t(index)])
                return false;
        }
        return true;
    };
    // Candidates: where the first two units could match, 16 places at a time.
    const qint64 last_start = size - length;
    qint64 at = from;
#if defined(__SSE2__)
    const __m128i first_a = _mm_set1_epi8(char(first_bytes[0]));
    const __m128i first_b = _mm_set1_epi8(char(first_bytes[1]));
    const __m128i second_a = _mm_set1_epi8(char(second_bytes[0]));
    const __m128i second_b = _mm_set1_epi8(char(second_bytes[1]));
    // A term of one unit has no second byte to compare, so its hits rest on the first alone.
    const bool pair = length >= 2;
    // Loads at `at` and `at + 1` stay within the text.
    while (at + 17 <= size && at + 15 <= last_start) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
        __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(here, first_a), _mm_cmpeq_epi8(here, first_b));
        if (pair) {
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + 1));
            hits = _mm_and_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(next, second_a), _mm_cmpeq_epi8(next, second_b)));
        }
        // One bit per byte here, so a bit's number is the distance from the block's start, with no
        // halving as for UTF-16 units.
        unsigned mask = unsigned(_mm_movemask_epi8(hits));
        while (mask != 0) {
            const qint64 candidate = at + qCountTrailingZeroBits(mask);
            if (rest_matches(candidate))
                return candidate;
            mask &= mask - 1;
        }
        at += 16;
    }
#endif
    // Takes the starts left over after the last full block, or all of them without SSE2.
    for (; at <= last_start; ++at) {
        if (folding[text[at] & 0x7F] != folded[0])
            continue;
        if (length >= 2 && folding[text[at + 1] & 0x7F] != folded[1])
            continue;
        if (rest_matches(at))
            return at;
    }
    return -1;
}
