// What one dashboard refresh costs on the main thread: the payload's bytes to
// records, every panel updated in place, and one full paint of the page as it
// sits in the default window; and one frame of the 150 ms chart transition
// that follows a refresh. `--dump=<dir>` writes pictures of the page at the
// default and the minimum window size, dark and light, for a look.

#include "charts/chart_widget.h"
#include "screens/dashboard_page.h"
#include "theme/fonts.h"
#include "theme/glass.h"
#include "theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "../support/widget_bench_main.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace velmora;
using namespace velmora::ui;
using velmora::json::Json;

namespace {

// A month of a busy team, like the seeded manager's answer; `f` scales the
// figures so that two payloads differ everywhere.
std::string payload(double f)
{
    const auto n = [f](double v) { return std::int64_t(v * f); };
    Json d = {{"taskCount", n(412)},       {"activeCount", n(9)},         {"completedCount", n(351)},
              {"abandonedCount", n(52)},   {"totalRetries", n(1187)},     {"avgRetries", 2.88 * f},
              {"retryRate", 0.231 * f},    {"inputTokens", n(48213377)},  {"outputTokens", n(6120934)},
              {"agentCount", 5},           {"prevTaskCount", 380},        {"prevTotalRetries", 1230},
              {"prevActiveCount", 7},      {"prevCompletedCount", 322},   {"prevAbandonedCount", 51},
              {"prevInputTokens", 45100000}, {"prevOutputTokens", 5800000}, {"prevAvgRetries", 3.24},
              {"prevRetryRate", 0.262},    {"prevAgentCount", 4},         {"estimatedCostUsd", 612.48 * f},
              {"prevEstimatedCostUsd", 570.1}, {"budgetUsd", 1000},       {"budgetUsedFraction", 0.61248 * f}};
    const char *tools[] = {"CLAUDE_CODE", "CURSOR", "GITHUB_COPILOT", "AIDER", "WINDSURF", "CLINE", "WARP"};
    for (int i = 0; i < 7; ++i) {
        d["byTool"].push_back({{"sourceTool", tools[i]}, {"count", n(160 - 21 * i)}});
        d["availableTools"].push_back(tools[i]);
    }
    const char *types[] = {"EDIT", "TOKEN_USAGE", "TEST_FAIL", "SESSION_START", "TASK_COMPLETE", "DIFF_REJECTED",
                           "COMPACTION", "SUBAGENT"};
    for (int i = 0; i < 8; ++i) d["byEventType"].push_back({{"eventType", types[i]}, {"count", n(2400 - 260 * i)}});
    const char *models[] = {"claude-sonnet-4-5", "claude-opus-4-1", "gpt-4.1", "gemini-2.5-pro", "ollama/llama3.1:8b",
                            "ollama/qwen2.5-coder:14b"};
    for (int i = 0; i < 6; ++i) {
        d["byModel"].push_back({{"model", models[i]},
                                {"inputTokens", n(21000000 / (i + 1))},
                                {"outputTokens", n(2600000 / (i + 1))},
                                {"events", n(3100 / (i + 1))},
                                {"estimatedCostUsd", i >= 4 ? 0.0 : 310.4 * f / (i + 1)}});
        d["availableModels"].push_back(models[i]);
        d["byModelRetryRate"].push_back({{"model", models[i]}, {"retryRate", 0.12 + 0.05 * i * f}});
    }
    for (int day = 1; day <= 30; ++day) {
        const std::string date = QStringLiteral("2026-11-%1").arg(day, 2, 10, QLatin1Char('0')).toStdString();
        d["retryTrend"].push_back({{"day", date}, {"retries", n(25 + day * 7 % 23)}, {"tasks", n(9 + day * 5 % 11)}});
        d["dailyCompletionRate"].push_back({{"day", date}, {"completed", n(8 + day * 3 % 9)}, {"abandoned", n(day % 4)}});
    }
    for (int h = 0; h < 24; ++h)
        d["hourlyActivity"].push_back({{"hour", h}, {"count", n((h * 37) % 50 + (h > 8 && h < 19 ? 90 : 6))}});
    const char *titles[] = {"Fix flaky checkout integration test", "Migrate billing jobs to the new queue",
                            "Refactor session store for sharding", "Add retries to webhook delivery",
                            "Upgrade auth library and fix breaking changes", "Speed up the search index build"};
    for (int i = 0; i < 6; ++i)
        d["topRetryTasks"].push_back({{"id", std::string(tools[i % 3]) + ":task-" + std::to_string(4100 + i)},
                                      {"title", titles[i]},
                                      {"sourceTool", tools[i % 3]},
                                      {"retryCount", 14 - 2 * i}});
    const char *agents[] = {"build-box", "laptop-anna", "ci-runner-2", "laptop-marc", "gpu-node"};
    for (int i = 0; i < 5; ++i) {
        d["availableAgents"].push_back({{"id", "agent-" + std::to_string(i)}, {"name", agents[i]}});
        d["byAgent"].push_back({{"agentName", agents[i]}, {"taskCount", n(120 - 20 * i)}, {"retryCount", n(40 - 6 * i)},
                                {"inputTokens", n(900000 - 120000 * i)}, {"outputTokens", n(110000 - 15000 * i)}});
        d["agentHealth"].push_back({{"agentId", "agent-" + std::to_string(i)}, {"agentName", agents[i]},
                                    {"lastHeartbeatAt", "2026-11-30T14:0" + std::to_string(i) + ":10Z"},
                                    {"stale", i == 3}, {"activeTasks", 3 - i % 3}});
    }
    for (int i = 0; i < 8; ++i)
        d["byRepo"].push_back({{"repoName", "acme/service-" + std::to_string(i)}, {"taskCount", n(90 - 9 * i)}});
    const char *buckets[] = {"<1m", "1-5m", "5-15m", "15-30m", "30-60m", ">1h"};
    for (int i = 0; i < 6; ++i) d["durationDistribution"].push_back({{"bucket", buckets[i]}, {"count", n(20 + (i * 13) % 40)}});
    d["periodComparisons"] = Json::array(
        {{{"label", "Today vs yesterday"}, {"current", {{"totalRetries", n(48)}, {"estimatedCostUsd", 21.4 * f}}},
          {"previous", {{"totalRetries", 55}, {"estimatedCostUsd", 19.9}}}},
         {{"label", "This week vs last"}, {"current", {{"totalRetries", n(301)}, {"estimatedCostUsd", 150.2 * f}}},
          {"previous", {{"totalRetries", 280}, {"estimatedCostUsd", 161.0}}}}});
    return d.dump();
}

AgenticDashboardPtr parse(const std::string &bytes) { return AgenticDashboard::fromJson(Json::parse(bytes)); }

// The page where the window puts it: right of the 220-wide activity bar,
// between the 48-high title bar and the 28-high status bar, over the backdrop.
struct Stage {
    MeshBackground root;
    DashboardPage *page;
    DashboardFiltersPtr filters = DashboardFilters::initial();
    DashboardClock clock{QDateTime(QDate(2026, 11, 30), QTime(14, 5, 30)), 0.5, 14};

    explicit Stage(QSize window)
    {
        page = new DashboardPage({[](int) {}, [](int) {}, [](int) {}, [](int) {}, [](const QString &) {}}, &root);
        auto *layout = new QVBoxLayout(&root);
        layout->setContentsMargins(220, 48, 0, 28);
        layout->addWidget(page);
        root.resize(window);
        root.show(); // charts animate only on screen
    }

    void show(const AgenticDashboardPtr &d, bool refreshing = false)
    {
        page->show(d, filters, refreshing, clock);
        // What the event loop does next on the main thread: deferred shows,
        // deletions and the layout pass.
        QCoreApplication::sendPostedEvents();
    }

    QList<ChartWidget *> charts() const { return page->findChildren<ChartWidget *>(); }
};

const QSize kDefaultWindow(1360, 860);
const QSize kMinimumWindow(900, 600);

// Parse, update every panel, lay out, paint the page once; every figure and
// every list differs from the last answer (the worst case).
void dashboardRefresh(benchmark::State &state)
{
    Stage stage(kDefaultWindow);
    const std::string bytes[2] = {payload(1.0), payload(1.15)};
    stage.show(parse(bytes[1]));
    QImage target(stage.page->size(), QImage::Format_ARGB32_Premultiplied);
    stage.page->render(&target); // as the window has before the next answer comes
    std::size_t i = 0;
    for (auto _ : state) {
        stage.show(parse(bytes[i++ % 2]), true);
        stage.page->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(dashboardRefresh)->Unit(benchmark::kMillisecond);

// The usual tick: the same answer again, so the lists stay and the cards and
// charts only take their (unchanged) figures.
void dashboardRefreshUnchanged(benchmark::State &state)
{
    Stage stage(kDefaultWindow);
    const std::string bytes = payload(1.0);
    stage.show(parse(bytes));
    QImage target(stage.page->size(), QImage::Format_ARGB32_Premultiplied);
    stage.page->render(&target);
    for (auto _ : state) {
        stage.show(parse(bytes), true);
        stage.page->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(dashboardRefreshUnchanged)->Unit(benchmark::kMillisecond);

// The three parts of a refresh on their own.
void dashboardParse(benchmark::State &state)
{
    const std::string bytes = payload(1.0);
    for (auto _ : state) benchmark::DoNotOptimize(parse(bytes));
}
BENCHMARK(dashboardParse)->Unit(benchmark::kMicrosecond);

void dashboardUpdatePanels(benchmark::State &state)
{
    Stage stage(kDefaultWindow);
    const AgenticDashboardPtr data[2] = {parse(payload(1.0)), parse(payload(1.15))};
    std::size_t i = 0;
    for (auto _ : state) stage.show(data[i++ % 2], true);
}
BENCHMARK(dashboardUpdatePanels)->Unit(benchmark::kMillisecond);

void dashboardPaint(benchmark::State &state)
{
    Stage stage(kDefaultWindow);
    stage.show(parse(payload(1.0)));
    QImage target(stage.page->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        stage.page->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(dashboardPaint)->Unit(benchmark::kMillisecond);

// One frame of the transition after a refresh: the charts in view repainted
// at the half-way shape, with the panels under them (the charts are not opaque).
void dashboardTransitionFrame(benchmark::State &state)
{
    Stage stage(kDefaultWindow);
    stage.show(parse(payload(1.0)));
    stage.show(parse(payload(1.15)));
    // Scrolled to the charts, as a user watching them is.
    auto *liveCharts = stage.page->widget()->findChild<QWidget *>(QStringLiteral("liveCharts"));
    stage.page->verticalScrollBar()->setValue(liveCharts->y());
    QRegion frame;
    for (ChartWidget *chart : stage.charts()) {
        chart->pinTransition(0.5);
        const QRect r(chart->mapTo(stage.page->viewport(), QPoint(0, 0)), chart->size());
        frame += r.intersected(stage.page->viewport()->rect());
    }
    state.SetLabel(std::to_string(frame.rectCount()) + " chart rects in view");
    QImage target(stage.page->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        stage.page->viewport()->render(&target, {}, frame);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(dashboardTransitionFrame)->Unit(benchmark::kMillisecond);

// Lets counters and chart transitions finish.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(800, &loop, &QEventLoop::quit);
    loop.exec();
}

// Pictures of the page: the window as it opens, and the whole page unscrolled.
bool dump(QApplication &app, const QString &dir)
{
    bool ok = true;
    for (const bool dark : {true, false}) {
        Theme::apply(app, dark);
        for (const auto &[name, size] : {std::pair{"default", kDefaultWindow}, std::pair{"minimum", kMinimumWindow}}) {
            Stage stage(size);
            stage.show(parse(payload(1.0)));
            settle();
            const QString base = QStringLiteral("%1/dashboard-%2-%3").arg(dir, QLatin1String(name),
                                                                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ok &= stage.root.grab().save(base + QStringLiteral(".png"));
            const int full = stage.page->widget()->heightForWidth(stage.page->viewport()->width());
            stage.root.resize(size.width(), full + 48 + 28);
            settle();
            ok &= stage.root.grab().save(base + QStringLiteral("-full.png"));
        }
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetBenchmarks(argc, argv, bench::Styled::darkTheme, [](QApplication &app, const QString &dir) {
        QDir().mkpath(dir);
        return dump(app, dir);
    });
}
