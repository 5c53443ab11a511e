#include "panels/history_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QSettings>
#include <QStorageInfo>

#include <exception>
#include <memory>

namespace {

// At least as many bytes as the store's text form of the list takes: a
// character is written as itself, as an escape such as \" or \x1b, or, above
// ASCII, as \x and up to four hex digits; each entry adds quotes and a comma.
qint64 stored_size_bound(const QStringList &messages)
{
    qint64 bytes = 64;
    for (const QString &message : messages) {
        bytes += 4;
        for (const QChar c : message) {
            const char16_t unit = c.unicode();
            bytes += unit < 0x20 || unit == u'"' || unit == u'\\' ? 4 : unit < 0x7F ? 1 : 6;
        }
    }
    return bytes;
}

// Where the store is a text file of ours (the INI format, which is what the
// native format is on Linux and the other Unix desktops): elsewhere the
// native store is the registry or a binary property list.
bool store_is_text_file(const QSettings &settings)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return settings.format() == QSettings::NativeFormat || settings.format() == QSettings::IniFormat;
#else
    return settings.format() == QSettings::IniFormat;
#endif
}

// The store writes a new file and puts it in place of the old one, but a
// write cut short at its very end (a full disk, a file size limit) goes
// unnoticed by it. Its files always end with a line feed; a cut one does not.
bool ends_complete(const QString &path)
{
    QFile file(path);
    char last = 0;
    return file.open(QIODevice::ReadOnly) && file.size() > 0 && file.seek(file.size() - 1)
        && file.getChar(&last) && last == '\n';
}

// Where the writers of all windows take turns. The store's own lock (its
// file name plus ".lock") is taken by each write, within the turn, so this
// one has a name of its own. The registry has no file to put it beside.
QString merge_lock_path(const QSettings &settings)
{
#ifdef Q_OS_WIN
    if (settings.format() == QSettings::NativeFormat)
        return QDir::temp().filePath(QStringLiteral("Orvandel SerialTerminal history.lock"));
#endif
    return settings.fileName() + QStringLiteral(".merge-lock");
}

// The writer's side: its own handle on the store, and whether the last write
// failed, so that the first one to succeed afterwards can say so.
class StoreWrite
{
public:
    struct Result
    {
        // The status to show, or a null text when there is nothing to say.
        QString status;
        // False when the change did not reach the disk and must be tried
        // again with the next one.
        bool landed = true;
    };

    Result save(const HistoryWriter::Change &change)
    {
        // A settings handle keeps reporting its first error for good; a
        // fresh one tells whether this write succeeds.
        if (!settings || settings->status() != QSettings::NoError)
            open();
        const QString file_name = settings->fileName();
        const QFileInfo store_file(file_name);

        // The other windows' writers read and write the list too: without
        // the lock, two that read at once would each write back only their
        // own additions. It fails only where its folder takes no file (not
        // there, full, not ours), and then the write fails too and is
        // reported as ever. A lock left by a process that died is taken
        // over; one held for over half a minute is too, as the store does
        // with its own.
        const QString lock_path = merge_lock_path(*settings);
        QDir().mkpath(QFileInfo(lock_path).absolutePath());
        QLockFile merge_lock(lock_path);
        merge_lock.lock();

        // Reads the file again where another process wrote it meanwhile
        // (the store tells by the file's size and modification time).
        settings->sync();
        const QStringList stored = HistoryWriter::stored_texts(settings->value(QString::fromLatin1(HistoryWriter::key)));
        const bool read_whole = settings->status() == QSettings::NoError
            && (!store_is_text_file(*settings) || store_file.size() == 0 || ends_complete(file_name));
        const QStringList messages = read_whole
            ? HistoryWriter::merged(change.cleared ? QStringList() : stored, change.used)
            : HistoryWriter::merged(change.own_list, change.used);
        // Nothing new (a text sent again): the file is left as it is.
        if (read_whole && messages == stored)
            return {};

        // The new file is written next to the old one before it replaces it:
        // without room for both the old file would be replaced by a cut one.
        const QStorageInfo volume(store_file.absolutePath());
        if ((store_is_text_file(*settings) || store_file.exists()) && volume.isValid() && volume.isReady()
            && volume.bytesAvailable() < store_file.size() + stored_size_bound(messages)) {
            last_save_failed = true;
            return {QStringLiteral("Could not save the send history: not enough free space for %1").arg(store_path),
                    false};
        }
        settings->setValue(QString::fromLatin1(HistoryWriter::key), messages);
        settings->sync();
        if (settings->status() == QSettings::NoError
            && (!store_is_text_file(*settings) || ends_complete(settings->fileName()))) {
            if (!last_save_failed)
                return {};
            last_save_failed = false;
            return {QStringLiteral("Send history saved"), true};
        }
        return failed();
    }

    Result failed()
    {
        last_save_failed = true;
        return {QStringLiteral("Could not save the send history: %1 cannot be written").arg(store_path), false};
    }

private:
    void open()
    {
        settings.reset(HistoryWriter::open_store());
        store_path = QDir::toNativeSeparators(settings->fileName());
    }

    std::unique_ptr<QSettings> settings;
    QString store_path;
    bool last_save_failed = false;
};

} // namespace

HistoryWriter::HistoryWriter(QObject *parent) : QObject(parent) {}

HistoryWriter::~HistoryWriter()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable())
        thread.join();
}

QSettings *HistoryWriter::open_store(QObject *parent)
{
    return new QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"), parent);
}

QStringList HistoryWriter::stored_texts(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QString:
        return {value.toString()};
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::QVariantList: {
        QStringList texts;
        for (const QVariant &item : value.toList()) {
            if (item.userType() == QMetaType::QString)
                texts << item.toString();
        }
        return texts;
    }
    default:
        return {};
    }
}

QStringList HistoryWriter::merged(QStringList base, const QStringList &used)
{
    // A set, not a search of the list: an older store may hold a million.
    QSet<QString> present;
    if (!used.isEmpty()) {
        present.reserve(base.size());
        for (const QString &text : qAsConst(base))
            present.insert(text);
    }
    for (const QString &text : used) {
        if (!present.contains(text)) {
            present.insert(text);
            base << text;
        }
    }
    if (base.size() > max_entries)
        base.erase(base.begin(), base.end() - max_entries);
    return base;
}

void HistoryWriter::Change::add(const Change &later)
{
    if (later.cleared) {
        *this = later;
        return;
    }
    own_list = later.own_list;
    QSet<QString> present(used.begin(), used.end());
    for (const QString &text : later.used) {
        if (!present.contains(text)) {
            present.insert(text);
            used << text;
        }
    }
    // Older texts than the newest max_entries either are in the stored list
    // already, where they keep their place, or would be cut from the merged
    // list: they need not be carried.
    if (used.size() > max_entries)
        used.erase(used.begin(), used.end() - max_entries);
}

void HistoryWriter::write(const Change &change)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (pending)
            pending->add(change);
        else
            pending = change;
        ++requested;
    }
    // Started with the first write: most runs of the program send nothing.
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
    wake.notify_one();
}

HistoryWriter::Outcome HistoryWriter::take_outcome()
{
    const std::lock_guard<std::mutex> lock(mutex);
    Outcome outcome;
    outcome.statuses.swap(statuses);
    outcome.newest_done = completed == requested && completed != announced;
    announced = completed;
    return outcome;
}

void HistoryWriter::run()
{
    StoreWrite store;
    // A change whose write failed: merged again with the next one, so its
    // texts are not lost once writing works again.
    std::optional<Change> unwritten;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return pending || stopping; });
        if (!pending)
            return;
        Change change = std::move(*pending);
        pending.reset();
        const quint64 generation = requested;
        lock.unlock();

        if (unwritten) {
            unwritten->add(change);
            change = std::move(*unwritten);
            unwritten.reset();
        }
        StoreWrite::Result result;
        try {
            result = store.save(change);
        } catch (const std::exception &) {
            // Out of memory for the store's text form of a huge list: the
            // file on disk is left as it was.
            result = store.failed();
        }
        if (!result.landed)
            unwritten = std::move(change);
        change = Change();

        lock.lock();
        completed = generation;
        if (!result.status.isNull())
            statuses << result.status;
        lock.unlock();
        emit write_finished();
        lock.lock();
    }
}
