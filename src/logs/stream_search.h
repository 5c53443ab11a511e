#pragma once

#include "logs/search_term.h"

#include <QString>

#include <functional>
#include <vector>

// Searches a log's received chunks one after the other, straight from the
// bytes, and finds what the reference scan of the log's paragraphs finds:
// the same matches, never overlapping, each within one paragraph.
class StreamSearch
{
public:
    // Told of every match (paragraph, character offset in it): for tests.
    using Observer = std::function<void(qint64 paragraph, qint64 offset)>;

    StreamSearch(const QString &term, SearchFindings &findings) : term(term), found(findings) {}
    virtual ~StreamSearch() = default;

    void set_observer(Observer observer) { observe = std::move(observer); }
    virtual void feed_chunk(const char *data, qint64 size) = 0;
    // Paragraphs that the chunks so far begin: those before the current one.
    qint64 paragraphs() const { return paragraph; }
    // Everything is fed: the current paragraph is searched to its end too.
    void finish() { found.searched = paragraph + 1; }

protected:
    // A match at `offset` of the current paragraph.
    void accept(qint64 offset)
    {
        emit_resume_points(offset);
        found.last_found = paragraph;
        ++found.count;
        allowed = offset + term.length();
        if (observe)
            observe(paragraph, offset);
    }
    // Resume points of the current paragraph up to `known`: every match
    // that starts before it is accepted.
    void emit_resume_points(qint64 known)
    {
        while (next_boundary <= known) {
            found.resume_points[paragraph].push_back(std::max(next_boundary, allowed));
            next_boundary += search_resume_stride;
        }
    }
    void next_paragraphs(qint64 count)
    {
        paragraph += count;
        found.searched = paragraph;
        allowed = 0;
        next_boundary = search_resume_stride;
    }

    const SearchTerm term;
    SearchFindings &found;
    Observer observe;
    qint64 paragraph = 0;
    // Where the next match may start in the current paragraph.
    qint64 allowed = 0;
    qint64 next_boundary = search_resume_stride;
};

// The text log: each chunk decoded on its own (invalid UTF-8 dropped),
// paragraphs broken at LF, CR, CR LF within one chunk, U+2029, U+FDD0 and
// U+FDD1. A chunk of ASCII is searched as bytes, with no decoding.
class TextStreamSearch : public StreamSearch
{
public:
    using StreamSearch::StreamSearch;
    void feed_chunk(const char *data, qint64 size) override;

private:
    struct ChunkShape;
    // A chunk's units: searched as a whole where no paragraph in it is
    // long, else a paragraph at a time.
    template <typename Unit, typename CountBefore>
    void feed_whole(const Unit *units, qint64 size, const ChunkShape &shape, CountBefore breaks_before);
    void feed_decoded(const QString &text);
    // A chunk with bytes beyond ASCII, unobserved: only its first and last
    // paragraph are decoded, the rest is searched in its bytes for the
    // term's key unit and decoded only around it. False if the chunk needs
    // the whole decoding (no break in it, a paragraph that may be long).
    bool feed_sparse(const unsigned char *bytes, qint64 size);
    void find_byte_breaks(const unsigned char *bytes, qint64 size);
    // The last place from .. to where the term occurs, or -1.
    qint64 last_occurrence(const unsigned char *bytes, qint64 from, qint64 to);
    bool occurs_at(const unsigned char *bytes, qint64 from, qint64 to, qint64 at);
    // The same for text of well-formed characters of up to three bytes,
    // compared in place: 1 or 0, or -1 where it cannot tell.
    int occurs_in_place(const unsigned char *bytes, qint64 from, qint64 to, qint64 at) const;
    void feed_bytes_decoded(const unsigned char *bytes, qint64 size);
    template <typename Unit>
    static bool break_ends_at(const Unit *units, qint64 size, qint64 at);
    template <typename Unit>
    qint64 find_in(const Unit *units, qint64 size, qint64 from) const;
    // Units of the current paragraph, with no break among them.
    template <typename Unit>
    void feed_piece(const Unit *units, qint64 count);
    void end_paragraph();
    // Matches that start in the tail and end in the first `count` units.
    template <typename Unit>
    void match_across(const Unit *units, qint64 count);
    template <typename Unit>
    void keep_tail(const Unit *units, qint64 count);

    // Characters of the current paragraph so far, and the last of them (up
    // to the term's length less one) that a match may still start in.
    qint64 offset = 0;
    std::vector<char16_t> tail;
    std::vector<char16_t> joint;
    // Where the breaks of a decoded chunk end.
    std::vector<qint64> break_ends;
    // Where the breaks of a chunk's bytes begin and the byte after each.
    std::vector<qint64> byte_break_starts;
    std::vector<qint64> byte_break_ends;
    std::vector<char16_t> decoded;
};

// The hex log: a paragraph per non-empty chunk, "HH<TAB>" per byte.
class HexStreamSearch : public StreamSearch
{
public:
    using StreamSearch::StreamSearch;
    void feed_chunk(const char *data, qint64 size) override;
};
