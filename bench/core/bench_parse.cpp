// Parsing the manager's two biggest answers: a dashboard with thousands of list
// elements and a task with 10,000 timeline events. Each is timed from the bytes
// to the records (json::parse reads through simdjson), next to nlohmann's own
// parse of the same bytes for comparison.

#include "models/dashboard.h"
#include "models/task.h"

#include <benchmark/benchmark.h>

#include <string>

using velmora::json::Json;

namespace {

// Every value comes from a constant or a loop index, with no randomness or clock, so each run
// builds the same text and timings stay comparable between runs. Changing a loop count changes the
// payload size and with it the figures from earlier runs.
std::string dashboardPayload()
{
    // Two loops below rely on this array holding exactly 8 names: one runs to a literal 8 and the
    // other picks with i % 8. Shortening the list without changing both would read past its end.
    const char *tools[] = {"CURSOR", "CLAUDE_CODE", "WARP", "WINDSURF", "CLINE", "AIDER", "CONTINUE", "GITHUB_COPILOT"};
    const char *types[] = {"EDIT", "TEST_FAIL", "DIFF_REJECTED", "COMPACTION", "TOKEN_USAGE",
                           "SUBAGENT", "TOOL_USAGE", "SESSION_START", "SESSION_END", "HEARTBEAT"};
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
    // an array. The token totals, such as 9182736451, do not fit in 32 bits.
    Json d = {{"taskCount", 48211},          {"activeCount", 37},          {"completedCount", 45012},
              {"abandonedCount", 3162},      {"totalRetries", 20931},      {"avgRetries", 0.434},
              {"retryRate", 0.2281},         {"inputTokens", 9182736451LL}, {"outputTokens", 1827364512LL},
              {"agentCount", 500},           {"completionRate", 0.93},     {"abandonRate", 0.07},
              {"avgSessionMinutes", 12.5},   {"sessionStarts", 51234},     {"sessionEnds", 51001},
              {"subagentEvents", 812},       {"compactionEvents", 3321},   {"prevTaskCount", 40111},
              {"prevTotalRetries", 18000},   {"prevActiveCount", 12},      {"prevCompletedCount", 38000},
              {"prevAbandonedCount", 2111},  {"prevInputTokens", 8000000000LL}, {"prevOutputTokens", 1500000000LL},
              {"prevAvgRetries", 0.45},      {"prevRetryRate", 0.24},      {"prevAgentCount", 480},
              {"prevAvgSessionMinutes", 13.1}, {"estimatedCostUsd", 18234.55}, {"prevEstimatedCostUsd", 16001.2},
              {"budgetUsd", 20000},          {"budgetUsedFraction", 0.9117}};
    // d["byTool"] does not exist yet: operator[] inserts it as null and the first push_back turns
    // null into an array. The other lists filled below start the same way.
    for (int i = 0; i < 8; ++i)
        d["byTool"].push_back({{"sourceTool", tools[i]}, {"count", 6000 + i}, {"retries", 2500 + i}});
    for (int i = 0; i < 10; ++i) d["byEventType"].push_back({{"eventType", types[i]}, {"count", 100000 + i * 17}});
    // The same model name goes into three lists, as objects in two of them and as a bare string in
    // availableModels.
    for (int i = 0; i < 200; ++i) {
        const std::string model = "model-" + std::to_string(i) + "-2025-preview";
        d["byModel"].push_back({{"model", model},
                                {"inputTokens", 45000000 + i},
                                {"outputTokens", 9000000 + i},
                                {"events", 12000 + i},
                                {"estimatedCostUsd", 91.17 + i}});
        d["availableModels"].push_back(model);
        d["byModelRetryRate"].push_back(
            {{"model", model}, {"retryRate", 0.1 + i * 0.001}, {"totalTasks", 240 + i}, {"totalRetries", 50 + i}});
    }
    for (int i = 0; i < 365; ++i) {
        // Division and remainder run left to right, so the month is (i / 31) % 12 + 1 and the day
        // stays within 1 to 28, valid in any month. For i = 40 that gives month 2 and day 13,
        // written "2025-2-13" without zero padding.
        const std::string day = "2025-" + std::to_string(1 + i / 31 % 12) + "-" + std::to_string(1 + i % 28);
        d["retryTrend"].push_back({{"day", day}, {"retries", 50 + i % 40}, {"tasks", 130 + i % 60}});
        d["dailyCompletionRate"].push_back(
            {{"day", day}, {"completed", 120 + i % 50}, {"abandoned", 9 + i % 7}, {"total", 129 + i % 57}});
    }
    for (int i = 0; i < 2000; ++i) {
        // retryCount runs from 40 down to 1 and then starts again, so i = 39 gives 1 and i = 40
        // gives 40; the list as a whole is not sorted by it.
        d["topRetryTasks"].push_back({{"id", "CLAUDE_CODE:session-" + std::to_string(100000 + i)},
                                      {"title", "Fix flaky integration test in payments module #" + std::to_string(i)},
                                      {"sourceTool", tools[i % 8]},
                                      {"retryCount", 40 - i % 40},
                                      {"status", "ACTIVE"},
                                      {"startedAt", "2026-01-05T09:30:00.123Z"}});
        d["byRepo"].push_back({{"repoName", "org/repository-" + std::to_string(i)},
                               {"taskCount", 300 - i % 300},
                               {"totalCount", 320 - i % 300},
                               {"completedCount", 280 - i % 280},
                               {"retryCount", 77 + i % 10}});
    }
    d["availableTools"] = Json::array();
    for (const char *tool : tools) d["availableTools"].push_back(tool);
    // The 500 agents agree with the agentCount above. One id and name pair is repeated across
    // three lists, so a change to its form has to be made only here.
    for (int i = 0; i < 500; ++i) {
        const std::string id = "agent-" + std::to_string(i) + "-b7f3c2d1";
        const std::string name = "dev-laptop-" + std::to_string(i);
        d["availableAgents"].push_back({{"id", id}, {"name", name}});
        d["byAgent"].push_back({{"agentId", id},
                                {"agentName", name},
                                {"taskCount", 96 + i % 10},
                                {"retryCount", 41 + i % 9},
                                {"inputTokens", 18000000 + i},
                                {"outputTokens", 3600000 + i},
                                {"avgDurationSec", 734.5}});
        // stale holds for i = 0, 17, 34 and so on up to 493, which marks 30 of the 500 agents.
        d["agentHealth"].push_back({{"agentId", id},
                                    {"agentName", name},
                                    {"lastHeartbeatAt", "2026-01-05T09:29:58.000Z"},
                                    {"stale", i % 17 == 0},
                                    {"activeTasks", i % 3},
                                    {"totalSessions", 1000 + i}});
    }
    const char *buckets[] = {"<1m", "1-5m", "5-15m", "15-30m", "30-60m", "1-2h", "2-4h", "4-8h", "8-24h", ">24h"};
    for (const char *bucket : buckets) d["durationDistribution"].push_back({{"bucket", bucket}, {"count", 4800}});
    for (int h = 0; h < 24; ++h) d["hourlyActivity"].push_back({{"hour", h}, {"count", 2000 + h * 31}});
    for (const char *label : {"Today vs yesterday", "This week vs last", "This month vs last", "Quarter"})
        d["periodComparisons"].push_back(
            {{"label", label},
             {"current", {{"taskCount", 700}, {"totalRetries", 300}, {"estimatedCostUsd", 420.5}, {"retryRate", 0.21}}},
             {"previous", {{"taskCount", 650}, {"totalRetries", 310}, {"estimatedCostUsd", 398.1}, {"retryRate", 0.24}}}});
    return d.dump();
}

// The text grows linearly with `events`; zero or a negative count leaves an empty timeline. Task
// keys are in snake_case and event keys in camelCase. The benchmarks never inspect the resulting
// record, so a misspelt key would not be reported here.
std::string taskDetailPayload(int events)
{
    Json t = {{"id", "CLAUDE_CODE:6f1c2a9e-3b7d-4c55-9a1e-0d2f8b7c6a41"},
              {"source_tool", "CLAUDE_CODE"},
              {"status", "COMPLETED"},
              {"retry_count", 212},
              {"title", "Migrate billing service to the new ledger API"},
              {"started_at", "2026-01-05T08:00:00.000Z"},
              {"ended_at", "2026-01-05T17:45:12.512Z"},
              {"input_tokens", 48211934},
              {"output_tokens", 3918211},
              {"repo_name", "acme/billing"},
              {"git_branch", "feature/ledger-migration"},
              {"project_root", "/home/dev/src/billing"}};
    // The chained assignment creates the array and binds the reference to it inside t. No key is
    // added to t while the reference is in use, so it stays valid.
    Json &timeline = t["timeline"] = Json::array();
    // Minutes run from 10 to 59, so they need no padding, and wrap every 50 events. Event 50 is
    // stamped 09:10 again, names client_50, is no retry signal (50 % 9 is 5) and becomes a
    // TEST_FAIL (50 % 4 is 2).
    for (int i = 0; i < events; ++i) {
        Json e = {{"eventType", "EDIT"},
                  {"summary", "Edited src/ledger/client_" + std::to_string(i % 97) + ".ts"},
                  {"occurredAt", "2026-01-05T09:" + std::to_string(10 + i % 50) + ":00.000Z"},
                  {"isRetrySignal", i % 9 == 0}};
        // The four payload forms take turns, 2,500 of each in 10,000 events. Case 0 keeps the EDIT
        // type set above; the others overwrite it.
        switch (i % 4) {
        case 0:
            e["payload"] = {{"file", "src/ledger/client_" + std::to_string(i % 97) + ".ts"},
                            {"search", "const balance = await legacyLedger.fetchBalance(accountId, { cache: true })"},
                            {"linesAdded", 12},
                            {"linesRemoved", 4}};
            break;
        case 1:
            e["eventType"] = "TOKEN_USAGE";
            e["payload"] = {{"model", "claude-sonnet-4"}, {"inputTokens", 18234}, {"outputTokens", 912}};
            break;
        case 2:
            e["eventType"] = "TEST_FAIL";
            // The double braces matter: one pair inside an outer list gives an object with the key
            // "error", while a single pair of braces would give an array of two strings.
            e["payload"] = {{"error", "AssertionError: expected 1200.50 to equal 1200.05 in ledger.spec.ts:88"}};
            break;
        default:
            e["eventType"] = "TOOL_USAGE";
            // The inner list of commands holds plain strings rather than pairs, so it becomes an
            // array.
            e["payload"] = {{"runCommands", 3}, {"readFiles", 11}, {"commands", {"npm test", "git diff", "tsc -b"}}};
        }
        // Moving avoids copying the nested payload; e is built afresh on each pass and is not read
        // after this.
        timeline.push_back(std::move(e));
    }
    return t.dump();
}

// The text is built on the first call and kept until the program ends, so both dashboard
// benchmarks parse identical bytes.
const std::string &dashboardBytes()
{
    static const std::string bytes = dashboardPayload();
    return bytes;
}

const std::string &taskBytes()
{
    static const std::string bytes = taskDetailPayload(10'000);
    return bytes;
}

// Call it after the timing loop, when iterations() covers the whole run. The library divides the
// total bytes by the measured time to show a rate, while payload_kB is a plain value in units of
// 1024 bytes.
void report(benchmark::State &state, const std::string &bytes)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    state.counters["payload_kB"] = double(bytes.size()) / 1024.0;
}

// DoNotOptimize keeps the compiler from dropping a parse whose result is unused. The temporary
// tree is destroyed within the same iteration, so freeing it is timed too.
void BM_DashboardRawJson(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(dashboardBytes()));
    report(state, dashboardBytes());
}

// The time covers parsing and conversion together. Since the raw benchmark uses another parser,
// the difference between the two is not the cost of fromJson alone.
void BM_DashboardRecords(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::AgenticDashboard::fromJson(velmora::json::parse(dashboardBytes())));
    report(state, dashboardBytes());
}

void BM_TaskDetailRawJson(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(taskBytes()));
    report(state, taskBytes());
}

void BM_TaskDetailRecords(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(velmora::TaskDetail::fromJson(velmora::json::parse(taskBytes())));
    report(state, taskBytes());
}

} // namespace

// The unit affects only how times are displayed, not how long the benchmark runs.
BENCHMARK(BM_DashboardRawJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashboardRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskDetailRawJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskDetailRecords)->Unit(benchmark::kMillisecond);

// This expands to the program's main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
