#include "logs/stream_search.h"

#include <QtAlgorithms>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

qint64 HexStreamSearch::next_candidate(const unsigned char *bytes, qint64 size, qint64 from) const
{
    const std::vector<SearchTerm::HexPhase> &phases = term.hex_phases();
    // A phase without a condition on any byte takes every place.
    for (const SearchTerm::HexPhase &phase : phases) {
        if (phase.first < 0)
            return from < size ? from : -1;
    }
    const auto holds = [&](qint64 at) {
        for (const SearchTerm::HexPhase &phase : phases) {
            const qint64 byte = at + phase.first;
            const auto &test = phase.bytes[size_t(phase.first)];
            if (byte < size && (bytes[byte] & test[0]) == test[1])
                return true;
        }
        return false;
    };
    qint64 at = from;
#if defined(__SSE2__)
    int reach = 0;
    for (const SearchTerm::HexPhase &phase : phases)
        reach = std::max(reach, phase.first);
    for (; at + reach + 16 <= size; at += 16) {
        __m128i hits = _mm_setzero_si128();
        for (const SearchTerm::HexPhase &phase : phases) {
            const auto &test = phase.bytes[size_t(phase.first)];
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at + phase.first));
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_and_si128(here, _mm_set1_epi8(char(test[0]))), _mm_set1_epi8(char(test[1]))));
        }
        const unsigned mask = unsigned(_mm_movemask_epi8(hits));
        if (mask != 0)
            return at + qCountTrailingZeroBits(mask);
    }
#endif
    for (; at < size; ++at) {
        if (holds(at))
            return at;
    }
    return -1;
}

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
    if (!phases.empty()) {
        // Places in the line's text rise with the byte, then the phase.
        for (qint64 at = next_candidate(bytes, size, 0); at >= 0; at = next_candidate(bytes, size, at + 1)) {
            for (const SearchTerm::HexPhase &phase : phases) {
                const qint64 place = 3 * at + phase.phase;
                if (place >= allowed && matches(phase, at))
                    accept(place);
            }
            // Nothing can start before the last match ends.
            if (allowed > 3 * at + 3)
                at = std::max(at, allowed / 3 - 1);
        }
    }
    emit_resume_points(3 * size - 1);
    next_paragraphs(1);
}
