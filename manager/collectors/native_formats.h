// The local files of tools that document them, read natively: Aider's
// analytics log, Continue's development data, Copilot CLI session events
// (all JSON lines) and Cline's task folders (JSON documents rewritten in place).
#pragma once

#include "collectors/record_parser.h"

namespace velmora::manager {

std::unique_ptr<RecordParser> makeAiderAnalyticsParser(const FileSource &source);
std::unique_ptr<RecordParser> makeContinueDevDataParser(const FileSource &source);
std::unique_ptr<RecordParser> makeCopilotSessionParser(const FileSource &source);
std::unique_ptr<RecordParser> makeClineTaskParser(const FileSource &source);

} // namespace velmora::manager
