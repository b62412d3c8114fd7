#pragma once
// Deleting the manager's SQLite files on a database reset. Nothing outside the
// data directory may ever be deleted: the directory text is checked first, and
// each file's real path (links followed) must lie inside the directory's real
// path before its entry is removed.

#include "paths/path_utils.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace velmora {

// The database, its shared-memory file and its write-ahead log, in deletion order.
const QStringList &sqliteDatabaseFileNames();

// The data directory made absolute (against `workingDir`, the process's current
// directory when empty) and normalised. Raises InvalidArgumentError for a blank
// path and for any ".." in it, also inside a name.
QString resolveSafeDataDir(const QString &path, paths::PathStyle style = paths::hostStyle(),
                           const QString &workingDir = {});

// Deletes the database files present in `dataDir`, one after the other. A file
// whose real path lies outside the directory raises StateError and ends the
// operation; files deleted before it stay deleted. Failures of the file system
// propagate as std::filesystem::filesystem_error with the system's message.
QCoro::Task<void> deleteSqliteDatabaseFiles(QString dataDir);

} // namespace velmora
