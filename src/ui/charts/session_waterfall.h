#pragma once
// One task's timeline as a waterfall: a bar per event from its own time to the
// next event's, on a shared time scale, with three figures above, a time axis
// and a legend below, and a card with the event's details for a tapped bar.
//
// The geometry (segments, ticks, bar rectangles, hits, card position) is plain
// functions in `waterfall`, tested without drawing; the widgets only paint it.
// The whole chart is one canvas; only the rows in view are painted.

#include "models/task.h"

#include <QDateTime>
#include <QFrame>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;

namespace velmora::ui {

struct SessionSegment {
    QString eventType;
    QString summary;
    QDateTime start; // local time
    QDateTime end;   // the next segment's start; start + 1 s for the last one
    std::int64_t durationMs = 0; // end - start, raised to 500 (end is not moved)
    bool isRetrySignal = false;
    json::Json payload;
};
using SessionSegments = std::shared_ptr<const std::vector<SessionSegment>>;

// The events with a readable time, in time order. Events are stable-sorted, so
// equal times keep the order they came in.
std::vector<SessionSegment> buildSessionSegments(const std::vector<TaskTimelineEvent> &events);

namespace waterfall {

inline constexpr int kLabelWidth = 110;   // row labels; the time scale starts here
inline constexpr int kRightMargin = 8;
inline constexpr int kRowHeight = 24;
inline constexpr int kBarHalfHeight = 7;
inline constexpr double kMinBarWidth = 2;
inline constexpr double kBarRadius = 3;
inline constexpr double kDurationTextMinWidth = 40;
inline constexpr int kAxisGap = 32;       // below the rows: axis line and ticks
inline constexpr int kMinVisibleHeight = 80;
inline constexpr int kMaxVisibleHeight = 480;
inline constexpr int kAxisStripHeight = 16;
inline constexpr int kAxisLabelShift = 28;
inline constexpr int kTextBoxWidth = 110;
inline constexpr int kRowLabelMaxChars = 14;
inline constexpr int kCardMaxWidth = 220;
inline constexpr int kCardLifetimeMs = 3000;
inline constexpr std::int64_t kMinDurationMs = 500;

// The shared time scale of one drawing.
struct Scale {
    QDateTime sessionStart;
    std::int64_t totalMs = 0;
    double chartWidth = 0;
};

// sessionStart and totalMs of the segments (chartWidth left 0); nothing when empty.
std::optional<Scale> scaleOf(const std::vector<SessionSegment> &segments);
double chartWidthFor(int canvasWidth);
int tickCount(std::int64_t totalMs);
double gridX(int k, int ticks, double chartWidth);
int canvasHeight(std::size_t rows);
int visibleHeight(int canvasHeight);
QRectF barRect(const SessionSegment &segment, std::size_t row, const Scale &scale);
// The event type, cut to 13 characters and "…" when longer than 14.
QString rowLabel(const QString &eventType);
// hh:mm:ss, 24-hour clock.
QString clockText(const QDateTime &time);
// The time of grid position k, rounded to a whole millisecond.
QDateTime tickTime(const Scale &scale, int k, int ticks);
// The segment a press at `pos` (canvas coordinates) inspects: inside the time
// scale, on a row, and between that segment's own start and end.
std::optional<std::size_t> segmentAt(const std::vector<SessionSegment> &segments, const Scale &scale,
                                     const QPointF &pos);
// Top-left of an inspect card for a press at `press` in a window of `window` size.
QPoint inspectCardPosition(const QPoint &press, const QSize &window);
// The card's detail line for an event type and its payload.
QString inspectDetailText(const QString &eventType, const json::Json &payload);

} // namespace waterfall

// The single canvas: grid, bars, row labels, axis and ticks. Keeps the drawing
// of its last inputs; new inputs (segment list by identity, scale) redraw it.
class WaterfallCanvas : public QWidget {
    Q_OBJECT
public:
    explicit WaterfallCanvas(QWidget *parent = nullptr);

    void setSegments(SessionSegments segments);
    const waterfall::Scale &scale() const { return m_scale; }
    const SessionSegments &segments() const { return m_segments; }
    // How many times the drawing was rebuilt because its inputs changed.
    int redrawCount() const { return m_redraws; }
    // Paints the rows that meet `area` (canvas coordinates).
    void paintArea(QPainter &painter, const QRect &area) const;
    // A press at `pos`; shows an inspect card over the window when it hits a bar.
    bool handleTap(const QPointF &pos);

    QSize sizeHint() const override;

signals:
    void scaleChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    // What each row draws, kept until the inputs change.
    struct Row {
        QRectF bar;
        QColor color;
        QString label;
        QString duration; // empty when the bar is too narrow for it
        bool retry = false;
    };
    void rebuild();
    void paintRow(QPainter &painter, std::size_t index) const;

    SessionSegments m_segments;
    waterfall::Scale m_scale;
    std::vector<Row> m_rows;
    const void *m_drawnFor = nullptr; // the segment list of the current drawing
    int m_redraws = 0;
};

// The time strip under the canvas, its labels lined up with the grid.
class TimeAxisLabels : public QWidget {
    Q_OBJECT
public:
    explicit TimeAxisLabels(const WaterfallCanvas *canvas, QWidget *parent = nullptr);
    QStringList labels() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const WaterfallCanvas *m_canvas;
};

// The scroll area (80 to 480 high, scrollbar always shown) over the canvas,
// with the time axis below it.
class WaterfallBody : public QWidget {
    Q_OBJECT
public:
    explicit WaterfallBody(SessionSegments segments, QWidget *parent = nullptr);
    WaterfallCanvas *canvas() const { return m_canvas; }
    QScrollArea *scrollArea() const { return m_scroll; }
    TimeAxisLabels *axis() const { return m_axis; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    WaterfallCanvas *m_canvas;
    QScrollArea *m_scroll;
    TimeAxisLabels *m_axis;
};

// A small label-and-figure pair above the chart.
class StatChip : public QWidget {
    Q_OBJECT
public:
    StatChip(const QString &label, const QString &value, QWidget *parent = nullptr);
    QString value() const { return m_value; }

private:
    QString m_value;
};

class SessionWaterfallChart : public QWidget {
    Q_OBJECT
public:
    explicit SessionWaterfallChart(const std::vector<TaskTimelineEvent> &events, QWidget *parent = nullptr);
    // Nothing when no event has a readable time.
    WaterfallBody *body() const { return m_body; }
    QStringList legendTypes() const { return m_legendTypes; }

private:
    WaterfallBody *m_body = nullptr;
    QStringList m_legendTypes;
};

// The inspect card: one segment's times, duration and details, laid over the
// window and gone after three seconds whatever happens to the chart.
class WaterfallInspectCard : public QFrame {
    Q_OBJECT
public:
    WaterfallInspectCard(const SessionSegment &segment, QWidget *window);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

} // namespace velmora::ui
