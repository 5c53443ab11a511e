#pragma once

#include <QString>

// Opens a new file in `folder`, readable and writable by the user alone,
// that has no name, so the system reclaims it however the program ends:
// O_TMPFILE where the system and the file system have it, else a file named
// only for the moment it takes to remove the name again. Returns its
// descriptor, or -1 with the system's reason in *failure (if given). Only
// Unix systems have such files; elsewhere it returns -1.
int open_unnamed_file(const QString &folder, QString *failure = nullptr);
