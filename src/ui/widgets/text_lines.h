#pragma once
// Wrapped text cut to a number of lines, the last one ending in "…" when the
// text goes on: for painted rows and cards that must stay a fixed height.

#include <QFont>
#include <QString>
#include <QStringList>

class QPainter;
class QPointF;

namespace velmora::ui {

// The lines `text` wraps to at `width`, at most `maxLines` of them (0: no limit).
QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines);

// Draws lines one below the other from `topLeft`, each `lineHeight` apart.
void drawLines(QPainter &painter, const QPointF &topLeft, const QStringList &lines, qreal lineHeight);

} // namespace velmora::ui
