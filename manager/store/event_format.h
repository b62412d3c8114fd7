// The generic event line format (see manager/README.md): one JSON object per
// event. Shared by the HTTP ingest route and the "jsonl" collectors.
#pragma once

#include "store/ingest.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::manager {

struct EventParseError {
    std::size_t index = 0; // position of the event in the batch (0-based)
    std::string message;
};

struct ParsedEvents {
    std::vector<IngestEvent> events;
    std::vector<EventParseError> errors;
};

// One event from the text of one JSON object. Returns false and sets `error`
// when the object is not a valid event.
bool parseEventLine(std::string_view json, IngestEvent &out, std::string &error);

// A batch: a JSON array of events, an object {"events": [...]}, or one event
// object per line. Valid events land in `events`, the others in `errors`;
// blank lines are skipped. A body that is none of these gives one error at
// index 0.
ParsedEvents parseEventBatch(std::string_view body);

} // namespace velmora::manager
