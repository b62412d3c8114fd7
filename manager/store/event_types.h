// Event types common enough to get a counter column on the task row, so the
// dashboard sums columns instead of grouping a side table. Other types are
// counted in task_event_types.
#pragma once

#include <array>
#include <string_view>

namespace velmora::manager {

struct CountedType {
    std::string_view type;
    std::string_view column;
};

inline constexpr std::array<CountedType, 12> kCountedEventTypes{{
    {"SESSION_START", "cnt_session_start"},
    {"SESSION_END", "cnt_session_end"},
    {"EDIT", "cnt_edit"},
    {"TOOL_USAGE", "cnt_tool_usage"},
    {"TOKEN_USAGE", "cnt_token_usage"},
    {"TEST_FAIL", "cnt_test_fail"},
    {"COMMAND_FAILED", "cnt_command_failed"},
    {"DIFF_REJECTED", "cnt_diff_rejected"},
    {"COMPACTION", "cnt_compaction"},
    {"SUBAGENT", "cnt_subagent"},
    {"TASK_COMPLETE", "cnt_task_complete"},
    {"TASK_ABANDONED", "cnt_task_abandoned"},
}};

inline int countedTypeIndex(std::string_view type)
{
    for (std::size_t i = 0; i < kCountedEventTypes.size(); ++i)
        if (kCountedEventTypes[i].type == type) return static_cast<int>(i);
    return -1;
}

} // namespace velmora::manager
