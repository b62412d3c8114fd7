// What the tasks that started within an hour add to the dashboard, kept per
// hour so that a dashboard of a long history adds up a few hundred of these
// instead of reading every task again. An hour's share is made once and kept
// until a write touches a task of that hour: the writer gives the hour a new
// version then (task_hour_versions, touchTaskHour), which every reader sees
// in the same snapshot as the data. Only what does not depend on the clock is added up
// ahead; open tasks keep what decides whether they are still active.
#pragma once

#include "store/event_types.h"
#include "store/sqlite.h"
#include "store/task_filter.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora::manager {

// Each share adds another of its kind (`+=`): what two sets of tasks add up to.
struct TaskTotals {
    std::int64_t tasks = 0, completed = 0, abandoned = 0, retries = 0, retried = 0, input = 0, output = 0;
    double cost = 0;
    std::int64_t sessionMs = 0; // from start to last event, summed
    std::array<std::int64_t, kCountedEventTypes.size()> counted{};
    std::array<std::int64_t, 5> durations{}; // completed tasks: <1m, 1-5m, 5-15m, 15-60m, >1h
    TaskTotals &operator+=(const TaskTotals &o);
};

struct ToolShare {
    std::int64_t count = 0, retries = 0;
    ToolShare &operator+=(const ToolShare &o);
};
struct AgentShare {
    std::int64_t count = 0, retries = 0, input = 0, output = 0, completed = 0, completedMs = 0;
    AgentShare &operator+=(const AgentShare &o);
};
struct RepoShare {
    std::int64_t count = 0, completed = 0, retries = 0;
    RepoShare &operator+=(const RepoShare &o);
};
struct QuarterShare {
    std::int64_t tasks = 0, retries = 0, completed = 0, abandoned = 0;
    QuarterShare &operator+=(const QuarterShare &o);
};
struct ModelShare {
    std::int64_t input = 0, output = 0, events = 0, tasks = 0, retried = 0, retries = 0;
    double cost = 0;
    ModelShare &operator+=(const ModelShare &o);
};

// A task with retries, as ranked for the most retried list.
struct RetriedTask {
    std::int64_t retries = 0;
    EpochMs lastEventAt = 0;
    std::int64_t pk = 0;
    bool operator<(const RetriedTask &o) const; // the better first
};
inline constexpr std::size_t kTopRetried = 10;

// An open task that was still active when its share was made: whether it
// still is depends on the time asked for.
struct OpenTask {
    EpochMs lastEventAt = 0;
    std::int64_t quarter = 0;
};

struct Partial {
    TaskTotals totals; // abandoned: ended so, or open and lapsed when made
    std::vector<OpenTask> recentOpen;
    std::map<std::string, ToolShare, std::less<>> tools;
    std::map<std::string, AgentShare, std::less<>> agents;
    std::map<std::string, RepoShare, std::less<>> repos;
    std::map<std::int64_t, QuarterShare> quarters; // by quarter hour of the start
    std::vector<RetriedTask> topRetried;             // sorted, at most kTopRetried
    std::map<std::string, std::int64_t, std::less<>> otherTypes;
    std::map<std::string, ModelShare, std::less<>> models;
    std::array<std::int64_t, 24> hoursOfDay{};

    void merge(const Partial &other);
};

// The tasks that started in [from, to) and pass the filters, added up by the
// hour they started in. `madeAt` is the time the shares are valid from.
// `scan` reads the tables straight through (a wide range) rather than
// looking the tasks up (a narrow one).
std::map<std::int64_t, Partial> collectPartials(Connection &conn, const TaskFilters &filters, EpochMs from, EpochMs to,
                                                EpochMs madeAt, bool scan);

// Calls `fn` with shares that together cover the tasks that started in
// [from, to) and pass the filters (`filters.from` is ignored): kept hours
// whose version is unchanged, hours made again, and the ends of the range
// that cover part of an hour, read as they are. Must run inside a read
// transaction of `conn` on the store at `storePath`. `now` is at least the
// time of the shares made (a `now` before it reads everything afresh).
void forEachPartial(Connection &conn, const std::string &storePath, const TaskFilters &filters, EpochMs from,
                    EpochMs to, EpochMs now, const std::function<void(const Partial &)> &fn);

} // namespace velmora::manager
