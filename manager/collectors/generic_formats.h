// The two formats any tool can write: the generic event lines (see the event
// line format in manager/README.md) and a plain-text log of one event per
// line ("<time> <TYPE> <text>").
#pragma once

#include "collectors/record_parser.h"

namespace velmora::manager {

class EventLineParser : public RecordParser {
public:
    explicit EventLineParser(FileSource source) : m_source(std::move(source)) {}
    bool parseLine(std::string_view line, std::int64_t offset, std::vector<IngestEvent> &out,
                   std::string &error) override;

    // Whether a JSON line looks like a generic event rather than a tool's own
    // record: it names its event type.
    static bool looksLikeEventLine(std::string_view line);

private:
    FileSource m_source;
};

class PlainTextLogParser : public RecordParser {
public:
    explicit PlainTextLogParser(FileSource source);
    bool parseLine(std::string_view line, std::int64_t offset, std::vector<IngestEvent> &out,
                   std::string &error) override;

private:
    FileSource m_source;
    std::string m_taskId;
};

} // namespace velmora::manager
