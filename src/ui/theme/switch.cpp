#include "theme/switch.h"

#include "theme/theme.h"

#include <QPainter>

namespace velmora::ui {

Switch::Switch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_anim.setDuration(150);
    m_anim.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
    connect(Theme::notifier(), &ThemeNotifier::themeChanged, this, [this](bool) { update(); });
}

void Switch::animateTo(bool on)
{
    m_anim.stop();
    if (!isVisible()) {
        m_position = on ? 1 : 0;
        update();
        return;
    }
    m_anim.setStartValue(m_position);
    m_anim.setEndValue(on ? 1.0 : 0.0);
    m_anim.start();
}

void Switch::checkStateSet()
{
    animateTo(isChecked());
}

void Switch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    animateTo(isChecked());
}

void Switch::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void Switch::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void Switch::paintEvent(QPaintEvent *)
{
    const ThemeRoles &r = Theme::roles();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.38);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    auto mix = [](const QColor &a, const QColor &b, qreal t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t),
                                float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };
    const QColor trackColor = mix(r.surface, withAlpha(r.primary, 0.35), m_position);
    p.setPen(QPen(m_position < 0.5 ? r.outline : Qt::transparent, 1));
    p.setBrush(trackColor);
    p.drawRoundedRect(track, radius, radius);
    const qreal thumb = track.height() - 6 + (m_hovered ? 2 : 0);
    const qreal x = track.left() + radius + (track.width() - 2 * radius) * m_position;
    p.setPen(Qt::NoPen);
    p.setBrush(mix(r.muted, r.primary, m_position));
    p.drawEllipse(QPointF(x, track.center().y()), thumb / 2, thumb / 2);
}

} // namespace velmora::ui
