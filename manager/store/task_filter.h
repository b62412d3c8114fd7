// The filters shared by the task list, the CSV export and the dashboard, and
// the SQL fragments they turn into. The fragments are fixed texts chosen by
// which filters are present; the values themselves are always bound.
#pragma once

#include "store/sqlite.h"
#include "store/time_util.h"

#include <optional>
#include <string>

namespace velmora::manager {

struct TaskFilters {
    std::optional<EpochMs> from; // tasks that started at or after this instant
    std::optional<std::string> sourceTool;
    std::optional<std::string> agentId;
    std::optional<std::string> model;
};

// A task without a completion is ACTIVE while its last event is younger than this.
inline constexpr EpochMs kActiveWindowMs = 30 * 60 * 1000;

// SQL expression for a task's status over the alias `t`; binds :activeSince.
// An ended task has its outcome; an open one is ACTIVE until it goes quiet.
#define VELMORA_TASK_STATUS_SQL                                                                                      \
    "COALESCE(t.outcome, CASE WHEN t.last_event_at >= :activeSince THEN 'ACTIVE' ELSE 'ABANDONED' END)"

// How the model filter is tested: against the list of the model's tasks,
// made once per statement (for many tasks), or by looking each task's
// models up (for a few: the list alone costs as much as a whole model).
enum class ModelTest { List, Lookup };

// " AND t.source_tool = :tool AND ..." for the filters present (not `from`),
// over the alias `t`.
std::string filterSql(const TaskFilters &f, ModelTest modelTest = ModelTest::List);

// Binds :tool, :agent, :model and :activeSince (now - 30 min).
void bindFilters(Statement &st, const TaskFilters &f, EpochMs now);

} // namespace velmora::manager
