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

LineChartSpec RetryTrendChart::buildSpec(const std::vector<RetryTrendPoint> &points, std::optional<double> nowX)
{
    LineChartSpec spec;
    spec.emptyText = QStringLiteral("No trend data");
    spec.leftStrip = 36;
    spec.bottomStrip = 28;
    spec.labelSize = 9;
    spec.labelGap = 6;
    spec.labelColor = AppTheme::textMuted;
    if (points.empty())
        return spec;

    SeriesSpec retries{QStringLiteral("Retries"), {}, AppTheme::warning, withAlpha(AppTheme::warning, 0.12), 2.5};
    SeriesSpec tasks{QStringLiteral("Tasks"), {}, AppTheme::accent, withAlpha(AppTheme::accent, 0.1), 2.5};
    double largest = 0;
    for (const auto &p : points) {
        retries.values.push_back(double(p.retries()));
        tasks.values.push_back(double(p.tasks()));
        spec.days.push_back(p.day());
        largest = std::max({largest, double(p.retries()), double(p.tasks())});
    }
    spec.series = {std::move(retries), std::move(tasks)};
    spec.top = topValue(largest);
    for (const StepLabel &l : stepLabelPositions(int(points.size())))
        spec.bottomLabels.emplace_back(l.x, shortDayLabel(points[l.index].day()));
    if (nowX)
        spec.marker = MarkerSpec{*nowX, 4, 4, QStringLiteral("now")};
    return spec;
}

void RetryTrendChart::setData(const std::vector<RetryTrendPoint> &points, std::optional<double> nowX)
{
    setSpec(buildSpec(points, nowX));
}

DailyCompletionTrendChart::DailyCompletionTrendChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("dailyCompletionTrendChart"));
    setData({});
}

BarChartSpec DailyCompletionTrendChart::buildSpec(const std::vector<DailyCompletion> &days)
{
    BarChartSpec spec;
    spec.emptyText = QStringLiteral("No daily data");
    spec.leftStrip = 32;
    spec.bottomStrip = 32;
    spec.labelColor = AppTheme::textPrimary;
    spec.sparseLabels = true;
    double largest = 0;
    for (const auto &d : days) {
        const double completed = double(d.completed());
        const double total = completed + double(d.abandoned());
        GroupSpec g;
        g.rods.push_back({{{0, completed, AppTheme::success}, {completed, total, AppTheme::danger}}, 16, 4});
        g.tooltip = d.day() + QStringLiteral("\nCompleted: ") + QString::number(d.completed())
                    + QStringLiteral("\nAbandoned: ") + QString::number(d.abandoned());
        spec.groups.push_back(std::move(g));
        largest = std::max(largest, total);
    }
    spec.top = topValue(largest);
    for (const StepLabel &l : stepLabelPositions(int(days.size()))) {
        spec.groups[l.index].label = shortDayLabel(days[l.index].day());
    }
    return spec;
}

void DailyCompletionTrendChart::setData(const std::vector<DailyCompletion> &days)
{
    setSpec(buildSpec(days));
}

HourlyActivityChart::HourlyActivityChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("hourlyActivityChart"));
    setData({}, 0);
}

BarChartSpec HourlyActivityChart::buildSpec(const std::vector<HourlyActivity> &hours, int currentHour)
{
    BarChartSpec spec;
    spec.emptyText = QStringLiteral("No event data");
    spec.leftStrip = 32;
    spec.bottomStrip = 28;
    spec.labelColor = AppTheme::textPrimary;
    spec.sparseLabels = true;
    if (hours.empty())
        return spec;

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
        GroupSpec g;
        g.rods.push_back({{{0, count, bar}}, 10, 2});
        if (hour % 3 == 0)
            g.label = hh + u'h';
        g.tooltip = hh + QStringLiteral("h\n") + QString::number(counts[std::size_t(hour)]) + QStringLiteral(" events");
        spec.groups.push_back(std::move(g));
        largest = std::max(largest, count);
    }
    spec.top = topValue(largest);
    spec.marker = MarkerSpec{double(currentHour), 3, 3, QStringLiteral("now")};
    return spec;
}

void HourlyActivityChart::setData(const std::vector<HourlyActivity> &hours, int currentHour)
{
    setSpec(buildSpec(hours, currentHour));
}

} // namespace velmora::ui
