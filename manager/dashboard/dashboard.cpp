#include "dashboard/dashboard.h"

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

// The tasks of one window with their status, as a sub-select aliased `t`.
std::string windowSql(const TaskFilters &f)
{
    return "(SELECT t.*, " VELMORA_TASK_STATUS_SQL " AS st FROM tasks t"
           " WHERE t.started_at >= :from AND t.started_at < :to"
        + filterSql(f) + ") t";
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
    double retryRate() const { return tasks ? static_cast<double>(retried) / static_cast<double>(tasks) : 0.0; }
    double avgRetries() const { return tasks ? static_cast<double>(retries) / static_cast<double>(tasks) : 0.0; }
};

Totals totals(Connection &conn, const TaskFilters &f, Window w, EpochMs now)
{
    auto st = conn.prepare(
        "SELECT COUNT(*), COALESCE(SUM(st = 'ACTIVE'), 0), COALESCE(SUM(st = 'COMPLETED'), 0),"
        " COALESCE(SUM(st = 'ABANDONED'), 0), COALESCE(SUM(retry_count), 0), COALESCE(SUM(retry_count > 0), 0),"
        " COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), COUNT(DISTINCT agent_id),"
        " COALESCE(SUM(cost_usd), 0.0), COALESCE(AVG(last_event_at - started_at), 0) / 60000.0 FROM "
        + windowSql(f));
    bindWindow(*st, f, w, now);
    Totals t;
    if (st->step()) {
        t.tasks = st->int64(0);
        t.active = st->int64(1);
        t.completed = st->int64(2);
        t.abandoned = st->int64(3);
        t.retries = st->int64(4);
        t.retried = st->int64(5);
        t.input = st->int64(6);
        t.output = st->int64(7);
        t.agents = st->int64(8);
        t.cost = st->real(9);
        t.avgSessionMinutes = st->real(10);
    }
    return t;
}

int toolRank(const std::string &key)
{
    for (std::size_t i = 0; i < kSourceTools.size(); ++i)
        if (kSourceTools[i].key == key) return static_cast<int>(i);
    return static_cast<int>(kSourceTools.size());
}

// Period totals for [prevFrom, curFrom) and [curFrom, curTo).
Json comparison(Connection &conn, const TaskFilters &f, const char *label, EpochMs prevFrom, EpochMs curFrom,
                EpochMs curTo, EpochMs now)
{
    auto st = conn.prepare(
        "SELECT"
        " COALESCE(SUM(CASE WHEN t.started_at >= :cur THEN t.retry_count END), 0),"
        " COALESCE(SUM(CASE WHEN t.started_at >= :cur THEN t.cost_usd END), 0.0),"
        " COUNT(CASE WHEN t.started_at >= :cur THEN 1 END),"
        " COUNT(CASE WHEN t.started_at >= :cur AND t.retry_count > 0 THEN 1 END),"
        " COALESCE(SUM(CASE WHEN t.started_at < :cur THEN t.retry_count END), 0),"
        " COALESCE(SUM(CASE WHEN t.started_at < :cur THEN t.cost_usd END), 0.0),"
        " COUNT(CASE WHEN t.started_at < :cur THEN 1 END),"
        " COUNT(CASE WHEN t.started_at < :cur AND t.retry_count > 0 THEN 1 END)"
        " FROM tasks t WHERE t.started_at >= :from AND t.started_at < :to"
        + filterSql(f));
    bindFilters(*st, f, now);
    st->bindName(":from", prevFrom);
    st->bindName(":cur", curFrom);
    st->bindName(":to", curTo);
    auto period = [](std::int64_t retries, double cost, std::int64_t tasks, std::int64_t retried) {
        Json p = Json::object();
        p["totalRetries"] = retries;
        p["estimatedCostUsd"] = cost;
        p["taskCount"] = tasks;
        p["retryRate"] = tasks ? static_cast<double>(retried) / static_cast<double>(tasks) : 0.0;
        return p;
    };
    Json c = Json::object();
    c["label"] = label;
    if (st->step()) {
        c["current"] = period(st->int64(0), st->real(1), st->int64(2), st->int64(3));
        c["previous"] = period(st->int64(4), st->real(5), st->int64(6), st->int64(7));
    }
    return c;
}

} // namespace

Json computeDashboard(Store &store, const TaskFilters &filters, EpochMs now)
{
    return store.read([&](Connection &conn) {
        const Window cur{filters.from.value_or(std::numeric_limits<EpochMs>::min()), kOpenEnd};
        const bool comparing = filters.from.has_value();
        const EpochMs length = comparing ? std::max<EpochMs>(0, now - *filters.from) : 0;
        const Window prev{comparing ? *filters.from - length : 0, comparing ? *filters.from : 0};

        const Totals c = totals(conn, filters, cur, now);
        const Totals p = comparing ? totals(conn, filters, prev, now) : Totals{};
        const std::string win = windowSql(filters);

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
            Json list = Json::array();
            auto st = conn.prepare("SELECT source_tool, COUNT(*), COALESCE(SUM(retry_count), 0) FROM " + win
                                   + " GROUP BY source_tool ORDER BY 2 DESC, 1");
            bindWindow(*st, filters, cur, now);
            while (st->step()) {
                Json e = Json::object();
                e["sourceTool"] = st->text(0);
                e["count"] = st->int64(1);
                e["retries"] = st->int64(2);
                list.push_back(std::move(e));
            }
            d["byTool"] = std::move(list);
        }

        // byEventType (also feeds the session and compaction counters)
        std::map<std::string, std::int64_t> typeCounts;
        {
            Json list = Json::array();
            auto st = conn.prepare("SELECT e.event_type, SUM(e.count) FROM " + win
                                   + " JOIN task_event_types e ON e.task_pk = t.pk GROUP BY e.event_type"
                                     " ORDER BY 2 DESC, 1");
            bindWindow(*st, filters, cur, now);
            while (st->step()) {
                Json e = Json::object();
                e["eventType"] = st->text(0);
                e["count"] = st->int64(1);
                typeCounts[st->text(0)] = st->int64(1);
                list.push_back(std::move(e));
            }
            d["byEventType"] = std::move(list);
        }

        // byModel and byModelRetryRate share one pass over the task-model rows.
        Json byModelRetry = Json::array();
        {
            Json list = Json::array();
            std::string sql = "SELECT m.model, SUM(m.input_tokens), SUM(m.output_tokens), SUM(m.events),"
                              " SUM(m.cost_usd), COUNT(*), SUM(t.retry_count > 0), SUM(t.retry_count) FROM "
                + win + " JOIN task_models m ON m.task_pk = t.pk";
            if (filters.model) sql += " WHERE m.model = :model";
            sql += " GROUP BY m.model ORDER BY 5 DESC, 2 + 3 DESC, 1";
            auto st = conn.prepare(sql);
            bindWindow(*st, filters, cur, now);
            while (st->step()) {
                Json e = Json::object();
                e["model"] = st->text(0);
                e["inputTokens"] = st->int64(1);
                e["outputTokens"] = st->int64(2);
                e["events"] = st->int64(3);
                e["estimatedCostUsd"] = st->real(4);
                list.push_back(std::move(e));
                const std::int64_t tasks = st->int64(5);
                Json r = Json::object();
                r["model"] = st->text(0);
                r["retryRate"] = tasks ? static_cast<double>(st->int64(6)) / static_cast<double>(tasks) : 0.0;
                r["totalTasks"] = tasks;
                r["totalRetries"] = st->int64(7);
                byModelRetry.push_back(std::move(r));
            }
            d["byModel"] = std::move(list);
        }

        // Per local calendar day: the retry trend and the completion rate.
        Json trend = Json::array();
        Json daily = Json::array();
        {
            struct Day {
                std::int64_t tasks = 0, retries = 0, completed = 0, abandoned = 0;
            };
            std::map<std::string, Day> days;
            auto st = conn.prepare("SELECT date(t.started_at / 1000, 'unixepoch', 'localtime') AS day, COUNT(*),"
                                   " SUM(t.retry_count), SUM(t.st = 'COMPLETED'), SUM(t.st = 'ABANDONED') FROM "
                                   + win + " GROUP BY day");
            bindWindow(*st, filters, cur, now);
            std::optional<std::string> firstDay;
            while (st->step()) {
                days[st->text(0)] = Day{st->int64(1), st->int64(2), st->int64(3), st->int64(4)};
                if (!firstDay) firstDay = st->text(0);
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
                for (int i = 0; i <= static_cast<int>(kMaxTrendDays); ++i) {
                    const std::string day = localDay(localDayStart(cursor, i) + 12 * 3'600'000);
                    if (day > today) break;
                    axis.push_back(day);
                }
            }
            for (const auto &day : axis) {
                const Day v = days.count(day) ? days[day] : Day{};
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

        // topRetryTasks
        {
            Json list = Json::array();
            auto st = conn.prepare("SELECT t.id, t.title, t.source_tool, t.retry_count, t.st, t.started_at FROM " + win
                                   + " WHERE t.retry_count > 0 ORDER BY t.retry_count DESC, t.last_event_at DESC"
                                     " LIMIT 10");
            bindWindow(*st, filters, cur, now);
            while (st->step()) {
                Json e = Json::object();
                e["id"] = st->text(0);
                e["title"] = st->isNull(1) ? Json(nullptr) : Json(st->text(1));
                e["sourceTool"] = st->text(2);
                e["retryCount"] = st->int64(3);
                e["status"] = st->text(4);
                e["startedAt"] = formatIso(st->int64(5));
                list.push_back(std::move(e));
            }
            d["topRetryTasks"] = std::move(list);
        }

        // The filter choices come from all data, so a filter can always be cleared.
        {
            std::vector<std::string> tools;
            auto st = conn.prepare("SELECT DISTINCT source_tool FROM tasks");
            while (st->step()) tools.push_back(st->text(0));
            std::sort(tools.begin(), tools.end(), [](const std::string &a, const std::string &b) {
                const int ra = toolRank(a), rb = toolRank(b);
                return ra != rb ? ra < rb : a < b;
            });
            d["availableTools"] = tools;
        }
        {
            Json list = Json::array();
            auto st = conn.prepare("SELECT DISTINCT model FROM task_models ORDER BY model");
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
            Json list = Json::array();
            auto st = conn.prepare(
                "SELECT t.agent_id, COALESCE(a.name, t.agent_id), COUNT(*), SUM(t.retry_count), SUM(t.input_tokens),"
                " SUM(t.output_tokens), AVG(CASE WHEN t.st = 'COMPLETED' THEN (t.ended_at - t.started_at) / 1000.0 END)"
                " FROM " + win + " LEFT JOIN agents a ON a.id = t.agent_id WHERE t.agent_id IS NOT NULL"
                " GROUP BY t.agent_id ORDER BY 3 DESC, 2");
            bindWindow(*st, filters, cur, now);
            while (st->step()) {
                Json e = Json::object();
                e["agentId"] = st->text(0);
                e["agentName"] = st->text(1);
                e["taskCount"] = st->int64(2);
                e["retryCount"] = st->int64(3);
                e["inputTokens"] = st->int64(4);
                e["outputTokens"] = st->int64(5);
                e["avgDurationSec"] = st->isNull(6) ? Json(nullptr) : Json(st->real(6));
                list.push_back(std::move(e));
            }
            d["byAgent"] = std::move(list);
        }

        // byRepo
        {
            Json list = Json::array();
            auto st = conn.prepare("SELECT COALESCE(t.repo_name, '(unknown)') AS repo, COUNT(*),"
                                   " SUM(t.st = 'COMPLETED'), SUM(t.retry_count) FROM " + win
                                   + " GROUP BY repo ORDER BY 2 DESC, 1 LIMIT 12");
            bindWindow(*st, filters, cur, now);
            while (st->step()) {
                Json e = Json::object();
                e["repoName"] = st->text(0);
                e["taskCount"] = st->int64(1);
                e["totalCount"] = st->int64(1);
                e["completedCount"] = st->int64(2);
                e["retryCount"] = st->int64(3);
                list.push_back(std::move(e));
            }
            d["byRepo"] = std::move(list);
        }

        // durationDistribution over completed tasks
        {
            static const char *const labels[] = {"<1m", "1\u20135m", "5\u201315m", "15\u201360m", ">1h"};
            std::int64_t counts[5] = {};
            auto st = conn.prepare(
                "SELECT CASE WHEN dur < 60000 THEN 0 WHEN dur < 300000 THEN 1 WHEN dur < 900000 THEN 2"
                " WHEN dur < 3600000 THEN 3 ELSE 4 END AS bucket, COUNT(*) FROM"
                " (SELECT t.ended_at - t.started_at AS dur FROM " + win + " WHERE t.st = 'COMPLETED')"
                " GROUP BY bucket");
            bindWindow(*st, filters, cur, now);
            while (st->step()) counts[std::clamp<std::int64_t>(st->int64(0), 0, 4)] = st->int64(1);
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
            auto st = conn.prepare("SELECT h.hour, SUM(h.count) FROM " + win
                                   + " JOIN task_hours h ON h.task_pk = t.pk GROUP BY h.hour");
            bindWindow(*st, filters, cur, now);
            while (st->step()) counts[std::clamp<std::int64_t>(st->int64(0), 0, 23)] = st->int64(1);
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
            std::string sql =
                "SELECT a.id, a.name, a.last_heartbeat_at,"
                " (SELECT COUNT(*) FROM tasks t WHERE t.agent_id = a.id AND t.last_event_at >= :activeSince"
                "   AND " VELMORA_TASK_STATUS_SQL " = 'ACTIVE'),"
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
                e["activeTasks"] = st->int64(3);
                e["totalSessions"] = st->int64(4);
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
        Json budget = nullptr;
        if (const auto text = readSetting(conn, "budget_usd")) {
            budget = Json::parse(*text, nullptr, false);
            if (!budget.is_number()) budget = nullptr;
        }
        d["budgetUsd"] = budget;
        d["budgetUsedFraction"] = nullptr;
        if (budget.is_number()) {
            auto st = conn.prepare("SELECT COALESCE(SUM(cost_usd), 0.0) FROM tasks WHERE started_at >= ?1");
            st->bind(1, localMonthStart(now));
            const double spent = st->step() ? st->real(0) : 0.0;
            const double limit = budget.get<double>();
            d["budgetUsedFraction"] = limit > 0 ? spent / limit : (spent > 0 ? 1.0 : 0.0);
        }

        {
            Json list = Json::array();
            const EpochMs today = localMidnight(now);
            list.push_back(comparison(conn, filters, "Today vs yesterday", localDayStart(now, -1), today, kOpenEnd, now));
            const EpochMs week = localWeekStart(now);
            list.push_back(comparison(conn, filters, "This week vs last week", localDayStart(week + 12 * 3'600'000, -7),
                                      week, kOpenEnd, now));
            constexpr EpochMs days30 = 30LL * 86'400'000;
            list.push_back(comparison(conn, filters, "Last 30 days vs previous 30", now - 2 * days30, now - days30,
                                      kOpenEnd, now));
            d["periodComparisons"] = std::move(list);
        }

        const auto rate = [&](std::int64_t n) {
            return c.tasks ? static_cast<double>(n) / static_cast<double>(c.tasks) : 0.0;
        };
        d["completionRate"] = rate(c.completed);
        d["abandonRate"] = rate(c.abandoned);
        d["avgSessionMinutes"] = c.avgSessionMinutes;
        d["prevAvgSessionMinutes"] = p.avgSessionMinutes;
        const auto typeCount = [&](const char *t) { return typeCounts.count(t) ? typeCounts[t] : 0; };
        d["sessionStarts"] = typeCount("SESSION_START");
        d["sessionEnds"] = typeCount("SESSION_END");
        d["subagentEvents"] = typeCount("SUBAGENT");
        d["compactionEvents"] = typeCount("COMPACTION");
        return d;
    });
}

} // namespace velmora::manager
