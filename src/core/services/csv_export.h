#pragma once
// Saving a task export where the user looks for downloads: ~/Downloads when
// it exists, else the home directory itself.

#include <QCoroTask>
#include <QString>

namespace velmora {

// The folder an export goes to: <home>/Downloads when that is a directory,
// else <home>. Home is HOME, or USERPROFILE only when HOME is not set at all.
// Raises StateError when there is no usable home directory.
QString csvExportDirectory();

// Writes `csvText` as UTF-8 (no byte-order mark) to `fileName` in
// csvExportDirectory(), replacing a file of that name, and gives the full path.
// The text goes to a temporary file beside the target that is renamed over it
// only once complete, so a failed export never leaves a truncated file behind.
// `fileName` must be a plain name: separators or ".." raise InvalidArgumentError.
QCoro::Task<QString> saveCsvExport(QString csvText, QString fileName);

} // namespace velmora
