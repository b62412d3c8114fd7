#include "dashboard/dashboard.h"

#include "store/budget.h"
#include "store/event_types.h"
#include "store/source_tools.h"
#include "store/store.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace velmora::manager {

namespace {

using Json = nlohmann::ordered_json;

constexpr EpochMs kOpenEnd = std::numeric_limits<EpochMs>::max();
constexpr EpochMs kStaleAfterMs = 5 * 60 * 1000;
constexpr std::size_t kMaxTrendDays = 366;

// Beyond a few days a window holds most tasks, and reading the table in
// order beats an index walk with a row lookup per task.
constexpr EpochMs kIndexedWindowMs = 3 * 86'400'000LL;

// The tasks of one window with their status, as a sub-select aliased `t`.
// Joins to the per-task side tables are written CROSS JOIN, which SQLite
// takes as "tasks first": the window picks few tasks, the side tables are
// then read by key instead of being scanned whole.
// The access path is spelled out: without it SQLite likes to walk an index in
// GROUP BY order and look every row up, which is far slower than a scan.
std::string windowSql(const TaskFilters &f, bool scan)
{
    return std::string("(SELECT t.*, " VELMORA_TASK_STATUS_SQL " AS st FROM tasks t ")
        + (scan ? "NOT INDEXED" : "INDEXED BY tasks_started")
        + " WHERE t.started_at >= :from AND t.started_at < :to" + filterSql(f) + ") t";
}

struct Window {
    EpochMs from;
    EpochMs to;
};

void bindWindow(Statement &st, const TaskFilters &f, Window w, EpochMs now)
{
    bindFilters(st, f, now);
    st.bindName(":from", w.from);
    st.bindName(":to", w.to);
}

struct Totals {
    std::int64_t tasks = 0, active = 0, completed = 0, abandoned = 0, retries = 0, retried = 0;
    std::int64_t input = 0, output = 0, agents = 0;
    double cost = 0, avgSessionMinutes = 0;
    std::array<std::int64_t, kCountedEventTypes.size()> counted{};
    std::array<std::int64_t, 5> durations{}; // completed tasks: <1m, 1-5m, 5-15m, 15-60m, >1h
    double retryRate() const { return tasks ? static_cast<double>(retried) / static_cast<double>(tasks) : 0.0; }
    double avgRetries() const { return tasks ? static_cast<double>(retries) / static_cast<double>(tasks) : 0.0; }
};

struct ToolAgg {
    std::int64_t count = 0, retries = 0;
};
struct AgentAgg {
    std::int64_t count = 0, retries = 0, input = 0, output = 0, completed = 0, completedMs = 0;
};
struct RepoAgg {
    std::int64_t count = 0, completed = 0, retries = 0;
};

// The window's tasks by tool, by agent and by repository.
struct Grouped {
    std::map<std::string, ToolAgg, std::less<>> tools;
    std::map<std::string, AgentAgg, std::less<>> agents;
    std::map<std::string, RepoAgg, std::less<>> repos;
};

// The entry for `key`, made on first use without building a string per lookup.
template <class Map>
typename Map::mapped_type &entry(Map &map, std::string_view key)
{
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
    return it->second;
}

struct DayAgg {
    std::int64_t tasks = 0, retries = 0, completed = 0, abandoned = 0;
};

// A task of the window with retries, as ranked for the most retried list.
struct RetriedTask {
    std::int64_t retries = 0;
    EpochMs lastEventAt = 0;
    std::int64_t pk = 0;
    bool operator<(const RetriedTask &o) const // the better first
    {
        return std::tie(o.retries, o.lastEventAt, pk) < std::tie(retries, lastEventAt, o.pk);
    }
};
constexpr std::size_t kTopRetried = 10;

// The window's totals, its breakdowns, and its tasks per quarter hour (every
// zone offset is a multiple of 15 minutes, so each quarter lies in one local
// day); the previous window's totals when comparing; the row numbers of the
// window's tasks with their retries, and its most retried tasks.
struct WindowScan {
    Totals totals;
    Grouped groups;
    std::map<std::int64_t, DayAgg> quarters;
    Totals previous;
    std::set<std::string, std::less<>> previousAgents;
    std::unordered_map<std::int64_t, std::int64_t> retriesByTask;
    std::vector<RetriedTask> topRetried; // sorted, at most kTopRetried
};

void keepTopRetried(std::vector<RetriedTask> &top, const RetriedTask &task)
{
    if (top.size() == kTopRetried && !(task < top.back())) return;
    top.insert(std::upper_bound(top.begin(), top.end(), task), task);
    if (top.size() > kTopRetried) top.pop_back();
}

std::size_t durationBucket(EpochMs ms)
{
    constexpr std::array<EpochMs, 4> upper{60'000, 300'000, 900'000, 3'600'000};
    std::size_t i = 0;
    while (i < upper.size() && ms >= upper[i]) ++i;
    return i;
}

// Adds one task row (the columns of scanWindow's query) to the totals.
// Returns its retries; `completedMs` receives its duration when completed.
void addToTotals(Totals &t, Statement &st, EpochMs activeSince, std::int64_t &sessionMs, std::int64_t &sessions)
{
    const bool open = st.int64(0) != 0, completed = st.int64(1) != 0, abandoned = st.int64(2) != 0;
    const bool hasLast = !st.isNull(3);
    const EpochMs last = st.int64(3), started = st.int64(4);
    const std::int64_t retries = st.int64(6);
    ++t.tasks;
    t.active += open && hasLast && last >= activeSince;
    t.completed += completed;
    t.abandoned += abandoned || (open && hasLast && last < activeSince);
    t.retries += retries;
    t.retried += retries > 0;
    t.input += st.int64(7);
    t.output += st.int64(8);
    t.cost += st.real(10);
    if (hasLast) {
        sessionMs += last - started;
        ++sessions;
    }
    for (std::size_t i = 0; i < t.counted.size(); ++i) t.counted[i] += st.int64(static_cast<int>(14 + i));
    if (completed && !st.isNull(5)) ++t.durations[durationBucket(st.int64(5) - started)];
}

double averageMinutes(std::int64_t ms, std::int64_t n)
{
    return n ? static_cast<double>(ms) / static_cast<double>(n) / 60000.0 : 0.0;
}

// One pass over the tasks of the window and of the one before it, reading
// plain columns and adding up here: summing some thirty expressions per row
// in SQL costs several times as much as reading them, and every further
// pass over a large history costs as much as this one.
WindowScan scanWindow(Connection &conn, const TaskFilters &f, Window w, std::optional<Window> prev, EpochMs now,
                      bool scan)
{
    std::string sql = "SELECT t.outcome IS NULL, t.outcome = 'COMPLETED', t.outcome = 'ABANDONED', t.last_event_at,"
                      " t.started_at, t.ended_at, t.retry_count, t.input_tokens, t.output_tokens, t.agent_id,"
                      " t.cost_usd, t.source_tool, COALESCE(t.repo_name, '(unknown)'), t.pk";
    for (const auto &c : kCountedEventTypes) sql += ", t." + std::string(c.column);
    sql += " FROM " + windowSql(f, scan);
    auto st = conn.prepare(sql);
    bindWindow(*st, f, prev ? Window{prev->from, w.to} : w, now);

    const EpochMs activeSince = now - kActiveWindowMs;
    WindowScan out;
    std::int64_t sessionMs = 0, sessions = 0, prevSessionMs = 0, prevSessions = 0;
    while (st->step()) {
        const EpochMs started = st->int64(4);
        if (started < w.from) {
            addToTotals(out.previous, *st, activeSince, prevSessionMs, prevSessions);
            if (!st->isNull(9)) out.previousAgents.emplace(st->textView(9));
            continue;
        }
        addToTotals(out.totals, *st, activeSince, sessionMs, sessions);
        const bool completed = st->int64(1) != 0;
        const bool lapsed = st->int64(2) != 0 || (st->int64(0) != 0 && !st->isNull(3) && st->int64(3) < activeSince);
        const std::int64_t retries = st->int64(6);
        const std::int64_t pk = st->int64(13);
        out.retriesByTask.emplace(pk, retries);
        if (retries > 0) keepTopRetried(out.topRetried, {retries, st->int64(3), pk});
        const EpochMs completedMs = completed && !st->isNull(5) ? st->int64(5) - started : 0;

        ToolAgg &tool = entry(out.groups.tools, st->textView(11));
        ++tool.count;
        tool.retries += retries;
        if (!st->isNull(9)) {
            AgentAgg &a = entry(out.groups.agents, st->textView(9));
            ++a.count;
            a.retries += retries;
            a.input += st->int64(7);
            a.output += st->int64(8);
            a.completed += completed;
            a.completedMs += completedMs;
        }
        RepoAgg &repo = entry(out.groups.repos, st->textView(12));
        ++repo.count;
        repo.completed += completed;
        repo.retries += retries;

        DayAgg &q = out.quarters[started / 900'000];
        ++q.tasks;
        q.retries += retries;
        q.completed += completed;
        q.abandoned += lapsed;
    }
    out.totals.agents = static_cast<std::int64_t>(out.groups.agents.size());
    out.totals.avgSessionMinutes = averageMinutes(sessionMs, sessions);
    out.previous.agents = static_cast<std::int64_t>(out.previousAgents.size());
    out.previous.avgSessionMinutes = averageMinutes(prevSessionMs, prevSessions);
    return out;
}

// The rows of a per-task side table (task_event_types, task_models,
// task_hours) for the tasks of the window, `columns` after the task's row
// number. A wide window reads the side table straight through and the
// caller keeps the rows of its tasks: looking each task's rows up costs a
// search per task. A narrow one looks its few tasks' rows up.
StatementLease sideRows(Connection &conn, const std::string &columns, const std::string &table, const TaskFilters &f,
                        Window w, EpochMs now, bool scan, const std::string &where = {})
{
    if (scan) return conn.prepare("SELECT x.task_pk, " + columns + " FROM " + table + " x" + where);
    auto st = conn.prepare("SELECT x.task_pk, " + columns + " FROM " + windowSql(f, false) + " CROSS JOIN " + table
                           + " x ON x.task_pk = t.pk" + where);
    bindWindow(*st, f, w, now);
    return st;
}

// The distinct values of an indexed column, in order: one index search per
// value, where DISTINCT reads every entry of the index.
std::string distinctSql(const std::string &column, const std::string &table)
{
    return "WITH RECURSIVE v(x) AS (SELECT MIN(" + column + ") FROM " + table + " UNION ALL SELECT (SELECT MIN("
        + column + ") FROM " + table + " WHERE " + column + " > v.x) FROM v WHERE v.x IS NOT NULL)"
          " SELECT x FROM v WHERE x IS NOT NULL";
}

int toolRank(const std::string &key)
{
    for (std::size_t i = 0; i < kSourceTools.size(); ++i)
        if (kSourceTools[i].key == key) return static_cast<int>(i);
    return static_cast<int>(kSourceTools.size());
}

struct Period {
    const char *label;
    EpochMs prevFrom; // previous period: [prevFrom, curFrom)
    EpochMs curFrom;  // current period: from curFrom on
};

// Totals of the fixed comparisons, all in one pass over the tasks, added up
// here rather than in some twenty CASE expressions per row.
Json comparisons(Connection &conn, const TaskFilters &f, const std::vector<Period> &periods, EpochMs now)
{
    struct Sums {
        std::int64_t retries = 0, tasks = 0, retried = 0;
        double cost = 0;
    };
    EpochMs from = now;
    for (const Period &p : periods) from = std::min(from, p.prevFrom);
    auto st = conn.prepare("SELECT t.started_at, t.retry_count, t.cost_usd FROM tasks t NOT INDEXED"
                           " WHERE t.started_at >= :from" + filterSql(f));
    bindFilters(*st, f, now);
    st->bindName(":from", from);
    std::vector<Sums> current(periods.size()), previous(periods.size());
    while (st->step()) {
        const EpochMs started = st->int64(0);
        const std::int64_t retries = st->int64(1);
        const double cost = st->real(2);
        for (std::size_t i = 0; i < periods.size(); ++i) {
            if (started < periods[i].prevFrom) continue;
            Sums &sums = started >= periods[i].curFrom ? current[i] : previous[i];
            sums.retries += retries;
            sums.cost += cost;
            ++sums.tasks;
            sums.retried += retries > 0;
        }
    }
    auto period = [](const Sums &s) {
        Json p = Json::object();
        p["totalRetries"] = s.retries;
        p["estimatedCostUsd"] = s.cost;
        p["taskCount"] = s.tasks;
        p["retryRate"] = s.tasks ? static_cast<double>(s.retried) / static_cast<double>(s.tasks) : 0.0;
        return p;
    };
    Json list = Json::array();
    for (std::size_t i = 0; i < periods.size(); ++i) {
        Json c = Json::object();
        c["label"] = periods[i].label;
        c["current"] = period(current[i]);
        c["previous"] = period(previous[i]);
        list.push_back(std::move(c));
    }
    return list;
}

} // namespace

Json computeDashboard(Store &store, const TaskFilters &filters, EpochMs now)
{
    return store.read([&](Connection &conn) {
        const Window cur{filters.from.value_or(std::numeric_limits<EpochMs>::min()), kOpenEnd};
        const bool comparing = filters.from.has_value();
        const EpochMs length = comparing ? std::max<EpochMs>(0, now - *filters.from) : 0;
        const Window prev{comparing ? *filters.from - length : 0, comparing ? *filters.from : 0};

        const bool scan = !comparing || length > kIndexedWindowMs;
        const WindowScan current = scanWindow(conn, filters, cur, comparing ? std::optional(prev) : std::nullopt, now,
                                              scan);
        const Totals &c = current.totals;
        const Grouped &g = current.groups;
        const Totals &p = current.previous;
        const auto inWindow = [&](std::int64_t pk) { return current.retriesByTask.count(pk) != 0; };

        Json d = Json::object();
        d["taskCount"] = c.tasks;
        d["activeCount"] = c.active;
        d["completedCount"] = c.completed;
        d["abandonedCount"] = c.abandoned;
        d["totalRetries"] = c.retries;
        d["avgRetries"] = c.avgRetries();
        d["retryRate"] = c.retryRate();
        d["inputTokens"] = c.input;
        d["outputTokens"] = c.output;
        d["agentCount"] = c.agents;

        // byTool
        {
            std::vector<std::pair<std::string, ToolAgg>> tools(g.tools.begin(), g.tools.end());
            std::stable_sort(tools.begin(), tools.end(),
                             [](const auto &a, const auto &b) { return a.second.count > b.second.count; });
            Json list = Json::array();
            for (const auto &[tool, v] : tools) {
                Json e = Json::object();
                e["sourceTool"] = tool;
                e["count"] = v.count;
                e["retries"] = v.retries;
                list.push_back(std::move(e));
            }
            d["byTool"] = std::move(list);
        }

        // byEventType: the common types from the task counters, the rest from the side table.
        std::map<std::string, std::int64_t> typeCounts;
        {
            for (std::size_t i = 0; i < kCountedEventTypes.size(); ++i)
                if (c.counted[i] > 0) typeCounts[std::string(kCountedEventTypes[i].type)] = c.counted[i];
            auto st = sideRows(conn, "x.event_type, x.count", "task_event_types", filters, cur, now, scan);
            while (st->step())
                if (inWindow(st->int64(0))) typeCounts[st->text(1)] += st->int64(2);
            std::vector<std::pair<std::string, std::int64_t>> sorted(typeCounts.begin(), typeCounts.end());
            std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
            Json list = Json::array();
            for (const auto &[type, n] : sorted) {
                Json e = Json::object();
                e["eventType"] = type;
                e["count"] = n;
                list.push_back(std::move(e));
            }
            d["byEventType"] = std::move(list);
        }

        // byModel and byModelRetryRate share one pass over the task-model rows.
        Json byModelRetry = Json::array();
        {
            struct ModelSums {
                std::int64_t input = 0, output = 0, events = 0, tasks = 0, retried = 0, retries = 0;
                double cost = 0;
            };
            std::map<std::string, ModelSums, std::less<>> models;
            auto st = sideRows(conn, "x.model, x.input_tokens, x.output_tokens, x.events, x.cost_usd", "task_models",
                               filters, cur, now, scan, filters.model ? " WHERE x.model = :model" : "");
            if (filters.model) st->bindName(":model", *filters.model);
            while (st->step()) {
                const auto task = current.retriesByTask.find(st->int64(0));
                if (task == current.retriesByTask.end()) continue;
                ModelSums &m = entry(models, st->textView(1));
                m.input += st->int64(2);
                m.output += st->int64(3);
                m.events += st->int64(4);
                m.cost += st->real(5);
                ++m.tasks;
                m.retried += task->second > 0;
                m.retries += task->second;
            }
            std::vector<std::pair<std::string, ModelSums>> sorted(models.begin(), models.end());
            std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
                if (a.second.cost != b.second.cost) return a.second.cost > b.second.cost;
                return a.second.input + a.second.output > b.second.input + b.second.output;
            });
            Json list = Json::array();
            for (const auto &[model, m] : sorted) {
                Json e = Json::object();
                e["model"] = model;
                e["inputTokens"] = m.input;
                e["outputTokens"] = m.output;
                e["events"] = m.events;
                e["estimatedCostUsd"] = m.cost;
                list.push_back(std::move(e));
                Json r = Json::object();
                r["model"] = model;
                r["retryRate"] = m.tasks ? static_cast<double>(m.retried) / static_cast<double>(m.tasks) : 0.0;
                r["totalTasks"] = m.tasks;
                r["totalRetries"] = m.retries;
                byModelRetry.push_back(std::move(r));
            }
            d["byModel"] = std::move(list);
        }

        // Per local calendar day: the retry trend and the completion rate.
        Json trend = Json::array();
        Json daily = Json::array();
        {
            std::map<std::string, DayAgg> days;
            std::optional<std::string> firstDay;
            for (const auto &[quarter, v] : current.quarters) {
                const std::string day = localDay(quarter * 900'000);
                DayAgg &sum = days[day];
                sum.tasks += v.tasks;
                sum.retries += v.retries;
                sum.completed += v.completed;
                sum.abandoned += v.abandoned;
                if (!firstDay) firstDay = day;
            }
            // Every day from the window's first (or the first with data) to today, gaps as zeros.
            std::vector<std::string> axis;
            const std::string today = localDay(now);
            if (comparing || firstDay) {
                EpochMs cursor = comparing ? localMidnight(*filters.from) : 0;
                if (!comparing) {
                    const auto t = parseIso(*firstDay);
                    cursor = t ? *t : localMidnight(now);
                }
                if (cursor < localDayStart(now, -static_cast<int>(kMaxTrendDays) + 1))
                    cursor = localDayStart(now, -static_cast<int>(kMaxTrendDays) + 1);
                axis = calendarDays(localDay(cursor + 12 * 3'600'000), today, kMaxTrendDays + 1);
            }
            for (const auto &day : axis) {
                const DayAgg v = days.count(day) ? days[day] : DayAgg{};
                Json t = Json::object();
                t["day"] = day;
                t["retries"] = v.retries;
                t["tasks"] = v.tasks;
                trend.push_back(std::move(t));
                Json c2 = Json::object();
                c2["day"] = day;
                c2["completed"] = v.completed;
                c2["abandoned"] = v.abandoned;
                c2["total"] = v.tasks;
                daily.push_back(std::move(c2));
            }
        }
        d["retryTrend"] = std::move(trend);

        // topRetryTasks, found by the pass over the window
        {
            Json list = Json::array();
            auto st = conn.prepare("SELECT t.id, t.title, t.source_tool, t.retry_count, " VELMORA_TASK_STATUS_SQL
                                   ", t.started_at FROM tasks t WHERE t.pk = :pk");
            st->bindName(":activeSince", now - kActiveWindowMs);
            for (const RetriedTask &task : current.topRetried) {
                st->bindName(":pk", task.pk);
                if (st->step()) {
                    Json e = Json::object();
                    e["id"] = st->text(0);
                    e["title"] = st->isNull(1) ? Json(nullptr) : Json(st->text(1));
                    e["sourceTool"] = st->text(2);
                    e["retryCount"] = st->int64(3);
                    e["status"] = st->text(4);
                    e["startedAt"] = formatIso(st->int64(5));
                    list.push_back(std::move(e));
                }
                sqlite3_reset(st->handle());
            }
            d["topRetryTasks"] = std::move(list);
        }

        // The filter choices come from all data, so a filter can always be cleared.
        {
            std::vector<std::string> tools;
            auto st = conn.prepare(distinctSql("source_tool", "tasks"));
            while (st->step()) tools.push_back(st->text(0));
            std::sort(tools.begin(), tools.end(), [](const std::string &a, const std::string &b) {
                const int ra = toolRank(a), rb = toolRank(b);
                return ra != rb ? ra < rb : a < b;
            });
            d["availableTools"] = tools;
        }
        {
            Json list = Json::array();
            auto st = conn.prepare(distinctSql("model", "task_models"));
            while (st->step()) list.push_back(st->text(0));
            d["availableModels"] = std::move(list);
        }
        {
            Json list = Json::array();
            auto st = conn.prepare("SELECT id, name FROM agents ORDER BY name, id");
            while (st->step()) {
                Json a = Json::object();
                a["id"] = st->text(0);
                a["name"] = st->text(1);
                list.push_back(std::move(a));
            }
            d["availableAgents"] = std::move(list);
        }

        // byAgent
        {
            std::map<std::string, std::string> names;
            {
                auto st = conn.prepare("SELECT id, name FROM agents");
                while (st->step()) names[st->text(0)] = st->text(1);
            }
            std::vector<std::pair<std::string, AgentAgg>> agents(g.agents.begin(), g.agents.end());
            std::stable_sort(agents.begin(), agents.end(),
                             [](const auto &a, const auto &b) { return a.second.count > b.second.count; });
            Json list = Json::array();
            for (const auto &[id, v] : agents) {
                Json e = Json::object();
                e["agentId"] = id;
                e["agentName"] = names.count(id) ? names[id] : id;
                e["taskCount"] = v.count;
                e["retryCount"] = v.retries;
                e["inputTokens"] = v.input;
                e["outputTokens"] = v.output;
                e["avgDurationSec"] = v.completed ? Json(static_cast<double>(v.completedMs) / 1000.0
                                                         / static_cast<double>(v.completed))
                                                  : Json(nullptr);
                list.push_back(std::move(e));
            }
            d["byAgent"] = std::move(list);
        }

        // byRepo: the busiest dozen
        {
            std::vector<std::pair<std::string, RepoAgg>> repos(g.repos.begin(), g.repos.end());
            std::stable_sort(repos.begin(), repos.end(),
                             [](const auto &a, const auto &b) { return a.second.count > b.second.count; });
            if (repos.size() > 12) repos.resize(12);
            Json list = Json::array();
            for (const auto &[name, v] : repos) {
                Json e = Json::object();
                e["repoName"] = name;
                e["taskCount"] = v.count;
                e["totalCount"] = v.count;
                e["completedCount"] = v.completed;
                e["retryCount"] = v.retries;
                list.push_back(std::move(e));
            }
            d["byRepo"] = std::move(list);
        }

        // durationDistribution over completed tasks
        {
            static const char *const labels[] = {"<1m", "1\u20135m", "5\u201315m", "15\u201360m", ">1h"};
            const auto &counts = c.durations;
            Json list = Json::array();
            for (int i = 0; i < 5; ++i) {
                Json e = Json::object();
                e["bucket"] = labels[i];
                e["count"] = counts[i];
                list.push_back(std::move(e));
            }
            d["durationDistribution"] = std::move(list);
        }

        d["dailyCompletionRate"] = std::move(daily);

        // hourlyActivity: events per local hour of day
        {
            std::int64_t counts[24] = {};
            auto st = sideRows(conn, "x.hour, x.count", "task_hours", filters, cur, now, scan);
            while (st->step())
                if (inWindow(st->int64(0))) counts[std::clamp<std::int64_t>(st->int64(1), 0, 23)] += st->int64(2);
            Json list = Json::array();
            for (int h = 0; h < 24; ++h) {
                Json e = Json::object();
                e["hour"] = h;
                e["count"] = counts[h];
                list.push_back(std::move(e));
            }
            d["hourlyActivity"] = std::move(list);
        }

        d["byModelRetryRate"] = std::move(byModelRetry);

        // agentHealth: every agent (or the filtered one) with its heartbeat
        {
            Json list = Json::array();
            // Active tasks are few and found through last_event_at; the totals
            // come from the agent index alone.
            std::map<std::string, std::int64_t> active;
            {
                auto st = conn.prepare("SELECT t.agent_id, COUNT(*) FROM tasks t INDEXED BY tasks_last_event"
                                       " WHERE t.last_event_at >= :activeSince"
                                       " AND t.agent_id IS NOT NULL AND " VELMORA_TASK_STATUS_SQL " = 'ACTIVE'"
                                       " GROUP BY t.agent_id");
                st->bindName(":activeSince", now - kActiveWindowMs);
                while (st->step()) active[st->text(0)] = st->int64(1);
            }
            std::string sql = "SELECT a.id, a.name, a.last_heartbeat_at,"
                              " (SELECT COUNT(*) FROM tasks t WHERE t.agent_id = a.id) FROM agents a";
            if (filters.agentId) sql += " WHERE a.id = :agent";
            sql += " ORDER BY a.name, a.id";
            auto st = conn.prepare(sql);
            bindFilters(*st, filters, now);
            while (st->step()) {
                Json e = Json::object();
                e["agentId"] = st->text(0);
                e["agentName"] = st->text(1);
                e["lastHeartbeatAt"] = st->isNull(2) ? Json(nullptr) : Json(formatIso(st->int64(2)));
                e["stale"] = st->isNull(2) || now - st->int64(2) > kStaleAfterMs;
                e["activeTasks"] = active.count(st->text(0)) ? active[st->text(0)] : 0;
                e["totalSessions"] = st->int64(3);
                list.push_back(std::move(e));
            }
            d["agentHealth"] = std::move(list);
        }

        d["prevTaskCount"] = p.tasks;
        d["prevTotalRetries"] = p.retries;
        d["prevActiveCount"] = p.active;
        d["prevCompletedCount"] = p.completed;
        d["prevAbandonedCount"] = p.abandoned;
        d["prevInputTokens"] = p.input;
        d["prevOutputTokens"] = p.output;
        d["prevAvgRetries"] = p.avgRetries();
        d["prevRetryRate"] = p.retryRate();
        d["prevAgentCount"] = p.agents;
        d["estimatedCostUsd"] = c.cost;
        d["prevEstimatedCostUsd"] = p.cost;

        // Budget: month-to-date spend over all tools, models and agents.
        const Json budget = readBudget(conn);
        d["budgetUsd"] = budget;
        d["budgetUsedFraction"] = nullptr;
        if (budget.is_number()) {
            auto st = conn.prepare("SELECT COALESCE(SUM(cost_usd), 0.0) FROM tasks NOT INDEXED WHERE started_at >= ?1");
            st->bind(1, localMonthStart(now));
            const double spent = st->step() ? st->real(0) : 0.0;
            d["budgetUsedFraction"] = spent / budget.get<double>();
        }

        {
            const EpochMs today = localMidnight(now);
            const EpochMs week = localWeekStart(now);
            constexpr EpochMs days30 = 30LL * 86'400'000;
            d["periodComparisons"] = comparisons(conn, filters,
                                                 {{"Today vs yesterday", localDayStart(now, -1), today},
                                                  {"This week vs last week", localDayStart(week, -7), week},
                                                  {"Last 30 days vs previous 30", now - 2 * days30, now - days30}},
                                                 now);
        }

        const auto rate = [&](std::int64_t n) {
            return c.tasks ? static_cast<double>(n) / static_cast<double>(c.tasks) : 0.0;
        };
        d["completionRate"] = rate(c.completed);
        d["abandonRate"] = rate(c.abandoned);
        d["avgSessionMinutes"] = c.avgSessionMinutes;
        d["prevAvgSessionMinutes"] = p.avgSessionMinutes;
        const auto typeCount = [&](const char *t) { return typeCounts.count(t) ? typeCounts[t] : std::int64_t{0}; };
        d["sessionStarts"] = typeCount("SESSION_START");
        d["sessionEnds"] = typeCount("SESSION_END");
        d["subagentEvents"] = typeCount("SUBAGENT");
        d["compactionEvents"] = typeCount("COMPACTION");
        return d;
    });
}

} // namespace velmora::manager
