#include "theme/velmora_style.h"

#include "theme/app_theme.h"
#include "theme/fonts.h"
#include "theme/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace velmora::ui {

namespace {

// A push button's box: 10 by 16 of padding around its label, and for an
// outlined one a 1-pixel outline (which a filled one has not).
constexpr int kButtonPaddingX = 16;
constexpr int kButtonPaddingY = 10;
constexpr qreal kButtonRadius = 6;
// Scroll bars: a rounded handle and nothing else, no shorter than this.
constexpr int kScrollBarExtent = 8;
constexpr int kScrollHandleMinimum = 28;
constexpr qreal kScrollHandleRadius = 4;
// Tooltips: a 1-pixel edge and corners of 4 around 4 by 8 of padding, and
// the label's own margin of 1 + 9 all around (the look they have had: a style
// sheet's padding used to be counted once more as the tooltip's frame width).
constexpr int kTipPaddingX = 8;
constexpr int kTipPaddingY = 4;
constexpr int kTipFrameWidth = 1 + kTipPaddingX;
constexpr qreal kTipRadius = 4;

bool isToolTip(const QWidget *widget) { return widget && widget->inherits("QTipLabel"); }

QPainterPath tipOutline(const QRect &rect)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), kTipRadius, kTipRadius);
    return path;
}

bool isOutlined(const QWidget *widget)
{
    return widget && widget->property(VelmoraStyle::kButtonKindProperty).toString() == QLatin1String("outlined");
}

int buttonBorder(const QWidget *widget) { return isOutlined(widget) ? 1 : 0; }

// The primary fill of a filled button, deep enough that its label stands out;
// worked out once for each theme rather than at every paint.
const QColor &buttonFill(bool dark)
{
    static const auto fillFor = [](bool d) {
        const ThemeRoles &r = themeRoles(d);
        return Theme::standingOut(r.primary, {r.onPrimary}, Theme::kMinimumTextContrast);
    };
    static const QColor fills[2] = {fillFor(false), fillFor(true)};
    return fills[dark ? 1 : 0];
}

struct ButtonLook {
    QColor background; // transparent for none
    QColor outline;    // transparent for none
    QColor label;
};

ButtonLook buttonLook(const QStyleOption &option, const QWidget *widget)
{
    const ThemeRoles &r = themeRoles(Theme::isDark());
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool pressed = option.state & (QStyle::State_Sunken | QStyle::State_On);
    const bool hovered = option.state & QStyle::State_MouseOver;
    const QColor disabledLabel = withAlpha(r.body, 0.38);
    if (isOutlined(widget)) {
        QColor background = Qt::transparent;
        if (enabled && pressed) background = withAlpha(AppTheme::accent, 0.22);
        else if (enabled && hovered) background = AppTheme::accentTint;
        return {background, r.outline, enabled ? r.body : disabledLabel};
    }
    const QColor &fill = buttonFill(r.dark);
    if (!enabled) return {withAlpha(r.body, 0.12), Qt::transparent, disabledLabel};
    return {pressed ? fill.darker(110) : hovered ? fill.lighter(108) : fill, Qt::transparent, r.onPrimary};
}

void drawButtonBox(QPainter *painter, const QRect &rect, const ButtonLook &look)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (look.outline.alpha() > 0) {
        painter->setPen(QPen(look.outline, 1));
        painter->setBrush(look.background);
        painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), kButtonRadius - 0.5, kButtonRadius - 0.5);
    } else if (look.background.alpha() > 0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(look.background);
        painter->drawRoundedRect(QRectF(rect), kButtonRadius, kButtonRadius);
    }
    painter->restore();
}

// Where a scroll bar's handle and the pages either side of it lie: the whole
// bar is the groove (there are no arrow buttons).
QRect scrollBarPart(const QStyleOptionSlider &bar, QStyle::SubControl part)
{
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const QRect r = bar.rect;
    const int length = horizontal ? r.width() : r.height();
    const qint64 range = qint64(bar.maximum) - bar.minimum;
    int handle = range > 0 ? int(qint64(length) * bar.pageStep / (range + bar.pageStep)) : length;
    handle = std::min(std::max(handle, kScrollHandleMinimum), length);
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - handle,
                                                      bar.upsideDown);
    const auto span = [&](int from, int size) {
        return horizontal ? QRect(r.x() + from, r.y(), size, r.height()) : QRect(r.x(), r.y() + from, r.width(), size);
    };
    switch (part) {
    case QStyle::SC_ScrollBarSlider: return span(start, handle);
    case QStyle::SC_ScrollBarSubPage: return span(0, start);
    case QStyle::SC_ScrollBarAddPage: return span(start + handle, length - start - handle);
    case QStyle::SC_ScrollBarGroove: return r;
    default: return {};
    }
}

} // namespace

VelmoraStyle::VelmoraStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void VelmoraStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        button->setAttribute(Qt::WA_Hover);
        button->setFont(Fonts::sans(13, isOutlined(button) ? 500 : 600));
    } else if (isToolTip(widget)) {
        widget->setContentsMargins(kTipPaddingX + 1, kTipPaddingY + 1, kTipPaddingX + 1, kTipPaddingY + 1);
    } else if (auto *area = qobject_cast<QScrollArea *>(widget)) {
        // What lies behind shows through, glass included.
        area->setFrameShape(QFrame::NoFrame);
        area->viewport()->setAutoFillBackground(false);
    }
}

int VelmoraStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_SmallIconSize:
    case PM_ListViewIconSize:
    case PM_ToolBarIconSize: return 20;
    case PM_ButtonIconSize: return 16;
    case PM_ScrollBarExtent: return kScrollBarExtent;
    case PM_ScrollBarSliderMin: return kScrollHandleMinimum;
    case PM_ToolTipLabelFrameWidth: return kTipFrameWidth;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int VelmoraStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                            QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_DialogButtonBox_ButtonsHaveIcons: return 0;
    case SH_ScrollBar_Transient: return 0;
    case SH_LineEdit_PasswordCharacter: return 0x2022; // "•", not Fusion's large "●"
    case SH_ToolTip_Mask:
        if (auto *mask = qstyleoption_cast<QStyleHintReturnMask *>(returnData); mask && option) {
            mask->region = QRegion(tipOutline(option->rect).toFillPolygon().toPolygon());
            return 1;
        }
        return 0;
    default: return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

void VelmoraStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    if (element == PE_FrameFocusRect) return; // focus shows as the primary border
    if (element == PE_PanelTipLabel) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(AppTheme::accentEdge, 1));
        painter->setBrush(option->palette.toolTipBase());
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), kTipRadius - 0.5,
                                 kTipRadius - 0.5);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void VelmoraStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (element != CE_PushButton || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const ButtonLook look = buttonLook(*option, widget);
    drawButtonBox(painter, option->rect, look);
    QStyleOptionButton label(*button);
    const int inset = buttonBorder(widget);
    label.rect = option->rect.adjusted(kButtonPaddingX + inset, kButtonPaddingY + inset, -kButtonPaddingX - inset,
                                       -kButtonPaddingY - inset);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        label.palette.setColor(group, QPalette::ButtonText, look.label);
    QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
}

void VelmoraStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(themeRoles(Theme::isDark()).primary, 0.45));
    painter->drawRoundedRect(QRectF(scrollBarPart(*bar, SC_ScrollBarSlider)), kScrollHandleRadius,
                             kScrollHandleRadius);
    painter->restore();
}

QRect VelmoraStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                                   const QWidget *widget) const
{
    if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option); control == CC_ScrollBar && bar)
        return visualRect(bar->direction, bar->rect, scrollBarPart(*bar, part));
    return QProxyStyle::subControlRect(control, option, part, widget);
}

QSize VelmoraStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                                     const QWidget *widget) const
{
    if (type != CT_PushButton) return QProxyStyle::sizeFromContents(type, option, contents, widget);
    const int border = buttonBorder(widget);
    return contents + QSize(2 * (kButtonPaddingX + border), 2 * (kButtonPaddingY + border));
}

} // namespace velmora::ui
