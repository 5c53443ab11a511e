#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <array>
#include <functional>
#include <map>
#include <vector>

// What a search of a log has found so far, as the scan hands it on: enough
// to draw the matches again (a paragraph's matches are found anew from its
// start, or from a resume point of a long one) and to show the last one.
struct SearchFindings
{
    // Paragraphs before this one are searched to their end.
    qint64 searched = 0;
    qint64 last_found = -1;
    // Matches found.
    qint64 count = 0;
    // Paragraph -> places where a scan of it from its start also stands
    // (never inside a match), in rising order.
    std::map<qint64, std::vector<qint64>> resume_points;

    // Takes what `later` adds.
    void merge(SearchFindings &&later);
};

// Characters a scan of a long paragraph goes between two resume points.
constexpr qint64 search_resume_stride = 64 * 1024;

// A search term, prepared for the ways the logs are scanned: as Qt's
// case-insensitive find compares (each unit's case folding), which is what a
// text document's find does.
class SearchTerm
{
public:
    explicit SearchTerm(const QString &term);

    const QString &text() const { return term; }
    qint64 length() const { return term.size(); }
    // A term holding a paragraph break is in no paragraph.
    bool never_matches() const { return no_match; }

    // The first match in UTF-16 text at or after `from`, or -1: a no-break
    // space must already read as a space, as in a document's find.
    qsizetype find(QStringView text, qsizetype from) const;

    // The unit of the term looked for first: the rarest one that a few
    // units match, each also as its UTF-8 bytes. None (index -1) if every
    // unit of the term is half of a surrogate pair or the term has a unit
    // no text holds.
    struct KeyUnit
    {
        char16_t unit = 0;
        std::array<unsigned char, 3> bytes{};
        int size = 0;
    };
    int key_index() const { return key_at; }
    const std::vector<KeyUnit> &key_units() const { return key; }
    // The term matches the units from `at` (which must all exist), read as
    // a document's find reads them (a no-break space as a space). Only for
    // a term with a key.
    bool matches_units(const char16_t *units) const;

    // The first match in ASCII text at or after `from` that ends by `size`.
    qint64 find_ascii(const unsigned char *text, qint64 size, qint64 from) const;

    // The term read as a hex line at one of the three places a character
    // takes in a byte's "HH<TAB>": what each byte from the candidate on must
    // be, and how many bytes must follow.
    struct HexPhase
    {
        int phase = 0;
        // Per byte from the candidate: value & mask must equal value.
        std::vector<std::array<unsigned char, 2>> bytes;
        // Bytes that must exist from the candidate on.
        qint64 span = 0;
        // The first byte with a condition, -1 if none.
        int first = -1;
    };
    const std::vector<HexPhase> &hex_phases() const { return phases; }

private:
    void prepare_ascii();
    void prepare_hex();
    void prepare_first_units();
    void prepare_key();
    bool matches_at(QStringView text, qsizetype at) const;
    qsizetype find_by_key(const char16_t *units, qsizetype size, qsizetype from) const;

    QString term;
    bool no_match = false;
    // ASCII: the folded byte each unit needs, or none (ascii_possible false).
    bool ascii_possible = true;
    std::vector<unsigned char> folded;
    std::array<unsigned char, 2> first_bytes{};
    std::array<unsigned char, 2> second_bytes{};
    // The units a match's first unit can be, when they are few.
    std::vector<char16_t> first_units;
    // Each unit's case folding, where no unit is half of a surrogate pair.
    std::vector<char16_t> folded_units;
    int key_at = -1;
    std::vector<KeyUnit> key;
    std::vector<HexPhase> phases;
};

// Maps each UTF-16 unit to what a case-insensitive compare sees (its case
// folding; half of a surrogate pair stays itself) as text read by a
// document's find: a no-break space reads as a space.
const std::array<char16_t, 65536> &text_case_folding();

// Maps ASCII bytes to the unit a case-insensitive compare sees.
const std::array<unsigned char, 128> &ascii_case_folding();
