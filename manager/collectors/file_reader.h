// Reading a growing file a piece at a time, and telling whether the file
// under a path is still the one that was read.
#pragma once

#include "store/file_positions.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::manager {

struct FileFacts {
    std::int64_t size = 0;
    EpochMs modifiedAt = 0;
    std::string node; // device and inode (file index on Windows)
};

std::optional<FileFacts> statFile(const std::string &path);

// What names this file: its node and a hash of its first bytes (up to 4 KiB,
// but no more than `readUpTo`), so that a file replaced by another, or
// rewritten from the start, is not taken for the one that was read.
std::string fileIdentity(const std::string &path, const FileFacts &facts, std::int64_t readUpTo);
// The same from bytes already read from the start of the file (all of them
// up to the position the identity is for).
std::string fileIdentity(const FileFacts &facts, std::string_view readFromStart);

// Where reading resumes: the stored offset while the file is the one that
// was read and has not shrunk below it, else 0 (read it again from the start).
std::int64_t resumeOffset(const std::string &path, const FileFacts &facts, const FilePosition *stored);

// A read buffer that keeps its memory between reads, so that reading a large
// backlog does not allocate and fault in fresh pages for every piece.
class ReadBuffer {
public:
    // Up to `bytes` from `offset` (fewer when the file is shorter), followed
    // by kLinePadding spare bytes. Nothing, with `error` set, when the file
    // cannot be read.
    std::optional<std::string_view> read(const std::string &path, std::int64_t offset, std::size_t bytes,
                                         std::string &error);

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
};

} // namespace velmora::manager
