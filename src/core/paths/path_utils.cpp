#include "paths/path_utils.h"

#include <QRegularExpression>

#include <algorithm>

namespace velmora::paths {

namespace {

bool isSeparator(QChar c, PathStyle style)
{
    return c == QLatin1Char('/') || (style == PathStyle::Windows && c == QLatin1Char('\\'));
}

// The root of a path: "/" on POSIX; "C:\", "\\server\share\" or "\" on Windows.
QString rootOf(const QString &path, PathStyle style)
{
    if (style == PathStyle::Posix) return path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter()) {
        if (path.size() >= 3 && isSeparator(path[2], style)) return path.left(2) + QLatin1Char('\\');
        return path.left(2);
    }
    if (path.size() >= 2 && isSeparator(path[0], style) && isSeparator(path[1], style)) {
        // \\server\share
        const QStringList parts = path.mid(2).split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
        if (parts.size() >= 2) return QStringLiteral("\\\\%1\\%2\\").arg(parts[0], parts[1]);
        return QStringLiteral("\\\\");
    }
    if (!path.isEmpty() && isSeparator(path[0], style)) return QStringLiteral("\\");
    return {};
}

QStringList segments(const QString &path, PathStyle style)
{
    QStringList out;
    QString current;
    for (QChar c : path) {
        if (isSeparator(c, style)) {
            if (!current.isEmpty()) out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) out << current;
    return out;
}

} // namespace

PathStyle hostStyle()
{
#ifdef Q_OS_WIN
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

QChar separator(PathStyle style) { return style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/'); }

QString join(const QStringList &parts, PathStyle style)
{
    QString out;
    for (const QString &part : parts) {
        if (part.isEmpty()) continue;
        if (out.isEmpty() || isAbsolute(part, style)) {
            out = part;
            continue;
        }
        if (!isSeparator(out.back(), style)) out += separator(style);
        out += part;
    }
    return out;
}

QString normalize(const QString &path, PathStyle style)
{
    if (path.isEmpty()) return QStringLiteral(".");
    const QString root = rootOf(path, style);
    QStringList parts = segments(path.mid(root.size()), style);
    if (style == PathStyle::Windows && root.startsWith(QStringLiteral("\\\\"))) parts = segments(path, style).mid(2);
    QStringList kept;
    for (const QString &part : parts) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty() && kept.back() != QLatin1String("..")) kept.removeLast();
            else if (root.isEmpty()) kept << part;
            continue;
        }
        kept << part;
    }
    QString rootText = root;
    if (style == PathStyle::Windows) rootText.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString body = kept.join(separator(style));
    if (rootText.isEmpty()) return body.isEmpty() ? QStringLiteral(".") : body;
    return rootText + body;
}

QString dirname(const QString &path, PathStyle style)
{
    const QString root = rootOf(path, style);
    QString trimmed = path;
    while (trimmed.size() > root.size() && isSeparator(trimmed.back(), style)) trimmed.chop(1);
    qsizetype i = trimmed.size() - 1;
    while (i >= root.size() && !isSeparator(trimmed[i], style)) --i;
    if (i < root.size()) return root.isEmpty() ? QStringLiteral(".") : root;
    qsizetype end = i;
    while (end > root.size() && isSeparator(trimmed[end - 1], style)) --end;
    return trimmed.left(std::max(end, root.size()));
}

QString basename(const QString &path, PathStyle style)
{
    const QStringList parts = segments(path.mid(rootOf(path, style).size()), style);
    return parts.isEmpty() ? QString() : parts.back();
}

bool isAbsolute(const QString &path, PathStyle style)
{
    if (style == PathStyle::Posix) return path.startsWith(QLatin1Char('/'));
    const QString root = rootOf(path, style);
    return root.size() >= 3 || root.startsWith(QStringLiteral("\\\\")) || root == QStringLiteral("\\");
}

QString absolute(const QString &path, const QString &base, PathStyle style)
{
    return normalize(isAbsolute(path, style) ? path : join({base, path}, style), style);
}

} // namespace velmora::paths
