#include "charts/trend_charts.h"

#include "theme/app_theme.h"

#include <algorithm>
#include <array>

namespace velmora::ui {

using namespace chart;

RetryTrendChart::RetryTrendChart(QWidget *parent)
    : LineChartWidget(parent)
{
    setObjectName(QStringLiteral("retryTrendChart"));
    setData({});
}

LineShape RetryTrendChart::buildShape(const std::vector<RetryTrendPoint> &points, std::optional<double> nowX)
{
    LineShape shape;
    shape.emptyText = QStringLiteral("No trend data");
    shape.leftStrip = 36;
    shape.bottomStrip = 28;
    shape.labelSize = 9;
    shape.labelGap = 6;
    shape.labelColor = AppTheme::textMuted;
    if (points.empty())
        return shape;

    SeriesShape retries{QStringLiteral("Retries"), {}, AppTheme::warning, withAlpha(AppTheme::warning, 0.12), 2.5};
    SeriesShape tasks{QStringLiteral("Tasks"), {}, AppTheme::accent, withAlpha(AppTheme::accent, 0.1), 2.5};
    double largest = 0;
    for (const auto &p : points) {
        retries.values.push_back(double(p.retries()));
        tasks.values.push_back(double(p.tasks()));
        shape.days.push_back(p.day());
        largest = std::max({largest, double(p.retries()), double(p.tasks())});
    }
    shape.series = {std::move(retries), std::move(tasks)};
    shape.top = topValue(largest);
    for (const StepLabel &l : stepLabelPositions(int(points.size())))
        shape.bottomLabels.emplace_back(l.x, shortDayLabel(points[l.index].day()));
    if (nowX)
        shape.marker = MarkerShape{*nowX, 4, 4, QStringLiteral("now")};
    return shape;
}

void RetryTrendChart::setData(const std::vector<RetryTrendPoint> &points, std::optional<double> nowX)
{
    setShape(buildShape(points, nowX));
}

DailyCompletionTrendChart::DailyCompletionTrendChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("dailyCompletionTrendChart"));
    setData({});
}

BarShape DailyCompletionTrendChart::buildShape(const std::vector<DailyCompletion> &days)
{
    BarShape shape;
    shape.emptyText = QStringLiteral("No daily data");
    shape.leftStrip = 32;
    shape.bottomStrip = 32;
    shape.labelColor = AppTheme::textPrimary;
    shape.sparseLabels = true;
    double largest = 0;
    for (const auto &d : days) {
        const double completed = double(d.completed());
        const double total = completed + double(d.abandoned());
        GroupShape g;
        g.rods.push_back({{{0, completed, AppTheme::success}, {completed, total, AppTheme::danger}}, 16, 4});
        g.tooltip = d.day() + QStringLiteral("\nCompleted: ") + QString::number(d.completed())
                    + QStringLiteral("\nAbandoned: ") + QString::number(d.abandoned());
        shape.groups.push_back(std::move(g));
        largest = std::max(largest, total);
    }
    shape.top = topValue(largest);
    for (const StepLabel &l : stepLabelPositions(int(days.size()))) {
        shape.groups[l.index].label = shortDayLabel(days[l.index].day());
    }
    return shape;
}

void DailyCompletionTrendChart::setData(const std::vector<DailyCompletion> &days)
{
    setShape(buildShape(days));
}

HourlyActivityChart::HourlyActivityChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("hourlyActivityChart"));
    setData({}, 0);
}

BarShape HourlyActivityChart::buildShape(const std::vector<HourlyActivity> &hours, int currentHour)
{
    BarShape shape;
    shape.emptyText = QStringLiteral("No event data");
    shape.leftStrip = 32;
    shape.bottomStrip = 28;
    shape.labelColor = AppTheme::textPrimary;
    shape.sparseLabels = true;
    if (hours.empty())
        return shape;

    std::array<std::int64_t, 24> counts{};
    for (const auto &h : hours) {
        if (h.hour() >= 0 && h.hour() <= 23)
            counts[std::size_t(h.hour())] = h.count(); // a later element for the hour wins
    }
    const QColor bar = argb(0xD9E7A23A);
    double largest = 0;
    for (int hour = 0; hour < 24; ++hour) {
        const double count = double(counts[std::size_t(hour)]);
        const QString hh = QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0'));
        GroupShape g;
        g.rods.push_back({{{0, count, bar}}, 10, 2});
        if (hour % 3 == 0)
            g.label = hh + u'h';
        g.tooltip = hh + QStringLiteral("h\n") + QString::number(counts[std::size_t(hour)]) + QStringLiteral(" events");
        shape.groups.push_back(std::move(g));
        largest = std::max(largest, count);
    }
    shape.top = topValue(largest);
    shape.marker = MarkerShape{double(currentHour), 3, 3, QStringLiteral("now")};
    return shape;
}

void HourlyActivityChart::setData(const std::vector<HourlyActivity> &hours, int currentHour)
{
    setShape(buildShape(hours, currentHour));
}

} // namespace velmora::ui
