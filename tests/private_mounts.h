#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>

// Mounts a tmpfs of `size` (as mount(8) takes it: "64k", "20g") on the
// folder, in a mount namespace of this thread alone, so nothing outlives
// the test run and no other process sees it. A tmpfs's size is a limit, not
// memory taken, so a large one costs nothing. False where the system does
// not allow it (no root, no namespaces).
inline bool mount_tmpfs(const QString &folder, const QByteArray &size)
{
    static const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own_namespace && QDir().mkpath(folder)
        && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, ("size=" + size).constData()) == 0;
}

inline bool unmount(const QString &folder)
{
    return ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0;
}
