#include "widgets/text_lines.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace velmora::ui {

QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QStringList lines;
    if (text.isEmpty() || width <= 0) return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (maxLines > 0 && lines.size() == maxLines - 1) {
            // The last allowed line takes the whole rest, cut with an ellipsis.
            const QString rest = text.mid(line.textStart()).simplified();
            lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

void drawLines(QPainter &painter, const QPointF &topLeft, const QStringList &lines, qreal lineHeight)
{
    const qreal ascent = QFontMetricsF(painter.font()).ascent();
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(topLeft.x(), topLeft.y() + qreal(i) * lineHeight + ascent), lines.at(i));
}

} // namespace velmora::ui
