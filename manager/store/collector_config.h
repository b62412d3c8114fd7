// How each collector reads its files: a file-name pattern and a format name,
// kept in the settings table and changed through the API.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::manager {

class Connection;

struct CollectorConfig {
    std::string filePattern = "*.jsonl";
    std::string format = "jsonl";
    bool operator==(const CollectorConfig &) const = default;
};

// What a collector reads until it is told otherwise: JSON lines, except for
// Cline, which keeps each task as JSON documents in a folder of its own,
// Copilot, whose files are picked out by their folders among VS Code's, and
// Cursor and Warp, whose conversations are in their databases.
CollectorConfig defaultCollectorConfig(std::string_view sourceKey);

// Every collector in the fixed tool order, stored values over the defaults.
std::vector<std::pair<std::string, CollectorConfig>> readCollectorConfigs(Connection &conn);

// Stores the whole set (as read by readCollectorConfigs, with changes).
void writeCollectorConfigs(Connection &conn, const std::vector<std::pair<std::string, CollectorConfig>> &configs);

} // namespace velmora::manager
