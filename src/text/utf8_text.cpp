#include "text/utf8_text.h"

#include <QtAlgorithms>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// A lead byte's sequence length (0: no sequence starts with it) and the
// allowed range of the second byte, which excludes overlong forms,
// surrogates and values past U+10FFFF.
struct LeadRule
{
    int length;
    unsigned char low;
    unsigned char high;
};

constexpr LeadRule lead_rule(unsigned char lead)
{
    return lead >= 0xC2 && lead <= 0xDF   ? LeadRule{2, 0x80, 0xBF}
           : lead == 0xE0                 ? LeadRule{3, 0xA0, 0xBF}
           : lead == 0xED                 ? LeadRule{3, 0x80, 0x9F}
           : lead >= 0xE1 && lead <= 0xEF ? LeadRule{3, 0x80, 0xBF}
           : lead == 0xF0                 ? LeadRule{4, 0x90, 0xBF}
           : lead >= 0xF1 && lead <= 0xF3 ? LeadRule{4, 0x80, 0xBF}
           : lead == 0xF4                 ? LeadRule{4, 0x80, 0x8F}
                                          : LeadRule{0, 0, 0};
}

} // namespace

QString decode_utf8_dropping_invalid(const QByteArray &bytes)
{
    // Never more UTF-16 units than bytes: ASCII takes one unit per byte, longer
    // sequences fewer units than bytes.
    QString text(bytes.size(), Qt::Uninitialized);
    text.truncate(decode_utf8_dropping_invalid(bytes.constData(), bytes.size(), reinterpret_cast<char16_t *>(text.data())));
    return text;
}

int decode_utf8_dropping_invalid(const char *data, int size, char16_t *const first)
{
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    const auto *const end = in + size;
    auto *out = first;

    while (in < end) {
        // Received data is mostly ASCII: widen such bytes in blocks. A block
        // is stored whole even when it holds other bytes (the text has room,
        // since it never needs more units than bytes remain), and only its
        // ASCII prefix is kept, so short runs between other characters are fast.
#if defined(__SSE2__)
        while (end - in >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(block, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(block, zero));
            const uint non_ascii = uint(_mm_movemask_epi8(block));
            const int ascii = non_ascii ? int(qCountTrailingZeroBits(non_ascii)) : 16;
            in += ascii;
            out += ascii;
            if (non_ascii)
                break;
        }
#else
        while (end - in >= 8) {
            // A local copy, so the compiler knows the writes cannot change it.
            unsigned char block[8];
            std::memcpy(block, in, sizeof block);
            quint64 bits;
            std::memcpy(&bits, block, sizeof bits);
            if (bits & 0x8080808080808080ULL)
                break;
            for (int i = 0; i < 8; ++i)
                out[i] = block[i];
            in += 8;
            out += 8;
        }
#endif
        if (in == end)
            break;

        const unsigned char lead = *in;
        if (lead < 0x80) {
            *out++ = lead;
            ++in;
            continue;
        }

        const LeadRule rule = lead_rule(lead);
        const int length = rule.length;
        if (length == 0) {
            ++in; // a stray continuation byte or a byte that never starts a sequence
            continue;
        }

        // On a bad byte, drop what came before it and look at that byte afresh:
        // it may start the next valid sequence.
        if (end - in < 2 || in[1] < rule.low || in[1] > rule.high) {
            ++in;
            continue;
        }
        char32_t code = lead & (0xFF >> (length + 1));
        code = (code << 6) | (in[1] & 0x3F);
        int taken = 2;
        while (taken < length && in + taken < end && is_continuation(in[taken])) {
            code = (code << 6) | (in[taken] & 0x3F);
            ++taken;
        }
        in += taken;
        if (taken < length)
            continue;

        if (code < 0x10000) {
            *out++ = char16_t(code);
        } else {
            code -= 0x10000;
            *out++ = char16_t(0xD800 + (code >> 10));
            *out++ = char16_t(0xDC00 + (code & 0x3FF));
        }
    }
    return int(out - first);
}
