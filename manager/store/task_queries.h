// Read side of tasks and agents, in the wire shapes the application parses.
#pragma once

#include "store/task_filter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::manager {

class Store;
using Json = nlohmann::ordered_json;

inline constexpr std::int64_t kMaxPageSize = 500;

// {"items": [task...], "totalCount": n}, newest first.
Json listTasks(Store &store, const TaskFilters &filters, std::int64_t page, std::int64_t size, EpochMs now);

// The task with its "timeline" in time order, or nothing for an unknown id.
std::optional<Json> taskDetail(Store &store, const std::string &id, EpochMs now);

// Every matching task as RFC 4180 CSV with a header row, newest first.
std::string exportTasksCsv(Store &store, const TaskFilters &filters, EpochMs now);

// [{"id", "name", "hostname", ...}] ordered by name.
Json listAgents(Store &store);

// One CSV field: quoted when it holds a comma, quote, CR or LF. Text that a
// spreadsheet would run as a formula is prefixed with an apostrophe.
std::string csvField(std::string_view value, bool isText = true);

} // namespace velmora::manager
