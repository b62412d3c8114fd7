#pragma once
// The window frame's components: the activity bar with the navigation entries,
// the title bar, the status bar, and the three pieces the screens build with
// (CursorPanel, CursorSectionHeader, CursorListTile).

#include "theme/glass.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace velmora::ui {

class IconLabel;
class StatusChip;

struct CursorNavItem {
    QString label;
    QString icon;       // shown when not selected
    QString activeIcon; // shown when selected
};

// The four pages, in order.
const std::vector<CursorNavItem> &cursorNavItems();

// A fill colour that eases over 200 ms toward its target.
class FillAnimator : public QObject {
    Q_OBJECT
public:
    FillAnimator(QWidget *owner, QColor initial);
    void animateTo(const QColor &target);
    const QColor &current() const { return m_current; }

private:
    QWidget *m_owner;
    QColor m_current;
    QVariantAnimation m_animation;
};

class SidebarNavItem : public QAbstractButton {
    Q_OBJECT
public:
    SidebarNavItem(const CursorNavItem &item, bool selected, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QColor targetFill() const;
    CursorNavItem m_item;
    bool m_selected;
    bool m_hovered = false;
    FillAnimator m_fill;
};

class CursorActivityBar : public QWidget {
    Q_OBJECT
public:
    CursorActivityBar(int selectedIndex, std::function<void(int)> onSelect, std::function<void()> onRefresh,
                      QWidget *parent = nullptr);
    void setSelectedIndex(int index);
    SidebarNavItem *navItem(int index) const { return m_items.at(std::size_t(index)); }
    QAbstractButton *refreshButton() const { return m_refresh; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::vector<SidebarNavItem *> m_items;
    QAbstractButton *m_refresh;
};

class CursorTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit CursorTitleBar(QWidget *parent = nullptr);
    // The status chip is owned by the bar and updated in place.
    void set(const QString &title, const std::optional<QString> &breadcrumb);
    StatusChip *statusChip() const { return m_status; }
    QString title() const { return m_title->text(); }
    std::optional<QString> breadcrumb() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QLabel *m_title;
    QLabel *m_separator;
    QLabel *m_breadcrumb;
    StatusChip *m_status;
};

class CursorStatusItem : public QWidget {
    Q_OBJECT
public:
    CursorStatusItem(const QString &text, const QString &icon = {}, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text->text(); }

private:
    QLabel *m_text;
};

class CursorStatusBar : public QWidget {
    Q_OBJECT
public:
    CursorStatusBar(const std::vector<QWidget *> &left, const std::vector<QWidget *> &right, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// A glass panel with a header (title, optional subtitle, header items such as
// a chart legend, trailing items such as buttons) over its content.
class CursorPanel : public GlassPanel {
    Q_OBJECT
public:
    explicit CursorPanel(const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);
    void setChild(QWidget *child);
    void addHeaderItem(QWidget *item);
    void addTrailing(QWidget *item);
    QWidget *child() const { return m_child; }
    QString title() const { return m_title->text(); }

private:
    QVBoxLayout *m_column;
    QHBoxLayout *m_header;
    QHBoxLayout *m_headerItems;
    QHBoxLayout *m_trailing;
    QLabel *m_title;
    QWidget *m_child = nullptr;
    QWidget *m_padded = nullptr; // the child, or the holder that pads it
};

class CursorSectionHeader : public QLabel {
    Q_OBJECT
public:
    explicit CursorSectionHeader(const QString &title, QWidget *parent = nullptr);
};

// One clickable row: leading element, title over a subtitle line, chevron.
class CursorListTile : public QAbstractButton {
    Q_OBJECT
public:
    CursorListTile(QWidget *leading, QWidget *title, QWidget *subtitle, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    bool m_hovered = false;
    FillAnimator m_fill;
};

} // namespace velmora::ui
