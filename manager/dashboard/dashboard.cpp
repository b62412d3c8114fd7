#include "dashboard/dashboard.h"

#include "dashboard/task_partials.h"

#include "store/budget.h"
#include "store/event_types.h"
#include "store/source_tools.h"
#include "store/store.h"

#include <algorithm>
#include <limits>
#include <map>

namespace velmora::manager {

namespace {

using Json = nlohmann::ordered_json;

constexpr EpochMs kOpenEnd = std::numeric_limits<EpochMs>::max();
constexpr EpochMs kStaleAfterMs = 5 * 60 * 1000;
constexpr std::size_t kMaxTrendDays = 366;

// What the shares of a range add up to at `now`: open tasks are active while
// they are not quiet for longer than the active window, and lapsed after.
struct Window {
    Partial all;
    std::int64_t active = 0;

    Window() = default;
    Window(Connection &conn, const std::string &storePath, const TaskFilters &f, EpochMs from, EpochMs to, EpochMs now)
    {
        forEachPartial(conn, storePath, f, from, to, now, [&](const Partial &p) { all.merge(p); });
        const EpochMs activeSince = now - kActiveWindowMs;
        for (const OpenTask &task : all.recentOpen) {
            if (task.lastEventAt >= activeSince) {
                ++active;
            } else {
                ++all.totals.abandoned;
                ++all.quarters[task.quarter].abandoned;
            }
        }
    }

    const TaskTotals &totals() const { return all.totals; }
    double rate(std::int64_t n) const
    {
        return all.totals.tasks ? static_cast<double>(n) / static_cast<double>(all.totals.tasks) : 0.0;
    }
    double avgSessionMinutes() const
    {
        return all.totals.tasks ? static_cast<double>(all.totals.sessionMs) / static_cast<double>(all.totals.tasks) / 60000.0
                                : 0.0;
    }
};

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

// The four figures of a fixed comparison over [from, to).
Json periodFigures(Connection &conn, const std::string &storePath, const TaskFilters &f, EpochMs from, EpochMs to,
                   EpochMs now)
{
    std::int64_t retries = 0, tasks = 0, retried = 0;
    double cost = 0;
    forEachPartial(conn, storePath, f, from, to, now, [&](const Partial &p) {
        retries += p.totals.retries;
        tasks += p.totals.tasks;
        retried += p.totals.retried;
        cost += p.totals.cost;
    });
    Json figures = Json::object();
    figures["totalRetries"] = retries;
    figures["estimatedCostUsd"] = cost;
    figures["taskCount"] = tasks;
    figures["retryRate"] = tasks ? static_cast<double>(retried) / static_cast<double>(tasks) : 0.0;
    return figures;
}

Json comparisons(Connection &conn, const std::string &storePath, const TaskFilters &f,
                 const std::vector<Period> &periods, EpochMs now)
{
    Json list = Json::array();
    for (const Period &p : periods) {
        Json c = Json::object();
        c["label"] = p.label;
        c["current"] = periodFigures(conn, storePath, f, p.curFrom, kOpenEnd, now);
        c["previous"] = periodFigures(conn, storePath, f, p.prevFrom, p.curFrom, now);
        list.push_back(std::move(c));
    }
    return list;
}

} // namespace

Json computeDashboard(Store &store, const TaskFilters &filters, EpochMs now)
{
    return store.read([&](Connection &conn) {
        // The kept shares and the tasks read alongside them belong to one moment.
        const ReadSnapshot snapshot(conn);
        const std::string &path = store.path();
        const bool comparing = filters.from.has_value();
        const EpochMs from = filters.from.value_or(std::numeric_limits<EpochMs>::min());
        const EpochMs length = comparing ? std::max<EpochMs>(0, now - *filters.from) : 0;
        const Window current(conn, path, filters, from, kOpenEnd, now);
        const Window previous = comparing ? Window(conn, path, filters, from - length, from, now) : Window();
        const TaskTotals &c = current.totals();
        const Partial &g = current.all;
        const TaskTotals &p = previous.totals();

        Json d = Json::object();
        d["taskCount"] = c.tasks;
        d["activeCount"] = current.active;
        d["completedCount"] = c.completed;
        d["abandonedCount"] = c.abandoned;
        d["totalRetries"] = c.retries;
        d["avgRetries"] = current.rate(c.retries);
        d["retryRate"] = current.rate(c.retried);
        d["inputTokens"] = c.input;
        d["outputTokens"] = c.output;
        d["agentCount"] = static_cast<std::int64_t>(g.agents.size());

        // byTool
        {
            std::vector<std::pair<std::string, ToolShare>> tools(g.tools.begin(), g.tools.end());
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
            for (const auto &[type, n] : g.otherTypes) typeCounts[type] += n;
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
            const auto &models = g.models;
            std::vector<std::pair<std::string, ModelShare>> sorted(models.begin(), models.end());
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
            std::map<std::string, QuarterShare> days;
            std::optional<std::string> firstDay;
            for (const auto &[quarter, v] : g.quarters) {
                const std::string day = localDay(quarter * 900'000);
                QuarterShare &sum = days[day];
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
                const QuarterShare v = days.count(day) ? days[day] : QuarterShare{};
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
            for (const RetriedTask &task : g.topRetried) {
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
            std::vector<std::pair<std::string, AgentShare>> agents(g.agents.begin(), g.agents.end());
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
            std::vector<std::pair<std::string, RepoShare>> repos(g.repos.begin(), g.repos.end());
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
            Json list = Json::array();
            for (std::size_t h = 0; h < g.hoursOfDay.size(); ++h) {
                Json e = Json::object();
                e["hour"] = h;
                e["count"] = g.hoursOfDay[h];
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
        d["prevActiveCount"] = previous.active;
        d["prevCompletedCount"] = p.completed;
        d["prevAbandonedCount"] = p.abandoned;
        d["prevInputTokens"] = p.input;
        d["prevOutputTokens"] = p.output;
        d["prevAvgRetries"] = previous.rate(p.retries);
        d["prevRetryRate"] = previous.rate(p.retried);
        d["prevAgentCount"] = static_cast<std::int64_t>(previous.all.agents.size());
        d["estimatedCostUsd"] = c.cost;
        d["prevEstimatedCostUsd"] = p.cost;

        // Budget: month-to-date spend over all tools, models and agents.
        const Json budget = readBudget(conn);
        d["budgetUsd"] = budget;
        d["budgetUsedFraction"] = nullptr;
        if (budget.is_number()) {
            double spent = 0;
            forEachPartial(conn, path, TaskFilters{}, localMonthStart(now), kOpenEnd, now,
                           [&](const Partial &share) { spent += share.totals.cost; });
            d["budgetUsedFraction"] = spent / budget.get<double>();
        }

        {
            const EpochMs today = localMidnight(now);
            const EpochMs week = localWeekStart(now);
            constexpr EpochMs days30 = 30LL * 86'400'000;
            d["periodComparisons"] = comparisons(conn, path, filters,
                                                 {{"Today vs yesterday", localDayStart(now, -1), today},
                                                  {"This week vs last week", localDayStart(week, -7), week},
                                                  {"Last 30 days vs previous 30", now - 2 * days30, now - days30}},
                                                 now);
        }

        d["completionRate"] = current.rate(c.completed);
        d["abandonRate"] = current.rate(c.abandoned);
        d["avgSessionMinutes"] = current.avgSessionMinutes();
        d["prevAvgSessionMinutes"] = previous.avgSessionMinutes();
        const auto typeCount = [&](const char *t) { return typeCounts.count(t) ? typeCounts[t] : std::int64_t{0}; };
        d["sessionStarts"] = typeCount("SESSION_START");
        d["sessionEnds"] = typeCount("SESSION_END");
        d["subagentEvents"] = typeCount("SUBAGENT");
        d["compactionEvents"] = typeCount("COMPACTION");
        return d;
    });
}

void prepareDashboard(Store &store, EpochMs now)
{
    store.read([&](Connection &conn) {
        const ReadSnapshot snapshot(conn);
        forEachPartial(conn, store.path(), TaskFilters{}, std::numeric_limits<EpochMs>::min(), kOpenEnd, now,
                       [](const Partial &) {});
    });
}

} // namespace velmora::manager
