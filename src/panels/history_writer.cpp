#include "panels/history_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// The writer's side: its own handle on the store, and whether the last write
// failed, so that the first one to succeed afterwards can say so.
class StoreWrite
{
public:
    // The status to show, or a null text when there is nothing to say.
    QString save(const QStringList &messages)
    {
        if (!settings)
            open();
        // The new file is written next to the old one before it replaces it:
        // without room for both the old file would be replaced by a cut one.
        const QFileInfo store_file(settings->fileName());
        const QStorageInfo volume(store_file.absolutePath());
        if ((store_is_text_file(*settings) || store_file.exists()) && volume.isValid() && volume.isReady()
            && volume.bytesAvailable() < store_file.size() + stored_size_bound(messages)) {
            last_save_failed = true;
            return QStringLiteral("Could not save the send history: not enough free space for %1").arg(store_path);
        }
        if (settings->status() != QSettings::NoError) {
            // A settings handle keeps reporting its first error for good; a
            // fresh one tells whether this write succeeds.
            open();
        }
        settings->setValue(QString::fromLatin1(HistoryWriter::key), messages);
        settings->sync();
        if (settings->status() == QSettings::NoError
            && (!store_is_text_file(*settings) || ends_complete(settings->fileName()))) {
            if (!last_save_failed)
                return {};
            last_save_failed = false;
            return QStringLiteral("Send history saved");
        }
        return failed();
    }

    QString failed()
    {
        last_save_failed = true;
        return QStringLiteral("Could not save the send history: %1 cannot be written").arg(store_path);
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

void HistoryWriter::write(const QStringList &messages)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending = messages;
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
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return pending || stopping; });
        if (!pending)
            return;
        QStringList messages = std::move(*pending);
        pending.reset();
        const quint64 generation = requested;
        lock.unlock();

        QString status;
        try {
            status = store.save(messages);
        } catch (const std::exception &) {
            // Out of memory for the store's text form of a huge list: the
            // file on disk is left as it was.
            status = store.failed();
        }
        messages = QStringList();

        lock.lock();
        completed = generation;
        if (!status.isNull())
            statuses << status;
        lock.unlock();
        emit write_finished();
        lock.lock();
    }
}
