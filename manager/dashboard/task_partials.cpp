#include "dashboard/task_partials.h"

#include "store/store.h"

#include <algorithm>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace velmora::manager {

namespace {

// The end of a range that has none.
constexpr EpochMs kOpenEnd = std::numeric_limits<EpochMs>::max();

// Beyond a few days a range holds most tasks, and reading the table in
// order beats an index walk with a row lookup per task.
constexpr EpochMs kIndexedRangeMs = 3 * 86'400'000LL;

// The tasks of one range, as a sub-select aliased `t`. Joins to the per-task
// side tables are written CROSS JOIN, which SQLite takes as "tasks first":
// the range picks few tasks, the side tables are then read by key instead of
// being scanned whole. The access path is spelled out: without it SQLite
// likes to walk an index in GROUP BY order and look every row up, which is
// far slower than a scan.
std::string rangeSql(const TaskFilters &f, bool scan)
{
    return std::string("(SELECT t.* FROM tasks t ") + (scan ? "NOT INDEXED" : "INDEXED BY tasks_started")
        + " WHERE t.started_at >= :from AND t.started_at < :to"
        + filterSql(f, scan ? ModelTest::List : ModelTest::Lookup) + ") t";
}

void bindRange(Statement &st, const TaskFilters &f, EpochMs from, EpochMs to, EpochMs now)
{
    bindFilters(st, f, now);
    st.bindName(":from", from);
    st.bindName(":to", to);
}

// The entry for `key`, made on first use without building a string per lookup.
template <class Map>
typename Map::mapped_type &entry(Map &map, std::string_view key)
{
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
    return it->second;
}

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

template <class Map>
void mergeMap(Map &into, const Map &from)
{
    for (const auto &[key, value] : from) entry(into, key) += value;
}

// The columns of the task query, in this order; the counters follow.
enum Column {
    kOpen, kCompleted, kAbandoned, kLastEventAt, kStartedAt, kEndedAt, kRetries, kInput, kOutput, kAgent, kCost,
    kTool, kRepo, kPk, kFirstCounter
};

std::string taskColumnsSql()
{
    std::string sql = "SELECT t.outcome IS NULL, t.outcome = 'COMPLETED', t.outcome = 'ABANDONED', t.last_event_at,"
                      " t.started_at, t.ended_at, t.retry_count, t.input_tokens, t.output_tokens, t.agent_id,"
                      " t.cost_usd, t.source_tool, COALESCE(t.repo_name, '(unknown)'), t.pk";
    for (const auto &c : kCountedEventTypes) sql += ", t." + std::string(c.column);
    return sql;
}

// Adds the task on the statement's row; returns its retries. An open task
// quiet since before `lapsedBefore` has lapsed for good (only a write, which
// makes the share again, can wake it).
std::int64_t addTask(Partial &p, Statement &st, EpochMs lapsedBefore)
{
    const bool open = st.int64(kOpen) != 0, completed = st.int64(kCompleted) != 0;
    const EpochMs last = st.int64(kLastEventAt), started = st.int64(kStartedAt);
    const std::int64_t retries = st.int64(kRetries), pk = st.int64(kPk);
    const bool ended = !st.isNull(kEndedAt);
    const EpochMs completedMs = completed && ended ? st.int64(kEndedAt) - started : 0;
    const std::int64_t quarter = started / 900'000;
    const bool lapsed = st.int64(kAbandoned) != 0 || (open && last < lapsedBefore);

    TaskTotals &t = p.totals;
    ++t.tasks;
    t.completed += completed;
    t.abandoned += lapsed;
    t.retries += retries;
    t.retried += retries > 0;
    t.input += st.int64(kInput);
    t.output += st.int64(kOutput);
    t.cost += st.real(kCost);
    t.sessionMs += last - started;
    for (std::size_t i = 0; i < t.counted.size(); ++i) t.counted[i] += st.int64(static_cast<int>(kFirstCounter + i));
    if (completed && ended) ++t.durations[durationBucket(completedMs)];
    if (open && !lapsed) p.recentOpen.push_back({last, quarter});

    ToolShare &tool = entry(p.tools, st.textView(kTool));
    ++tool.count;
    tool.retries += retries;
    if (!st.isNull(kAgent)) {
        AgentShare &a = entry(p.agents, st.textView(kAgent));
        ++a.count;
        a.retries += retries;
        a.input += st.int64(kInput);
        a.output += st.int64(kOutput);
        a.completed += completed;
        a.completedMs += completedMs;
    }
    RepoShare &repo = entry(p.repos, st.textView(kRepo));
    ++repo.count;
    repo.completed += completed;
    repo.retries += retries;

    QuarterShare &q = p.quarters[quarter];
    ++q.tasks;
    q.retries += retries;
    q.completed += completed;
    q.abandoned += lapsed;
    if (retries > 0) keepTopRetried(p.topRetried, {retries, last, pk});
    return retries;
}

struct CollectedTask {
    Partial *share;
    std::int64_t retries;
};

// The rows of a per-task side table for the tasks of the range, `columns`
// after the task's row number. A wide range reads the side table straight
// through and keeps the rows of its tasks: looking each task's rows up costs
// a search per task. A narrow one looks its few tasks' rows up.
template <class Fn>
void forEachSideRow(Connection &conn, const std::string &columns, const std::string &table, const TaskFilters &f,
                    EpochMs from, EpochMs to, EpochMs now, bool scan,
                    const std::unordered_map<std::int64_t, CollectedTask> &tasks, Fn &&fn,
                    const std::string &where = {})
{
    StatementLease st = scan ? conn.prepare("SELECT x.task_pk, " + columns + " FROM " + table + " x" + where)
                             : conn.prepare("SELECT x.task_pk, " + columns + " FROM " + rangeSql(f, false)
                                            + " CROSS JOIN " + table + " x ON x.task_pk = t.pk" + where);
    if (!scan) bindRange(*st, f, from, to, now);
    if (f.model && where.find(":model") != std::string::npos) st->bindName(":model", *f.model);
    while (st->step()) {
        const auto task = tasks.find(st->int64(0));
        if (task != tasks.end()) fn(*st, task->second);
    }
}

// A kept hour: its version when made, and when.
struct HourShare {
    std::int64_t version = 0;
    EpochMs madeAt = 0;
    Partial share;
};

struct FilterShares {
    std::mutex mutex;
    std::map<std::int64_t, HourShare> hours;
};

// The kept hours of the few store and filter pairs asked for last: a
// dashboard is asked for again and again with the same filters.
class ShareCache {
public:
    static ShareCache &instance()
    {
        static ShareCache cache;
        return cache;
    }

    std::shared_ptr<FilterShares> sharesFor(const std::string &storePath, const TaskFilters &f)
    {
        const auto part = [](const std::optional<std::string> &v) { return v ? "=" + *v : std::string("-"); };
        const std::string key = storePath + '\n' + part(f.sourceTool) + '\n' + part(f.agentId) + '\n' + part(f.model);
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->first != key) continue;
            m_entries.splice(m_entries.begin(), m_entries, it);
            return it->second;
        }
        m_entries.emplace_front(key, std::make_shared<FilterShares>());
        if (m_entries.size() > kKept) m_entries.pop_back();
        return m_entries.front().second;
    }

private:
    static constexpr std::size_t kKept = 4;
    std::mutex m_mutex;
    std::list<std::pair<std::string, std::shared_ptr<FilterShares>>> m_entries;
};

// Makes again the hours in `stale` (ascending, with their versions), reading
// each run of consecutive kept hours that changed in one go.
void remakeHours(Connection &conn, const TaskFilters &f, const std::vector<std::pair<std::int64_t, std::int64_t>> &versions,
                 const std::vector<bool> &stale, EpochMs now, FilterShares &shares)
{
    for (std::size_t i = 0; i < versions.size();) {
        if (!stale[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < versions.size() && stale[end]) ++end;
        const EpochMs from = versions[i].first * kTaskHourMs, to = (versions[end - 1].first + 1) * kTaskHourMs;
        std::map<std::int64_t, Partial> made = collectPartials(conn, f, from, to, now, to - from > kIndexedRangeMs);
        for (std::size_t k = i; k < end; ++k) {
            HourShare &kept = shares.hours[versions[k].first];
            kept.version = versions[k].second;
            kept.madeAt = now;
            const auto it = made.find(versions[k].first);
            kept.share = it == made.end() ? Partial{} : std::move(it->second);
        }
        i = end;
    }
}

bool hasHourVersions(Connection &conn)
{
    auto st = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'task_hour_versions'");
    const bool found = st->step();
    sqlite3_reset(st->handle());
    return found;
}

} // namespace

bool RetriedTask::operator<(const RetriedTask &o) const
{
    return std::tie(o.retries, o.lastEventAt, pk) < std::tie(retries, lastEventAt, o.pk);
}

TaskTotals &TaskTotals::operator+=(const TaskTotals &o)
{
    tasks += o.tasks;
    completed += o.completed;
    abandoned += o.abandoned;
    retries += o.retries;
    retried += o.retried;
    input += o.input;
    output += o.output;
    cost += o.cost;
    sessionMs += o.sessionMs;
    for (std::size_t i = 0; i < counted.size(); ++i) counted[i] += o.counted[i];
    for (std::size_t i = 0; i < durations.size(); ++i) durations[i] += o.durations[i];
    return *this;
}

ToolShare &ToolShare::operator+=(const ToolShare &o)
{
    count += o.count;
    retries += o.retries;
    return *this;
}

AgentShare &AgentShare::operator+=(const AgentShare &o)
{
    count += o.count;
    retries += o.retries;
    input += o.input;
    output += o.output;
    completed += o.completed;
    completedMs += o.completedMs;
    return *this;
}

RepoShare &RepoShare::operator+=(const RepoShare &o)
{
    count += o.count;
    completed += o.completed;
    retries += o.retries;
    return *this;
}

QuarterShare &QuarterShare::operator+=(const QuarterShare &o)
{
    tasks += o.tasks;
    retries += o.retries;
    completed += o.completed;
    abandoned += o.abandoned;
    return *this;
}

ModelShare &ModelShare::operator+=(const ModelShare &o)
{
    input += o.input;
    output += o.output;
    events += o.events;
    tasks += o.tasks;
    retried += o.retried;
    retries += o.retries;
    cost += o.cost;
    return *this;
}

void Partial::merge(const Partial &o)
{
    totals += o.totals;
    recentOpen.insert(recentOpen.end(), o.recentOpen.begin(), o.recentOpen.end());
    mergeMap(tools, o.tools);
    mergeMap(agents, o.agents);
    mergeMap(repos, o.repos);
    for (const auto &[quarter, v] : o.quarters) quarters[quarter] += v;
    for (const RetriedTask &task : o.topRetried) keepTopRetried(topRetried, task);
    mergeMap(otherTypes, o.otherTypes);
    mergeMap(models, o.models);
    for (std::size_t h = 0; h < hoursOfDay.size(); ++h) hoursOfDay[h] += o.hoursOfDay[h];
}

std::map<std::int64_t, Partial> collectPartials(Connection &conn, const TaskFilters &f, EpochMs from, EpochMs to,
                                                EpochMs madeAt, bool scan)
{
    std::map<std::int64_t, Partial> out;
    std::unordered_map<std::int64_t, CollectedTask> tasks;
    {
        auto st = conn.prepare(taskColumnsSql() + " FROM " + rangeSql(f, scan));
        bindRange(*st, f, from, to, madeAt);
        const EpochMs lapsedBefore = madeAt - kActiveWindowMs;
        std::int64_t lastHour = std::numeric_limits<std::int64_t>::min();
        Partial *share = nullptr;
        while (st->step()) {
            const std::int64_t hour = taskHourOf(st->int64(kStartedAt));
            if (hour != lastHour) {
                share = &out[hour];
                lastHour = hour;
            }
            const std::int64_t retries = addTask(*share, *st, lapsedBefore);
            tasks.emplace(st->int64(kPk), CollectedTask{share, retries});
        }
    }
    if (tasks.empty()) return out;
    forEachSideRow(conn, "x.event_type, x.count", "task_event_types", f, from, to, madeAt, scan, tasks,
                   [](Statement &st, const CollectedTask &t) { entry(t.share->otherTypes, st.textView(1)) += st.int64(2); });
    forEachSideRow(
        conn, "x.model, x.input_tokens, x.output_tokens, x.events, x.cost_usd", "task_models", f, from, to, madeAt,
        scan, tasks,
        [](Statement &st, const CollectedTask &t) {
            ModelShare &m = entry(t.share->models, st.textView(1));
            m.input += st.int64(2);
            m.output += st.int64(3);
            m.events += st.int64(4);
            m.cost += st.real(5);
            ++m.tasks;
            m.retried += t.retries > 0;
            m.retries += t.retries;
        },
        f.model ? " WHERE x.model = :model" : "");
    forEachSideRow(conn, "x.hour, x.count", "task_hours", f, from, to, madeAt, scan, tasks,
                   [](Statement &st, const CollectedTask &t) {
                       t.share->hoursOfDay[static_cast<std::size_t>(std::clamp<std::int64_t>(st.int64(1), 0, 23))] +=
                           st.int64(2);
                   });
    return out;
}

void forEachPartial(Connection &conn, const std::string &storePath, const TaskFilters &filters, EpochMs from,
                    EpochMs to, EpochMs now, const std::function<void(const Partial &)> &fn)
{
    // The ends of a range, a part of an hour each, are looked up.
    const auto direct = [&](EpochMs a, EpochMs b, bool wide = false) {
        for (const auto &[hour, share] : collectPartials(conn, filters, a, b, now, wide)) fn(share);
    };
    // A database not yet brought up to date by the manager (a newer `mcp`
    // reading it first) is read as it is.
    if (!hasHourVersions(conn)) {
        if (from < to) direct(from, to, from <= 0 || to == kOpenEnd || to - from > kIndexedRangeMs);
        return;
    }
    // The whole hours within the range: [lo, hi).
    const std::int64_t lo = from <= 0 ? 0 : (from + kTaskHourMs - 1) / kTaskHourMs;
    const std::int64_t hi = to == kOpenEnd ? kOpenEnd / kTaskHourMs : to <= 0 ? 0 : to / kTaskHourMs;
    if (lo >= hi) {
        if (from < to) direct(from, to);
        return;
    }
    if (from < lo * kTaskHourMs) direct(from, lo * kTaskHourMs);

    std::vector<std::pair<std::int64_t, std::int64_t>> versions; // hour, version
    {
        auto st = conn.prepare("SELECT hour, version FROM task_hour_versions WHERE hour >= ?1 AND hour < ?2 ORDER BY hour");
        st->bind(1, lo).bind(2, hi);
        while (st->step()) versions.emplace_back(st->int64(0), st->int64(1));
    }
    const std::shared_ptr<FilterShares> shares = ShareCache::instance().sharesFor(storePath, filters);
    std::lock_guard lock(shares->mutex);
    std::vector<bool> stale(versions.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const auto kept = shares->hours.find(versions[i].first);
        stale[i] = kept == shares->hours.end() || kept->second.version != versions[i].second || kept->second.madeAt > now;
    }
    remakeHours(conn, filters, versions, stale, now, *shares);
    for (const auto &[hour, version] : versions) fn(shares->hours[hour].share);

    if (to != kOpenEnd && hi * kTaskHourMs < to) direct(hi * kTaskHourMs, to);
}

} // namespace velmora::manager
