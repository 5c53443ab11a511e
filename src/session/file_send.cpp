/*
 * Reads a file into memory slice by slice and hands it to the link in one piece. The open file
 * marks a send in progress: start opens it, read_slice queues itself until the end, and finish
 * closes it on every outcome after that.
 */
#include "session/file_send.h"

#include "links/link_session.h"
#include "links/link_worker.h"

#include <QFileInfo>

FileSend::FileSend(LinkSession *link, QObject *parent) : QObject(parent), link(link) {}

void FileSend::start(const QString &path)
{
    const QString wanted = QFileInfo(path).fileName();
    if (is_reading()) {
        emit notice(QStringLiteral("Not sent: %1 is still being read").arg(name));
        return;
    }
    target = link->open_link();
    if (!target) {
        emit notice(QStringLiteral("Not connected: %1 not sent").arg(wanted));
        return;
    }
    // Set only past the busy check, whose notice needs the name of the file still being read.
    name = wanted;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit notice(QStringLiteral("Cannot read %1: %2").arg(name, file.errorString()));
        return;
    }
    // A device or a pipe has no size to check: it is read up to the limit.
    if (!file.isSequential() && file.size() > largest_file_bytes) {
        finish(QStringLiteral("Not sent: %1 is larger than %2 MB").arg(name).arg(largest_file_bytes >> 20));
        return;
    }
    bytes.clear();
    if (!file.isSequential())
        bytes.reserve(int(file.size()));
    read_slice();
}

void FileSend::read_slice()
{
    if (!is_reading())
        return;
    // Checked before each slice: a link opened since then must not receive a file meant for the
    // earlier one.
    if (!target || target != link->open_link()) {
        finish(QStringLiteral("Not sent: the link closed while %1 was read").arg(name));
        return;
    }
    // Asks for at most one byte past the limit: with exactly 64 MB held, wanted is 1, and getting
    // that byte proves the file too large.
    const qint64 wanted = qMin(slice_bytes, largest_file_bytes + 1 - bytes.size());
    const QByteArray slice = file.read(wanted);
    if (slice.isEmpty() && file.error() != QFileDevice::NoError) {
        finish(QStringLiteral("Cannot read %1: %2").arg(name, file.errorString()));
        return;
    }
    bytes += slice;
    if (bytes.size() > largest_file_bytes) {
        finish(QStringLiteral("Not sent: %1 is larger than %2 MB").arg(name).arg(largest_file_bytes >> 20));
        return;
    }
    if (!slice.isEmpty() && !file.atEnd()) {
        // Queued rather than called, so other events run between slices.
        QMetaObject::invokeMethod(this, &FileSend::read_slice, Qt::QueuedConnection);
        return;
    }
    if (bytes.isEmpty()) {
        finish(QStringLiteral("Nothing sent: %1 is empty").arg(name));
        return;
    }
    const qint64 size = bytes.size();
    target->send_data(bytes);
    finish(QStringLiteral("Sending %1: %2 bytes").arg(name).arg(size));
}

void FileSend::finish(const QString &text)
{
    file.close();
    bytes = QByteArray();
    target.clear();
    // Emitted last, when a receiver can already start another file.
    emit notice(text);
}
