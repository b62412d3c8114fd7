#include "widgets/tool_icon.h"

#include "theme/fonts.h"
#include "theme/material_icon.h"
#include "widgets/tool_brand.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>

#include <cmath>

namespace velmora::ui {

QImage ToolIcon::image(const QString &iconAsset)
{
    if (iconAsset.isEmpty()) return {};
    Fonts::ensureLoaded();
    static QHash<QString, QImage> cache; // null images remembered as failures too
    const auto it = cache.constFind(iconAsset);
    if (it != cache.constEnd()) return *it;
    QImageReader reader(QStringLiteral(":/") + iconAsset);
    QImage img = reader.read();
    if (!img.isNull()) img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    cache.insert(iconAsset, img);
    return img;
}

void ToolIcon::paint(QPainter &painter, const QRectF &rect, const QString &tool)
{
    const ToolBrand &brand = ToolBrand::forTool(tool);
    const QImage img = image(brand.iconAsset);
    if (img.isNull()) {
        MaterialIcon::paint(painter, rect, brand.fallbackIcon, brand.color);
        return;
    }
    QSizeF fitted = QSizeF(img.size()).scaled(rect.size(), Qt::KeepAspectRatio);
    const QRectF target(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(target, img);
    painter.restore();
}

ToolIcon::ToolIcon(const QString &tool, qreal size, QWidget *parent) : QWidget(parent), m_tool(tool), m_size(size)
{
    setObjectName(QStringLiteral("toolIcon"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(ToolBrand::forTool(tool).displayName);
}

void ToolIcon::setTool(const QString &tool)
{
    if (tool == m_tool) return;
    m_tool = tool;
    setToolTip(ToolBrand::forTool(tool).displayName);
    update();
}

bool ToolIcon::showsImage() const
{
    return !image(ToolBrand::forTool(m_tool).iconAsset).isNull();
}

QSize ToolIcon::sizeHint() const
{
    const int s = int(std::ceil(m_size));
    return {s, s};
}

void ToolIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF r(QRectF(rect()).center() - QPointF(m_size / 2, m_size / 2), QSizeF(m_size, m_size));
    paint(p, r, m_tool);
}

} // namespace velmora::ui
