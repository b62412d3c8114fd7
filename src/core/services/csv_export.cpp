#include "services/csv_export.h"

#include "errors.h"
#include "paths/path_utils.h"

#include <QFileInfo>
#include <QSaveFile>

namespace velmora {

namespace {

// A name that stays inside the export folder: no separator of either style, no
// parent reference, nothing empty.
void checkPlainFileName(const QString &fileName)
{
    const bool plain = !fileName.trimmed().isEmpty() && !fileName.contains(QLatin1Char('/'))
        && !fileName.contains(QLatin1Char('\\')) && fileName != QLatin1String(".")
        && !fileName.contains(QLatin1String(".."));
    if (!plain) throw InvalidArgumentError(QStringLiteral("Invalid export file name: ") + fileName);
}

QString homeDirectory()
{
    // A HOME that is set but empty means "no home", not "ask USERPROFILE".
    const char *variable = qEnvironmentVariableIsSet("HOME") ? "HOME" : "USERPROFILE";
    const QString home = qEnvironmentVariable(variable);
    if (home.isEmpty()) throw StateError(QStringLiteral("Could not determine a home directory to save into"));
    return home;
}

} // namespace

QString csvExportDirectory()
{
    const QString home = homeDirectory();
    const QString downloads = paths::join({home, QStringLiteral("Downloads")});
    return QFileInfo(downloads).isDir() ? downloads : home;
}

QCoro::Task<QString> saveCsvExport(QString csvText, QString fileName)
{
    checkPlainFileName(fileName);
    const QString path = paths::join({csvExportDirectory(), fileName});

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw Error(file.errorString() + QStringLiteral(": ") + path);
    const QByteArray bytes = csvText.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Error(reason + QStringLiteral(": ") + path);
    }
    if (!file.commit()) throw Error(file.errorString() + QStringLiteral(": ") + path);
    co_return path;
}

} // namespace velmora
