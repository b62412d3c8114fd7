// Claude Code's HTTP hooks: the JSON a hook posts becomes events of the
// session's task, with the same ids the transcript reader gives the same
// facts, so that collecting both the hooks and the transcripts counts
// nothing twice.
#pragma once

#include "store/ingest.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velmora::manager {

// The events of one hook payload (none for hooks that carry nothing to
// record, such as PreToolUse). False with `error` set for a payload that is
// not a hook's: not an object, or without "hook_event_name" or "session_id".
bool eventsFromClaudeHook(const nlohmann::ordered_json &payload, EpochMs receivedAt, const std::string &agentId,
                          std::vector<IngestEvent> &out, std::string &error);

} // namespace velmora::manager
