#include "widgets/cursor_shell.h"

#include "theme/app_theme.h"
#include "theme/fonts.h"
#include "theme/material_icon.h"
#include "theme/theme.h"
#include "widgets/status_chip.h"
#include "widgets/basic_widgets.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmora::ui {

namespace {

bool dark() { return Theme::isDark(); }
QColor outlineColor() { return dark() ? AppTheme::borderDark : AppTheme::borderLight; }
// Headings are named for the dark mode; labels show them as ink in the light one.
constexpr QColor kHeadingColor = AppTheme::textBright;

void fillWithBorder(QWidget *w, const QColor &fill, Qt::Edge edge)
{
    QPainter p(w);
    p.fillRect(w->rect(), fill);
    p.setPen(outlineColor());
    const QRect r = w->rect();
    switch (edge) {
    case Qt::RightEdge: p.drawLine(r.topRight(), r.bottomRight()); break;
    case Qt::BottomEdge: p.drawLine(r.bottomLeft(), r.bottomRight()); break;
    case Qt::TopEdge: p.drawLine(r.topLeft(), r.topRight()); break;
    default: break;
    }
}

// The logo, 72 pixels square with rounded corners (36 logical pixels at a
// ratio of 2), from the copy of the logo kept at that size: decoding the full
// 256-pixel logo and scaling it down took longer than the rest of the sidebar.
QPixmap roundedLogo()
{
    // Read as the PNG it is: left to guess, the reader would first load every
    // image plugin to ask whether it knows the file.
    QImageReader reader(QStringLiteral(":/assets/velmora-logo-72.png"), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage source = reader.read();
    QImage rounded(72, 72, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    {
        QPainter p(&rounded);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, 72, 72), 20, 20);
        p.setClipPath(clip);
        if (!source.isNull()) p.drawImage(QRect(0, 0, 72, 72), source);
        else p.fillRect(QRect(0, 0, 72, 72), AppTheme::accent);
    }
    QPixmap logo = QPixmap::fromImage(rounded);
    logo.setDevicePixelRatio(2.0);
    return logo;
}

} // namespace

const std::vector<CursorNavItem> &cursorNavItems()
{
    static const std::vector<CursorNavItem> items{
        {QStringLiteral("Dashboard"), QStringLiteral("bar_chart_outlined"), QStringLiteral("bar_chart")},
        {QStringLiteral("Tasks"), QStringLiteral("list_alt_outlined"), QStringLiteral("list_alt")},
        {QStringLiteral("MCP"), QStringLiteral("extension_outlined"), QStringLiteral("extension")},
        {QStringLiteral("Settings"), QStringLiteral("settings_outlined"), QStringLiteral("settings")},
    };
    return items;
}

// ---- FillAnimator --------------------------------------------------------------

FillAnimator::FillAnimator(QWidget *owner, QColor initial) : QObject(owner), m_owner(owner), m_current(initial)
{
    m_animation.setDuration(200);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_current = v.value<QColor>();
        m_owner->update();
    });
}

void FillAnimator::animateTo(const QColor &target)
{
    if (target == m_current && m_animation.state() != QAbstractAnimation::Running) return;
    m_animation.stop();
    if (!m_owner->isVisible()) {
        m_current = target;
        m_owner->update();
        return;
    }
    m_animation.setStartValue(m_current);
    m_animation.setEndValue(target);
    m_animation.start();
}

// ---- SidebarNavItem --------------------------------------------------------------

SidebarNavItem::SidebarNavItem(const CursorNavItem &item, bool selected, QWidget *parent)
    : QAbstractButton(parent), m_item(item), m_selected(selected), m_fill(this, Qt::transparent)
{
    setObjectName(QStringLiteral("nav_") + item.label);
    setText(item.label);
    setCursor(Qt::PointingHandCursor);
    setFont(Fonts::sans(13, 500));
    m_fill.animateTo(targetFill());
}

void SidebarNavItem::setSelected(bool selected)
{
    if (m_selected == selected) return;
    m_selected = selected;
    m_fill.animateTo(targetFill());
    update();
}

QColor SidebarNavItem::targetFill() const
{
    if (m_selected) return AppTheme::accentTint;
    if (m_hovered) return dark() ? argb(0x12FFFFFF) : withAlpha(Qt::white, 0.5);
    return Qt::transparent;
}

QSize SidebarNavItem::sizeHint() const { return {196, 20 + QFontMetrics(font()).height()}; }

void SidebarNavItem::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    m_fill.animateTo(targetFill());
}

void SidebarNavItem::leaveEvent(QEvent *)
{
    m_hovered = false;
    m_fill.animateTo(targetFill());
}

void SidebarNavItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    p.setPen(m_selected ? QPen(AppTheme::accentEdge, 1) : Qt::NoPen);
    p.setBrush(m_fill.current());
    p.drawRoundedRect(box, radius, radius);
    if (isDown()) p.fillRect(box, withAlpha(AppTheme::accent, 0.08));

    const QColor fg = Theme::readable(m_selected ? AppTheme::accent
                                      : m_hovered ? AppTheme::textPrimary
                                                  : AppTheme::textSecondary);
    const QRectF iconRect(14, (height() - 18) / 2.0, 18, 18);
    MaterialIcon::paint(p, iconRect, m_selected ? m_item.activeIcon : m_item.icon, fg);
    p.setPen(fg);
    p.setFont(font());
    p.drawText(QRectF(iconRect.right() + 10, 0, width() - iconRect.right() - 24, height()),
               Qt::AlignVCenter | Qt::AlignLeft, m_item.label);
}

// ---- CursorActivityBar -------------------------------------------------------------

CursorActivityBar::CursorActivityBar(int selectedIndex, std::function<void(int)> onSelect,
                                     std::function<void()> onRefresh, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("activityBar"));
    setFixedWidth(220);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 20, 16, 4);
    header->setSpacing(10);
    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(roundedLogo());
    logo->setFixedSize(36, 36);
    header->addWidget(logo);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    auto *name = styledLabel(QStringLiteral("Velmora Lite"), Fonts::display(15, 700, -0.3), kHeadingColor, this);
    name->setObjectName(QStringLiteral("appName"));
    names->addWidget(name);
    names->addWidget(styledLabel(QStringLiteral("Performance Monitoring"), Fonts::sans(10), AppTheme::textMuted, this));
    header->addLayout(names, 1);
    column->addLayout(header);
    column->addSpacing(12);

    auto *list = new QWidget(this);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(12, 0, 12, 0);
    listLayout->setSpacing(4);
    const auto &items = cursorNavItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto *item = new SidebarNavItem(items[i], int(i) == selectedIndex, list);
        connect(item, &QAbstractButton::clicked, this, [onSelect, i] { onSelect(int(i)); });
        listLayout->addWidget(item);
        m_items.push_back(item);
    }
    listLayout->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The glass shows through: the scroll area fills the list it is given
    // (the theme makes the area and its viewport transparent).
    list->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto *refresh = new QPushButton(QStringLiteral("Refresh"), this);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    Theme::setButtonKind(refresh, ButtonKind::Outlined);
    Theme::follow(refresh, [refresh] {
        refresh->setIcon(MaterialIcon::icon(QStringLiteral("refresh"), 16, Theme::readable(AppTheme::textSecondary)));
    });
    connect(refresh, &QPushButton::clicked, this, [onRefresh] { onRefresh(); });
    auto *refreshRow = new QHBoxLayout;
    refreshRow->setContentsMargins(12, 0, 12, 8); // 8 below the button, then the column's 8
    refreshRow->addWidget(refresh);
    column->addLayout(refreshRow);
    m_refresh = refresh;
}

void CursorActivityBar::setSelectedIndex(int index)
{
    for (std::size_t i = 0; i < m_items.size(); ++i) m_items[i]->setSelected(int(i) == index);
}

void CursorActivityBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    glass::paintBackdrop(p, this, rect());
    p.fillRect(rect(), dark() ? argb(0x0BFFFFFF) : argb(0xB8FFFFFF));
    p.setPen(outlineColor());
    p.drawLine(rect().topRight(), rect().bottomRight());
}

// ---- CursorTitleBar ----------------------------------------------------------------

CursorTitleBar::CursorTitleBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(48);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);
    m_title = styledLabel({}, Fonts::display(16, 700, -0.2), kHeadingColor, this);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_separator = styledLabel(QStringLiteral("›"), Fonts::sans(12), AppTheme::textMuted, this);
    m_separator->setContentsMargins(8, 0, 8, 0);
    m_breadcrumb = styledLabel({}, Fonts::mono(11), AppTheme::accent, this);
    m_breadcrumb->setObjectName(QStringLiteral("breadcrumb"));
    m_status = new StatusChip(QStringLiteral("backend"), AppTheme::warning, false, this);
    m_status->setObjectName(QStringLiteral("backendStatus"));
    row->addWidget(m_title);
    row->addWidget(m_separator);
    row->addWidget(m_breadcrumb);
    row->addStretch(1);
    row->addWidget(m_status);
    set({}, std::nullopt);
}

void CursorTitleBar::set(const QString &title, const std::optional<QString> &breadcrumb)
{
    m_title->setText(title);
    m_separator->setVisible(breadcrumb.has_value());
    m_breadcrumb->setVisible(breadcrumb.has_value());
    m_breadcrumb->setText(breadcrumb.value_or(QString()));
}

std::optional<QString> CursorTitleBar::breadcrumb() const
{
    if (m_breadcrumb->isHidden()) return std::nullopt;
    return m_breadcrumb->text();
}

void CursorTitleBar::paintEvent(QPaintEvent *)
{
    fillWithBorder(this, dark() ? withAlpha(AppTheme::bgDark, 0.6) : withAlpha(AppTheme::bgLight, 0.8), Qt::BottomEdge);
}

// ---- status bar --------------------------------------------------------------------

CursorStatusItem::CursorStatusItem(const QString &text, const QString &icon, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (!icon.isEmpty()) row->addWidget(new IconLabel(icon, 12, AppTheme::textSecondary, this));
    m_text = styledLabel(text, Fonts::mono(10), AppTheme::textSecondary, this);
    row->addWidget(m_text);
}

void CursorStatusItem::setText(const QString &text) { m_text->setText(text); }

CursorStatusBar::CursorStatusBar(const std::vector<QWidget *> &left, const std::vector<QWidget *> &right, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(28);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    // Every item, on either side, is followed by a gap of 12.
    for (auto *item : left) {
        row->addWidget(item);
        row->addSpacing(12);
    }
    row->addStretch(1);
    for (auto *item : right) {
        row->addWidget(item);
        row->addSpacing(12);
    }
}

void CursorStatusBar::paintEvent(QPaintEvent *)
{
    fillWithBorder(this, dark() ? argb(0x59000000) : withAlpha(Qt::white, 0.6), Qt::TopEdge);
}

// ---- CursorPanel -------------------------------------------------------------------

CursorPanel::CursorPanel(const QString &title, const QString &subtitle, QWidget *parent) : GlassPanel(parent)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_header = new QHBoxLayout;
    m_header->setContentsMargins(16, 14, 16, subtitle.isEmpty() ? 12 : 10);
    m_header->setSpacing(14);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = styledLabel(title, Fonts::display(14.5, 700), kHeadingColor, this);
    m_title->setObjectName(QStringLiteral("panelTitle"));
    titles->addWidget(m_title);
    if (!subtitle.isEmpty()) {
        auto *sub = styledLabel(subtitle, Fonts::sans(11.5), AppTheme::textMuted, this);
        sub->setObjectName(QStringLiteral("panelSubtitle"));
        sub->setWordWrap(true);
        titles->addWidget(sub);
    }
    m_header->addLayout(titles, 1);
    m_headerItems = new QHBoxLayout;
    m_headerItems->setSpacing(14);
    m_header->addLayout(m_headerItems);
    m_trailing = new QHBoxLayout;
    m_trailing->setSpacing(8);
    m_header->addLayout(m_trailing);
    m_header->setAlignment(titles, Qt::AlignTop);
    m_column->addLayout(m_header);
}

void CursorPanel::setChild(QWidget *child)
{
    if (m_padded) m_padded->deleteLater();
    m_child = child;
    // Margins only move what a layout places: a child that paints itself (a
    // chart) would paint over the padding, so it goes into a holder.
    m_padded = child->layout() ? child : filled(child);
    m_padded->setParent(this);
    m_padded->setContentsMargins(16, 0, 16, 16);
    m_column->addWidget(m_padded, 1);
}

void CursorPanel::addHeaderItem(QWidget *item) { m_headerItems->addWidget(item, 0, Qt::AlignVCenter); }

void CursorPanel::addTrailing(QWidget *item) { m_trailing->addWidget(item, 0, Qt::AlignTop); }

// ---- CursorSectionHeader -----------------------------------------------------------

CursorSectionHeader::CursorSectionHeader(const QString &title, QWidget *parent)
    : QLabel(QStringLiteral("┃ ") + title.toUpper(), parent)
{
    setFont(Fonts::sans(11, 600, 0.4));
    Theme::setInk(this, AppTheme::accent);
    setContentsMargins(0, 4, 0, 8);
}

// ---- CursorListTile ----------------------------------------------------------------

CursorListTile::CursorListTile(QWidget *leading, QWidget *title, QWidget *subtitle, QWidget *parent)
    : QAbstractButton(parent), m_fill(this, Qt::transparent)
{
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    if (leading) row->addWidget(leading);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    if (title) {
        title->setFont(Fonts::sans(13));
        Theme::setInk(title, AppTheme::textPrimary);
        texts->addWidget(title);
    }
    if (subtitle) texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    row->addWidget(new IconLabel(QStringLiteral("chevron_right"), 16, AppTheme::textMuted, this));
    for (auto *child : findChildren<QWidget *>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize CursorListTile::sizeHint() const { return layout()->sizeHint(); }

void CursorListTile::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    m_fill.animateTo(withAlpha(AppTheme::pink, 0.08));
}

void CursorListTile::leaveEvent(QEvent *)
{
    m_hovered = false;
    m_fill.animateTo(Qt::transparent);
}

void CursorListTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_fill.current());
    if (isDown()) p.fillRect(rect(), withAlpha(AppTheme::pink, 0.06));
}

} // namespace velmora::ui
