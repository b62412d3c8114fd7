// What the tasks page costs on the main thread: a page of the list replacing
// the last one (model reset and a paint of the rows in view), paging through
// 100,000 tasks served 80 at a time (parse, reset, paint), and the session
// waterfall of a long task: building it from the timeline, and one frame of
// the 480-pixel window onto its canvas. `--dump=<file.png>` writes a waterfall.

#include "charts/session_waterfall.h"
#include "screens/task_list_view.h"
#include "theme/fonts.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimeZone>

#include "../support/widget_bench_main.h"

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace velmora::ui;

namespace {

const char *const kTools[] = {"CURSOR", "CLAUDE_CODE", "WARP", "AIDER"};
const char *const kTypes[] = {"SESSION_START", "EDIT", "TEST_FAIL", "TOOL_USAGE", "TOKEN_USAGE", "SUBAGENT"};

std::string pageJson(int total, int page, int size)
{
    json::Json items = json::Json::array();
    for (int n = page * size; n < std::min(total, page * size + size); ++n)
        items.push_back({{"id", "cursor:task-" + std::to_string(n)},
                         {"title", "Refactor the module number " + std::to_string(n) + " and its tests"},
                         {"source_tool", kTools[n % 4]},
                         {"status", n % 7 ? "DONE" : "FAILED"},
                         {"retry_count", n % 5}});
    return json::Json{{"items", items}, {"totalCount", total}}.dump();
}

TaskDetailPtr longTask(int events)
{
    json::Json timeline = json::Json::array();
    const QDateTime start(QDate(2024, 5, 17), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < events; ++i)
        timeline.push_back({{"eventType", kTypes[i % 6]},
                            {"summary", "step " + std::to_string(i)},
                            {"occurredAt", start.addMSecs(qint64(i) * 700 + (i % 3) * 250).toString(Qt::ISODateWithMs).toStdString()},
                            {"isRetrySignal", i % 11 == 0},
                            {"payload", {{"file", "src/a.cpp"}, {"runCommands", i % 4}}}});
    return TaskDetail::fromJson(json::Json{{"id", "t"}, {"timeline", timeline}});
}

struct List {
    TaskListWidget widget;
    TaskListModel *model = new TaskListModel(&widget);
    QImage frame{1000, 720, QImage::Format_ARGB32_Premultiplied};

    List()
    {
        widget.setModel(model);
        widget.setItemDelegate(new TaskRowDelegate(&widget));
        widget.resize(frame.size());
        widget.show();
    }
    void showPage(TaskListResponsePtr page, int firstRow)
    {
        model->setPage(std::move(page), firstRow);
        widget.doItemsLayout(); // the view lays out lazily; count it here
        widget.viewport()->render(&frame);
    }
};

void BM_TaskListPageSwap(benchmark::State &state)
{
    const int rows = int(state.range(0));
    const TaskListResponsePtr pages[] = {TaskListResponse::fromJson(json::parse(pageJson(rows, 0, rows))),
                                         TaskListResponse::fromJson(json::parse(pageJson(rows * 2, 1, rows)))};
    List list;
    int i = 0;
    for (auto _ : state) {
        list.showPage(pages[i % 2], 1 + (i % 2) * rows);
        ++i;
    }
    state.SetLabel("reset + paint of the rows in view");
}
BENCHMARK(BM_TaskListPageSwap)->Arg(80)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TaskListPaging100k(benchmark::State &state)
{
    constexpr int total = 100000;
    constexpr int pageCount = total / TaskPaging::kPageSize;
    std::vector<std::string> served;
    served.reserve(pageCount);
    for (int p = 0; p < pageCount; ++p) served.push_back(pageJson(total, p, TaskPaging::kPageSize));
    List list;
    int p = 0;
    for (auto _ : state) {
        list.showPage(TaskListResponse::fromJson(json::parse(served[std::size_t(p)])), p * TaskPaging::kPageSize + 1);
        p = (p + 1) % pageCount;
    }
    state.SetLabel("per page: parse + reset + paint");
}
BENCHMARK(BM_TaskListPaging100k)->Unit(benchmark::kMillisecond);

void BM_WaterfallBuild(benchmark::State &state)
{
    const auto detail = longTask(int(state.range(0)));
    for (auto _ : state) {
        WaterfallCanvas canvas;
        canvas.resize(900, 10);
        canvas.setSegments(std::make_shared<const std::vector<SessionSegment>>(buildSessionSegments(detail->timeline())));
        benchmark::DoNotOptimize(canvas.redrawCount());
    }
    state.SetLabel("segments + drawing cache");
}
BENCHMARK(BM_WaterfallBuild)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One frame: the 480-pixel window onto the canvas, moving down a screen per frame.
void BM_WaterfallFrame(benchmark::State &state)
{
    const auto detail = longTask(int(state.range(0)));
    WaterfallCanvas canvas;
    canvas.resize(900, 10);
    canvas.setSegments(std::make_shared<const std::vector<SessionSegment>>(buildSessionSegments(detail->timeline())));
    QImage frame(900, waterfall::kMaxVisibleHeight, QImage::Format_ARGB32_Premultiplied);
    int top = 0;
    for (auto _ : state) {
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        painter.translate(0, -top);
        canvas.paintArea(painter, QRect(0, top, 900, waterfall::kMaxVisibleHeight));
        painter.end();
        top = (top + waterfall::kMaxVisibleHeight) % std::max(1, canvas.height() - waterfall::kMaxVisibleHeight);
    }
    state.SetLabel("visible 480 px of the canvas");
}
BENCHMARK(BM_WaterfallFrame)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runWidgetBenchmarks(argc, argv, bench::Styled::no, [](QApplication &, const QString &path) {
        SessionWaterfallChart chart(longTask(60)->timeline());
        chart.resize(900, 700);
        chart.show();
        return chart.grab().save(path);
    });
}
