#pragma once
// Path text in either style, chosen explicitly so Windows behaviour can be
// tested on any host. Joining skips empty parts; normalising resolves "." and
// "..", repeated and trailing separators; the directory part is everything
// before the last part.

#include <QString>
#include <QStringList>

namespace velmora::paths {

enum class PathStyle { Posix, Windows };

PathStyle hostStyle();
QChar separator(PathStyle style = hostStyle());

QString join(const QStringList &parts, PathStyle style = hostStyle());
QString normalize(const QString &path, PathStyle style = hostStyle());
QString dirname(const QString &path, PathStyle style = hostStyle());
QString basename(const QString &path, PathStyle style = hostStyle());
bool isAbsolute(const QString &path, PathStyle style = hostStyle());
// `path` made absolute against `base` (when relative) and normalised.
QString absolute(const QString &path, const QString &base, PathStyle style = hostStyle());

} // namespace velmora::paths
