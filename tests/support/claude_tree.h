// Writes a tree of Claude Code session transcripts as the tool lays them out
// (<root>/projects/<project>/<session>.jsonl, subagents under
// <session>/subagents/), with the token totals that a correct reader must
// find: responses split over several lines that repeat their usage, tool
// results of realistic size, subagents on a sidechain, and resumed sessions
// that begin with copies of an earlier session's lines. Plain C++, no Qt, so
// that tests and benchmarks share it. The same spec gives the same tree.
//
// A copied response counts for the first file that holds it, in path order.
//
// The shape knobs (sessions' length, subagents, resumes) default to the
// everyday tree; changing one gives, say, many short sessions or a few very
// long ones, with totals as right as ever.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace velmora::testing {

struct UsageTotals {
    std::int64_t input = 0, output = 0, cacheCreation = 0, cacheRead = 0;
    bool operator==(const UsageTotals &) const = default;
    UsageTotals &operator+=(const UsageTotals &o)
    {
        input += o.input;
        output += o.output;
        cacheCreation += o.cacheCreation;
        cacheRead += o.cacheRead;
        return *this;
    }
};

struct ClaudeTreeSpec {
    std::filesystem::path root;      // the tree goes to <root>/projects
    std::int64_t targetBytes = 1 << 20;
    std::uint64_t seed = 1;
    int projects = 6;
    std::int64_t startEpochSeconds = 1767225600; // 2026-01-01T00:00:00Z
    // API responses in a main session, drawn evenly from this range.
    int minResponses = 8, maxResponses = 60;
    // One session in `subagentOneIn` runs subagents, 1 to `maxSubagents` of them.
    int subagentOneIn = 4, maxSubagents = 1;
    // One session in `resumeOneIn` is resumed: it begins with copies of the
    // lines of up to `resumeCopies` earlier responses.
    int resumeOneIn = 10, resumeCopies = 6;
};

struct ClaudeTree {
    std::map<std::string, UsageTotals> sessions; // session id -> its tokens
    UsageTotals overall;
    std::int64_t bytes = 0;
    int files = 0;
};

namespace detail {

inline std::string isoAt(std::int64_t ms)
{
    const std::time_t s = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

class TreeWriter {
public:
    explicit TreeWriter(const ClaudeTreeSpec &spec) : m_spec(spec), m_rng(spec.seed) {}

    ClaudeTree run()
    {
        const auto projectsDir = m_spec.root / "projects";
        std::vector<Copy> earlier; // responses of finished sessions, for resumed ones
        std::int64_t clock = m_spec.startEpochSeconds * 1000;
        for (int n = 0; m_tree.bytes < m_spec.targetBytes; ++n) {
            const std::string project = "-home-dev-project" + std::to_string(n % m_spec.projects);
            const std::string cwd = "/home/dev/project" + std::to_string(n % m_spec.projects);
            const std::string session = "0000" + std::to_string(m_spec.seed) + "-" + std::to_string(n) + "-sess";
            const auto dir = projectsDir / project;
            std::filesystem::create_directories(dir);
            clock += 60'000 + static_cast<std::int64_t>(pick(0, 600'000));
            std::int64_t t = clock;
            m_file = FileRecord{dir / (session + ".jsonl"), session, {}, {}};
            if (!earlier.empty() && oneIn(m_spec.resumeOneIn)) {
                for (std::size_t i = 0; i < earlier.size() && i < copies(); ++i) {
                    m_file.text += earlier[i].line;
                    m_file.responses.emplace_back(earlier[i].key, earlier[i].usage);
                }
            }
            m_file.text += line(cwd, session, false, "user", t, userMessage("Please work on task " + std::to_string(n)));
            const int responses = static_cast<int>(pick(count(m_spec.minResponses), count(m_spec.maxResponses)));
            for (int r = 0; r < responses; ++r) {
                t += static_cast<std::int64_t>(pick(2'000, 40'000));
                const std::size_t before = m_file.text.size();
                const Copy copy = response(cwd, session, false, t);
                if (static_cast<std::size_t>(r) < copies()) earlier.push_back({m_file.text.substr(before), copy.key, copy.usage});
            }
            flush();
            if (oneIn(m_spec.subagentOneIn)) writeSubagents(dir, cwd, session, clock + 5'000);
            // The pool of lines to copy keeps the latest responses, at least
            // enough for one resumed session.
            const std::size_t pool = std::max<std::size_t>(64, 2 * copies());
            if (earlier.size() > pool) earlier.erase(earlier.begin(), earlier.begin() + static_cast<std::ptrdiff_t>(pool / 2));
        }
        attribute();
        return m_tree;
    }

private:
    std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(m_rng); }
    bool oneIn(int n) { return pick(0, count(n) - 1) == 0; }
    static std::uint64_t count(int n) { return static_cast<std::uint64_t>(std::max(1, n)); }
    std::size_t copies() const { return static_cast<std::size_t>(std::max(0, m_spec.resumeCopies)); }

    std::string filler(std::size_t bytes)
    {
        static const char *words[] = {"const", "return", "value", "index", "parser", "session", "config", "result",
                                      "error", "build", "test", "file"};
        std::string out;
        while (out.size() < bytes) {
            out += words[pick(0, 11)];
            out += pick(0, 7) == 0 ? "\\n" : " ";
        }
        return out;
    }

    static std::string userMessage(const std::string &text)
    {
        return R"({"role":"user","content":")" + text + R"("})";
    }

    std::string line(const std::string &cwd, const std::string &session, bool sidechain, const char *type, std::int64_t t,
                     const std::string &message, const std::string &extra = {})
    {
        const std::string parent = std::to_string(m_uuid);
        const std::string uuid = std::to_string(++m_uuid);
        return std::string(R"({"parentUuid":"p)") + parent + R"(","isSidechain":)"
            + (sidechain ? "true" : "false") + R"(,"userType":"external","cwd":")" + cwd + R"(","sessionId":")" + session
            + R"(","version":"2.0.14","gitBranch":"main","type":")" + type + R"(","message":)" + message + extra
            + R"(,"uuid":"u)" + uuid + R"(","timestamp":")" + isoAt(t) + "\"}\n";
    }

    struct Copy {
        std::string line; // every line of the response (for copies)
        std::string key;  // message id + request id
        UsageTotals usage;
    };
    struct FileRecord {
        std::filesystem::path path;
        std::string session;
        std::string text;
        std::vector<std::pair<std::string, UsageTotals>> responses; // in file order
    };

    // Appends one API response to the current file: one to three lines
    // sharing message id, request id and usage, then the results of its tool uses.
    Copy response(const std::string &cwd, const std::string &session, bool sidechain, std::int64_t t)
    {
        const std::string messageId = "msg_" + std::to_string(m_spec.seed) + "_" + std::to_string(++m_messages);
        const UsageTotals u{static_cast<std::int64_t>(pick(1, 400)), static_cast<std::int64_t>(pick(5, 3000)),
                            static_cast<std::int64_t>(pick(0, 20000)), static_cast<std::int64_t>(pick(0, 150000))};
        const char *model = sidechain ? "claude-haiku-4-5-20251001" : (pick(0, 4) == 0 ? "claude-opus-4-1-20250805"
                                                                                     : "claude-sonnet-4-5-20250929");
        const std::string usage = R"("usage":{"input_tokens":)" + std::to_string(u.input)
            + R"(,"cache_creation_input_tokens":)" + std::to_string(u.cacheCreation) + R"(,"cache_read_input_tokens":)"
            + std::to_string(u.cacheRead) + R"(,"output_tokens":)" + std::to_string(u.output)
            + R"(,"service_tier":"standard"})";
        std::string &out = m_file.text;
        const int parts = static_cast<int>(pick(1, 3));
        for (int p = 0; p < parts; ++p) {
            const bool toolUse = p > 0 || pick(0, 2) == 0;
            const std::string toolId = "toolu_" + std::to_string(m_spec.seed) + "_" + std::to_string(++m_tools);
            const std::string content = toolUse
                ? R"([{"type":"tool_use","id":")" + toolId + R"(","name":"Bash","input":{"command":"npm run build","description":"Build"}}])"
                : R"([{"type":"text","text":")" + filler(pick(40, 600)) + R"("}])";
            const std::string message = R"({"id":")" + messageId + R"(","type":"message","role":"assistant","model":")"
                + model + R"(","content":)" + content + R"(,"stop_reason":null,)" + usage + "}";
            out += line(cwd, session, sidechain, "assistant", t + p, message,
                        R"(,"requestId":"req_)" + std::to_string(m_spec.seed) + "_" + std::to_string(m_messages) + "\"");
            if (toolUse) {
                const bool failed = pick(0, 12) == 0;
                out += line(cwd, session, sidechain, "user", t + p + 500,
                            R"({"role":"user","content":[{"tool_use_id":")" + toolId + R"(","type":"tool_result","content":")"
                                + filler(pick(100, 6000)) + R"(","is_error":)" + (failed ? "true" : "false") + "}]}");
            }
        }
        m_file.responses.emplace_back(messageId, u);
        return Copy{{}, messageId, u};
    }

    // Draws the number only when more than one is possible: the everyday
    // tree takes no number from the generator here.
    void writeSubagents(const std::filesystem::path &dir, const std::string &cwd, const std::string &session,
                        std::int64_t t)
    {
        const int agents = m_spec.maxSubagents > 1 ? static_cast<int>(pick(1, count(m_spec.maxSubagents))) : 1;
        for (int a = 0; a < agents; ++a) writeSubagent(dir, cwd, session, t + a * 60'000);
    }

    void writeSubagent(const std::filesystem::path &dir, const std::string &cwd, const std::string &session, std::int64_t t)
    {
        const auto subDir = dir / session / "subagents";
        std::filesystem::create_directories(subDir);
        m_file = FileRecord{subDir / ("agent-" + std::to_string(++m_agents) + ".jsonl"), session, {}, {}};
        m_file.text = line(cwd, session, true, "user", t, userMessage("Look for the failing test"));
        for (int r = static_cast<int>(pick(2, 10)); r > 0; --r) response(cwd, session, true, t += 3'000);
        flush();
    }

    void flush()
    {
        std::ofstream(m_file.path, std::ios::binary) << m_file.text;
        m_tree.bytes += static_cast<std::int64_t>(m_file.text.size());
        ++m_tree.files;
        m_file.text.clear();
        m_files.push_back(std::move(m_file));
    }

    void attribute()
    {
        std::sort(m_files.begin(), m_files.end(),
                  [](const FileRecord &a, const FileRecord &b) { return a.path.string() < b.path.string(); });
        std::set<std::string> seen;
        for (const auto &f : m_files) {
            for (const auto &[key, usage] : f.responses) {
                if (!seen.insert(key).second) continue;
                m_tree.sessions[f.session] += usage;
                m_tree.overall += usage;
            }
        }
    }

    const ClaudeTreeSpec &m_spec;
    std::mt19937_64 m_rng;
    ClaudeTree m_tree;
    FileRecord m_file;
    std::vector<FileRecord> m_files;
    std::uint64_t m_uuid = 0, m_messages = 0, m_tools = 0, m_agents = 0;
};

} // namespace detail

inline ClaudeTree generateClaudeTree(const ClaudeTreeSpec &spec)
{
    return detail::TreeWriter(spec).run();
}

} // namespace velmora::testing
