#include "services/data_files.h"

#include "errors.h"

#include <QDir>

#include <filesystem>

namespace velmora {

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString &text) { return fs::path(text.toStdU16String()); }

QString toText(const fs::path &path) { return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string())); }

// Whether a regular file (or a link to one) sits at `path`; a directory or
// nothing at all is skipped.
bool isFileEntry(const fs::path &path)
{
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// The directory as the file system sees it, so that a data directory reached
// through a link (a folder moved to another disk) still contains its own files.
QString realDirectory(const QString &dir)
{
    std::error_code ec;
    const fs::path real = fs::canonical(toPath(dir), ec);
    return ec ? dir : toText(real);
}

bool isInside(const QString &path, const QString &dir)
{
    const QChar sep = paths::separator();
    const QString prefix = dir.endsWith(sep) ? dir : dir + sep;
    return path == dir || path.startsWith(prefix);
}

} // namespace

const QStringList &sqliteDatabaseFileNames()
{
    static const QStringList names{QStringLiteral("velmora-lite.db"), QStringLiteral("velmora-lite.db-shm"),
                                   QStringLiteral("velmora-lite.db-wal")};
    return names;
}

QString resolveSafeDataDir(const QString &path, paths::PathStyle style, const QString &workingDir)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) throw InvalidArgumentError(QStringLiteral("Data directory path is empty"));
    // Refused anywhere, even inside a name: no spelling can climb out of the directory.
    if (trimmed.contains(QLatin1String("..")))
        throw InvalidArgumentError(QStringLiteral("Invalid data directory path: ") + path);
    const QString base = workingDir.isEmpty() ? QDir::toNativeSeparators(QDir::currentPath()) : workingDir;
    return paths::absolute(trimmed, base, style);
}

QCoro::Task<void> deleteSqliteDatabaseFiles(QString dataDir)
{
    const QString dir = resolveSafeDataDir(dataDir);
    const QString realDir = realDirectory(dir);
    for (const QString &name : sqliteDatabaseFileNames()) {
        const fs::path candidate = toPath(paths::join({dir, name}));
        if (!isFileEntry(candidate)) continue;
        const QString real = paths::normalize(toText(fs::canonical(candidate)));
        if (!isInside(real, realDir)) throw StateError(QStringLiteral("File outside data directory: ") + real);
        // Removes the entry itself: a link goes, its target stays.
        fs::remove(candidate);
    }
    co_return;
}

} // namespace velmora
