#include "widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace velmora::ui {

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent), m_hSpacing(hSpacing), m_vSpacing(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }

void FlowLayout::insertWidget(int index, QWidget *widget)
{
    addChildWidget(widget);
    auto *item = new QWidgetItem(widget);
    if (index < 0 || index > m_items.size()) index = int(m_items.size());
    m_items.insert(index, item);
    invalidate();
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest item: every item then sits on a line of its own.
    QSize size;
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    if (!m_prefersOneLine) return minimumSize();
    QSize line(0, 0);
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        line.setWidth(line.width() + (line.width() > 0 ? m_hSpacing : 0) + hint.width());
        line.setHeight(std::max(line.height(), hint.height()));
    }
    const QMargins m = contentsMargins();
    return line + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int width = std::max(area.width(), 1);
    struct Placed {
        QLayoutItem *item;
        QSize hint;
    };
    std::vector<Placed> line;
    int y = area.y();
    int lineWidth = 0;
    int lineHeight = 0;
    // Items of a line share its height where they can stretch, so cards in a
    // row line up at the bottom too.
    const auto finishLine = [&] {
        int x = area.x();
        for (const Placed &p : line) {
            if (place) {
                const int h = std::clamp(lineHeight, p.hint.height(), p.item->maximumSize().height());
                p.item->setGeometry(QRect(x, y, p.hint.width(), h));
            }
            x += p.hint.width() + m_hSpacing;
        }
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty()) continue;
        QSize hint = item->sizeHint().boundedTo(QSize(width, QWIDGETSIZE_MAX));
        if (item->hasHeightForWidth()) hint.setHeight(std::max(hint.height(), item->heightForWidth(hint.width())));
        if (!line.empty() && lineWidth + m_hSpacing + hint.width() > width) {
            finishLine();
            y += lineHeight + m_vSpacing;
            line.clear();
            lineWidth = lineHeight = 0;
        }
        lineWidth += (line.empty() ? 0 : m_hSpacing) + hint.width();
        lineHeight = std::max(lineHeight, hint.height());
        line.push_back({item, hint});
    }
    finishLine();
    const QMargins m = contentsMargins();
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace velmora::ui
