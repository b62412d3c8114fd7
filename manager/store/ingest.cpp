#include "store/ingest.h"

#include "store/event_types.h"
#include "store/store.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace velmora::manager {

namespace {

struct ModelAgg {
    std::int64_t events = 0;
    TokenCounts tokens;
    double cost = 0;
};

// What one batch adds to one task; merged into the stored row once per batch.
struct TaskAgg {
    std::int64_t pk = 0;
    std::string sourceTool;
    EpochMs firstAt = 0, lastAt = 0;
    std::optional<EpochMs> lastWorkAt;
    std::optional<EpochMs> endedAt;
    std::string endKind;
    std::int64_t events = 0, retries = 0;
    TokenCounts tokens;
    double cost = 0;
    std::optional<std::string> title, repoName, gitBranch, projectRoot, agentId;
    std::map<std::string, ModelAgg> models;
    std::array<std::int64_t, kCountedEventTypes.size()> counted{};
    std::map<std::string, std::int64_t> otherTypes;
    std::map<int, std::int64_t> hours;
};

// localtime is slow enough to matter at 100k events/s; offsets only change on
// quarter-hour boundaries, so remember the last slot.
class HourCache {
public:
    int hourOf(EpochMs ms)
    {
        const std::int64_t slot = ms >= 0 ? ms / 900'000 : (ms - 899'999) / 900'000;
        if (slot != m_slot) {
            m_slot = slot;
            m_hour = localHour(slot * 900'000);
        }
        return m_hour;
    }

private:
    std::int64_t m_slot = INT64_MIN;
    int m_hour = 0;
};

void assignIfPresent(std::optional<std::string> &target, const std::optional<std::string> &value)
{
    if (value && !value->empty()) target = value;
}

} // namespace

std::optional<std::string> terminalKind(std::string_view t)
{
    if (t == "TASK_COMPLETE" || t == "TASK_COMPLETED" || t == "SESSION_END") return "COMPLETED";
    if (t == "TASK_ABANDONED" || t == "TASK_FAILED" || t == "SESSION_ABORTED") return "ABANDONED";
    return std::nullopt;
}

bool isRetryTypeByDefault(std::string_view t)
{
    return t == "TEST_FAIL" || t == "COMMAND_FAILED" || t == "DIFF_REJECTED" || t == "BUILD_FAIL"
        || t == "LINT_FAIL" || t == "TOOL_ERROR" || t == "RETRY";
}

IngestResult ingestEvents(Store &store, std::span<const IngestEvent> events, const Pricing &pricing,
                          EpochMs receivedAt)
{
    IngestResult result;
    if (events.empty()) return result;

    return store.write([&](Connection &conn) {
        Transaction tx(conn);

        // Agents first: their heartbeat is the newest event time they reported.
        std::unordered_map<std::string, const IngestEvent *> agentFacts;
        std::unordered_map<std::string, EpochMs> agentLastSeen;
        for (const auto &e : events) {
            if (!e.agentId || e.agentId->empty()) continue;
            agentFacts[*e.agentId] = &e;
            auto [it, inserted] = agentLastSeen.emplace(*e.agentId, e.occurredAt);
            if (!inserted) it->second = std::max(it->second, e.occurredAt);
        }
        for (const auto &[id, e] : agentFacts) {
            auto st = conn.prepare(
                "INSERT INTO agents(id, name, hostname, os_username, last_heartbeat_at, created_at)"
                " VALUES (?1, COALESCE(?2, ?1), ?3, ?4, ?5, ?6)"
                " ON CONFLICT(id) DO UPDATE SET"
                " name = COALESCE(?2, agents.name), hostname = COALESCE(?3, agents.hostname),"
                " os_username = COALESCE(?4, agents.os_username),"
                " last_heartbeat_at = MAX(COALESCE(agents.last_heartbeat_at, 0), ?5)");
            st->bind(1, id).bind(2, e->agentName).bind(3, e->hostname).bind(4, e->osUsername);
            st->bind(5, std::min(agentLastSeen[id], receivedAt)).bind(6, receivedAt);
            st->exec();
        }

        // Resolve (or create) every task of the batch.
        std::unordered_map<std::string, TaskAgg> tasks;
        for (const auto &e : events) {
            auto [it, inserted] = tasks.try_emplace(e.taskId);
            TaskAgg &agg = it->second;
            if (inserted) {
                agg.sourceTool = e.sourceTool;
                agg.firstAt = agg.lastAt = e.occurredAt;
                auto find = conn.prepare("SELECT pk FROM tasks WHERE id = ?1");
                find->bind(1, e.taskId);
                if (find->step()) {
                    agg.pk = find->int64(0);
                } else {
                    auto ins = conn.prepare("INSERT INTO tasks(id, source_tool, started_at, last_event_at, created_at)"
                                            " VALUES (?1, ?2, ?3, ?3, ?4)");
                    ins->bind(1, e.taskId).bind(2, e.sourceTool).bind(3, e.occurredAt).bind(4, receivedAt);
                    ins->exec();
                    agg.pk = conn.lastInsertRowId();
                }
            }
        }

        HourCache hours;
        std::unordered_map<std::string, ModelPrice> prices;
        auto insert = conn.prepare(
            "INSERT INTO events(event_id, task_pk, event_type, occurred_at, is_retry, summary, payload, model,"
            " input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, cost_usd, received_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"
            " ON CONFLICT DO NOTHING");
        for (const auto &e : events) {
            TaskAgg &agg = tasks[e.taskId];
            const bool hasModel = e.model && !e.model->empty();
            double cost = 0.0;
            if (hasModel) {
                auto it = prices.find(*e.model);
                if (it == prices.end()) it = prices.emplace(*e.model, pricing.priceFor(*e.model)).first;
                const ModelPrice &p = it->second;
                cost = (static_cast<double>(e.tokens.input) * p.input + static_cast<double>(e.tokens.output) * p.output
                        + static_cast<double>(e.tokens.cacheRead) * p.cacheRead
                        + static_cast<double>(e.tokens.cacheWrite) * p.cacheWrite)
                    / 1'000'000.0;
            }
            insert->bind(1, e.id).bind(2, agg.pk).bind(3, e.eventType).bind(4, e.occurredAt);
            insert->bind(5, e.isRetry ? 1 : 0).bind(6, e.summary);
            if (e.payloadJson.empty()) insert->bind(7, nullptr);
            else insert->bind(7, e.payloadJson);
            if (hasModel) insert->bind(8, *e.model);
            else insert->bind(8, nullptr);
            insert->bind(9, e.tokens.input).bind(10, e.tokens.output).bind(11, e.tokens.cacheRead);
            insert->bind(12, e.tokens.cacheWrite).bind(13, cost).bind(14, receivedAt);
            insert->exec();
            sqlite3_reset(insert->handle());
            if (conn.changes() == 0) {
                ++result.duplicates;
                continue;
            }
            ++result.accepted;

            agg.firstAt = std::min(agg.firstAt, e.occurredAt);
            agg.lastAt = std::max(agg.lastAt, e.occurredAt);
            ++agg.events;
            if (e.isRetry) ++agg.retries;
            agg.tokens.input += e.tokens.input;
            agg.tokens.output += e.tokens.output;
            agg.tokens.cacheRead += e.tokens.cacheRead;
            agg.tokens.cacheWrite += e.tokens.cacheWrite;
            agg.cost += cost;
            if (const auto kind = terminalKind(e.eventType)) {
                if (!agg.endedAt || e.occurredAt >= *agg.endedAt) {
                    agg.endedAt = e.occurredAt;
                    agg.endKind = *kind;
                }
            } else {
                agg.lastWorkAt = std::max(agg.lastWorkAt.value_or(e.occurredAt), e.occurredAt);
            }
            assignIfPresent(agg.title, e.title);
            assignIfPresent(agg.repoName, e.repoName);
            assignIfPresent(agg.gitBranch, e.gitBranch);
            assignIfPresent(agg.projectRoot, e.projectRoot);
            assignIfPresent(agg.agentId, e.agentId);
            if (hasModel) {
                ModelAgg &m = agg.models[*e.model];
                ++m.events;
                m.tokens.input += e.tokens.input;
                m.tokens.output += e.tokens.output;
                m.tokens.cacheRead += e.tokens.cacheRead;
                m.tokens.cacheWrite += e.tokens.cacheWrite;
                m.cost += cost;
            }
            if (const int slot = countedTypeIndex(e.eventType); slot >= 0) ++agg.counted[static_cast<std::size_t>(slot)];
            else ++agg.otherTypes[e.eventType];
            ++agg.hours[hours.hourOf(e.occurredAt)];
        }

        // ", cnt_edit = cnt_edit + ?20, ..." from our own column list.
        static const std::string countersSql = [] {
            std::string sql;
            for (std::size_t i = 0; i < kCountedEventTypes.size(); ++i) {
                const std::string col(kCountedEventTypes[i].column);
                sql += ", " + col + " = " + col + " + ?" + std::to_string(19 + i);
            }
            return sql;
        }();
        for (const auto &[taskId, agg] : tasks) {
            if (agg.events == 0) continue;
            {
                // A terminal event ends the task unless later work reopened it;
                // keeping both times makes the outcome independent of arrival order.
                auto st = conn.prepare(
                    "UPDATE tasks SET"
                    " started_at = MIN(started_at, ?2), last_event_at = MAX(last_event_at, ?3),"
                    " last_work_at = CASE WHEN ?4 IS NULL THEN last_work_at"
                    "   ELSE MAX(COALESCE(last_work_at, ?4), ?4) END,"
                    " end_kind = CASE WHEN ?5 IS NOT NULL AND (ended_at IS NULL OR ?5 >= ended_at) THEN ?6"
                    "   ELSE end_kind END,"
                    " ended_at = CASE WHEN ?5 IS NOT NULL AND (ended_at IS NULL OR ?5 >= ended_at) THEN ?5"
                    "   ELSE ended_at END,"
                    " event_count = event_count + ?7, retry_count = retry_count + ?8,"
                    " input_tokens = input_tokens + ?9, output_tokens = output_tokens + ?10,"
                    " cache_read_tokens = cache_read_tokens + ?11, cache_write_tokens = cache_write_tokens + ?12,"
                    " cost_usd = cost_usd + ?13,"
                    " title = COALESCE(?14, title), repo_name = COALESCE(?15, repo_name),"
                    " git_branch = COALESCE(?16, git_branch), project_root = COALESCE(?17, project_root),"
                    " agent_id = COALESCE(?18, agent_id)" + countersSql + " WHERE pk = ?1");
                st->bind(1, agg.pk).bind(2, agg.firstAt).bind(3, agg.lastAt);
                if (agg.lastWorkAt) st->bind(4, *agg.lastWorkAt);
                else st->bind(4, nullptr);
                if (agg.endedAt) st->bind(5, *agg.endedAt).bind(6, agg.endKind);
                else st->bind(5, nullptr).bind(6, nullptr);
                st->bind(7, agg.events).bind(8, agg.retries);
                st->bind(9, agg.tokens.input).bind(10, agg.tokens.output);
                st->bind(11, agg.tokens.cacheRead).bind(12, agg.tokens.cacheWrite).bind(13, agg.cost);
                st->bind(14, agg.title).bind(15, agg.repoName).bind(16, agg.gitBranch);
                st->bind(17, agg.projectRoot).bind(18, agg.agentId);
                for (std::size_t i = 0; i < agg.counted.size(); ++i) st->bind(static_cast<int>(19 + i), agg.counted[i]);
                st->exec();
            }
            for (const auto &[model, m] : agg.models) {
                auto st = conn.prepare(
                    "INSERT INTO task_models(task_pk, model, events, input_tokens, output_tokens, cache_read_tokens,"
                    " cache_write_tokens, cost_usd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                    " ON CONFLICT(task_pk, model) DO UPDATE SET events = events + excluded.events,"
                    " input_tokens = input_tokens + excluded.input_tokens,"
                    " output_tokens = output_tokens + excluded.output_tokens,"
                    " cache_read_tokens = cache_read_tokens + excluded.cache_read_tokens,"
                    " cache_write_tokens = cache_write_tokens + excluded.cache_write_tokens,"
                    " cost_usd = cost_usd + excluded.cost_usd");
                st->bind(1, agg.pk).bind(2, model).bind(3, m.events).bind(4, m.tokens.input);
                st->bind(5, m.tokens.output).bind(6, m.tokens.cacheRead).bind(7, m.tokens.cacheWrite).bind(8, m.cost);
                st->exec();
            }
            for (const auto &[type, n] : agg.otherTypes) {
                auto st = conn.prepare("INSERT INTO task_event_types(task_pk, event_type, count) VALUES (?1, ?2, ?3)"
                                       " ON CONFLICT(task_pk, event_type) DO UPDATE SET count = count + excluded.count");
                st->bind(1, agg.pk).bind(2, type).bind(3, n);
                st->exec();
            }
            for (const auto &[hour, n] : agg.hours) {
                auto st = conn.prepare("INSERT INTO task_hours(task_pk, hour, count) VALUES (?1, ?2, ?3)"
                                       " ON CONFLICT(task_pk, hour) DO UPDATE SET count = count + excluded.count");
                st->bind(1, agg.pk).bind(2, hour).bind(3, n);
                st->exec();
            }
        }
        tx.commit();
        return result;
    });
}

} // namespace velmora::manager
