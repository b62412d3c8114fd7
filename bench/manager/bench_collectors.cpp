// The collectors against ccusage (a native, multi-threaded usage analyser from
// the npm registry) on generated Claude Code trees:
//   (a) our first full ingest, from spawning velmora-lite until its dashboard
//       shows the complete token totals, against ccusage's full scan, the
//       two run in turns: everyday trees of 50 MB, 200 MB, 1 GB and 2 GB, and
//       trees of other shapes (many short sessions, a few very long ones,
//       many subagents, heavy resumes) at 200 MB; with the manager's peak
//       resident memory of each run;
//   (b) a usage question after ingest (one dashboard request) against a
//       ccusage re-scan;
//   (c) an appended session, from the write until the manager serves it,
//       with the default poll interval;
//   (d) on 1 GB of history: a line appended to a session, from the write
//       until the dashboard counts it (default poll interval), and the CPU
//       that a poll finding nothing new costs.
// A table of sizes and shapes and the ratios are printed at the end. ccusage
// comes from .cache/npm-tools (scripts/setup), or VELMORA_NPM_TOOLS_DIR;
// without it only our side runs. VELMORA_BENCH_MANAGER runs another build of
// the manager (the one before a change). For a quick check, VELMORA_BENCH_SHAPE_MB
// and VELMORA_BENCH_HISTORY_MB shrink the shaped trees and the history of (d).
//
//   build/bin/bench/bench_collectors [--benchmark_filter=FirstIngest/50]

#include "claude_tree.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

extern char **environ;

using velmora::testing::ClaudeTree;
using velmora::testing::ClaudeTreeSpec;
using velmora::testing::generateClaudeTree;
using velmora::testing::UsageTotals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The manager's own poll interval (manager/service/launch_config.h), which
// applies when VELMORA_COLLECTOR_POLL_MS is not set.
constexpr int kDefaultPollMs = 2000;

int megabytesFromEnv(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    const int mb = v && *v ? std::atoi(v) : 0;
    return mb > 0 ? mb : fallback;
}

int shapeMegabytes() { return megabytesFromEnv("VELMORA_BENCH_SHAPE_MB", 200); }
int historyMegabytes() { return megabytesFromEnv("VELMORA_BENCH_HISTORY_MB", 1024); }

fs::path scratch()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("velmora-bench-collectors-" + std::to_string(::getpid()));
        fs::create_directories(d / "empty-home");
        return d;
    }();
    return dir;
}

// A tree's shape: what it changes in the everyday tree's spec.
struct Shape {
    std::string name;
    std::function<void(ClaudeTreeSpec &)> apply;
};

const Shape kEveryday{"everyday", [](ClaudeTreeSpec &) {}};

const std::vector<Shape> &otherShapes()
{
    static const std::vector<Shape> shapes{
        {"many-small-sessions",
         [](ClaudeTreeSpec &s) {
             s.minResponses = 1;
             s.maxResponses = 4;
             s.projects = 40;
         }},
        {"few-huge-sessions",
         [](ClaudeTreeSpec &s) {
             s.minResponses = 2000;
             s.maxResponses = 6000;
         }},
        {"many-subagents",
         [](ClaudeTreeSpec &s) {
             s.subagentOneIn = 1;
             s.maxSubagents = 8;
         }},
        {"heavy-resume",
         [](ClaudeTreeSpec &s) {
             s.resumeOneIn = 2;
             s.resumeCopies = 40;
         }},
    };
    return shapes;
}

struct Tree {
    fs::path root;
    ClaudeTree facts;
    std::string label; // "200 MB", "many-subagents 200 MB"
};

const Tree &tree(const Shape &shape, int megabytes)
{
    static std::map<std::string, Tree> trees;
    const std::string size = std::to_string(megabytes) + " MB";
    const std::string label = &shape == &kEveryday ? size : shape.name + " " + size;
    auto it = trees.find(label);
    if (it == trees.end()) {
        const fs::path root = scratch() / ("tree-" + shape.name + "-" + std::to_string(megabytes));
        ClaudeTreeSpec spec{root, std::int64_t{megabytes} << 20, 42};
        shape.apply(spec);
        it = trees.emplace(label, Tree{root, generateClaudeTree(spec), label}).first;
        // The new files go to the disk now rather than during the first runs.
        ::sync();
    }
    return it->second;
}

const Tree &tree(int megabytes)
{
    return tree(kEveryday, megabytes);
}

fs::path ccusageBinary()
{
    const char *dir = std::getenv("VELMORA_NPM_TOOLS_DIR");
    const fs::path tools = dir && *dir ? fs::path(dir) : fs::path(VELMORA_SOURCE_DIR) / ".cache" / "npm-tools";
    // The native binary itself, not the node wrapper that starts it.
    for (const fs::path &p : {tools / "node_modules/@ccusage/ccusage-linux-x64/bin/ccusage",
                             tools / "node_modules/@ccusage/ccusage-linux-arm64/bin/ccusage"})
        if (fs::exists(p)) return p;
    return {};
}

int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

pid_t spawn(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
            bool quiet)
{
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void runCcusage(benchmark::State &state, const Tree &t)
{
    const fs::path bin = ccusageBinary();
    const pid_t pid = spawn(bin.string(), {"claude", "session", "--json", "--offline"},
                            {"HOME=" + (scratch() / "empty-home").string(), "CLAUDE_CONFIG_DIR=" + t.root.string(),
                             "PATH=/usr/bin:/bin"},
                            true);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("ccusage failed");
}

// "2026-12-16T02:30:00.123Z" in milliseconds since the epoch.
double isoMs(const std::string &iso)
{
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms)
        != 7)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(timegm(&tm)) * 1000 + ms;
}

// The manager measured: the one built beside this benchmark, or
// VELMORA_BENCH_MANAGER (another build of it, for before-and-after figures
// from one run).
std::string managerBinary()
{
    const char *other = std::getenv("VELMORA_BENCH_MANAGER");
    return other && *other ? other : VELMORA_MANAGER_BINARY;
}

// A velmora-lite on a fresh data directory, collecting the tree; without a
// poll interval, the manager's own applies.
class Manager {
public:
    Manager(const Tree &t, const std::string &pollMs)
        : m_dataDir(scratch() / ("data-" + std::to_string(++s_runs))), m_port(freePort())
    {
        fs::remove_all(m_dataDir);
        std::vector<std::string> env{"HOME=" + (scratch() / "empty-home").string(),
                                     "VELMORA_DATA_DIR=" + m_dataDir.string(), "VELMORA_HOST=127.0.0.1",
                                     "VELMORA_PORT=" + std::to_string(m_port),
                                     "VELMORA_CLAUDE_PATHS=" + (t.root / "projects").string()};
        if (!pollMs.empty()) env.push_back("VELMORA_COLLECTOR_POLL_MS=" + pollMs);
        m_pid = spawn(managerBinary(), {"--headless"}, env, true);
    }
    ~Manager()
    {
        m_client.reset(); // a connection kept open would hold up the manager's stop
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        fs::remove_all(m_dataDir);
    }

    // GET with the admin token (read once it exists); nothing while not serving.
    std::optional<std::string> get(const std::string &path)
    {
        if (m_token.empty()) {
            std::ifstream in(m_dataDir / "admin-token");
            std::getline(in, m_token);
            if (m_token.empty()) return std::nullopt;
        }
        // One connection, kept open: asking often costs the manager little.
        if (!m_client) {
            m_client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
            m_client->set_keep_alive(true);
        }
        auto r = m_client->Get(path, {{"Authorization", "Bearer " + m_token}});
        if (!r || r->status != 200) return std::nullopt;
        return r->body;
    }

    bool showsTotals(const UsageTotals &expected)
    {
        const auto body = get("/api/v1/dashboard");
        if (!body) return false;
        const auto j = nlohmann::json::parse(*body, nullptr, false);
        return j.is_object() && j.value("inputTokens", std::int64_t{-1}) == expected.input
            && j.value("outputTokens", std::int64_t{-1}) == expected.output;
    }

    // When the latest finished poll began (the collector status's
    // lastPollAt); empty before the first one.
    std::string lastPollAt()
    {
        const auto status = get("/api/v1/collectors");
        const auto j = status ? nlohmann::json::parse(*status, nullptr, false) : nlohmann::json();
        return j.is_object() && j["lastPollAt"].is_string() ? j["lastPollAt"].get<std::string>() : std::string();
    }

    // Waits for a poll other than `seen` to finish, asking every `every`;
    // returns its lastPollAt.
    std::string nextPoll(const std::string &seen, std::chrono::milliseconds every = std::chrono::milliseconds(2))
    {
        while (true) {
            const std::string last = lastPollAt();
            if (!last.empty() && last != seen) return last;
            std::this_thread::sleep_for(every);
        }
    }

    // Asking the dashboard all along would take a core from the ingest being
    // measured: the cheap collector status says when a poll has finished,
    // and only then is the dashboard asked.
    void waitForTotals(const UsageTotals &expected)
    {
        while (lastPollAt().empty() || !showsTotals(expected))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // The most resident memory the manager has had (VmHWM), in MB.
    double peakMb() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024; // in kB
        return 0;
    }

    // The CPU the manager has used, user and system, in milliseconds.
    double cpuMs() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // After the command's name: state (field 3), ..., utime (14), stime (15).
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i < 14; ++i) fields >> field;
        double utime = 0, stime = 0;
        fields >> utime >> stime;
        return (utime + stime) * 1000 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    static inline int s_runs = 0;
    fs::path m_dataDir;
    int m_port;
    pid_t m_pid = -1;
    std::string m_token;
    std::unique_ptr<httplib::Client> m_client;
};

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The first ingests of one tree, for the table at the end.
struct IngestRow {
    std::vector<double> ours, peer, ratio, peakMb; // seconds, seconds, peer / ours, MB
    std::int64_t bytes = 0;
};
std::vector<std::pair<std::string, IngestRow>> g_ingests; // in the order they ran

IngestRow &ingestRow(const Tree &t)
{
    for (auto &[label, row] : g_ingests)
        if (label == t.label) return row;
    g_ingests.push_back({t.label, IngestRow{}});
    g_ingests.back().second.bytes = t.facts.bytes;
    return g_ingests.back().second;
}

// Seconds of each dashboard request, and ccusage's scans, by tree size.
std::map<int, std::vector<double>> g_dashboard;

struct HistoryResults {
    int megabytes = 0;
    std::vector<double> appendedMs, idleCpuMs;
    int idlePollIntervalMs = 0;
} g_history;

// Each iteration runs the peer's full scan and our first ingest on the same
// tree, one right after the other, so that both see the machine in the same
// state (a VM's speed drifts by more than the difference being measured);
// the ratios are taken pair by pair. Without ccusage only our side runs.
void firstIngestPairs(benchmark::State &state, const Tree &t)
{
    IngestRow &row = ingestRow(t);
    const bool withPeer = !ccusageBinary().empty();
    // An untimed pair first: neither program pays alone for coming from the
    // disk into the page cache (ccusage's binary is large).
    if (withPeer) runCcusage(state, t);
    Manager(t, "2000").waitForTotals(t.facts.overall);
    bool peerFirst = true;
    for (auto _ : state) {
        // Which of the two goes first alternates: the second of a pair starts
        // on a machine still busy freeing what the first used.
        const auto peer = [&] {
            const auto start = Clock::now();
            runCcusage(state, t);
            row.peer.push_back(secondsSince(start));
        };
        if (withPeer && peerFirst) peer();
        double s = 0;
        {
            const auto start = Clock::now();
            Manager manager(t, "2000");
            manager.waitForTotals(t.facts.overall);
            s = secondsSince(start);
            row.peakMb.push_back(manager.peakMb());
        } // stopping the manager and removing its data are not part of the ingest
        if (withPeer && !peerFirst) peer();
        peerFirst = !peerFirst;
        state.SetIterationTime(s);
        row.ours.push_back(s);
        if (withPeer) row.ratio.push_back(row.peer.back() / s);
    }
    state.SetBytesProcessed(state.iterations() * t.facts.bytes);
    state.counters["peak_MB"] = *std::max_element(row.peakMb.begin(), row.peakMb.end());
    if (withPeer) {
        state.counters["ccusage_ms"] = median(row.peer) * 1000;
        state.counters["ratio"] = median(row.ratio);
    }
}

void BM_FirstIngest(benchmark::State &state)
{
    firstIngestPairs(state, tree(static_cast<int>(state.range(0))));
}

void BM_FirstIngestShape(benchmark::State &state, const Shape &shape)
{
    firstIngestPairs(state, tree(shape, shapeMegabytes()));
}

void BM_DashboardAfterIngest(benchmark::State &state)
{
    const Tree &t = tree(static_cast<int>(state.range(0)));
    Manager manager(t, "2000");
    manager.waitForTotals(t.facts.overall);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!manager.get("/api/v1/dashboard")) state.SkipWithError("no dashboard");
        const double s = secondsSince(start);
        state.SetIterationTime(s);
        g_dashboard[static_cast<int>(state.range(0))].push_back(s);
    }
}

// A new session written into a collected tree, until the manager serves it.
void BM_AppendedSessionPickup(benchmark::State &state)
{
    const Tree &t = tree(50);
    Manager manager(t, "2000");
    manager.waitForTotals(t.facts.overall);
    int n = 0;
    for (auto _ : state) {
        const std::string session = "appended-" + std::to_string(++n);
        const fs::path file = t.root / "projects" / "-home-dev-project0" / (session + ".jsonl");
        const auto start = Clock::now();
        std::ofstream(file) << R"({"type":"user","sessionId":")" << session
                            << R"(","cwd":"/w","message":{"role":"user","content":"go"},"uuid":")" << session
                            << R"(-u","timestamp":"2026-02-01T10:00:00.000Z"})" << "\n";
        while (!manager.get("/api/v1/tasks/claude%3A" + session))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double s = secondsSince(start);
        state.SetIterationTime(s);
        fs::remove(file);
    }
}

// The first main session of the tree's first project, in path order.
fs::path firstSessionFile(const Tree &t)
{
    std::vector<fs::path> sessions;
    for (const auto &e : fs::directory_iterator(t.root / "projects" / "-home-dev-project0"))
        if (e.is_regular_file() && e.path().extension() == ".jsonl") sessions.push_back(e.path());
    return *std::min_element(sessions.begin(), sessions.end());
}

// A response of `usage` as Claude Code writes it, number `n` of the ones appended.
std::string appendedResponse(const std::string &session, int n, const UsageTotals &usage)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::string id = "appended_" + std::to_string(n);
    return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/dev/project0","sessionId":")"
        + session + R"(","version":"2.0.14","gitBranch":"main","type":"assistant","message":{"id":"msg_)" + id
        + R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[{"type":"text","text":"Done."}],"stop_reason":"end_turn","usage":{"input_tokens":)"
        + std::to_string(usage.input) + R"(,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":)"
        + std::to_string(usage.output) + R"(}},"requestId":"req_)" + id + R"(","uuid":"u)" + id + R"(","timestamp":")"
        + velmora::testing::detail::isoAt(now.count()) + "\"}\n";
}

// Gives a file back its first `size` bytes when the benchmark is over.
struct RestoreSize {
    fs::path file;
    std::uintmax_t size = fs::file_size(file);
    ~RestoreSize() { fs::resize_file(file, size); }
};

// One line appended to a session of a long-collected history, from the write
// until the dashboard counts it, with the manager's own poll interval. The
// writes fall at different moments of the interval.
void BM_AppendedLine(benchmark::State &state)
{
    const Tree &t = tree(static_cast<int>(state.range(0)));
    const RestoreSize restore{firstSessionFile(t)}; // after the manager has stopped
    const std::string session = restore.file.stem().string();
    Manager manager(t, "");
    manager.waitForTotals(t.facts.overall);
    g_history.megabytes = static_cast<int>(state.range(0));
    UsageTotals expected = t.facts.overall;
    const UsageTotals line{3, 5, 0, 0};
    std::string seen = manager.lastPollAt();
    int n = 0;
    for (auto _ : state) {
        ++n;
        expected += line;
        const auto start = Clock::now();
        std::ofstream(restore.file, std::ios::app) << appendedResponse(session, n, line);
        do seen = manager.nextPoll(seen);
        while (!manager.showsTotals(expected));
        const double s = secondsSince(start);
        state.SetIterationTime(s);
        g_history.appendedMs.push_back(s * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(n * 737 % kDefaultPollMs));
    }
    state.counters["max_ms"] = *std::max_element(g_history.appendedMs.begin(), g_history.appendedMs.end());
    state.counters["poll_interval_ms"] = kDefaultPollMs;
}

// The CPU of a poll that finds nothing new in a long-collected history: the
// manager's user and system time over about kPolls polls, from the end of
// one to the end of another, divided by their number. The polls are counted
// by the time between their starts (lastPollAt), taken from two in a row.
// Between polls the manager rests, so the end of the window is looked for
// only now and then: the asking costs the manager CPU of its own.
void BM_IdlePoll(benchmark::State &state)
{
    constexpr int kPollMs = 250;
    constexpr int kPolls = 40; // the CPU is counted in ticks of 10 ms
    constexpr std::chrono::milliseconds kAskEvery(25);
    const Tree &t = tree(static_cast<int>(state.range(0)));
    Manager manager(t, std::to_string(kPollMs));
    manager.waitForTotals(t.facts.overall);
    g_history.megabytes = static_cast<int>(state.range(0));
    g_history.idlePollIntervalMs = kPollMs;
    std::string seen = manager.lastPollAt();
    // What the first ingest leaves to finish (the log's checkpoint) is over.
    for (int i = 0; i < 8; ++i) seen = manager.nextPoll(seen);
    for (auto _ : state) {
        const std::string first = manager.nextPoll(seen);
        const std::string second = manager.nextPoll(first);
        const double cpuBefore = manager.cpuMs();
        const double period = isoMs(second) - isoMs(first);
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>((kPolls - 0.5) * period));
        seen = manager.nextPoll(manager.lastPollAt(), kAskEvery);
        const double cpu = manager.cpuMs() - cpuBefore;
        const double polls = std::max(1.0, std::round((isoMs(seen) - isoMs(second)) / period));
        state.SetIterationTime(cpu / polls / 1000);
        g_history.idleCpuMs.push_back(cpu / polls);
    }
    state.counters["cpu_ms_per_poll"] = median(g_history.idleCpuMs);
    state.counters["core_pct_at_default"] = median(g_history.idleCpuMs) / kDefaultPollMs * 100;
}

void registerBenchmarks()
{
    using benchmark::kMillisecond;
    benchmark::RegisterBenchmark("BM_FirstIngest", BM_FirstIngest)
        ->Arg(50)->Arg(200)->Iterations(7)->UseManualTime()->Unit(kMillisecond);
    // A heavy user's history: where the write path's cost shows (indexes past the caches).
    benchmark::RegisterBenchmark("BM_FirstIngest", BM_FirstIngest)
        ->Arg(1024)->Iterations(3)->UseManualTime()->Unit(kMillisecond);
    benchmark::RegisterBenchmark("BM_FirstIngest", BM_FirstIngest)
        ->Arg(2048)->Iterations(2)->UseManualTime()->Unit(kMillisecond);
    for (const Shape &shape : otherShapes())
        benchmark::RegisterBenchmark(("BM_FirstIngestShape/" + shape.name).c_str(), BM_FirstIngestShape, shape)
            ->Iterations(5)->UseManualTime()->Unit(kMillisecond);
    benchmark::RegisterBenchmark("BM_DashboardAfterIngest", BM_DashboardAfterIngest)
        ->Arg(50)->Arg(200)->Iterations(20)->UseManualTime()->Unit(kMillisecond);
    benchmark::RegisterBenchmark("BM_AppendedSessionPickup", BM_AppendedSessionPickup)
        ->Iterations(5)->UseManualTime()->Unit(kMillisecond);
    benchmark::RegisterBenchmark("BM_AppendedLine", BM_AppendedLine)
        ->Arg(historyMegabytes())->Iterations(8)->UseManualTime()->Unit(kMillisecond);
    benchmark::RegisterBenchmark("BM_IdlePoll", BM_IdlePoll)
        ->Arg(historyMegabytes())->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

std::string cell(bool known, double value, const char *format)
{
    if (!known) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

double megabytesPerSecond(const IngestRow &row)
{
    return static_cast<double>(row.bytes) / (1 << 20) / median(row.ours);
}

const IngestRow *ingestOf(const std::string &label)
{
    for (const auto &[l, row] : g_ingests)
        if (l == label && !row.ours.empty()) return &row;
    return nullptr;
}

void printIngestTable()
{
    if (g_ingests.empty()) return;
    std::printf("\nFirst ingest (medians; ratio = ccusage / ours, median of pairs, target >= 1.0;"
                " peak = the manager's most resident memory, the largest of the runs)\n");
    std::printf("%-28s %12s %10s %7s %10s %8s  %s\n", "tree", "ccusage ms", "ours ms", "ratio", "ours MB/s", "peak MB",
                "ratios of the pairs");
    for (const auto &[label, row] : g_ingests) {
        if (row.ours.empty()) continue;
        const bool peer = !row.peer.empty();
        std::printf("%-28s %12s %10.0f %7s %10.1f %8.0f ", label.c_str(),
                    cell(peer, median(row.peer) * 1000, "%.0f").c_str(), median(row.ours) * 1000,
                    cell(peer, median(row.ratio), "%.2f").c_str(), megabytesPerSecond(row),
                    *std::max_element(row.peakMb.begin(), row.peakMb.end()));
        for (const double r : row.ratio) std::printf(" %.2f", r);
        std::printf("\n");
    }
    if (const IngestRow *small = ingestOf("50 MB"), *large = ingestOf("1024 MB"); small && large)
        std::printf("Throughput at 1 GB: %.0f %% of that at 50 MB (target: within 15 %%)\n",
                    megabytesPerSecond(*large) / megabytesPerSecond(*small) * 100);
    if (const IngestRow *large = ingestOf("2048 MB"))
        std::printf("Peak memory at 2 GB: %.0f MB (target <= 256 MB)\n",
                    *std::max_element(large->peakMb.begin(), large->peakMb.end()));
}

void printDashboardRatios()
{
    for (const auto &[mb, seconds] : g_dashboard) {
        const IngestRow *row = ingestOf(std::to_string(mb) + " MB");
        if (!row || row->peer.empty()) continue;
        const double peer = median(row->peer), dashboard = median(seconds);
        std::printf("%4d MB: dashboard %.2f ms, ccusage re-scan %.0f ms: ratio %.0f (target >= 20)\n", mb,
                    dashboard * 1000, peer * 1000, peer / dashboard);
    }
}

void printHistory()
{
    const auto &h = g_history;
    if (!h.appendedMs.empty())
        std::printf("%4d MB of history: an appended line is counted after %.0f ms (median), %.0f ms at most, of %zu"
                    " (poll interval %d ms; target: within one interval)\n",
                    h.megabytes, median(h.appendedMs), *std::max_element(h.appendedMs.begin(), h.appendedMs.end()),
                    h.appendedMs.size(), kDefaultPollMs);
    if (!h.idleCpuMs.empty())
        std::printf("%4d MB of history: a poll finding nothing new costs %.2f ms of CPU (median of %zu windows, polls"
                    " every %d ms): %.2f %% of a core at the default %d ms\n",
                    h.megabytes, median(h.idleCpuMs), h.idleCpuMs.size(), h.idlePollIntervalMs,
                    median(h.idleCpuMs) / kDefaultPollMs * 100, kDefaultPollMs);
}

} // namespace

int main(int argc, char **argv)
{
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printIngestTable();
    printDashboardRatios();
    printHistory();
    fs::remove_all(scratch());
    return 0;
}
