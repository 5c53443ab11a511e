#include "logs/stream_search.h"

#include <QtAlgorithms>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void HexStreamSearch::feed_chunk(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    const std::vector<SearchTerm::HexPhase> &phases = term.hex_phases();
    const auto matches = [&](const SearchTerm::HexPhase &phase, qint64 at) {
        if (at + phase.span > size)
            return false;
        for (size_t byte = 0; byte < phase.bytes.size(); ++byte) {
            if ((bytes[at + qint64(byte)] & phase.bytes[byte][0]) != phase.bytes[byte][1])
                return false;
        }
        return true;
    };
    if (phases.empty()) {
        next_paragraphs(1);
        return;
    }
    // Every match counts, so every one is looked for.
    const auto try_byte = [&](qint64 at) {
        // Places in the line's text rise with the byte, then the phase.
        for (const SearchTerm::HexPhase &phase : phases) {
            const qint64 place = 3 * at + phase.phase;
            if (place >= allowed && matches(phase, at)) {
                accept(place);
            }
        }
    };
    // A phase without a condition on any byte takes every place.
    int reach = 0;
    bool every_byte = false;
    for (const SearchTerm::HexPhase &phase : phases) {
        reach = std::max(reach, phase.first);
        every_byte = every_byte || phase.first < 0;
    }
    qint64 at = 0;
#if defined(__SSE2__)
    // Candidates: bytes where some phase's first condition holds, 16 at a time.
    for (; !every_byte && at + reach + 16 <= size; at += 16) {
        __m128i hits = _mm_setzero_si128();
        for (const SearchTerm::HexPhase &phase : phases) {
            const auto &test = phase.bytes[size_t(phase.first)];
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at + phase.first));
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_and_si128(here, _mm_set1_epi8(char(test[0]))), _mm_set1_epi8(char(test[1]))));
        }
        for (unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1)
            try_byte(at + qCountTrailingZeroBits(mask));
    }
#endif
    for (; at < size; ++at)
        try_byte(at);
    emit_resume_points(3 * size - 1);
    next_paragraphs(1);
}
