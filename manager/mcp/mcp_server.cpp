#include "mcp/mcp_server.h"

#include "mcp/mcp_tools.h"
#include "store/store.h"

#include <iostream>

namespace velmora::manager {

namespace {

using Json = nlohmann::ordered_json;

// JSON-RPC 2.0 error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

struct RpcError {
    int code;
    std::string message;
};

Json errorResponse(const Json &id, int code, const std::string &message)
{
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::string dump(const Json &j)
{
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The client's version when we speak it, else our newest (the client then
// decides whether it can go on).
std::string negotiateVersion(const Json &params)
{
    const auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string())
        for (const char *v : kMcpProtocolVersions)
            if (*it == v) return v;
    return kMcpProtocolVersions[0];
}

Json toolList()
{
    Json tools = Json::array();
    for (const McpTool &t : mcpTools()) {
        tools.push_back({{"name", t.name},
                         {"title", t.title},
                         {"description", t.description},
                         {"inputSchema", t.inputSchema()},
                         {"annotations", {{"readOnlyHint", true}, {"openWorldHint", false}}}});
    }
    return Json{{"tools", std::move(tools)}};
}

Json toolResult(const Json &value, bool isError)
{
    Json result{{"content", Json::array({{{"type", "text"}, {"text", value.is_string() ? value.get<std::string>() : dump(value)}}})}};
    if (value.is_object()) result["structuredContent"] = value;
    result["isError"] = isError;
    return result;
}

} // namespace

McpSession::McpSession(Store *store, std::string storeError) : m_store(store), m_storeError(std::move(storeError)) {}

Json McpSession::callTool(const Json &params)
{
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) throw RpcError{kInvalidParams, "tools/call needs a tool \"name\""};
    const McpTool *tool = nullptr;
    for (const McpTool &t : mcpTools())
        if (*name == t.name) tool = &t;
    if (!tool) throw RpcError{kInvalidParams, "Unknown tool: " + name->get<std::string>()};
    Json args = params.contains("arguments") && !params["arguments"].is_null() ? params["arguments"] : Json::object();
    if (!args.is_object()) throw RpcError{kInvalidParams, "\"arguments\" must be an object"};
    if (!m_store) return toolResult(Json(m_storeError), true);
    try {
        return toolResult(tool->run(*m_store, args, nowMs()), false);
    } catch (const ToolArgumentError &e) {
        return toolResult(Json(std::string(e.what())), true);
    } catch (const std::exception &e) {
        return toolResult(Json("the database could not answer: " + std::string(e.what())), true);
    }
}

Json McpSession::handleRequest(const std::string &method, const Json &params)
{
    if (method == "initialize") {
        return Json{{"protocolVersion", negotiateVersion(params)},
                    {"capabilities", {{"tools", {{"listChanged", false}}}}},
                    {"serverInfo", {{"name", "velmora-lite"}, {"title", "Velmora Lite"}, {"version", "0.1.0"}}},
                    {"instructions",
                     "Read-only access to the AI coding telemetry that Velmora Lite collects: tasks, retries, tokens "
                     "and spend."}};
    }
    if (method == "ping") return Json::object();
    if (method == "tools/list") return toolList();
    if (method == "tools/call") return callTool(params);
    throw RpcError{kMethodNotFound, "Method not found: " + method};
}

std::optional<Json> McpSession::handle(const Json &message)
{
    if (message.is_array()) {
        if (message.empty()) return errorResponse(nullptr, kInvalidRequest, "an empty batch");
        Json answers = Json::array();
        for (const Json &m : message)
            if (auto a = handle(m)) answers.push_back(std::move(*a));
        if (answers.empty()) return std::nullopt;
        return answers;
    }
    const Json id = message.is_object() && message.contains("id") ? message["id"] : Json();
    const bool isRequest = message.is_object() && message.contains("id");
    if (!message.is_object() || message.value("jsonrpc", "") != "2.0" || !message.contains("method")
        || !message["method"].is_string()) {
        // Answers to our requests would land here; this server sends none.
        if (message.is_object() && (message.contains("result") || message.contains("error"))) return std::nullopt;
        return errorResponse(id, kInvalidRequest, "not a JSON-RPC 2.0 request");
    }
    if (isRequest && !id.is_string() && !id.is_number_integer())
        return errorResponse(nullptr, kInvalidRequest, "\"id\" must be a string or an integer");
    const std::string method = message["method"];
    const Json params = message.contains("params") && message["params"].is_object() ? message["params"] : Json::object();
    if (!isRequest) return std::nullopt; // notifications: initialized, cancelled, ...
    try {
        return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", handleRequest(method, params)}};
    } catch (const RpcError &e) {
        return errorResponse(id, e.code, e.message);
    } catch (const std::exception &e) {
        return errorResponse(id, kInternalError, e.what());
    }
}

std::optional<std::string> McpSession::handleLine(std::string_view line)
{
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
    const Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) return dump(errorResponse(nullptr, kParseError, "Parse error: not valid JSON"));
    auto answer = handle(message);
    if (!answer) return std::nullopt;
    return dump(*answer);
}

int runMcpServer(const std::string &dbPath, std::istream &in, std::ostream &out)
{
    std::unique_ptr<Store> store;
    std::string storeError;
    try {
        store = std::make_unique<Store>(dbPath, Store::Access::ReadOnly);
    } catch (const std::exception &e) {
        storeError = "no Velmora Lite database to read at " + dbPath + " (" + e.what()
            + "); start the manager once to create it";
        std::cerr << "[velmora-lite] mcp: " << storeError << std::endl;
    }
    McpSession session(store.get(), storeError);
    std::string line;
    while (std::getline(in, line)) {
        if (auto answer = session.handleLine(line)) {
            out << *answer << '\n';
            out.flush();
        }
    }
    return 0;
}

} // namespace velmora::manager
