// `velmora-lite mcp`: a Model Context Protocol server on standard input and
// output (JSON-RPC 2.0, one message per line) whose tools answer questions
// about tasks, retries and spend from the manager's database, read only.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace velmora::manager {

class Store;

// Protocol versions this server speaks, newest first.
inline constexpr const char *kMcpProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

class McpSession {
public:
    // `store` may be null when the database could not be opened; every tool
    // call then reports `storeError`.
    McpSession(Store *store, std::string storeError);

    // The answer to one incoming message (a request, a notification or a
    // batch of them); nothing for notifications.
    std::optional<nlohmann::ordered_json> handle(const nlohmann::ordered_json &message);
    // Same, from the text of one line; a line that is not JSON gets a parse error.
    std::optional<std::string> handleLine(std::string_view line);

private:
    nlohmann::ordered_json handleRequest(const std::string &method, const nlohmann::ordered_json &params);
    nlohmann::ordered_json callTool(const nlohmann::ordered_json &params);

    Store *m_store;
    std::string m_storeError;
};

// Serves until the input ends. Logs go to standard error: standard output
// belongs to the protocol.
int runMcpServer(const std::string &dbPath, std::istream &in, std::ostream &out);

} // namespace velmora::manager
