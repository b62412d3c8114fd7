// The dashboard figures, computed in SQL over the per-task aggregates.
#pragma once

#include "store/task_filter.h"

#include <nlohmann/json.hpp>

namespace velmora::manager {

class Store;

// The whole dashboard payload for the window [filters.from, now) and the
// window of equal length before it; see manager/README.md for the definitions.
nlohmann::ordered_json computeDashboard(Store &store, const TaskFilters &filters, EpochMs now);

// Adds up the hours of the whole history for the dashboard without filters,
// which every window of it reads: the first dashboard asked for is then
// quick, however long the history (at the manager's start).
void prepareDashboard(Store &store, EpochMs now);

} // namespace velmora::manager
