// Where the collectors stopped reading each file. A position is written in
// the same transaction as the events read up to it, so that after a crash
// the next start neither repeats nor skips a line.
#pragma once

#include "store/time_util.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace velmora::manager {

class Connection;

struct FilePosition {
    std::string path;
    std::string sourceTool;
    std::int64_t offset = 0;   // bytes consumed: everything before is stored
    std::int64_t size = 0;     // file size when last read
    std::string identity;      // tells a replaced file from the one that was read
    EpochMs modifiedAt = 0;
};

std::unordered_map<std::string, FilePosition> loadFilePositions(Connection &conn);
void saveFilePosition(Connection &conn, const FilePosition &position, EpochMs now);

} // namespace velmora::manager
