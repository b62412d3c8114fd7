#include "theme/spinner.h"

#include "theme/animation_clock.h"
#include "theme/theme.h"

#include <QPainter>

#include <cmath>

namespace velmora::ui {

Spinner::Spinner(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setObjectName(QStringLiteral("spinner"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(diameter, diameter);
}

Spinner::~Spinner()
{
    AnimationClock::instance().unsubscribe(this);
}

void Spinner::showEvent(QShowEvent *)
{
    AnimationClock::instance().subscribe(this, [this] { update(); });
}

void Spinner::hideEvent(QHideEvent *)
{
    AnimationClock::instance().unsubscribe(this);
}

void Spinner::paintEvent(QPaintEvent *)
{
    const qint64 t = AnimationClock::instance().now();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = qMax(2.0, m_diameter / 10.0);
    const QRectF r = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    const double rotation = double(t % 1400) / 1400.0 * 360.0;
    // the arc grows and shrinks while the whole turns
    const double phase = double(t % 2800) / 2800.0;
    const double span = 30.0 + 240.0 * (0.5 - 0.5 * std::cos(phase * 2 * M_PI));
    p.setPen(QPen(Theme::roles().primary, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, int(-rotation * 16), int(span * 16));
}

} // namespace velmora::ui
