// Manager speed: dashboard and task-page answers on a database of one million
// events (VELMORA_BENCH_EVENTS sets another count, to see the cost grow from
// 100k to 10M), and ingest of the generic event line format.
//
//   build/bin/bench/bench_manager [--benchmark_filter=Dashboard]
//
// The large database is built once per run in a temporary directory
// (VELMORA_BENCH_DB names a file to keep and reuse between runs).

#include "dashboard/dashboard.h"
#include "pricing/pricing.h"
#include "store/event_format.h"
#include "store/ingest.h"
#include "store/store.h"
#include "store/task_queries.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace velmora::manager;
namespace fs = std::filesystem;

namespace {

constexpr int kEventsPerTask = 40;
// The events of the large database: VELMORA_BENCH_EVENTS, else one million.
int totalEvents()
{
    const char *set = std::getenv("VELMORA_BENCH_EVENTS");
    const long n = set ? std::strtol(set, nullptr, 10) : 0;
    return n > 0 ? static_cast<int>(std::min<long>(n, 100'000'000)) : 1'000'000;
}
constexpr EpochMs kDay = 86'400'000;

const char *const kTools[] = {"CURSOR", "CLAUDE_CODE", "WARP", "WINDSURF", "CLINE", "AIDER", "CONTINUE", "GITHUB_COPILOT"};
const char *const kModels[] = {"claude-sonnet-4-5", "claude-opus-4-1", "gpt-5", "gpt-4.1", "gemini-2.5-pro",
                               "ollama/qwen2.5-coder:14b"};
const char *const kTypes[] = {"EDIT", "TOOL_USAGE", "TOKEN_USAGE", "EDIT", "TOOL_USAGE", "TEST_FAIL", "COMMAND_FAILED",
                              "SUBAGENT", "COMPACTION", "TOKEN_USAGE"};

fs::path tempDir()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// One task's events, spread over the last 30 days, deterministic in `task`.
void taskEvents(int task, EpochMs now, std::vector<IngestEvent> &out)
{
    const std::uint64_t h = static_cast<std::uint64_t>(task) * 0x9E3779B97F4A7C15ULL;
    const EpochMs start = now - static_cast<EpochMs>(h % static_cast<std::uint64_t>(30 * kDay));
    const std::string taskId = "bench:" + std::to_string(task);
    const char *model = kModels[(h >> 8) % 6];
    for (int i = 0; i < kEventsPerTask; ++i) {
        IngestEvent e;
        e.id = taskId + "/" + std::to_string(i);
        e.taskId = taskId;
        e.sourceTool = kTools[(h >> 16) % 8];
        const bool last = i == kEventsPerTask - 1;
        e.eventType = i == 0 ? "SESSION_START" : last ? "SESSION_END" : kTypes[(h >> (i % 40)) % 10];
        e.isRetry = e.eventType == "TEST_FAIL" || e.eventType == "COMMAND_FAILED";
        e.occurredAt = std::min(now - 1000, start + i * 20'000);
        if (e.eventType == "TOKEN_USAGE") {
            e.model = model;
            e.tokens = {12'000, 800, 30'000, 2'000};
        }
        e.summary = "event " + std::to_string(i);
        e.payloadJson = R"({"file":"src/main.cpp","n":)" + std::to_string(i) + "}";
        e.title = "Benchmark task " + std::to_string(task % 500);
        e.repoName = "repo-" + std::to_string(task % 12);
        e.gitBranch = "main";
        e.agentId = "agent-" + std::to_string(task % 4);
        out.push_back(std::move(e));
    }
}

Store &bigStore()
{
    static std::unique_ptr<Store> store = [] {
        const char *keep = std::getenv("VELMORA_BENCH_DB");
        const fs::path path = keep ? fs::path(keep) : tempDir() / "big.db";
        const bool exists = fs::exists(path);
        auto s = std::make_unique<Store>(path.string());
        if (!exists) {
            const Pricing pricing;
            const EpochMs now = nowMs();
            std::vector<IngestEvent> batch;
            for (int task = 0; task < totalEvents() / kEventsPerTask; ++task) {
                taskEvents(task, now, batch);
                if (batch.size() >= 20'000) {
                    ingestEvents(*s, batch, pricing, now);
                    batch.clear();
                }
            }
            ingestEvents(*s, batch, pricing, now);
        }
        // Everything in the main file: the first-answer benchmark opens it under other names.
        s->checkpoint();
        return s;
    }();
    return *store;
}

void dashboard(benchmark::State &state, TaskFilters filters, EpochMs window)
{
    Store &store = bigStore();
    for (auto _ : state) {
        const EpochMs now = nowMs();
        if (window > 0) filters.from = now - window;
        benchmark::DoNotOptimize(computeDashboard(store, filters, now));
    }
}

// The first answer after the manager starts, when no hour is kept yet: the
// database is opened under a new name each time (a hard link), which the
// kept hours are not known by.
void BM_Dashboard30dFirst(benchmark::State &state)
{
    const fs::path path = fs::path(bigStore().path());
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path link = tempDir() / ("first-" + std::to_string(++n) + ".db");
        fs::create_hard_link(path, link);
        {
            Store store(link.string(), Store::Access::ReadOnly);
            state.ResumeTiming();
            const EpochMs now = nowMs();
            TaskFilters filters;
            filters.from = now - 30 * kDay;
            benchmark::DoNotOptimize(computeDashboard(store, filters, now));
            state.PauseTiming();
        }
        for (const char *suffix : {"", "-wal", "-shm"}) fs::remove(link.string() + suffix);
        state.ResumeTiming();
    }
}

void BM_Dashboard24h(benchmark::State &s) { dashboard(s, {}, kDay); }
void BM_Dashboard7d(benchmark::State &s) { dashboard(s, {}, 7 * kDay); }
void BM_Dashboard30d(benchmark::State &s) { dashboard(s, {}, 30 * kDay); }
void BM_DashboardAll(benchmark::State &s) { dashboard(s, {}, 0); }
void BM_Dashboard30dFiltered(benchmark::State &s)
{
    TaskFilters f;
    f.sourceTool = "CLAUDE_CODE";
    f.model = "claude-sonnet-4-5";
    dashboard(s, f, 30 * kDay);
}

void BM_TaskPage(benchmark::State &state)
{
    Store &store = bigStore();
    const std::int64_t page = state.range(0);
    for (auto _ : state) {
        const EpochMs now = nowMs();
        TaskFilters f;
        f.from = now - 30 * kDay;
        benchmark::DoNotOptimize(listTasks(store, f, page, 80, now));
    }
}

void BM_TaskPageFiltered(benchmark::State &state)
{
    Store &store = bigStore();
    for (auto _ : state) {
        const EpochMs now = nowMs();
        TaskFilters f;
        f.from = now - 7 * kDay;
        f.sourceTool = "CURSOR";
        f.model = "gpt-5";
        benchmark::DoNotOptimize(listTasks(store, f, 0, 80, now));
    }
}

enum class IngestPart { ParseOnly, Whole };

// Parse + store of the line format, 5,000 events per batch as hooks and the
// collectors send them, into a fresh database with synchronous commits.
void ingestGeneric(benchmark::State &state, IngestPart part)
{
    constexpr int kBatch = 5000;
    const EpochMs now = nowMs();
    std::vector<std::string> bodies;
    const int batches = static_cast<int>(state.max_iterations);
    for (int b = 0; b < batches; ++b) {
        std::vector<IngestEvent> events;
        for (int t = 0; t < kBatch / kEventsPerTask; ++t) taskEvents(b * 1000 + t, now, events);
        std::string body;
        for (const auto &e : events) {
            char line[1024];
            std::snprintf(line, sizeof line,
                          R"({"id":"%s","taskId":"%s","sourceTool":"%s","eventType":"%s","occurredAt":"%s",)"
                          R"("summary":"%s","model":%s,"inputTokens":%lld,"outputTokens":%lld,"cacheReadTokens":%lld,)"
                          R"("cacheCreationTokens":%lld,"payload":%s,"title":"%s","repoName":"%s","gitBranch":"main","agentId":"%s"})"
                          "\n",
                          e.id.c_str(), e.taskId.c_str(), e.sourceTool.c_str(), e.eventType.c_str(),
                          formatIso(e.occurredAt).c_str(), e.summary.c_str(),
                          e.model ? ("\"" + *e.model + "\"").c_str() : "null",
                          static_cast<long long>(e.tokens.input), static_cast<long long>(e.tokens.output),
                          static_cast<long long>(e.tokens.cacheRead), static_cast<long long>(e.tokens.cacheWrite),
                          e.payloadJson.c_str(), e.title->c_str(), e.repoName->c_str(), e.agentId->c_str());
            body += line;
        }
        bodies.push_back(std::move(body));
    }
    const fs::path path = tempDir() / ("ingest-" + std::to_string(nowMs()) + ".db");
    Store store(path.string());
    const Pricing pricing;
    std::size_t next = 0;
    std::int64_t events = 0;
    for (auto _ : state) {
        const ParsedEvents parsed = parseEventBatch(bodies[next++ % bodies.size()]);
        if (part == IngestPart::ParseOnly) events += static_cast<std::int64_t>(parsed.events.size());
        else events += ingestEvents(store, parsed.events, pricing, now).accepted;
    }
    state.SetItemsProcessed(events);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_IngestGenericFormat(benchmark::State &s) { ingestGeneric(s, IngestPart::Whole); }
void BM_ParseGenericFormat(benchmark::State &s) { ingestGeneric(s, IngestPart::ParseOnly); }

} // namespace

BENCHMARK(BM_Dashboard24h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dashboard7d)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dashboard30d)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashboardAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dashboard30dFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dashboard30dFirst)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskPage)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskPageFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestGenericFormat)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGenericFormat)->Iterations(40)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(tempDir(), ec);
    return 0;
}
