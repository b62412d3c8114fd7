#pragma once
// The dashboard's charts over time: retries and tasks per day, completed and
// abandoned tasks per day, and events per hour of the day. Each is updated in
// place with setData, so a new payload animates from what is on screen.

#include "charts/chart_widget.h"
#include "models/dashboard.h"

#include <optional>
#include <vector>

namespace velmora::ui {

// Two smooth filled lines, "Retries" under "Tasks", one point per day, with an
// optional dashed "now" marker at a fractional point position.
class RetryTrendChart : public LineChartWidget {
    Q_OBJECT
public:
    explicit RetryTrendChart(QWidget *parent = nullptr);
    void setData(const std::vector<RetryTrendPoint> &points, std::optional<double> nowX = std::nullopt);
    static chart::LineShape buildShape(const std::vector<RetryTrendPoint> &points, std::optional<double> nowX);
};

// One bar per day: completed (green) with abandoned (red) stacked on top.
class DailyCompletionTrendChart : public BarChartWidget {
    Q_OBJECT
public:
    explicit DailyCompletionTrendChart(QWidget *parent = nullptr);
    void setData(const std::vector<DailyCompletion> &days);
    static chart::BarShape buildShape(const std::vector<DailyCompletion> &days);
};

// 24 bars, one per hour of the day, with a "now" marker on the current hour.
class HourlyActivityChart : public BarChartWidget {
    Q_OBJECT
public:
    explicit HourlyActivityChart(QWidget *parent = nullptr);
    void setData(const std::vector<HourlyActivity> &hours, int currentHour);
    static chart::BarShape buildShape(const std::vector<HourlyActivity> &hours, int currentHour);
};

} // namespace velmora::ui
