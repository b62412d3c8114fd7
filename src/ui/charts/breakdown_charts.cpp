#include "charts/breakdown_charts.h"

#include "theme/app_theme.h"

#include <algorithm>

namespace velmora::ui {

using namespace chart;

namespace {

// The layout shared by the single-series bar charts.
BarChartSpec barSpec(const QString &emptyText, double leftStrip, double bottomStrip)
{
    BarChartSpec spec;
    spec.emptyText = emptyText;
    spec.leftStrip = leftStrip;
    spec.bottomStrip = bottomStrip;
    spec.labelColor = AppTheme::textPrimary;
    spec.labelSize = 10;
    spec.labelGap = 4;
    return spec;
}

GroupSpec singleBar(double value, const QColor &color, double width, const QString &label, const QString &tooltip)
{
    GroupSpec g;
    g.rods.push_back({{{0, value, color}}, width, 4});
    g.label = label;
    g.tooltip = tooltip;
    return g;
}

template <class T>
std::size_t keptCount(const std::vector<T> &items, std::size_t n)
{
    return std::min(items.size(), n);
}

} // namespace

ToolUsageChart::ToolUsageChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("toolUsageChart"));
    setData({});
}

BarChartSpec ToolUsageChart::buildSpec(const std::vector<ToolStat> &tools)
{
    BarChartSpec spec = barSpec(QStringLiteral("No tasks yet"), 32, 40);
    double largest = 0;
    for (std::size_t i = 0; i < keptCount(tools, 6); ++i) {
        const ToolStat &t = tools[i];
        spec.groups.push_back(singleBar(double(t.count()), AppTheme::accent, 18, t.sourceTool().left(8),
                                        t.sourceTool() + u'\n' + QString::number(t.count())));
        largest = std::max(largest, double(t.count()));
    }
    spec.top = topValue(largest);
    return spec;
}

void ToolUsageChart::setData(const std::vector<ToolStat> &tools)
{
    setSpec(buildSpec(tools));
}

EventTypeChart::EventTypeChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("eventTypeChart"));
    setData({});
}

BarChartSpec EventTypeChart::buildSpec(const std::vector<EventTypeStat> &types)
{
    BarChartSpec spec = barSpec(QStringLiteral("No events yet"), 32, 42);
    double largest = 0;
    for (std::size_t i = 0; i < keptCount(types, 8); ++i) {
        const EventTypeStat &t = types[i];
        spec.groups.push_back(singleBar(double(t.count()), eventTypeColor(t.eventType()), 16, t.eventType().left(10),
                                        t.eventType() + u'\n' + QString::number(t.count())));
        largest = std::max(largest, double(t.count()));
    }
    spec.top = topValue(largest);
    return spec;
}

void EventTypeChart::setData(const std::vector<EventTypeStat> &types)
{
    setSpec(buildSpec(types));
}

RepoActivityChart::RepoActivityChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("repoActivityChart"));
    setData({});
}

BarChartSpec RepoActivityChart::buildSpec(const std::vector<RepoStat> &repos)
{
    BarChartSpec spec = barSpec(QStringLiteral("No repo data"), 32, 50);
    spec.plainTooltip = true;
    double largest = 0;
    for (std::size_t i = 0; i < keptCount(repos, 8); ++i) {
        const RepoStat &r = repos[i];
        spec.groups.push_back(singleBar(double(r.taskCount()), AppTheme::accent, 16, r.repoName().left(10), {}));
        largest = std::max(largest, double(r.taskCount()));
    }
    spec.top = topValue(largest);
    return spec;
}

void RepoActivityChart::setData(const std::vector<RepoStat> &repos)
{
    setSpec(buildSpec(repos));
}

TaskDurationHistogram::TaskDurationHistogram(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("taskDurationHistogram"));
    setData({});
}

BarChartSpec TaskDurationHistogram::buildSpec(const std::vector<DurationBucket> &buckets)
{
    BarChartSpec spec = barSpec(QStringLiteral("No completed tasks"), 32, 40);
    double largest = 0;
    for (const DurationBucket &b : buckets) {
        spec.groups.push_back(singleBar(double(b.count()), AppTheme::teal, 20, b.bucket(),
                                        b.bucket() + u'\n' + QString::number(b.count())));
        largest = std::max(largest, double(b.count()));
    }
    spec.top = topValue(largest);
    return spec;
}

void TaskDurationHistogram::setData(const std::vector<DurationBucket> &buckets)
{
    setSpec(buildSpec(buckets));
}

ModelRetryChart::ModelRetryChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("modelRetryChart"));
    setData({});
}

BarChartSpec ModelRetryChart::buildSpec(const std::vector<ModelRetryStat> &models)
{
    BarChartSpec spec = barSpec(QStringLiteral("No model data"), 32, 40);
    spec.axisKind = AxisLabelKind::Percent;
    spec.minStep = 0.01; // whole percentages on the axis
    double largest = 0;
    for (std::size_t i = 0; i < keptCount(models, 8); ++i) {
        const ModelRetryStat &m = models[i];
        const double value = std::clamp(m.retryRate(), 0.0, 100.0);
        spec.groups.push_back(singleBar(value, AppTheme::warning, 16, m.model().left(12),
                                        m.model() + u'\n' + QString::number(value * 100.0, 'f', 1) + u'%'));
        largest = std::max(largest, m.retryRate());
    }
    // The axis follows the raw rates, so a rate beyond 100 shows as a bar held
    // at 100 under a taller axis.
    const double top = 1.2 * largest;
    spec.top = top > 0 ? std::clamp(top, 0.1, 999.0) : 1.0;
    return spec;
}

void ModelRetryChart::setData(const std::vector<ModelRetryStat> &models)
{
    setSpec(buildSpec(models));
}

TokenUsageChart::TokenUsageChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("tokenUsageChart"));
    setData({});
}

BarChartSpec TokenUsageChart::buildSpec(const std::vector<ModelStat> &models)
{
    BarChartSpec spec = barSpec(QStringLiteral("No LLM token events yet"), 40, 40);
    spec.axisKind = AxisLabelKind::Thousands;
    double largest = 0;
    for (std::size_t i = 0; i < keptCount(models, 6); ++i) {
        const ModelStat &m = models[i];
        const double input = double(m.inputTokens());
        const double total = input + double(m.outputTokens());
        GroupSpec g;
        g.rods.push_back({{{0, input, AppTheme::info}, {input, total, AppTheme::accent}}, 20, 4});
        g.label = m.model().left(10);
        g.tooltip = m.model() + QStringLiteral("\nInput: ") + QString::number(m.inputTokens())
                    + QStringLiteral("\nOutput: ") + QString::number(m.outputTokens());
        spec.groups.push_back(std::move(g));
        largest = std::max(largest, total);
    }
    spec.top = topValue(largest);
    return spec;
}

void TokenUsageChart::setData(const std::vector<ModelStat> &models)
{
    setSpec(buildSpec(models));
}

AgentComparisonChart::AgentComparisonChart(QWidget *parent)
    : BarChartWidget(parent)
{
    setObjectName(QStringLiteral("agentComparisonChart"));
    setData({});
}

BarChartSpec AgentComparisonChart::buildSpec(const std::vector<AgentSummary> &agents)
{
    BarChartSpec spec = barSpec(QStringLiteral("No agent data"), 36, 40);
    spec.plainTooltip = true;
    spec.rodSpacing = 2;
    double largest = 0;
    for (std::size_t i = 0; i < keptCount(agents, 6); ++i) {
        const AgentSummary &a = agents[i];
        const double tasks = double(a.taskCount());
        const double retries = double(a.retryCount());
        const double tokens = double(a.inputTokens()) + double(a.outputTokens());
        GroupSpec g;
        g.rods.push_back({{{0, tasks, AppTheme::accent}}, 6, 2});
        g.rods.push_back({{{0, retries, AppTheme::warning}}, 6, 2});
        g.rods.push_back({{{0, tokens, AppTheme::pink}}, 6, 2});
        g.label = a.agentName().left(8);
        spec.groups.push_back(std::move(g));
        largest = std::max({largest, tasks, retries, tokens});
    }
    spec.top = topValue(largest, 1.2);
    return spec;
}

void AgentComparisonChart::setData(const std::vector<AgentSummary> &agents)
{
    setSpec(buildSpec(agents));
}

TaskStatusChart::TaskStatusChart(QWidget *parent)
    : RingChartWidget(parent)
{
    setObjectName(QStringLiteral("taskStatusChart"));
    setData(0, 0, 0);
}

RingSpec TaskStatusChart::buildSpec(std::int64_t active, std::int64_t completed, std::int64_t abandoned)
{
    RingSpec spec;
    spec.emptyText = QStringLiteral("No tasks");
    spec.hole = 28;
    spec.thickness = 56;
    spec.gap = 2;
    spec.sections = {
        {double(std::max<std::int64_t>(0, active)), AppTheme::warning,
         QStringLiteral("Active\n") + QString::number(active), AppTheme::textBright},
        {double(std::max<std::int64_t>(0, completed)), AppTheme::success,
         QStringLiteral("Done\n") + QString::number(completed), AppTheme::textBright},
        {double(std::max<std::int64_t>(0, abandoned)), AppTheme::danger,
         QStringLiteral("Aband.\n") + QString::number(abandoned), AppTheme::textPrimary},
    };
    return spec;
}

void TaskStatusChart::setData(std::int64_t active, std::int64_t completed, std::int64_t abandoned)
{
    setSpec(buildSpec(active, completed, abandoned));
}

} // namespace velmora::ui
