#pragma once
// The window's layered background and the frosted glass panels over it.
//
// The mesh background paints itself where a repaint asks for it, and keeps a
// blurred copy (sigma 12) at an eighth of its resolution, made once per size,
// theme and pixel ratio. A glass panel shows its own rectangle of that blurred
// copy, scaled up smoothly — what lies behind it, blurred — and draws the
// glass decoration over it, so panels cost a couple of image copies per paint.

#include <QBrush>
#include <QColor>
#include <QFuture>
#include <QImage>
#include <QMargins>
#include <QWidget>

#include <optional>

class QPainterPath;

namespace velmora::ui {

inline constexpr double kBackdropBlurSigma = 12.0;

class MeshBackground : public QWidget {
    Q_OBJECT
public:
    explicit MeshBackground(QWidget *parent = nullptr);

    // Paints the background colour and the two glows over `area`.
    static void paintMesh(QPainter &painter, const QRectF &area, bool dark);

    // Starts rendering the blurred copy for `size` (in the current theme and
    // the screen's ratio) on a worker thread, so that a first paint of glass
    // at that size finds it ready instead of rendering it itself.
    void prepareFor(const QSize &size);

    // The blurred copy (rendered on first use after a change): at an eighth of
    // the device resolution, with its edge pixels repeated once all around.
    const QImage &blurredBackdrop();
    // How many times the blurred copy has been rendered.
    int backdropRenders() const { return m_renders; }
    // The nearest mesh background behind `widget`, if any.
    static MeshBackground *behind(const QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // What the blurred copy is rendered for.
    struct Look {
        QSize size;
        bool dark = true;
        qreal dpr = 1.0;
        bool operator==(const Look &) const = default;
    };

    Look currentLook() const;
    void invalidate();
    // The rendering started by prepareFor() when it was for `look`.
    bool takePrepared(const Look &look);

    QImage m_blurred;
    Look m_look;
    QFuture<QImage> m_prepared;
    Look m_preparedLook;
    int m_renders = 0;
};

namespace glass {

// The glass face of a box of `size`: the soft shadow inside it, the fill, the
// edges with the top rim lighter than the other three, and `topLine` as a
// 2-pixel line along the top; transparent outside the rounded outline. Laid
// over the backdrop it gives the panel its look. Faces come from a cache
// shared by all panels: cards of one size share one, and a panel that moves
// between two heights renders each once.
QImage face(const QSize &size, bool dark, qreal devicePixelRatio, const std::optional<QColor> &topLine);

// What lies behind `widget`, blurred, as a brush in the widget's coordinates:
// the window's mesh background, or the flat window colour where there is none.
// The brush shares the background's pixels: use it within the paint event,
// with QPainter::SmoothPixmapTransform on (they are at an eighth of the
// resolution).
QBrush backdropBrush(const QWidget *widget);

// Paints what lies behind `widget` within `rect` (widget coordinates), blurred:
// the window's mesh background, or the flat window colour where there is none.
void paintBackdrop(QPainter &painter, const QWidget *widget, const QRectF &rect);

// The rounded outline of a glass box.
QPainterPath roundedBox(const QRectF &box, qreal radius);

} // namespace glass

// A glass panel: clipped to a rounded rectangle of radius 10, the blurred
// backdrop, then the glass decoration, then the content. The padding is the
// widget's contents margins; give the content layout zero margins.
class GlassPanel : public QWidget {
    Q_OBJECT
public:
    explicit GlassPanel(QWidget *parent = nullptr, const QMargins &padding = {});

    void setPadding(const QMargins &padding) { setContentsMargins(padding); }
    // A 2-pixel line along the top edge in `color` at alpha 0.55 (none when unset).
    void setTopLine(std::optional<QColor> color);
    std::optional<QColor> topLine() const { return m_topLine; }
    // Puts `child` in the panel with a margin-less layout.
    void setChild(QWidget *child);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The face drawn last, kept while the size, theme, ratio and top line stay.
    const QImage &currentFace();

    std::optional<QColor> m_topLine;
    QImage m_face;
    QSize m_faceSize;
    bool m_faceDark = false;
    std::optional<QColor> m_faceTopLine;
};

} // namespace velmora::ui
