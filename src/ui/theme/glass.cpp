#include "theme/glass.h"

#include "async/background_work.h"
#include "theme/app_theme.h"
#include "theme/blur.h"
#include "theme/theme.h"

#include <QCache>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora::ui {

namespace {

void paintGlow(QPainter &p, const QRectF &box, const QColor &centre)
{
    QRadialGradient g(box.center(), box.width() / 2);
    g.setColorAt(0, centre);
    g.setColorAt(1, withAlpha(centre, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(box);
}

// A shadow's blur radius as a Gaussian sigma.
double radiusToSigma(double radius)
{
    return radius > 0 ? radius * 0.57735 + 0.5 : 0;
}

} // namespace

// ---- mesh background ---------------------------------------------------------

MeshBackground::MeshBackground(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("meshBackground"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_look.dark = Theme::isDark();
    connect(Theme::notifier(), &ThemeNotifier::themeChanged, this, [this](bool) {
        invalidate();
        update();
    });
}

void MeshBackground::paintMesh(QPainter &painter, const QRectF &area, bool dark)
{
    const ThemeRoles &r = themeRoles(dark);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, r.background);
    const qreal w = area.width();
    const qreal h = area.height();
    // amber glow: 620 across, 220 above the top and 160 beyond the right edge
    paintGlow(painter, QRectF(area.left() + w + 160 - 620, area.top() - 220, 620, 620),
              withAlpha(r.primary, dark ? AppTheme::primaryGlowDark : AppTheme::primaryGlowLight));
    // teal glow: 520 across, 120 beyond the left and 260 below the bottom edge
    paintGlow(painter, QRectF(area.left() - 120, area.top() + h + 260 - 520, 520, 520),
              withAlpha(r.secondary, dark ? 0.10 : 0.08));
    painter.restore();
}

namespace {

// How many times smaller than the mesh its blurred copy is rendered, each way.
constexpr int kBackdropReduction = 8;

// `image` (32 bits a pixel) with its edge pixels repeated once all around.
QImage withEdgeRepeated(const QImage &image)
{
    const int w = image.width();
    const int h = image.height();
    QImage out(w + 2, h + 2, image.format());
    for (int y = 0; y < h + 2; ++y) {
        const auto *src = reinterpret_cast<const quint32 *>(image.constScanLine(std::clamp(y - 1, 0, h - 1)));
        auto *dst = reinterpret_cast<quint32 *>(out.scanLine(y));
        dst[0] = src[0];
        std::copy(src, src + w, dst + 1);
        dst[w + 1] = src[w - 1];
    }
    return out;
}

// The mesh at `size` blurred, at an eighth of the device resolution: the
// glows are smooth already, and a blur this wide keeps nothing finer, so
// painted small, blurred there and scaled up smoothly where it is painted, it
// looks the same at a fraction of the cost (within 2 levels of one made at a
// quarter of the resolution, for a quarter of the work). The edge pixels are
// repeated once all around, so that smooth scaling next to the window's edges
// blends with the edge rather than with the far side.
QImage renderBlurredMesh(const QSize &size, qreal dpr, bool dark)
{
    const QSize device = (QSizeF(size) * dpr).toSize();
    if (device.isEmpty()) return {};
    QImage small((device / kBackdropReduction).expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&small);
        p.scale(qreal(small.width()) / size.width(), qreal(small.height()) / size.height());
        MeshBackground::paintMesh(p, QRectF(QPointF(0, 0), QSizeF(size)), dark);
    }
    gaussianBlur(small, kBackdropBlurSigma * dpr / kBackdropReduction);
    return withEdgeRepeated(small);
}

} // namespace

MeshBackground::Look MeshBackground::currentLook() const { return {size(), Theme::isDark(), devicePixelRatioF()}; }

void MeshBackground::invalidate() { m_blurred = QImage(); }

void MeshBackground::prepareFor(const QSize &size)
{
    const Look look{size, Theme::isDark(), devicePixelRatioF()};
    m_preparedLook = look;
    m_prepared = QtConcurrent::run(async::backgroundWork(),
                                   [look] { return renderBlurredMesh(look.size, look.dpr, look.dark); });
}

bool MeshBackground::takePrepared(const Look &look)
{
    if (!m_prepared.isValid() || !(m_preparedLook == look)) return false;
    m_blurred = m_prepared.result();
    m_prepared = {};
    return true;
}

const QImage &MeshBackground::blurredBackdrop()
{
    const Look look = currentLook();
    if (!m_blurred.isNull() && m_look == look) return m_blurred;
    m_look = look;
    if (!takePrepared(look)) m_blurred = renderBlurredMesh(look.size, look.dpr, look.dark);
    ++m_renders;
    return m_blurred;
}

MeshBackground *MeshBackground::behind(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *mesh = qobject_cast<MeshBackground *>(w)) return mesh;
    return nullptr;
}

void MeshBackground::paintEvent(QPaintEvent *event)
{
    // Painted where it shows rather than kept as a picture of the window:
    // most of it is one colour, and the glows cost little more to paint than
    // a copy of them would to draw.
    QPainter p(this);
    p.setClipRegion(event->region());
    paintMesh(p, rect(), Theme::isDark());
    // The glass over the mesh will want the blurred copy: make it as soon as
    // the window is idle rather than in the frame that first shows glass.
    if (m_blurred.isNull()) QTimer::singleShot(0, this, [this] { blurredBackdrop(); });
}

void MeshBackground::resizeEvent(QResizeEvent *)
{
    invalidate();
}

void MeshBackground::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ScreenChangeInternal)
        invalidate();
    QWidget::changeEvent(event);
}

// ---- glass painting ------------------------------------------------------------

namespace glass {

QPainterPath roundedBox(const QRectF &box, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

namespace {

// The soft shadow of a glass box of `boxSize`; `origin` is where the image
// goes relative to the box's top left.
struct ShadowImage {
    QImage image; // device pixels
    QPointF origin;
    bool isNull() const { return image.isNull(); }
};

ShadowImage renderShadow(const QSizeF &boxSize, bool dark, qreal dpr)
{
    const GlassStyle &g = glassStyle(dark);
    const qreal spread = g.shadowSpread;
    const QRectF shadowBox = QRectF(QPointF(0, 0), boxSize)
                                 .translated(g.shadowOffset)
                                 .adjusted(-spread, -spread, spread, spread);
    if (shadowBox.width() <= 0 || shadowBox.height() <= 0) return {};
    const double sigma = radiusToSigma(g.shadowBlurRadius);
    const qreal margin = std::ceil(sigma * 3);
    const QRectF area = shadowBox.adjusted(-margin, -margin, margin, margin);
    // A blur this wide loses nothing when rendered at a quarter of the
    // resolution and scaled back up.
    constexpr qreal coarse = 4.0;
    const QSize small = (area.size() * dpr / coarse).toSize().expandedTo(QSize(1, 1));
    QImage image(small, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(qreal(small.width()) / area.width(), qreal(small.height()) / area.height());
        p.translate(-area.topLeft());
        p.setPen(Qt::NoPen);
        p.setBrush(g.shadow);
        const qreal r = qMax<qreal>(0, g.radius + spread);
        p.drawRoundedRect(shadowBox, r, r);
    }
    gaussianBlur(image, sigma * dpr / coarse);
    ShadowImage out;
    out.image = image.scaled((area.size() * dpr).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out.image.setDevicePixelRatio(dpr);
    out.origin = area.topLeft();
    return out;
}

} // namespace

QBrush backdropBrush(const QWidget *widget)
{
    MeshBackground *mesh = MeshBackground::behind(widget);
    if (!mesh) return themeRoles(Theme::isDark()).background;
    const QImage &blurred = mesh->blurredBackdrop();
    const QPointF offset = widget->mapTo(mesh, QPoint(0, 0));
    QBrush brush(blurred);
    // The blurred copy's pixels, less the repeated edge, span the mesh.
    QTransform placement;
    placement.translate(-offset.x(), -offset.y());
    placement.scale(qreal(mesh->width()) / (blurred.width() - 2), qreal(mesh->height()) / (blurred.height() - 2));
    placement.translate(-1, -1);
    brush.setTransform(placement);
    return brush;
}

void paintBackdrop(QPainter &painter, const QWidget *widget, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect, backdropBrush(widget));
    painter.restore();
}

namespace {

QImage renderFace(const QSize &size, bool dark, qreal dpr, const std::optional<QColor> &topLine)
{
    QImage face((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    face.setDevicePixelRatio(dpr);
    face.fill(Qt::transparent);
    if (face.isNull()) return face;
    const GlassStyle &g = glassStyle(dark);
    const QRectF box(QPointF(0, 0), QSizeF(size));
    const QPainterPath outline = roundedBox(box, g.radius);
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(outline);

    if (const ShadowImage shadow = renderShadow(box.size(), dark, dpr); !shadow.isNull())
        painter.drawImage(shadow.origin, shadow.image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(g.fill);
    painter.drawPath(outline);

    // 1-pixel edges, then the rim highlight over the top edge down to where the
    // top corners end. The highlight lies over the edge colour rather than in
    // its place: in the dark theme white at 0.07 alone would be a shade dimmer
    // than the 0x14 white of the other edges, and the rim must read lighter.
    const QPainterPath ring = outline.subtracted(roundedBox(box.adjusted(1, 1, -1, -1), g.radius - 1));
    QPainterPath topBand;
    topBand.addRect(QRectF(box.left(), box.top(), box.width(), g.radius));
    painter.setBrush(g.edge);
    painter.drawPath(ring);
    painter.setBrush(g.topEdge);
    painter.drawPath(ring.intersected(topBand));

    if (topLine) painter.fillRect(QRectF(box.left(), box.top(), box.width(), 2), withAlpha(*topLine, 0.55));
    return face;
}

} // namespace

QImage face(const QSize &size, bool dark, qreal dpr, const std::optional<QColor> &topLine)
{
    // At most a few full-window faces; the panels of a page fit many times over.
    static QCache<QString, QImage> faces(48 << 20);
    const QString key = QStringLiteral("%1x%2 %3 %4 %5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(dark)
                            .arg(dpr)
                            .arg(topLine ? topLine->name(QColor::HexArgb) : QString());
    if (const QImage *known = faces.object(key)) return *known;
    QImage rendered = renderFace(size, dark, dpr, topLine);
    faces.insert(key, new QImage(rendered), qMax<qsizetype>(1, rendered.sizeInBytes()));
    return rendered;
}

} // namespace glass

} // namespace velmora::ui

// ---- glass panel ---------------------------------------------------------------

namespace velmora::ui {

GlassPanel::GlassPanel(QWidget *parent, const QMargins &padding) : QWidget(parent)
{
    setContentsMargins(padding);
    connect(Theme::notifier(), &ThemeNotifier::themeChanged, this, [this](bool) { update(); });
}

void GlassPanel::setTopLine(std::optional<QColor> color)
{
    if (color == m_topLine) return;
    m_topLine = color;
    update();
}

const QImage &GlassPanel::currentFace()
{
    const bool dark = Theme::isDark();
    const qreal dpr = devicePixelRatioF();
    // The size is kept as asked: at a fractional ratio the image's own size,
    // rounded to whole device pixels, need not divide back to it.
    if (m_face.isNull() || m_faceSize != size() || m_face.devicePixelRatio() != dpr || m_faceDark != dark ||
        m_faceTopLine != m_topLine) {
        m_face = glass::face(size(), dark, dpr, m_topLine);
        m_faceSize = size();
        m_faceDark = dark;
        m_faceTopLine = m_topLine;
    }
    return m_face;
}

void GlassPanel::setChild(QWidget *child)
{
    auto *box = qobject_cast<QVBoxLayout *>(layout());
    if (!box) {
        delete layout();
        box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }
    while (QLayoutItem *item = box->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    box->addWidget(child);
}

void GlassPanel::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(glass::backdropBrush(this));
    const QPainterPath box = glass::roundedBox(QRectF(rect()), AppTheme::cardRadius);
    const QImage &face = currentFace();
    // A pulsing dot repaints a few small squares of a large panel: drawn one
    // clip rectangle at a time, only those squares are filled, where a clip of
    // many rectangles would have the whole panel's shape rasterised.
    for (const QRect &r : event->region()) {
        p.setClipRect(r);
        p.drawPath(box);
        p.drawImage(QPointF(0, 0), face);
    }
}

} // namespace velmora::ui
