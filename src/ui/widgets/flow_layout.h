#pragma once
// A layout that places its items left to right and starts a new line when the
// next item does not fit: rows of cards and chips that wrap when narrow. Items
// keep their size hints; hidden items take no room.

#include <QLayout>
#include <QList>

namespace velmora::ui {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int hSpacing = 12, int vSpacing = 12);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    // Puts `widget` at `index` among the items (at the end when out of range).
    void insertWidget(int index, QWidget *widget);
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    // By default the layout asks for no more than its minimum; a flow beside
    // other items (a legend next to a title) asks for all its items on one
    // line, and wraps only when it gets less.
    void setPrefersOneLine(bool oneLine) { m_prefersOneLine = oneLine; }
    void setGeometry(const QRect &rect) override;

private:
    // Places the items in `rect` (or only measures) and gives the height used.
    int arrange(const QRect &rect, bool place) const;

    QList<QLayoutItem *> m_items;
    int m_hSpacing;
    int m_vSpacing;
    bool m_prefersOneLine = false;
};

} // namespace velmora::ui
