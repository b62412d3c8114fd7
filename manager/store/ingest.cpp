#include "store/ingest.h"

#include "store/event_types.h"
#include "store/store.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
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
    std::optional<EpochMs> storedStart; // of a task stored before this transaction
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
    bool created = false; // the row was made by this batch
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

// An aggregate of nothing yet, whose times give way to any event's. Also what
// taking a stored copy back removes from its task: counts go down, the task's
// times stay (the replacing copy describes the same moment).
TaskAgg emptyAgg(std::int64_t pk = 0)
{
    TaskAgg agg;
    agg.pk = pk;
    agg.firstAt = std::numeric_limits<EpochMs>::max();
    agg.lastAt = std::numeric_limits<EpochMs>::min();
    return agg;
}

struct StoredCopy {
    std::int64_t taskPk = 0;
    EpochMs occurredAt = 0;
    std::string eventType;
    bool isRetry = false;
    std::optional<std::string> model;
    TokenCounts tokens;
    double cost = 0;
};

// Keeps a long payload apart from its event row (see kInlinePayloadBytes),
// under the number the row was stored with.
void storePayload(Connection &conn, std::int64_t ref, std::string_view payload)
{
    auto st = conn.prepare("INSERT INTO event_payloads(id, payload) VALUES (?1, ?2)");
    st->bind(1, ref).bindBorrowed(2, payload);
    st->exec();
}

// The number the next row of `table` (a long payload, a task) this writer
// makes gets; `table` and `column` are our own names.
std::int64_t nextRowNumber(Connection &conn, const char *table, const char *column)
{
    auto st = conn.prepare(std::string("SELECT coalesce(max(") + column + "), 0) + 1 FROM " + table);
    st->step();
    const std::int64_t next = st->int64(0);
    sqlite3_reset(st->handle());
    return next;
}

void dropPayload(Connection &conn, std::int64_t ref)
{
    auto st = conn.prepare("DELETE FROM event_payloads WHERE id = ?1");
    st->bind(1, ref);
    st->exec();
}

// Removes the stored copy of `eventId` when `rank` beats it and returns what
// it held; nothing when the stored copy stays (the new one is a duplicate).
// A copy stored without a rank always stays.
std::optional<StoredCopy> takeBackIfOutranked(Connection &conn, const std::string &eventId, std::int64_t rank)
{
    auto old = conn.prepare("SELECT rank, task_pk, occurred_at, event_type, is_retry, model, input_tokens,"
                            " output_tokens, cache_read_tokens, cache_write_tokens, cost_usd, payload_ref FROM events"
                            " WHERE event_id = ?1");
    old->bind(1, eventId);
    if (!old->step() || old->isNull(0) || old->int64(0) >= rank) return std::nullopt;
    StoredCopy c;
    c.taskPk = old->int64(1);
    c.occurredAt = old->int64(2);
    c.eventType = old->text(3);
    c.isRetry = old->int64(4) != 0;
    c.model = old->optText(5);
    c.tokens = {old->int64(6), old->int64(7), old->int64(8), old->int64(9)};
    c.cost = old->real(10);
    const std::optional<std::int64_t> payloadRef = old->optInt64(11);
    auto del = conn.prepare("DELETE FROM events WHERE task_pk = ?1 AND occurred_at = ?2 AND event_id = ?3");
    del->bind(1, c.taskPk).bind(2, c.occurredAt).bind(3, eventId);
    del->exec();
    if (payloadRef) dropPayload(conn, *payloadRef);
    return c;
}

void addTokens(TokenCounts &to, const TokenCounts &t, std::int64_t sign = 1)
{
    to.input += sign * t.input;
    to.output += sign * t.output;
    to.cacheRead += sign * t.cacheRead;
    to.cacheWrite += sign * t.cacheWrite;
}

void addModelShare(ModelAgg &to, const ModelAgg &share, std::int64_t sign = 1)
{
    to.events += sign * share.events;
    addTokens(to.tokens, share.tokens, sign);
    to.cost += static_cast<double>(sign) * share.cost;
}

// Adds one event's share (sign +1) or takes it back (sign -1).
void count(TaskAgg &agg, int sign, const std::string &eventType, bool isRetry, const std::optional<std::string> &model,
           const TokenCounts &tokens, double cost, int hour)
{
    agg.events += sign;
    if (isRetry) agg.retries += sign;
    addTokens(agg.tokens, tokens, sign);
    agg.cost += sign * cost;
    if (model && !model->empty()) addModelShare(agg.models[*model], ModelAgg{1, tokens, cost}, sign);
    if (const int slot = countedTypeIndex(eventType); slot >= 0) agg.counted[static_cast<std::size_t>(slot)] += sign;
    else agg.otherTypes[eventType] += sign;
    agg.hours[hour] += sign;
}

// The task facts a later event or part brings (an event and an aggregate
// name them alike); a present value replaces the one held.
template<typename From>
void takeFacts(TaskAgg &to, const From &from)
{
    assignIfPresent(to.title, from.title);
    assignIfPresent(to.repoName, from.repoName);
    assignIfPresent(to.gitBranch, from.gitBranch);
    assignIfPresent(to.projectRoot, from.projectRoot);
    assignIfPresent(to.agentId, from.agentId);
}

// A terminal event ends the task unless a later end is held (of two at the
// same moment the one counted last wins): the latest end holds whatever
// order the events arrive in.
void noteEnd(TaskAgg &agg, EpochMs at, const std::string &kind)
{
    if (agg.endedAt && at < *agg.endedAt) return;
    agg.endedAt = at;
    agg.endKind = kind;
}

// Adds a stored event to its task's aggregate.
void accumulate(TaskAgg &agg, const IngestEvent &e, double cost, int hour)
{
    agg.firstAt = std::min(agg.firstAt, e.occurredAt);
    agg.lastAt = std::max(agg.lastAt, e.occurredAt);
    if (const auto kind = terminalKind(e.eventType)) noteEnd(agg, e.occurredAt, *kind);
    else agg.lastWorkAt = std::max(agg.lastWorkAt.value_or(e.occurredAt), e.occurredAt);
    takeFacts(agg, e);
    count(agg, +1, e.eventType, e.isRetry, e.model, e.tokens, cost, hour);
}

// Adds what a later part did to a task: the same as accumulating the part's
// events one by one after those already in `into`.
void merge(TaskAgg &into, const TaskAgg &part)
{
    into.firstAt = std::min(into.firstAt, part.firstAt);
    into.lastAt = std::max(into.lastAt, part.lastAt);
    if (part.lastWorkAt) into.lastWorkAt = std::max(into.lastWorkAt.value_or(*part.lastWorkAt), *part.lastWorkAt);
    if (part.endedAt) noteEnd(into, *part.endedAt, part.endKind);
    takeFacts(into, part);
    into.events += part.events;
    into.retries += part.retries;
    addTokens(into.tokens, part.tokens);
    into.cost += part.cost;
    for (const auto &[model, m] : part.models) addModelShare(into.models[model], m);
    for (std::size_t i = 0; i < part.counted.size(); ++i) into.counted[i] += part.counted[i];
    for (const auto &[type, n] : part.otherTypes) into.otherTypes[type] += n;
    for (const auto &[hour, n] : part.hours) into.hours[hour] += n;
}

// Binds what a task row takes from its aggregate: ?1 its row number, ?2 …
// ?18 its times, counts and facts, ?19 on its per-type counters.
void bindTaskAgg(Statement &st, const TaskAgg &agg)
{
    st.bind(1, agg.pk).bind(2, agg.firstAt).bind(3, agg.lastAt);
    if (agg.lastWorkAt) st.bind(4, *agg.lastWorkAt);
    else st.bind(4, nullptr);
    if (agg.endedAt) st.bind(5, *agg.endedAt).bind(6, agg.endKind);
    else st.bind(5, nullptr).bind(6, nullptr);
    st.bind(7, agg.events).bind(8, agg.retries);
    st.bind(9, agg.tokens.input).bind(10, agg.tokens.output);
    st.bind(11, agg.tokens.cacheRead).bind(12, agg.tokens.cacheWrite).bind(13, agg.cost);
    st.bind(14, agg.title).bind(15, agg.repoName).bind(16, agg.gitBranch);
    st.bind(17, agg.projectRoot).bind(18, agg.agentId);
    for (std::size_t i = 0; i < agg.counted.size(); ++i) st.bind(static_cast<int>(19 + i), agg.counted[i]);
}

constexpr int kAfterCounters = 19 + static_cast<int>(kCountedEventTypes.size());

// The row of a task first seen in this transaction, written whole once its
// events are counted: one statement where an insert at first sight and an
// update at the end took two, for every new task of a first collection.
void insertTaskRow(Connection &conn, const std::string &id, const TaskAgg &agg, EpochMs receivedAt)
{
    static const std::string sql = [] {
        std::string columns, values;
        for (std::size_t i = 0; i < kCountedEventTypes.size(); ++i) {
            columns += ", " + std::string(kCountedEventTypes[i].column);
            values += ", ?" + std::to_string(19 + i);
        }
        const std::string next = std::to_string(kAfterCounters);
        return "INSERT INTO tasks(pk, started_at, last_event_at, last_work_at, ended_at, end_kind, event_count,"
               " retry_count, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, cost_usd, title,"
               " repo_name, git_branch, project_root, agent_id" + columns + ", id, source_tool, created_at)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18" + values
            + ", ?" + next + ", ?" + std::to_string(kAfterCounters + 1) + ", ?" + std::to_string(kAfterCounters + 2)
            + ")";
    }();
    auto st = conn.prepare(sql);
    bindTaskAgg(*st, agg);
    st->bind(kAfterCounters, id).bind(kAfterCounters + 1, agg.sourceTool).bind(kAfterCounters + 2, receivedAt);
    st->exec();
}

// Merges what a batch did to one task into its stored row.
void updateTaskRow(Connection &conn, const TaskAgg &agg)
{
    // ", cnt_edit = cnt_edit + ?20, ..." from our own column list.
    static const std::string countersSql = [] {
        std::string sql;
        for (std::size_t i = 0; i < kCountedEventTypes.size(); ++i) {
            const std::string col(kCountedEventTypes[i].column);
            sql += ", " + col + " = " + col + " + ?" + std::to_string(19 + i);
        }
        return sql;
    }();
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
        bindTaskAgg(*st, agg);
        st->exec();
    }
}

// Adds what a batch did to one task to its per-task rows.
void addSideRows(Connection &conn, const TaskAgg &agg)
{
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

namespace {

// Of several ranked copies in one part only the best goes further.
std::vector<bool> outrankedInPart(std::span<const IngestEvent> events)
{
    std::vector<bool> outranked(events.size(), false);
    std::unordered_map<std::string_view, std::size_t> best;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].rank) continue;
        auto [it, inserted] = best.emplace(events[i].id, i);
        if (inserted) continue;
        if (*events[i].rank > *events[it->second].rank) {
            outranked[it->second] = true;
            it->second = i;
        } else {
            outranked[i] = true;
        }
    }
    return outranked;
}

// What the events of a transaction said about their agent; the last event
// naming an agent gives its facts, its heartbeat is the newest event time.
struct AgentFacts {
    std::optional<std::string> name, hostname, osUsername;
    EpochMs lastSeen = 0;
};

void noteAgent(AgentFacts &a, const std::optional<std::string> &name, const std::optional<std::string> &hostname,
               const std::optional<std::string> &osUsername, EpochMs seen)
{
    a.name = name;
    a.hostname = hostname;
    a.osUsername = osUsername;
    a.lastSeen = std::max(a.lastSeen, seen);
}

double costOf(const IngestEvent &e, const Pricing &pricing, std::unordered_map<std::string, ModelPrice> &prices)
{
    if (!e.model || e.model->empty()) return 0.0;
    auto it = prices.find(*e.model);
    if (it == prices.end()) it = prices.emplace(*e.model, pricing.priceFor(*e.model)).first;
    const ModelPrice &p = it->second;
    const TokenCounts &t = e.tokens;
    return (static_cast<double>(t.input) * p.input + static_cast<double>(t.output) * p.output
            + static_cast<double>(t.cacheRead) * p.cacheRead + static_cast<double>(t.cacheWrite) * p.cacheWrite)
        / 1'000'000.0;
}

} // namespace

struct PreparedPart::Data {
    std::vector<bool> outranked;
    std::vector<double> costs;
    std::vector<int> hours;
    std::vector<std::uint32_t> taskOfEvent;            // index in `tasks`
    std::vector<std::pair<std::string, TaskAgg>> tasks; // in order of first appearance
    std::vector<std::pair<std::string, AgentFacts>> agents;
};

PreparedPart::PreparedPart() : d(std::make_unique<Data>()) {}

PreparedPart::PreparedPart(std::span<const IngestEvent> events, const Pricing &pricing) : d(std::make_unique<Data>())
{
    d->outranked = outrankedInPart(events);
    d->costs.reserve(events.size());
    d->hours.reserve(events.size());
    d->taskOfEvent.reserve(events.size());
    std::unordered_map<std::string, ModelPrice> prices;
    std::unordered_map<std::string, std::uint32_t> taskIndex, agentIndex;
    HourCache hours;
    // Runs of events name the same task and agent: the last one is tried first.
    std::uint32_t task = 0, agent = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const IngestEvent &e = events[i];
        if (e.agentId && !e.agentId->empty()) {
            if (d->agents.empty() || d->agents[agent].first != *e.agentId) {
                const auto [it, added] = agentIndex.try_emplace(*e.agentId, static_cast<std::uint32_t>(d->agents.size()));
                if (added) d->agents.emplace_back(*e.agentId, AgentFacts{{}, {}, {}, e.occurredAt});
                agent = it->second;
            }
            noteAgent(d->agents[agent].second, e.agentName, e.hostname, e.osUsername, e.occurredAt);
        }
        if (d->tasks.empty() || d->tasks[task].first != e.taskId) {
            const auto [it, added] = taskIndex.try_emplace(e.taskId, static_cast<std::uint32_t>(d->tasks.size()));
            if (added) d->tasks.emplace_back(e.taskId, emptyAgg());
            task = it->second;
        }
        d->taskOfEvent.push_back(task);
        d->costs.push_back(costOf(e, pricing, prices));
        d->hours.push_back(hours.hourOf(e.occurredAt));
        if (!d->outranked[i]) accumulate(d->tasks[task].second, e, d->costs.back(), d->hours.back());
    }
}

PreparedPart::~PreparedPart() = default;
PreparedPart::PreparedPart(PreparedPart &&) noexcept = default;
PreparedPart &PreparedPart::operator=(PreparedPart &&) noexcept = default;

struct IngestTransaction::State {
    State(Connection &c, const Pricing &p, EpochMs at)
        : conn(c), pricing(p), receivedAt(at), tx(c),
          insert(c.prepare(
              "INSERT INTO events(event_id, task_pk, event_type, occurred_at, is_retry, summary, payload, model,"
              " input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, cost_usd, received_at, rank,"
              " payload_ref) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"
              " ON CONFLICT DO NOTHING"))
    {
        // The same for every row of the transaction; a reset keeps it bound.
        insert->bind(14, receivedAt);
    }

    Connection &conn;
    const Pricing &pricing;
    const EpochMs receivedAt;
    Transaction tx;
    StatementLease insert;
    std::unordered_map<std::string, AgentFacts> agents;
    std::unordered_map<std::string, TaskAgg> tasks;
    std::pair<const std::string, TaskAgg> *lastTask = nullptr;
    std::unordered_map<std::int64_t, TaskAgg> retracted;
    HourCache hours;
    IngestResult result;
    std::size_t added = 0;
    // The hours whose tasks this transaction writes (see task_hour_versions):
    // a task's hour before and after, and the hours of the tasks that gave
    // a stored copy back.
    void touchTaskHours(Connection &c)
    {
        std::set<std::int64_t> touched;
        for (const auto &[taskId, agg] : tasks) {
            if (agg.events == 0) continue;
            const EpochMs start = agg.storedStart ? std::min(*agg.storedStart, agg.firstAt) : agg.firstAt;
            touched.insert(taskHourOf(start));
            if (agg.storedStart) touched.insert(taskHourOf(*agg.storedStart));
        }
        for (const auto &[pk, agg] : retracted) {
            auto st = c.prepare("SELECT started_at FROM tasks WHERE pk = ?1");
            st->bind(1, pk);
            if (st->step()) touched.insert(taskHourOf(st->int64(0)));
            sqlite3_reset(st->handle());
        }
        for (const std::int64_t hour : touched) touchTaskHour(c, hour);
    }

    // Asked once, at the first long payload or new task: the writer is the only one.
    std::optional<std::int64_t> nextPayload;
    std::optional<std::int64_t> nextTaskPk;

    void noteAgents(const PreparedPart::Data &part)
    {
        for (const auto &[id, facts] : part.agents) {
            AgentFacts &a = agents.try_emplace(id, AgentFacts{{}, {}, {}, facts.lastSeen}).first->second;
            noteAgent(a, facts.name, facts.hostname, facts.osUsername, facts.lastSeen);
        }
    }

    // The task's aggregate, its row found or made on first sight.
    TaskAgg &taskOf(const IngestEvent &e)
    {
        if (lastTask && lastTask->first == e.taskId) return lastTask->second;
        auto [it, inserted] = tasks.try_emplace(e.taskId);
        lastTask = &*it;
        TaskAgg &agg = it->second;
        if (!inserted) return agg;
        agg.sourceTool = e.sourceTool;
        agg.firstAt = agg.lastAt = e.occurredAt;
        auto find = conn.prepare("SELECT pk, started_at FROM tasks WHERE id = ?1");
        find->bind(1, e.taskId);
        if (find->step()) {
            agg.pk = find->int64(0);
            agg.storedStart = find->int64(1);
        } else {
            // Its row is written at the commit, under the number kept for it
            // now: its events name it before it exists (the writer is the
            // only one, and nothing checks the reference on the way).
            if (!nextTaskPk) nextTaskPk = nextRowNumber(conn, "tasks", "pk");
            agg.pk = (*nextTaskPk)++;
            agg.created = true;
        }
        sqlite3_reset(find->handle());
        return agg;
    }

    // The event's texts are bound without a copy: they outlive the step.
    bool tryInsert(const IngestEvent &e, std::int64_t taskPk, double cost)
    {
        Statement &st = *insert;
        st.bindBorrowed(1, e.id).bind(2, taskPk).bindBorrowed(3, e.eventType).bind(4, e.occurredAt);
        st.bind(5, e.isRetry ? 1 : 0).bindBorrowed(6, e.summary);
        // A long payload is stored only once its row is: copies of stored
        // events (common in a first ingest) cost no payload write.
        std::optional<std::int64_t> payloadRef;
        if (e.payloadJson.size() > kInlinePayloadBytes) {
            if (!nextPayload) nextPayload = nextRowNumber(conn, "event_payloads", "id");
            payloadRef = *nextPayload;
        }
        if (e.payloadJson.empty() || payloadRef) st.bind(7, nullptr);
        else st.bindBorrowed(7, e.payloadJson);
        if (payloadRef) st.bind(16, *payloadRef);
        else st.bind(16, nullptr);
        if (e.model && !e.model->empty()) st.bindBorrowed(8, *e.model);
        else st.bind(8, nullptr);
        st.bind(9, e.tokens.input).bind(10, e.tokens.output).bind(11, e.tokens.cacheRead);
        st.bind(12, e.tokens.cacheWrite).bind(13, cost);
        if (e.rank) st.bind(15, *e.rank);
        else st.bind(15, nullptr);
        st.exec();
        sqlite3_reset(st.handle());
        if (conn.changes() == 0) return false; // a copy of a stored event
        if (payloadRef) {
            storePayload(conn, *payloadRef, e.payloadJson);
            ++*nextPayload;
        }
        return true;
    }

    // Stores the event unless a copy of it is stored already; a ranked event
    // replaces a stored copy it outranks, whose share its task gives back.
    bool store(const IngestEvent &e, std::int64_t taskPk, double cost)
    {
        if (tryInsert(e, taskPk, cost)) return true;
        if (!e.rank) return false;
        const auto old = takeBackIfOutranked(conn, e.id, *e.rank);
        if (!old) return false;
        auto [it, fresh] = retracted.try_emplace(old->taskPk, emptyAgg(old->taskPk));
        count(it->second, -1, old->eventType, old->isRetry, old->model, old->tokens, old->cost,
              hours.hourOf(old->occurredAt));
        ++result.replaced;
        return tryInsert(e, taskPk, cost);
    }
};

IngestTransaction::IngestTransaction(Connection &conn, const Pricing &pricing, EpochMs receivedAt)
    : d(std::make_unique<State>(conn, pricing, receivedAt))
{
}

IngestTransaction::~IngestTransaction() = default;

std::size_t IngestTransaction::size() const
{
    return d->added;
}

void IngestTransaction::add(std::span<const IngestEvent> events)
{
    add(events, PreparedPart(events, d->pricing));
}

void IngestTransaction::add(std::span<const IngestEvent> events, const PreparedPart &prepared)
{
    const PreparedPart::Data &part = *prepared.d;
    d->added += events.size();
    d->noteAgents(part);
    std::vector<bool> stored(events.size(), false);
    std::vector<bool> hadCopies(part.tasks.size(), false);
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!part.outranked[i] && d->store(events[i], d->taskOf(events[i]).pk, part.costs[i])) {
            stored[i] = true;
            ++d->result.accepted;
        } else {
            ++d->result.duplicates;
            if (!part.outranked[i]) hadCopies[part.taskOfEvent[i]] = true;
        }
    }
    // A task some of whose events were copies of stored ones counts the others again.
    std::vector<TaskAgg> recounted;
    if (std::find(hadCopies.begin(), hadCopies.end(), true) != hadCopies.end()) {
        recounted.assign(part.tasks.size(), emptyAgg());
        for (std::size_t i = 0; i < events.size(); ++i)
            if (stored[i] && hadCopies[part.taskOfEvent[i]])
                accumulate(recounted[part.taskOfEvent[i]], events[i], part.costs[i], part.hours[i]);
    }
    for (std::size_t t = 0; t < part.tasks.size(); ++t) {
        const auto it = d->tasks.find(part.tasks[t].first);
        if (it == d->tasks.end()) continue; // every event of it was outranked in the part
        merge(it->second, hadCopies[t] ? recounted[t] : part.tasks[t].second);
    }
}

IngestResult IngestTransaction::commit(const InTransaction &alsoInTransaction)
{
    Connection &conn = d->conn;
    for (const auto &[id, a] : d->agents) {
        auto st = conn.prepare(
            "INSERT INTO agents(id, name, hostname, os_username, last_heartbeat_at, created_at)"
            " VALUES (?1, COALESCE(?2, ?1), ?3, ?4, ?5, ?6)"
            " ON CONFLICT(id) DO UPDATE SET"
            " name = COALESCE(?2, agents.name), hostname = COALESCE(?3, agents.hostname),"
            " os_username = COALESCE(?4, agents.os_username),"
            " last_heartbeat_at = MAX(COALESCE(agents.last_heartbeat_at, 0), ?5)");
        st->bind(1, id).bind(2, a.name).bind(3, a.hostname).bind(4, a.osUsername);
        st->bind(5, std::min(a.lastSeen, d->receivedAt)).bind(6, d->receivedAt);
        st->exec();
    }
    // The tasks' rows before the retractions: a stored copy that an event
    // outranks may have been stored in this transaction too, for a task whose
    // row is new. A task all of whose events were copies of stored ones gets
    // no row.
    for (const auto &[taskId, agg] : d->tasks) {
        if (agg.events == 0) continue;
        if (agg.created) insertTaskRow(conn, taskId, agg, d->receivedAt);
        else updateTaskRow(conn, agg);
        addSideRows(conn, agg);
    }
    for (const auto &[pk, agg] : d->retracted) {
        updateTaskRow(conn, agg);
        addSideRows(conn, agg);
    }
    d->touchTaskHours(conn);
    if (alsoInTransaction) alsoInTransaction(conn);
    d->tx.commit();
    IngestResult result = d->result;
    // A replacement counts as a stored event, not as a new one.
    result.accepted -= result.replaced;
    return result;
}

IngestResult ingestEvents(Store &store, std::span<const IngestEvent> events, const Pricing &pricing,
                          EpochMs receivedAt, const InTransaction &alsoInTransaction)
{
    if (events.empty() && !alsoInTransaction) return {};
    return store.write([&](Connection &conn) {
        IngestTransaction tx(conn, pricing, receivedAt);
        tx.add(events);
        return tx.commit(alsoInTransaction);
    });
}

} // namespace velmora::manager
