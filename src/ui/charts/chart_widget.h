#pragma once
// The thin widget side of the chart engine: each chart keeps the shape it shows
// and the one it goes to, and paints the geometry of the shape in between.
// A new shape starts a 150 ms linear transition from whatever is on screen at
// that moment (so a refresh mid-transition does not jump); a hidden chart
// takes the new shape at once and never animates.

#include "charts/chart_geometry.h"

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace velmora::ui {

class ChartWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTransitionMs = 150;

    explicit ChartWidget(QWidget *parent = nullptr);

    bool isTransitionRunning() const;
    double transitionProgress() const { return m_progress; }
    // Holds the transition at `t` (0..1) and stops the clock; for tests and
    // benchmarks that look at one frame.
    void pinTransition(double t);

    // The text shown instead of the chart, when there is nothing to draw.
    virtual QString emptyStateText() const = 0;
    virtual bool isEmpty() const = 0;
    // The tooltip the chart shows with the pointer at `pos`, if any.
    virtual QString tooltipTextAt(const QPointF &pos) const;

    QSize minimumSizeHint() const override { return {120, 100}; }
    QSize sizeHint() const override { return {360, 220}; }

protected:
    // Subclasses call this after storing the new target; `from` has already
    // been set to what was shown.
    void beginTransition();
    // The hover position while the pointer is over the chart.
    const std::optional<QPointF> &hoverPos() const { return m_hover; }

    void paintEmptyState(QPainter &painter);
    void paintAxis(QPainter &painter, const chart::AxisLayout &axis, const QRectF &plot);
    void paintBottomLabels(QPainter &painter, const std::vector<chart::TextItem> &labels, double size,
                           const QColor &color, double stripBottom);
    void paintMarker(QPainter &painter, const chart::MarkerGeometry &marker);
    void paintTooltip(QPainter &painter, const QString &text, const TooltipStyle &style, const QPointF &anchor,
                      const QColor &barColor = {});

    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    double m_progress = 1;

private:
    QVariantAnimation m_animation;
    std::optional<QPointF> m_hover;
};

// What every kind of chart keeps: the shape it goes to, the shape it comes from,
// and the geometry of the shape in between, laid out by `Layout`.
template <class Shape, class Geometry, Geometry (*Layout)(const Shape &, const QSizeF &)>
class ShapedChartWidget : public ChartWidget {
public:
    using ChartWidget::ChartWidget;

    void setShape(Shape shape)
    {
        if (shape == m_to) return;
        m_from = shownShape();
        m_to = std::move(shape);
        beginTransition();
    }
    const Shape &targetShape() const { return m_to; }
    // The shape on screen now (mid-transition: the one in between).
    Shape shownShape() const { return chart::lerp(m_from, m_to, m_progress); }
    Geometry currentGeometry() const { return Layout(shownShape(), QSizeF(size())); }

    QString emptyStateText() const override { return m_to.emptyText; }
    bool isEmpty() const override { return m_to.empty(); }

protected:
    Shape m_from;
    Shape m_to;
};

class BarChartWidget : public ShapedChartWidget<chart::BarShape, chart::BarGeometry, chart::layoutBars> {
public:
    using ShapedChartWidget::ShapedChartWidget;
    QString tooltipTextAt(const QPointF &pos) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class LineChartWidget : public ShapedChartWidget<chart::LineShape, chart::LineGeometry, chart::layoutLines> {
public:
    using ShapedChartWidget::ShapedChartWidget;
    QString tooltipTextAt(const QPointF &pos) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class RingChartWidget : public ShapedChartWidget<chart::RingShape, chart::RingGeometry, chart::layoutRing> {
public:
    using ShapedChartWidget::ShapedChartWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora::ui
