#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at path with bytes in one step: a reader, and a process killed at any
// moment, sees the old file or the new one and nothing else beside them. The content is
// written into an unnamed file (O_TMPFILE), which gets a name only for the rename that puts it
// in place; what a kill between those two calls leaves is ".<name>.save-<pid>", removed by
// RemoveSaveLeftovers. Keeps the permissions of the file it replaces; a file reached through a
// symbolic link is replaced where it lies, the link staying. Returns false, with the
// old file unchanged, when anything fails (a full disk included).
bool ReplaceFileContent(const QString &path, const QByteArray &bytes);

// Removes what killed saves of the file at path left beside it: files named exactly
// ".<name>.save-<pid>" whose process no longer runs.
void RemoveSaveLeftovers(const QString &path);

// The name a save of path gives its new content just before the rename, for a process id.
QString SaveTemporaryName(const QString &path, qint64 pid);
