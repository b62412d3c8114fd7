// The tools the MCP server offers: each a name, a description for the
// model, a JSON Schema of its arguments and a function over the database.
#pragma once

#include "store/time_util.h"

#include <nlohmann/json.hpp>

#include <span>
#include <stdexcept>

namespace velmora::manager {

class Store;
using McpJson = nlohmann::ordered_json;

// Arguments a tool cannot work with; reported to the client as a tool error.
class ToolArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct McpTool {
    const char *name;
    const char *title;
    const char *description;
    McpJson (*inputSchema)();
    McpJson (*run)(Store &store, const McpJson &arguments, EpochMs now);
};

std::span<const McpTool> mcpTools();

} // namespace velmora::manager
