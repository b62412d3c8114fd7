#include "collectors/claude_transcript.h"

#include "collectors/generic_formats.h"
#include "collectors/json_fields.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace velmora::manager {

namespace {

namespace dom = simdjson::dom;

static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING, "the reader's slack must cover simdjson's padding");

// A main-chain copy of a response always outranks a sidechain copy; between
// copies of the same chain the one with more tokens is the complete one.
constexpr std::int64_t kMainChainRank = std::int64_t{1} << 48;

// A fixed text searched for in many lines, with the C library's memmem where
// there is one (twice as fast here as a Boyer-Moore-Horspool searcher).
class Finder {
public:
    explicit Finder(std::string_view needle) : m_needle(needle) {}
    bool in(std::string_view text) const { return at(text) != std::string_view::npos; }
    // Where the text is first found from `from` on; npos when it is not.
    std::size_t at(std::string_view text, std::size_t from = 0) const
    {
        if (from >= text.size()) return std::string_view::npos;
#ifdef _WIN32
        return text.find(m_needle, from);
#else
        const void *found = memmem(text.data() + from, text.size() - from, m_needle.data(), m_needle.size());
        return found ? static_cast<std::size_t>(static_cast<const char *>(found) - text.data()) : std::string_view::npos;
#endif
    }
    std::size_t size() const { return m_needle.size(); }

private:
    std::string m_needle;
};

dom::parser &threadParser()
{
    thread_local dom::parser parser;
    return parser;
}

std::string_view textAt(dom::element el, std::string_view key)
{
    std::string_view v;
    if (el.at_key(key).get(v) != simdjson::SUCCESS) return {};
    return v;
}

bool flagAt(dom::element el, std::string_view key)
{
    bool v = false;
    if (el.at_key(key).get(v) != simdjson::SUCCESS) return false;
    return v;
}

std::int64_t countAt(dom::element el, std::string_view key)
{
    std::int64_t v = 0;
    if (el.at_key(key).get(v) == simdjson::SUCCESS) return std::max<std::int64_t>(v, 0);
    // Written as a fraction or too large for 64 bits: as countOf reads it.
    double d = 0;
    if (el.at_key(key).get(d) == simdjson::SUCCESS && d > 0 && d < 9e18) return static_cast<std::int64_t>(d);
    return 0;
}

// An event's payload, a flat object written straight to text: building a
// JSON document for a few members cost more than parsing the line did. Its
// texts come from simdjson, which has checked them as UTF-8, or are cut at
// character boundaries, so only quotes, backslashes and control characters
// need escaping; its keys are our own names, which need none.
class Payload {
public:
    Payload() { m_json.reserve(128); }
    Payload &text(std::string_view key, std::string_view value)
    {
        this->key(key);
        if (value.size() > kMaxPayloadTextBytes) quoted(shortened(value, kMaxPayloadTextBytes));
        else quoted(value);
        return *this;
    }
    Payload &number(std::string_view key, std::int64_t value)
    {
        this->key(key);
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_json.append(digits, end);
        return *this;
    }
    Payload &flag(std::string_view key, bool value)
    {
        this->key(key);
        m_json += value ? "true" : "false";
        return *this;
    }
    std::string take()
    {
        m_json += m_json.empty() ? "{}" : "}";
        return std::move(m_json);
    }

private:
    void key(std::string_view key)
    {
        m_json += m_json.empty() ? "{\"" : ",\"";
        m_json += key;
        m_json += "\":";
    }
    void quoted(std::string_view s)
    {
        static constexpr auto kEscaped = [] {
            std::array<bool, 256> escaped{};
            for (std::size_t c = 0; c < 0x20; ++c) escaped[c] = true;
            escaped['"'] = escaped['\\'] = true;
            return escaped;
        }();
        static constexpr char kHex[] = "0123456789abcdef";
        m_json += '"';
        // Runs of characters that need no escape go in whole.
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (!kEscaped[c]) continue;
            m_json.append(s, run, i - run);
            run = i + 1;
            m_json += '\\';
            switch (c) {
            case '"': m_json += '"'; break;
            case '\\': m_json += '\\'; break;
            case '\b': m_json += 'b'; break;
            case '\f': m_json += 'f'; break;
            case '\n': m_json += 'n'; break;
            case '\r': m_json += 'r'; break;
            case '\t': m_json += 't'; break;
            default:
                m_json += "u00";
                m_json += kHex[c >> 4];
                m_json += kHex[c & 0xf];
            }
        }
        m_json.append(s, run);
        m_json += '"';
    }

    std::string m_json;
};

std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The text of a message content or tool result: a string, or the text blocks of an array.
std::string contentText(dom::element content)
{
    std::string_view direct;
    if (content.get(direct) == simdjson::SUCCESS) return std::string(direct);
    dom::array blocks;
    if (content.get(blocks) != simdjson::SUCCESS) return {};
    std::string out;
    for (dom::element block : blocks) {
        if (textAt(block, "type") != "text") continue;
        if (!out.empty()) out += '\n';
        out += textAt(block, "text");
    }
    return out;
}

// Lines that look like user input but are not what the user asked: slash
// command echoes, caveats the tool adds, interruption notes.
bool isTyped(std::string_view text)
{
    static constexpr std::array<std::string_view, 8> kNotTyped{
        "<command-name>", "<command-message>", "<command-args>", "<local-command-stdout>", "<local-command-stderr>",
        "Caveat:", "[Request interrupted", "<system-reminder>"};
    text = trimmed(text);
    if (text.empty()) return false;
    return std::none_of(kNotTyped.begin(), kNotTyped.end(), [&](std::string_view p) { return text.starts_with(p); });
}

class ClaudeTranscriptParser final : public RecordParser {
public:
    explicit ClaudeTranscriptParser(FileSource source)
        : m_source(std::move(source)), m_session(claudeSessionOf(m_source.path)), m_taskId("claude:" + m_session),
          m_sawPrompt(m_source.resumed), m_generic(m_source)
    {
    }

    bool parseLine(std::string_view line, std::int64_t offset, std::vector<IngestEvent> &out,
                   std::string &error) override
    {
        if (trimmed(line).empty()) return true;
        if (isQuietToolResult(line)) {
            forgetAnsweredToolUses(line);
            return true;
        }
        dom::element doc;
        if (const auto err = threadParser().parse(line.data(), line.size(), false).get(doc)) {
            error = std::string("not valid JSON: ") + simdjson::error_message(err);
            return false;
        }
        if (!doc.is_object()) {
            error = "not a JSON object";
            return false;
        }
        std::string_view type;
        if (doc.at_key("type").get(type) != simdjson::SUCCESS) {
            if (doc.at_key("eventType").error() == simdjson::SUCCESS || doc.at_key("event_type").error() == simdjson::SUCCESS)
                return m_generic.parseLine(line, offset, out, error);
            error = "not a transcript record: no \"type\"";
            return false;
        }
        m_line = Line{doc, textAt(doc, "timestamp"), std::nullopt};
        noteFacts(doc);
        if (type == "summary") return onSummary(doc, out);
        if (type != "user" && type != "assistant" && type != "system") return true; // snapshots, queue notes
        if (!lineTime()) {
            error = "a record of type \"" + std::string(type) + "\" without a valid \"timestamp\"";
            return false;
        }
        flushPendingSummary(out);
        if (type == "user") onUser(doc, out);
        else if (type == "assistant") onAssistant(doc, out);
        else onSystem(doc, out);
        return true;
    }

private:
    struct ToolUse {
        std::string name;
        std::string command;
        std::string file;
    };
    struct Line {
        dom::element doc;
        std::string_view timestamp;
        std::optional<EpochMs> at;
    };

    // Most of a transcript's bytes are the results of tool uses that went
    // well, which record nothing once the session's first prompt is known:
    // they are passed over without parsing.
    bool isQuietToolResult(std::string_view line) const
    {
        static const Finder toolResult("\"type\":\"tool_result\""), user("\"type\":\"user\""),
            mainChain("\"isSidechain\":false"), failed("\"is_error\":true");
        return m_sawPrompt && toolResult.in(line) && user.in(line) && mainChain.in(line) && !failed.in(line);
    }

    // A tool use is remembered until its result comes, for a failed result
    // to name what failed; a use has one result, so an answered one is
    // forgotten (a whole history of them ran to tens of megabytes a
    // gigabyte). The ids are found in the text of a line passed over: the
    // key, quotes unescaped, cannot occur inside a JSON string.
    void forgetAnsweredToolUses(std::string_view line)
    {
        static const Finder key("\"tool_use_id\":\"");
        for (std::size_t at = key.at(line); at != std::string_view::npos && !m_toolUses.empty(); at = key.at(line, at)) {
            at += key.size();
            const std::size_t end = line.find('"', at);
            if (end == std::string_view::npos) return;
            if (const auto it = m_toolUses.find(line.substr(at, end - at)); it != m_toolUses.end()) m_toolUses.erase(it);
            at = end;
        }
    }

    std::optional<EpochMs> lineTime()
    {
        if (!m_line.at && !m_line.timestamp.empty()) m_line.at = parseIso(m_line.timestamp);
        return m_line.at;
    }

    void noteFacts(dom::element doc)
    {
        if (const auto cwd = textAt(doc, "cwd"); !cwd.empty() && cwd != m_cwd) {
            m_cwd = std::string(cwd);
            m_factsDue = true;
        }
        std::string_view branch;
        if (doc.at_key("gitBranch").get(branch) == simdjson::SUCCESS && branch != m_branch) {
            m_branch = std::string(branch);
            m_factsDue = true;
        }
    }

    IngestEvent &emit(std::vector<IngestEvent> &out, std::string id, const char *type, EpochMs at)
    {
        IngestEvent &e = appendEvent(out, std::move(id), m_taskId, m_source.sourceTool, type, at, m_source.agentId);
        if (m_factsDue) {
            // The folder name of a project is a lossy encoding of its path;
            // the working directory the lines carry is the real one.
            setProjectFromCwd(e, m_cwd);
            e.gitBranch = m_branch;
            m_factsDue = false;
        }
        m_lastAt = at;
        return e;
    }

    IngestEvent &emitHere(std::vector<IngestEvent> &out, std::string id, const char *type)
    {
        return emit(out, std::move(id), type, *lineTime());
    }

    std::string lineId(std::string_view kind) const
    {
        const auto uuid = textAt(m_line.doc, "uuid");
        return "claude:" + std::string(kind) + ":" + (uuid.empty() ? m_taskId + ":" + std::string(m_line.timestamp)
                                                                    : std::string(uuid));
    }

    bool onSummary(dom::element doc, std::vector<IngestEvent> &out)
    {
        const std::string title = firstLine(textAt(doc, "summary"), 200);
        if (title.empty()) return true;
        m_pendingSummary = title;
        m_pendingSummaryId = "claude:summary:" + m_session + ":" + std::string(textAt(doc, "leafUuid"));
        m_haveSummaryTitle = true;
        // A summary line has no time of its own: it takes the time of the
        // record before it, or of the next one.
        if (m_lastAt) flushPendingSummary(out, m_lastAt);
        return true;
    }

    void flushPendingSummary(std::vector<IngestEvent> &out, EpochMs at = 0)
    {
        if (!m_pendingSummary) return;
        IngestEvent &e = emit(out, m_pendingSummaryId, "SUMMARY", at ? at : *lineTime());
        e.summary = *m_pendingSummary;
        e.title = std::move(*m_pendingSummary);
        m_pendingSummary.reset();
    }

    void announceSubagent(dom::element doc, std::string_view prompt, std::vector<IngestEvent> &out)
    {
        std::string key(textAt(doc, "agentId"));
        if (key.empty()) {
            dom::element parent;
            const bool chainStart = doc.at_key("parentUuid").get(parent) != simdjson::SUCCESS || parent.is_null();
            if (!chainStart) return;
            key = textAt(doc, "uuid");
        }
        if (key.empty() || !m_subagents.insert(key).second) return;
        IngestEvent &e = emitHere(out, "claude:subagent:" + m_session + ":" + key, "SUBAGENT");
        const std::string name = prompt.empty() ? key : firstLine(prompt, 80);
        e.summary = "Subagent: " + name;
        e.payloadJson = Payload().text("name", name).take();
    }

    void onUser(dom::element doc, std::vector<IngestEvent> &out)
    {
        dom::element content;
        if (doc.at_key("message").at_key("content").get(content) != simdjson::SUCCESS) return;
        const bool sidechain = flagAt(doc, "isSidechain");
        std::string prompt;
        std::string_view direct;
        if (content.get(direct) == simdjson::SUCCESS) {
            prompt = std::string(direct);
        } else {
            dom::array blocks;
            if (content.get(blocks) != simdjson::SUCCESS) return;
            for (dom::element block : blocks) {
                const auto blockType = textAt(block, "type");
                if (blockType == "tool_result") onToolResult(block, out);
                else if (blockType == "text" && prompt.empty()) prompt = std::string(textAt(block, "text"));
            }
        }
        if (sidechain) {
            announceSubagent(doc, prompt, out);
            return;
        }
        const bool typed = !flagAt(doc, "isMeta") && !flagAt(doc, "isCompactSummary") && isTyped(prompt);
        if (!typed || m_sawPrompt) return;
        m_sawPrompt = true;
        IngestEvent &e = emitHere(out, "claude:start:" + m_session, "SESSION_START");
        e.summary = "Session started";
        e.payloadJson = Payload().text("initialQuery", shortened(trimmed(prompt), 2000)).take();
        if (!m_haveSummaryTitle) e.title = firstLine(prompt, 120);
    }

    void onToolResult(dom::element block, std::vector<IngestEvent> &out)
    {
        const std::string useId(textAt(block, "tool_use_id"));
        std::optional<ToolUse> answered;
        if (const auto it = m_toolUses.find(useId); it != m_toolUses.end()) {
            answered = std::move(it->second);
            m_toolUses.erase(it);
        }
        if (!flagAt(block, "is_error")) return;
        dom::element content;
        const std::string text = block.at_key("content").get(content) == simdjson::SUCCESS ? contentText(content) : "";
        const ToolUse *use = answered ? &*answered : nullptr;
        std::string id = useId.empty() ? lineId("result") : "claude:result:" + useId;
        Payload payload;
        if (text.find("doesn't want to proceed with this tool use") != std::string::npos
            || text.find("tool use was rejected") != std::string::npos) {
            IngestEvent &e = emitHere(out, std::move(id), "DIFF_REJECTED");
            if (use && !use->file.empty()) payload.text("file", use->file);
            e.summary = use ? "Rejected " + use->name + (use->file.empty() ? "" : " of " + use->file)
                            : std::string("Tool use rejected");
            e.payloadJson = payload.text("note", e.summary).take();
            return;
        }
        const bool test = use && use->name == "Bash" && isTestCommand(use->command);
        IngestEvent &e = emitHere(out, std::move(id), test ? "TEST_FAIL" : "COMMAND_FAILED");
        if (test) payload.text("test", shortened(use->command, 200));
        if (use) payload.text("tool", use->name);
        if (use && !use->command.empty()) payload.text("command", shortened(use->command, 500));
        payload.text("error", shortened(trimmed(text), 500));
        e.summary = test ? "Tests failed" : (use ? use->name + " failed" : std::string("Tool failed"));
        e.payloadJson = payload.take();
    }

    void onAssistant(dom::element doc, std::vector<IngestEvent> &out)
    {
        dom::element message;
        if (doc.at_key("message").get(message) != simdjson::SUCCESS) return;
        const bool sidechain = flagAt(doc, "isSidechain");
        if (sidechain) announceSubagent(doc, {}, out);
        dom::element content;
        const bool hasContent = message.at_key("content").get(content) == simdjson::SUCCESS;
        if (flagAt(doc, "isApiErrorMessage")) {
            IngestEvent &e = emitHere(out, lineId("error"), "API_ERROR");
            e.isRetry = true;
            const std::string text = hasContent ? contentText(content) : "";
            e.summary = firstLine(text, 200);
            e.payloadJson = Payload().text("error", shortened(text, 500)).take();
            return;
        }
        onUsage(doc, message, sidechain, out);
        dom::array blocks;
        if (!hasContent || content.get(blocks) != simdjson::SUCCESS) return;
        for (dom::element block : blocks)
            if (textAt(block, "type") == "tool_use") onToolUse(block, out);
    }

    void onUsage(dom::element doc, dom::element message, bool sidechain, std::vector<IngestEvent> &out)
    {
        dom::element usage;
        if (message.at_key("usage").get(usage) != simdjson::SUCCESS || !usage.is_object()) return;
        const std::string_view model = textAt(message, "model");
        TokenCounts t{countAt(usage, "input_tokens"), countAt(usage, "output_tokens"),
                      countAt(usage, "cache_read_input_tokens"), countAt(usage, "cache_creation_input_tokens")};
        const bool synthetic = model == "<synthetic>";
        if (synthetic && t.input + t.output + t.cacheRead + t.cacheWrite == 0) return;
        // One response is written as several lines, and resumed sessions copy
        // old lines into new files: the response, not the line, is the unit.
        const std::string_view messageId = textAt(message, "id");
        const std::string_view requestId = textAt(doc, "requestId");
        // The request id alone names the response: its OpenTelemetry event
        // (api_request) carries the same id, and both count once.
        std::string id = !messageId.empty() && !requestId.empty() ? "claude:usage:" + std::string(requestId)
                                                                  : lineId("usage");
        const std::int64_t rank = (sidechain ? 0 : kMainChainRank) + t.input + t.output + t.cacheRead + t.cacheWrite;
        // The lines of one response follow each other: settle their copies
        // here rather than hand every one to the store.
        const bool repeat = m_lastUsage < out.size() && out[m_lastUsage].id == id;
        if (repeat && rank <= *out[m_lastUsage].rank) return;
        if (!repeat) m_lastUsage = out.size();
        IngestEvent &e = repeat ? out[m_lastUsage] : emitHere(out, std::move(id), "TOKEN_USAGE");
        e.tokens = t;
        e.rank = rank;
        e.model.reset();
        if (!synthetic && !model.empty()) e.model = std::string(model);
        Payload payload;
        if (e.model) payload.text("model", *e.model);
        payload.number("inputTokens", t.input).number("outputTokens", t.output);
        if (sidechain) payload.flag("subagent", true);
        e.payloadJson = payload.take();
    }

    void onToolUse(dom::element block, std::vector<IngestEvent> &out)
    {
        std::string useId(textAt(block, "id"));
        ToolUse use{std::string(textAt(block, "name")), {}, {}};
        dom::element input;
        if (block.at_key("input").get(input) == simdjson::SUCCESS) {
            use.command = std::string(textAt(input, "command"));
            use.file = std::string(textAt(input, "file_path"));
            if (use.file.empty()) use.file = std::string(textAt(input, "notebook_path"));
        }
        std::string id = useId.empty() ? lineId("tool") : "claude:tool:" + useId;
        Payload payload;
        payload.text("tool", use.name);
        if (isClaudeEditTool(use.name)) {
            IngestEvent &e = emitHere(out, std::move(id), "EDIT");
            if (!use.file.empty()) payload.text("file", use.file);
            e.summary = use.name + (use.file.empty() ? "" : " " + use.file);
            e.payloadJson = payload.take();
        } else {
            IngestEvent &e = emitHere(out, std::move(id), "TOOL_USAGE");
            if (use.name == "Bash") {
                payload.number("runCommands", 1).number("readFiles", 0).text("command", shortened(use.command, 500));
                e.summary = "Bash: " + firstLine(use.command, 120);
            } else if (use.name == "Read") {
                payload.number("runCommands", 0).number("readFiles", 1).text("file", use.file);
                e.summary = "Read " + use.file;
            } else {
                e.summary = use.name;
            }
            e.payloadJson = payload.take();
        }
        if (!useId.empty()) m_toolUses.emplace(std::move(useId), std::move(use));
    }

    void onSystem(dom::element doc, std::vector<IngestEvent> &out)
    {
        const std::string_view subtype = textAt(doc, "subtype");
        if (subtype == "compact_boundary") {
            IngestEvent &e = emitHere(out, lineId("compact"), "COMPACTION");
            Payload payload;
            std::string_view trigger;
            dom::element meta;
            if (doc.at_key("compactMetadata").get(meta) == simdjson::SUCCESS) {
                trigger = textAt(meta, "trigger");
                if (!trigger.empty()) payload.text("trigger", trigger);
                if (const auto pre = countAt(meta, "preTokens")) payload.number("preTokens", pre);
            }
            e.summary = trigger.empty() ? std::string("Context compacted")
                                        : "Context compacted (" + std::string(trigger) + ")";
            e.payloadJson = payload.take();
        } else if (subtype == "api_error") {
            IngestEvent &e = emitHere(out, lineId("error"), "API_ERROR");
            e.isRetry = true;
            Payload payload;
            dom::element err;
            if (doc.at_key("error").get(err) == simdjson::SUCCESS) {
                std::string_view text;
                payload.text("error", err.get(text) == simdjson::SUCCESS ? shortened(text, 500)
                                                                         : shortened(simdjson::minify(err), 500));
            }
            const auto attempt = countAt(doc, "retryAttempt");
            const auto maxRetries = countAt(doc, "maxRetries");
            if (attempt) payload.number("retryAttempt", attempt);
            if (maxRetries) payload.number("maxRetries", maxRetries);
            e.summary = attempt ? "API error, retry " + std::to_string(attempt)
                    + (maxRetries ? " of " + std::to_string(maxRetries) : std::string())
                                : std::string("API error");
            e.payloadJson = payload.take();
        }
    }

    FileSource m_source;
    std::string m_session;
    std::string m_taskId;
    bool m_sawPrompt;
    bool m_haveSummaryTitle = false;
    std::string m_cwd, m_branch;
    bool m_factsDue = false;
    EpochMs m_lastAt = 0;
    std::size_t m_lastUsage = SIZE_MAX; // index in the output of the last usage event
    std::optional<std::string> m_pendingSummary;
    std::string m_pendingSummaryId;
    // Looked up by the views of a line's text, without a copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, ToolUse, TextHash, std::equal_to<>> m_toolUses; // not answered yet
    std::unordered_set<std::string> m_subagents;
    Line m_line{};
    EventLineParser m_generic;
};

} // namespace

std::string claudeSessionOf(const std::string &path)
{
    const std::filesystem::path p(path);
    const std::filesystem::path dir = p.parent_path();
    if (dir.filename() == "subagents" && dir.has_parent_path()) return dir.parent_path().filename().string();
    return p.stem().string();
}

std::unique_ptr<RecordParser> makeClaudeTranscriptParser(const FileSource &source)
{
    return std::make_unique<ClaudeTranscriptParser>(source);
}

bool isClaudeEditTool(std::string_view name)
{
    return name == "Edit" || name == "MultiEdit" || name == "Write" || name == "NotebookEdit";
}

} // namespace velmora::manager
