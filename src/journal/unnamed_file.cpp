/*
 * Tries an open that never gives the file a name, then falls back to a temporary file unlinked at
 * once; either way one close-on-exec descriptor goes to the caller.
 */
#include "journal/unnamed_file.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

int open_unnamed_file(const QString &folder, QString *failure)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(folder);
    int descriptor = -1;
#ifdef O_TMPFILE
    descriptor = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    // Also reached when the O_TMPFILE open failed, so the reason reported is then the fallback's.
    if (descriptor < 0) {
        // mkstemp makes the file the user's alone (0600).
        QByteArray name = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".orvandel-XXXXXX")));
        // Overwrites the X's in place, so unlink gets the real path.
        descriptor = ::mkstemp(name.data());
        if (descriptor >= 0) {
            ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
            if (::unlink(name.constData()) != 0) {
                // close may change errno, and the message below needs unlink's reason.
                const int error = errno;
                ::close(descriptor);
                errno = error;
                descriptor = -1;
            }
        }
    }
    if (descriptor < 0 && failure)
        *failure = QString::fromLocal8Bit(std::strerror(errno));
    return descriptor;
#else
    if (failure)
        *failure = QStringLiteral("files without a name are not supported here");
    Q_UNUSED(folder)
    return -1;
#endif
}
