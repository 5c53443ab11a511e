#pragma once

// How the journal's file holds its records: the one encoding its writer and
// its reader share.

#include "journal/chunk_source.h"

#include <QtGlobal>

namespace journal_format {

// A journal kept in memory grows a page at a time.
constexpr qint64 memory_page_bytes = 1024 * 1024;
// Reads copy at most this much under the lock at a time.
constexpr qint64 read_block_bytes = 256 * 1024;

// A record: a tag, then maybe a time difference, then the chunk's bytes.
// The tag is a variable-length number, the chunk's size shifted left by two
// with the kind of time in the low bits: the same time as the record before,
// one millisecond later, or a difference that follows as a variable-length
// number. A 13-byte line received in the same millisecond as the one before
// costs one byte beyond its own. The fourth kind marks a record of what was
// sent or of a link event: a byte that says which, then the time
// difference, follow.
//
// Besides its receive time in milliseconds (when the session took the
// chunk's batch) a record keeps its link's own stamp, to the microsecond,
// as its lead: how long before the receive time the link read it (0: no
// stamp). The first two kinds keep the lead of the record before; the
// difference's low bit says whether a new lead follows it, as a zigzag
// variable-length number. Chunks of one read share a stamp and cost nothing
// more; a chunk of a read of its own costs three or four bytes more (four
// for leads from 8 ms to a second), and a difference of 32 to 63 ms a byte.
enum TimeKind : quint64 { same_time = 0, next_millisecond = 1, time_difference = 2, note = 3 };
constexpr int max_header_bytes = 31;

inline int put_varint(quint64 value, char *out)
{
    int length = 0;
    while (value >= 0x80) {
        out[length++] = char(quint8(value) | 0x80);
        value >>= 7;
    }
    out[length++] = char(value);
    return length;
}

// The number at `in`, or -1 when it does not end within `available` bytes.
inline int get_varint(const char *in, qint64 available, quint64 &value)
{
    value = 0;
    for (int length = 0; length < 10 && length < available; ++length) {
        const auto byte = quint8(in[length]);
        value |= quint64(byte & 0x7F) << (7 * length);
        if ((byte & 0x80) == 0)
            return length + 1;
    }
    return -1;
}

inline quint64 zigzag_of(qint64 value)
{
    return (quint64(value) << 1) ^ quint64(value >> 63);
}

inline qint64 value_of_zigzag(quint64 zigzag)
{
    return qint64((zigzag >> 1) ^ (~(zigzag & 1) + 1));
}

inline int encode_header(qint64 size, qint64 received_ms, qint64 ms_before, qint64 lead_us, qint64 lead_before,
                         RecordKind record_kind, char *out)
{
    const qint64 difference = received_ms - ms_before;
    const bool new_lead = lead_us != lead_before;
    const quint64 kind = record_kind != RecordKind::received ? note
                         : new_lead                          ? time_difference
                         : difference == 0                   ? same_time
                         : difference == 1                   ? next_millisecond
                                                             : time_difference;
    int length = put_varint(quint64(size) << 2 | kind, out);
    if (kind == note)
        out[length++] = char(record_kind);
    if (kind == time_difference || kind == note) {
        length += put_varint(zigzag_of(difference) << 1 | (new_lead ? 1 : 0), out + length);
        if (new_lead)
            length += put_varint(zigzag_of(lead_us), out + length);
    }
    return length;
}

// Fills the record's size, time, kind and header size from the header at
// `in`; false when the header does not end within `available` bytes.
inline bool decode_header(const char *in, qint64 available, qint64 ms_before, qint64 lead_before, qint64 &size,
                          qint64 &received_ms, qint64 &lead_us, qint64 &header_size, RecordKind &record_kind)
{
    lead_us = lead_before;
    quint64 tag = 0;
    const int tag_length = get_varint(in, available, tag);
    if (tag_length < 0)
        return false;
    size = qint64(tag >> 2);
    header_size = tag_length;
    record_kind = RecordKind::received;
    switch (tag & 3) {
    case same_time:
        received_ms = ms_before;
        return true;
    case next_millisecond:
        received_ms = ms_before + 1;
        return true;
    case note:
        if (available <= header_size)
            return false;
        record_kind = RecordKind(quint8(in[header_size]));
        if (record_kind != RecordKind::sent && record_kind != RecordKind::event)
            return false;
        ++header_size;
        Q_FALLTHROUGH();
    case time_difference: {
        quint64 difference = 0;
        const int length = get_varint(in + header_size, available - header_size, difference);
        if (length < 0)
            return false;
        header_size += length;
        received_ms = ms_before + value_of_zigzag(difference >> 1);
        if ((difference & 1) != 0) {
            quint64 lead = 0;
            const int lead_length = get_varint(in + header_size, available - header_size, lead);
            if (lead_length < 0)
                return false;
            header_size += lead_length;
            lead_us = value_of_zigzag(lead);
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace journal_format
