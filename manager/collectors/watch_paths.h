// Where each tool keeps its files, and finding the files a collector reads.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::manager {

// The tool's standard per-user folders on this platform (which need not
// exist), from the environment's HOME, APPDATA and the tool's own variables.
std::vector<std::string> standardLocations(std::string_view sourceKey, const std::map<std::string, std::string> &env);

// Whether a file's path matches a shell-style file-name pattern ("*.jsonl",
// "ui_messages.json"); several may be given separated by ';'. A pattern
// with folders ("chatSessions/*.json") matches the path's last components.
bool matchesPattern(std::string_view path, std::string_view pattern);

// What walks found in each folder, kept by a caller that walks the same
// folders again and again (the collectors' polls): a folder whose
// modification time is the same as at a listing made well after that time
// holds the same entries and is not read again. Reading a folder costs
// several system calls, a thousand folders of transcripts most of an idle
// poll.
class FolderListings {
public:
    struct Entry {
        std::string path; // a subfolder's ends in '/', which orders it among the files
        std::size_t nameAt = 0;
        bool folder = false;
        std::string_view key() const { return std::string_view(path).substr(nameAt); }
    };
    // The entries of `folder` (which ends in a separator) in walking order.
    const std::vector<Entry> &entriesOf(const std::string &folder);

private:
    struct Listing {
        std::filesystem::file_time_type modifiedAt;
        bool settled = false; // made long enough after modifiedAt to miss no change
        std::vector<Entry> entries;
    };
    std::unordered_map<std::string, Listing> m_listings;
};

// Calls `onFile` for each regular file that `paths` name, once, in the order
// of their paths: a file as it is, a folder searched through its subfolders
// (not through linked ones) for names matching `pattern`. Paths that do not
// exist give nothing. With `listings`, folders that did not change since
// they were last read are not read again.
void forEachFile(const std::vector<std::string> &paths, std::string_view pattern,
                 const std::function<void(const std::string &)> &onFile, FolderListings *listings = nullptr);

} // namespace velmora::manager
