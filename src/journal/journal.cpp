#include "journal/journal.h"

#include "journal/journal_record_format.h"
#include "journal/output_file.h"
#include "journal/unnamed_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/falloc.h>
#endif

using namespace journal_format;

namespace {

// A new index entry at least every this many chunks or record bytes, so
// finding a chunk reads at most a few hundred kilobytes.
constexpr qint64 index_every_chunks = 1024;
constexpr qint64 index_every_bytes = 256 * 1024;
constexpr qint64 pending_limit = 256 * 1024;
// A drop for a bound frees at least this much, so that it is not repeated
// for every batch.
constexpr qint64 drop_step_bytes = 64 * 1024 * 1024;
constexpr qint64 default_minimum_free = qint64(1) << 30;

// Opens the journal's file in `folder`. Where the system has files without
// a name the file has none, so nothing stays behind whatever ends the
// program; elsewhere `named_path` is set, and the file is removed at the end.
bool open_private_file(const QString &folder, QFile &file, QString &named_path, QString &failure)
{
#ifdef Q_OS_UNIX
    Q_UNUSED(named_path)
    const int unnamed = open_unnamed_file(folder, &failure);
    if (unnamed < 0)
        return false;
    if (file.open(unnamed, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    failure = file.errorString();
    ::close(unnamed);
    return false;
#else
    const QString path = QDir(folder).filePath(QStringLiteral("journal-%1-%2.bin")
                                                   .arg(QCoreApplication::applicationPid())
                                                   .arg(QDateTime::currentMSecsSinceEpoch()));
    file.setFileName(path);
    // NewOnly: never append to or truncate a file that is already there.
    if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        failure = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    named_path = path;
    return true;
#endif
}

// Writes all of `data` at `offset`; the system's reason when it cannot.
QString write_at(QFile &file, qint64 offset, const char *data, qint64 size)
{
    while (size > 0) {
#ifdef Q_OS_UNIX
        const ssize_t written = ::pwrite(file.handle(), data, size_t(size), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        // A write that takes nothing says nothing of its cause: a full disk.
        if (written <= 0)
            return system_error_text(written < 0 ? errno : ENOSPC);
#else
        const qint64 written = file.seek(offset) ? file.write(data, size) : -1;
        if (written <= 0)
            return write_failure_text(file, errno);
#endif
        data += written;
        size -= written;
        offset += written;
    }
    return {};
}

} // namespace

Journal::Journal(const QString &folder)
{
    if (folder.isEmpty()) {
        move_to_memory_locked(QStringLiteral("no folder for the journal"));
        return;
    }
    if (!QDir().mkpath(folder)) {
        move_to_memory_locked(QStringLiteral("%1 cannot be created").arg(folder));
        return;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    remove_stale_journals(folder);
    QString failure;
    if (!open_private_file(folder, file, named_path, failure)) {
        move_to_memory_locked(failure);
        return;
    }
    writing_to_file = true;
}

Journal::~Journal()
{
    std::lock_guard<std::mutex> guard(lock);
    file.close();
    if (!named_path.isEmpty())
        QFile::remove(named_path);
}

QString Journal::default_folder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("OrvandelTerminal"));
}

int Journal::remove_stale_journals(const QString &folder)
{
    static const QRegularExpression journal_name(QStringLiteral("^journal-(\\d+)-\\d+\\.bin$"));
    int removed = 0;
    const QStringList names = QDir(folder).entryList({QStringLiteral("journal-*.bin")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = journal_name.match(name);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
#ifdef Q_OS_UNIX
        // A process that still runs keeps its journal; one that is gone
        // (or a number no process can have) does not.
        if (ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() && pid != QCoreApplication::applicationPid()
            && (::kill(pid_t(pid), 0) == 0 || errno == EPERM))
            continue;
#else
        Q_UNUSED(pid)
        // Elsewhere an open journal cannot be removed: the system refuses.
#endif
        if (QFile::remove(QDir(folder).filePath(name)))
            ++removed;
    }
    return removed;
}

void Journal::set_minimum_free_bytes(qint64 bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    free_bytes_wanted = std::min(bytes, largest_minimum_free);
    room_seen = 0;
}

qint64 Journal::minimum_free_bytes() const
{
    std::lock_guard<std::mutex> guard(lock);
    return minimum_free_bytes_locked();
}

qint64 Journal::minimum_free_bytes_locked() const
{
    return minimum_free_of(disk_space_locked().total);
}

qint64 Journal::minimum_free_of(qint64 file_system_bytes) const
{
    if (free_bytes_wanted >= 0)
        return free_bytes_wanted;
    return std::max(default_minimum_free, file_system_bytes / 20);
}

Journal::DiskSpace Journal::disk_space_locked() const
{
    DiskSpace space;
    if (!file.isOpen())
        return space;
#ifdef Q_OS_UNIX
    struct statvfs info {};
    if (fstatvfs(file.handle(), &info) == 0) {
        space.available = qint64(info.f_bavail) * qint64(info.f_frsize);
        space.total = qint64(info.f_blocks) * qint64(info.f_frsize);
    }
#else
    const QStorageInfo storage(QFileInfo(file).absolutePath());
    if (storage.isValid()) {
        space.available = storage.bytesAvailable();
        space.total = storage.bytesTotal();
    }
#endif
    return space;
}

void Journal::set_memory_limit(qint64 bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    memory_limit = std::max<qint64>(memory_page_bytes, bytes);
    keep_memory_bound_locked();
}

qint64 Journal::dropped_bytes() const
{
    return read_locked(dropped);
}

qint64 Journal::append(const char *data, qint64 size, qint64 received_ms)
{
    std::lock_guard<std::mutex> guard(lock);
    return append_locked(data, size, received_ms);
}

qint64 Journal::append(const ChunkSpan &batch, qint64 received_ms)
{
    std::lock_guard<std::mutex> guard(lock);
    const qint64 first = chunks;
    for (int index = 0; index < batch.size(); ++index)
        append_locked(batch.data(index), batch.chunk_size(index), received_ms, RecordKind::received,
                      received_ms * 1000 - batch.received_us(index, received_ms));
    return first;
}

qint64 Journal::append_note(RecordKind kind, const QByteArray &data, qint64 ms)
{
    std::lock_guard<std::mutex> guard(lock);
    return append_locked(data.constData(), data.size(), ms, kind);
}

qint64 Journal::append_locked(const char *data, qint64 size, qint64 received_ms, RecordKind kind, qint64 lead_us)
{
    const qint64 number = chunks;
    if (index.empty() || number - index.back().chunk >= index_every_chunks
        || stream_end - index.back().offset >= index_every_bytes)
        index.push_back({number, stream_end, bytes, last_ms, last_lead_us});

    char header[max_header_bytes];
    const int header_size = encode_header(size, received_ms, last_ms, lead_us, last_lead_us, kind, header);
    last_ms = received_ms;
    last_lead_us = lead_us;
    if (writing_to_file) {
        pending.insert(pending.end(), header, header + header_size);
        pending.insert(pending.end(), data, data + size);
    } else {
        append_to_memory_locked(header, header_size);
        append_to_memory_locked(data, size);
    }
    stream_end += header_size + size;
    ++chunks;
    if (kind == RecordKind::received)
        bytes += size;
    if (writing_to_file && qint64(pending.size()) >= pending_limit)
        flush_locked();
    if (!writing_to_file)
        keep_memory_bound_locked();
    return number;
}

void Journal::flush()
{
    std::lock_guard<std::mutex> guard(lock);
    flush_locked();
}

void Journal::flush_locked()
{
    if (!writing_to_file || pending.empty())
        return;
    if (!make_room_on_disk_locked()) {
        move_to_memory_locked(QStringLiteral("less than %1 MB would be left free on its disk")
                                  .arg(minimum_free_bytes_locked() / 1'000'000));
        keep_memory_bound_locked();
        return;
    }
    const QString failure = write_at(file, file_end, pending.data(), qint64(pending.size()));
    if (!failure.isEmpty()) {
        // A record may now be half in the file: everything after file_end
        // there is ignored, and the pending records move to memory whole.
        move_to_memory_locked(failure);
        keep_memory_bound_locked();
        return;
    }
    file_end += qint64(pending.size());
    pending.clear();
}

bool Journal::make_room_on_disk_locked()
{
    const qint64 writing = qint64(pending.size());
    // The file system is asked again once what was written since it was last
    // asked could have used a quarter of the room it had, or 64 MiB: a batch
    // of short lines then costs no system call, and other programs filling
    // the disk meanwhile are seen soon enough.
    if (unchecked_bytes + writing < std::min(room_seen / 4, drop_step_bytes)) {
        unchecked_bytes += writing;
        return true;
    }
    DiskSpace space = disk_space_locked();
    // A file system that cannot tell is written until a write fails.
    if (space.available < 0)
        return true;
    const qint64 wanted = minimum_free_of(space.total) + writing;
    if (space.available < wanted) {
        if (!drop_oldest_locked(std::max(wanted - space.available, drop_step_bytes), file_end))
            return false;
        space = disk_space_locked();
        if (space.available < wanted)
            return false;
    }
    room_seen = space.available - wanted;
    unchecked_bytes = 0;
    return true;
}

void Journal::keep_memory_bound_locked()
{
    const qint64 in_memory = stream_end - std::max(released_offset, memory_pages_start);
    if (in_memory <= memory_limit)
        return;
    // Down to three quarters of the limit, so that a drop is not repeated for
    // every chunk.
    drop_oldest_locked(in_memory - memory_limit / 4 * 3, stream_end);
}

qint64 Journal::chunk_at_offset_locked(qint64 offset) const
{
    if (offset >= stream_end || index.empty())
        return chunks;
    auto entry = std::upper_bound(index.begin(), index.end(), offset,
                                  [](qint64 wanted, const IndexEntry &e) { return wanted < e.offset; });
    if (entry != index.begin())
        --entry;
    const Record found = scan_locked(from_index_locked(*entry), [offset](const Record &record) { return record.offset >= offset; });
    return found.number < 0 ? chunks : found.number;
}

bool Journal::drop_oldest_locked(qint64 stream_bytes_to_free, qint64 stream_limit)
{
    const qint64 target = std::min(released_offset + stream_bytes_to_free, stream_limit);
    const qint64 number = chunk_at_offset_locked(target);
    if (number <= first_kept)
        return released_offset >= target;
    const qint64 byte_before = number < chunks ? locate_locked(number).byte_before : bytes;
    const qint64 first_byte = first_kept < chunks ? locate_locked(first_kept).byte_before : bytes;
    dropped += byte_before - first_byte;
    release_before_locked(number);
    return released_offset >= target;
}

void Journal::move_to_memory_locked(const QString &reason)
{
    failure_text = reason.isEmpty() ? QStringLiteral("the journal cannot be written") : reason;
    writing_to_file = false;
    memory_pages_start = memory_start = file_end;
    std::vector<char> unwritten;
    unwritten.swap(pending);
    append_to_memory_locked(unwritten.data(), qint64(unwritten.size()));
}

void Journal::append_to_memory_locked(const char *data, qint64 size)
{
    while (size > 0) {
        if (memory_pages.empty() || qint64(memory_pages.back().size()) == memory_page_bytes) {
            memory_pages.emplace_back();
            memory_pages.back().reserve(size_t(memory_page_bytes));
        }
        std::vector<char> &page = memory_pages.back();
        const qint64 room = std::min(size, memory_page_bytes - qint64(page.size()));
        page.insert(page.end(), data, data + room);
        data += room;
        size -= room;
    }
}

bool Journal::on_disk() const
{
    return read_locked(writing_to_file);
}

QString Journal::failure() const
{
    return read_locked(failure_text);
}

void Journal::release_before(qint64 number)
{
    std::lock_guard<std::mutex> guard(lock);
    release_before_locked(number);
}

void Journal::release_before_locked(qint64 number)
{
    number = std::min(number, chunks);
    if (number <= first_kept)
        return;
    const Record first = number < chunks ? locate_locked(number) : Record{};
    const qint64 offset = number < chunks ? first.offset : stream_end;
    first_kept = number;
#ifdef Q_OS_LINUX
    // Whole file pages before the first kept record go back to the system;
    // the file keeps its size so offsets stay.
    constexpr qint64 page = 4096;
    const qint64 hole_start = released_offset / page * page;
    const qint64 hole_end = std::min(offset, file_end) / page * page;
    if (file.isOpen() && hole_end > hole_start)
        fallocate(file.handle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole_start, hole_end - hole_start);
#endif
    released_offset = offset;
    while (memory_pages.size() > 1 && memory_start + qint64(memory_pages.front().size()) <= offset) {
        memory_start += qint64(memory_pages.front().size());
        memory_pages.pop_front();
    }
    // Lookups start from an entry at the first kept chunk, never from
    // released records.
    auto kept = std::upper_bound(index.begin(), index.end(), number,
                                 [](qint64 wanted, const IndexEntry &e) { return wanted < e.chunk; });
    index.erase(index.begin(), kept);
    if (number < chunks)
        index.insert(index.begin(), {number, first.offset, first.byte_before, first.ms_before, first.lead_before});
}

qint64 Journal::first_kept_chunk() const
{
    return read_locked(first_kept);
}
