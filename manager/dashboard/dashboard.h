// The dashboard figures, computed in SQL over the per-task aggregates.
#pragma once

#include "store/task_filter.h"

#include <nlohmann/json.hpp>

namespace velmora::manager {

class Store;

// The whole dashboard payload for the window [filters.from, now) and the
// window of equal length before it; see manager/README.md for the definitions.
nlohmann::ordered_json computeDashboard(Store &store, const TaskFilters &filters, EpochMs now);

} // namespace velmora::manager
