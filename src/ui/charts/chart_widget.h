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

class BarChartWidget : public ChartWidget {
    Q_OBJECT
public:
    explicit BarChartWidget(QWidget *parent = nullptr);

    void setShape(chart::BarShape shape);
    const chart::BarShape &targetShape() const { return m_to; }
    // The shape on screen now (mid-transition: the one in between).
    chart::BarShape shownShape() const;
    chart::BarGeometry currentGeometry() const;

    QString emptyStateText() const override { return m_to.emptyText; }
    bool isEmpty() const override { return m_to.empty(); }
    QString tooltipTextAt(const QPointF &pos) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    chart::BarShape m_from;
    chart::BarShape m_to;
};

class LineChartWidget : public ChartWidget {
    Q_OBJECT
public:
    explicit LineChartWidget(QWidget *parent = nullptr);

    void setShape(chart::LineShape shape);
    const chart::LineShape &targetShape() const { return m_to; }
    chart::LineShape shownShape() const;
    chart::LineGeometry currentGeometry() const;

    QString emptyStateText() const override { return m_to.emptyText; }
    bool isEmpty() const override { return m_to.empty(); }
    QString tooltipTextAt(const QPointF &pos) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    chart::LineShape m_from;
    chart::LineShape m_to;
};

class RingChartWidget : public ChartWidget {
    Q_OBJECT
public:
    explicit RingChartWidget(QWidget *parent = nullptr);

    void setShape(chart::RingShape shape);
    const chart::RingShape &targetShape() const { return m_to; }
    chart::RingShape shownShape() const;
    chart::RingGeometry currentGeometry() const;

    QString emptyStateText() const override { return m_to.emptyText; }
    bool isEmpty() const override { return m_to.empty(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    chart::RingShape m_from;
    chart::RingShape m_to;
};

} // namespace velmora::ui
