#pragma once
// The dashboard's breakdowns by category: tasks per source tool, events per
// event type, tasks per repository, completed tasks per duration bucket, retry
// rate and tokens per model, agents side by side, and tasks by status. Each is
// updated in place with setData, so a new payload animates from what is shown.

#include "charts/chart_widget.h"
#include "models/dashboard.h"

#include <cstdint>
#include <vector>

namespace velmora::ui {

// The first six tools, amber bars; labels cut to 8 characters.
class ToolUsageChart : public BarChartWidget {
    Q_OBJECT
public:
    explicit ToolUsageChart(QWidget *parent = nullptr);
    void setData(const std::vector<ToolStat> &tools);
    static chart::BarShape buildShape(const std::vector<ToolStat> &tools);
};

// The first eight event types, each in its event colour.
class EventTypeChart : public BarChartWidget {
    Q_OBJECT
public:
    explicit EventTypeChart(QWidget *parent = nullptr);
    void setData(const std::vector<EventTypeStat> &types);
    static chart::BarShape buildShape(const std::vector<EventTypeStat> &types);
};

// The first eight repositories, in the order given; the plain value tooltip.
class RepoActivityChart : public BarChartWidget {
    Q_OBJECT
public:
    explicit RepoActivityChart(QWidget *parent = nullptr);
    void setData(const std::vector<RepoStat> &repos);
    static chart::BarShape buildShape(const std::vector<RepoStat> &repos);
};

// Every duration bucket, in the order given.
class TaskDurationHistogram : public BarChartWidget {
    Q_OBJECT
public:
    explicit TaskDurationHistogram(QWidget *parent = nullptr);
    void setData(const std::vector<DurationBucket> &buckets);
    static chart::BarShape buildShape(const std::vector<DurationBucket> &buckets);
};

// Retry rate per model (a fraction) on a percentage axis of its own.
class ModelRetryChart : public BarChartWidget {
    Q_OBJECT
public:
    explicit ModelRetryChart(QWidget *parent = nullptr);
    void setData(const std::vector<ModelRetryStat> &models);
    static chart::BarShape buildShape(const std::vector<ModelRetryStat> &models);
};

// Input (blue) and output (amber) tokens stacked, per model, with "k" labels.
class TokenUsageChart : public BarChartWidget {
    Q_OBJECT
public:
    explicit TokenUsageChart(QWidget *parent = nullptr);
    void setData(const std::vector<ModelStat> &models);
    static chart::BarShape buildShape(const std::vector<ModelStat> &models);
};

// Tasks, retries and tokens side by side for the first six agents.
class AgentComparisonChart : public BarChartWidget {
    Q_OBJECT
public:
    explicit AgentComparisonChart(QWidget *parent = nullptr);
    void setData(const std::vector<AgentSummary> &agents);
    static chart::BarShape buildShape(const std::vector<AgentSummary> &agents);
};

// A ring of active, completed and abandoned tasks, clockwise from three o'clock.
class TaskStatusChart : public RingChartWidget {
    Q_OBJECT
public:
    explicit TaskStatusChart(QWidget *parent = nullptr);
    void setData(std::int64_t active, std::int64_t completed, std::int64_t abandoned);
    static chart::RingShape buildShape(std::int64_t active, std::int64_t completed, std::int64_t abandoned);
};

} // namespace velmora::ui
