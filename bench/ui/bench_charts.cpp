// What the dashboard's charts cost on the main thread: one full paint of all
// eleven with a realistic payload, one frame of the 150 ms transition (shape
// interpolation, geometry and paint), and building every chart's shape from
// the records. `--dump=<file.png>` writes the painted charts for a look.

#include "charts/breakdown_charts.h"
#include "charts/trend_charts.h"
#include "theme/app_theme.h"
#include "theme/fonts.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QPainter>

#include "../support/widget_bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace velmora;
using namespace velmora::ui;
using velmora::json::Json;

namespace {

template <class T>
std::vector<T> records(const Json &array)
{
    std::vector<T> out;
    for (const auto &o : array)
        out.push_back(T::fromJson(o));
    return out;
}

// A 30-day payload like the seeded manager's, scaled by `f` so that two
// payloads differ everywhere.
struct Payload {
    std::vector<RetryTrendPoint> trend;
    std::vector<DailyCompletion> daily;
    std::vector<HourlyActivity> hourly;
    std::vector<ToolStat> tools;
    std::vector<EventTypeStat> events;
    std::vector<RepoStat> repos;
    std::vector<DurationBucket> durations;
    std::vector<ModelRetryStat> modelRetries;
    std::vector<ModelStat> models;
    std::vector<AgentSummary> agents;
    std::int64_t active = 0, completed = 0, abandoned = 0;

    explicit Payload(double f)
    {
        Json trendJ = Json::array(), dailyJ = Json::array(), hourlyJ = Json::array();
        for (int d = 0; d < 30; ++d) {
            const std::string day = QStringLiteral("2024-05-%1").arg(d + 1, 2, 10, QLatin1Char('0')).toStdString();
            trendJ.push_back({{"day", day}, {"retries", int((d * 7 % 11 + 2) * f)}, {"tasks", int((d * 5 % 13 + 6) * f)}});
            dailyJ.push_back({{"day", day}, {"completed", int((d * 3 % 9 + 3) * f)}, {"abandoned", int((d % 4) * f)}});
        }
        for (int h = 0; h < 24; ++h)
            hourlyJ.push_back({{"hour", h}, {"count", int(((h * 37) % 50 + (h > 8 && h < 19 ? 60 : 5)) * f)}});
        trend = records<RetryTrendPoint>(trendJ);
        daily = records<DailyCompletion>(dailyJ);
        hourly = records<HourlyActivity>(hourlyJ);

        Json toolsJ = Json::array();
        int i = 0;
        for (const char *t : {"CLAUDE_CODE", "GITHUB_COPILOT", "CURSOR", "AIDER", "CODEX", "GEMINI_CLI"})
            toolsJ.push_back({{"sourceTool", t}, {"count", int((120 - 17 * i++) * f)}});
        tools = records<ToolStat>(toolsJ);

        Json eventsJ = Json::array();
        i = 0;
        for (const char *t : {"EDIT", "TOKEN_USAGE", "SESSION_START", "TEST_FAIL", "TASK_COMPLETE", "DIFF_REJECTED",
                              "COMPACTION", "SUBAGENT"})
            eventsJ.push_back({{"eventType", t}, {"count", int((900 - 100 * i++) * f)}});
        events = records<EventTypeStat>(eventsJ);

        Json reposJ = Json::array();
        for (i = 0; i < 8; ++i)
            reposJ.push_back({{"repoName", "service-" + std::to_string(i) + "-api"}, {"taskCount", int((40 - 4 * i) * f)}});
        repos = records<RepoStat>(reposJ);

        Json durJ = Json::array();
        i = 0;
        for (const char *b : {"<1m", "1-5m", "5-15m", "15-30m", "30-60m", ">1h"})
            durJ.push_back({{"bucket", b}, {"count", int((10 + (i * 13) % 30) * f)}}), ++i;
        durations = records<DurationBucket>(durJ);

        Json retryJ = Json::array(), modelsJ = Json::array();
        for (i = 0; i < 8; ++i) {
            const std::string m = "claude-sonnet-4-" + std::to_string(i);
            retryJ.push_back({{"model", m}, {"retryRate", 0.05 * (i + 1) * f}});
            if (i < 6)
                modelsJ.push_back({{"model", m}, {"inputTokens", int(400000 / (i + 1) * f)}, {"outputTokens", int(90000 / (i + 1) * f)}});
        }
        modelRetries = records<ModelRetryStat>(retryJ);
        models = records<ModelStat>(modelsJ);

        Json agentsJ = Json::array();
        for (i = 0; i < 6; ++i)
            agentsJ.push_back({{"agentName", "agent-" + std::to_string(i)}, {"taskCount", int((30 - i) * f)},
                               {"retryCount", int((12 - i) * f)}, {"inputTokens", int(200 * f)}, {"outputTokens", int(40 * f)}});
        agents = records<AgentSummary>(agentsJ);
        active = std::int64_t(4 * f);
        completed = std::int64_t(61 * f);
        abandoned = std::int64_t(9 * f);
    }
};

struct Board {
    QWidget root;
    RetryTrendChart *trend = new RetryTrendChart;
    DailyCompletionTrendChart *daily = new DailyCompletionTrendChart;
    HourlyActivityChart *hourly = new HourlyActivityChart;
    ToolUsageChart *tools = new ToolUsageChart;
    EventTypeChart *events = new EventTypeChart;
    RepoActivityChart *repos = new RepoActivityChart;
    TaskDurationHistogram *durations = new TaskDurationHistogram;
    ModelRetryChart *modelRetries = new ModelRetryChart;
    TokenUsageChart *tokens = new TokenUsageChart;
    AgentComparisonChart *agents = new AgentComparisonChart;
    TaskStatusChart *status = new TaskStatusChart;

    Board()
    {
        auto *grid = new QGridLayout(&root);
        grid->setSpacing(16);
        grid->addWidget(trend, 0, 0, 1, 2);
        grid->addWidget(daily, 1, 0);
        grid->addWidget(hourly, 1, 1);
        grid->addWidget(tools, 2, 0);
        grid->addWidget(events, 2, 1);
        grid->addWidget(repos, 3, 0);
        grid->addWidget(durations, 3, 1);
        grid->addWidget(modelRetries, 4, 0);
        grid->addWidget(tokens, 4, 1);
        grid->addWidget(agents, 5, 0);
        grid->addWidget(status, 5, 1);
        for (int r = 0; r < 6; ++r)
            grid->setRowMinimumHeight(r, 220);
        root.resize(1100, 6 * 236);
        QPalette p = root.palette();
        p.setColor(QPalette::Window, AppTheme::surfaceDark);
        root.setPalette(p);
        root.setAutoFillBackground(true);
    }

    void setData(const Payload &d)
    {
        trend->setData(d.trend, 21.5);
        daily->setData(d.daily);
        hourly->setData(d.hourly, 14);
        tools->setData(d.tools);
        events->setData(d.events);
        repos->setData(d.repos);
        durations->setData(d.durations);
        modelRetries->setData(d.modelRetries);
        tokens->setData(d.models);
        agents->setData(d.agents);
        status->setData(d.active, d.completed, d.abandoned);
    }

    std::vector<ChartWidget *> charts() const
    {
        return {trend, daily, hourly, tools, events, repos, durations, modelRetries, tokens, agents, status};
    }
};

void chartsFullPaint(benchmark::State &state)
{
    Board board;
    board.setData(Payload(1.0));
    QImage target(board.root.size(), QImage::Format_ARGB32_Premultiplied);
    board.root.render(&target);
    for (auto _ : state) {
        board.root.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(chartsFullPaint)->Unit(benchmark::kMillisecond);

// Each chart on its own, in the order of Board::charts(), to see where a full
// paint goes.
void chartPaint(benchmark::State &state)
{
    Board board;
    board.setData(Payload(1.0));
    ChartWidget *chart = board.charts()[std::size_t(state.range(0))];
    state.SetLabel(chart->objectName().toStdString());
    QImage target(chart->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(chartPaint)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond);

void chartsTransitionFrame(benchmark::State &state)
{
    Board board;
    board.root.show(); // transitions run only on screen
    const Payload a(1.0), b(1.4);
    board.setData(a);
    board.setData(b);
    for (ChartWidget *c : board.charts())
        c->pinTransition(0.5);
    QImage target(board.root.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        board.root.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(chartsTransitionFrame)->Unit(benchmark::kMillisecond);

void chartsSetData(benchmark::State &state)
{
    Board board; // hidden: the new shapes are taken at once
    const Payload a(1.0), b(1.4);
    bool flip = false;
    for (auto _ : state) {
        board.setData(flip ? a : b);
        flip = !flip;
    }
}
BENCHMARK(chartsSetData)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetBenchmarks(argc, argv, bench::Styled::no, [](QApplication &, const QString &path) {
        Board board;
        board.setData(Payload(1.0));
        QImage image(board.root.size(), QImage::Format_ARGB32_Premultiplied);
        board.root.render(&image);
        return image.save(path);
    });
}
