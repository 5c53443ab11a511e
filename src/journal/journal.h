#pragma once

#include "journal/chunk_source.h"
#include "text/chunk_span.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <limits>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// Every chunk received in a session, in order and with its receive time, in
// an append-only file in the user's cache folder: the logs read what they
// show from here instead of keeping it all in memory, and a session of
// gigabytes costs disk, not memory. It is the session's scratch memory, not
// a log file: the file has no name (the system reclaims it however the
// program ends) and is readable by the user alone.
//
// Each record costs a few bytes beyond its chunk: a variable-length size and
// the receive time as a difference to the record before.
//
// Bounds: the journal leaves at least minimum_free_bytes() free on its file
// system. When it must stop growing there, or when the file cannot be
// written at all (no folder, a write failed) and chunks go to memory, where
// at most memory_limit() bytes are kept, the oldest chunks are released on
// the journal's own account; dropped_bytes() counts what left that way, so
// the logs can let it go too.
//
// Chunks are numbered from 0 in the order they were appended. Every call may
// come from any thread; a reader never holds the lock for longer than one
// block of reading, so a long read on a worker thread does not stop appends.
class Journal final : public ChunkSource
{
public:
    static constexpr qint64 default_memory_limit = 256 * 1024 * 1024;

    // Creates a new journal file in `folder` (created if missing, private to
    // the user); an empty folder keeps everything in memory from the start.
    explicit Journal(const QString &folder);
    ~Journal() override;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // The program's folder in the user's cache folder (XDG cache on Linux).
    static QString default_folder();
    // Removes the named journal files that earlier versions left in `folder`
    // when their program did not end normally; those of a program that still
    // runs stay. Returns how many were removed.
    static int remove_stale_journals(const QString &folder);

    // The free space to leave on the journal's file system: by default the
    // larger of 1 GiB and 5 % of the file system; a negative value restores
    // the default. More than largest_minimum_free is taken as that much.
    void set_minimum_free_bytes(qint64 bytes);
    // More than any file system holds, and far enough from the largest
    // number that the bound plus a batch's bytes stays a number.
    static constexpr qint64 largest_minimum_free = qint64(1) << 62;
    qint64 minimum_free_bytes() const;
    // The most that chunks may take in memory once the file is not written.
    void set_memory_limit(qint64 bytes);
    // Received bytes released to stay within the bounds, in all.
    qint64 dropped_bytes() const;

    // Appends one chunk received at `received_ms` (milliseconds since the
    // epoch, UTC) and returns its number.
    qint64 append(const char *data, qint64 size, qint64 received_ms);
    qint64 append(const QByteArray &chunk, qint64 received_ms) { return append(chunk.constData(), chunk.size(), received_ms); }
    // Appends the chunks of a batch, all received at `received_ms`, and
    // returns the first one's number. Each keeps its link's stamp as well
    // (ChunkSpan::received_us), which reads give as ChunkRecord::us.
    qint64 append(const ChunkSpan &batch, qint64 received_ms);
    // Appends what the link wrote, or a link event's text, at `ms`; such a
    // record adds no received bytes.
    qint64 append_note(RecordKind kind, const QByteArray &data, qint64 ms);
    // Hands what append() buffered to the file; appends do so on their own
    // every few hundred kilobytes. The window calls it after each batch.
    void flush();

    qint64 chunk_count() const override;
    qint64 byte_count() const override;
    qint64 chunk_start_byte(qint64 number) const override;
    qint64 chunk_at_byte(qint64 byte) const override;
    qint64 received_ms(qint64 number) const override;
    QByteArray chunk(qint64 number) const;
    void read_records(qint64 first, qint64 end, const RecordVisitor &visit) const override;

    // Bytes that the journal's file takes on disk (0 without a file).
    qint64 disk_bytes() const;
    // Bytes of the record stream: the chunks' bytes and their headers.
    qint64 stream_bytes() const;
    // Whether chunks still go to the file.
    bool on_disk() const;
    // The system's text for why chunks went to memory instead, empty if
    // they never did.
    QString failure() const;

    // No one reads the chunks before `number` any more: the file's pages (or
    // the memory) that hold them are given back. Reads of them return
    // nothing afterwards.
    void release_before(qint64 number);
    qint64 first_kept_chunk() const override;

private:
    // A member's value as it is between two changes under the lock.
    template <typename Value>
    Value read_locked(const Value &value) const
    {
        std::lock_guard<std::mutex> guard(lock);
        return value;
    }

    struct IndexEntry
    {
        qint64 chunk;
        qint64 offset;      // of the chunk's record in the record stream
        qint64 byte_before; // received bytes before the chunk
        qint64 ms_before;   // receive time of the record before, which the chunk's is relative to
        qint64 lead_before; // and its stamp's lead
    };
    struct Record
    {
        qint64 number = -1;
        qint64 offset = 0;
        qint64 byte_before = 0;
        qint64 size = 0;
        qint64 received_ms = 0;
        qint64 ms_before = 0; // the time of the record before, which this one's is relative to
        // How long before received_ms the link stamped the chunk, in µs; and
        // the record before's, which is kept unless a new one is given.
        qint64 lead_us = 0;
        qint64 lead_before = 0;
        qint64 header_size = 0;
        RecordKind kind = RecordKind::received;
        // The received bytes it holds.
        qint64 received_size() const { return kind == RecordKind::received ? size : 0; }
    };

    // The record of chunk `number`, found from the sparse index; the lock is held.
    Record locate_locked(qint64 number) const;
    Record locate_byte_locked(qint64 byte) const;
    Record from_index_locked(const IndexEntry &entry) const;
    // Walks the records from `from` (number, offset and byte_before set)
    // until `stop` holds for one, and returns it; an invalid record (number
    // -1) if none does.
    Record scan_locked(Record from, const std::function<bool(const Record &)> &stop) const;
    // Copies `size` bytes of the record stream from `offset`; the lock is held.
    bool read_stream_locked(qint64 offset, qint64 size, char *destination) const;
    qint64 append_locked(const char *data, qint64 size, qint64 received_ms, RecordKind kind = RecordKind::received,
                         qint64 lead_us = 0);
    void flush_locked();
    void move_to_memory_locked(const QString &reason);
    void append_to_memory_locked(const char *data, qint64 size);
    void release_before_locked(qint64 number);
    // Releases the oldest chunks until at least `bytes` of the record stream
    // after released_offset are gone, or all the file's records; returns
    // whether that freed as much.
    bool drop_oldest_locked(qint64 bytes, qint64 stream_limit);
    // Makes room on the disk for what is pending; false when the journal
    // cannot stay within the free-space bound.
    bool make_room_on_disk_locked();
    void keep_memory_bound_locked();
    qint64 minimum_free_bytes_locked() const;
    qint64 minimum_free_of(qint64 file_system_bytes) const;
    struct DiskSpace
    {
        qint64 available = -1; // -1: unknown
        qint64 total = 0;
    };
    DiskSpace disk_space_locked() const;
    // The first chunk whose record starts at or after `offset`.
    qint64 chunk_at_offset_locked(qint64 offset) const;

    mutable std::mutex lock;
    mutable QFile file;
    // Where the system offers no unnamed file: the named one, removed at the end.
    QString named_path;
    bool writing_to_file = false;
    qint64 free_bytes_wanted = -1;
    // Free room beyond the bound when the file system was last asked, and
    // bytes written since.
    qint64 room_seen = 0;
    qint64 unchecked_bytes = 0;
    qint64 memory_limit = default_memory_limit;
    qint64 dropped = 0;
    qint64 last_ms = 0;
    qint64 last_lead_us = 0;
    QString failure_text;
    // The record stream: [0, file_end) in the file, then [memory_start, end)
    // in memory pages once the file failed, or [file_end, end) in `pending`
    // while it has not.
    qint64 file_end = 0;
    std::vector<char> pending;
    std::deque<std::vector<char>> memory_pages;
    qint64 memory_start = 0;       // stream offset of the first kept memory page
    qint64 memory_pages_start = 0; // stream offset where memory begins
    qint64 stream_end = 0;

    std::vector<IndexEntry> index;
    qint64 chunks = 0;
    qint64 bytes = 0;
    qint64 first_kept = 0;
    qint64 released_offset = 0;
};
