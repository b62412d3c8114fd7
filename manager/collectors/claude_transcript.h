// Claude Code session transcripts: <projects>/<project>/<session>.jsonl, with
// the session's subagents under <session>/subagents/. One task per session.
#pragma once

#include "collectors/record_parser.h"

namespace velmora::manager {

// The session a transcript file belongs to: the file's own name, or for a
// subagent file the session folder it sits in.
std::string claudeSessionOf(const std::string &path);

std::unique_ptr<RecordParser> makeClaudeTranscriptParser(const FileSource &source);

// Claude Code's tools that change files (their uses are EDIT events).
bool isClaudeEditTool(std::string_view toolName);

} // namespace velmora::manager
