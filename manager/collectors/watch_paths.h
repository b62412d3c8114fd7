// Where each tool keeps its files, and finding the files a collector reads.
#pragma once

#include "collectors/folder_watch.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
//
// With a FolderWatch, a folder it watches where nothing happened since the
// last poll is not even asked for its time, and its files count as
// unchanged: a poll then costs what changed, not the size of the history.
class FolderListings {
public:
    struct Entry {
        std::string path; // a subfolder's ends in '/', which orders it among the files
        std::size_t nameAt = 0;
        bool folder = false;
        std::string_view key() const { return std::string_view(path).substr(nameAt); }
    };
    explicit FolderListings(FolderWatch *watch = nullptr) : m_watch(watch) {}

    // Starts a poll: takes what the watch saw since the last one. With
    // `everything` (now and then, in case a change went unnoticed, as on a
    // network share), every folder and file is looked at again.
    void beginPoll(bool everything);
    // The entries of `folder` (which ends in a separator) in walking order;
    // `unchanged` tells whether nothing changed in it or its files since the
    // last poll.
    const std::vector<Entry> &entriesOf(const std::string &folder, bool *unchanged = nullptr);

private:
    struct Listing {
        std::filesystem::file_time_type modifiedAt;
        bool settled = false; // made long enough after modifiedAt to miss no change
        std::vector<Entry> entries;
    };
    std::unordered_map<std::string, Listing> m_listings;
    FolderWatch *m_watch;
    bool m_lookAtAll = true;
    std::unordered_set<std::string> m_changed;
};

// Calls `onFile` for each regular file that `paths` name, once, in the order
// of their paths: a file as it is, a folder searched through its subfolders
// (not through linked ones) for names matching `pattern`. Paths that do not
// exist give nothing. With `listings`, folders that did not change since
// they were last read are not read again.
void forEachFile(const std::vector<std::string> &paths, std::string_view pattern,
                 const std::function<void(const std::string &)> &onFile, FolderListings *listings = nullptr);

// The same, saying for each file whether it is known unchanged since the
// last poll of `listings` (in a watched folder where nothing happened).
void forEachFile(const std::vector<std::string> &paths, std::string_view pattern,
                 const std::function<void(const std::string &, bool unchanged)> &onFile, FolderListings &listings);

} // namespace velmora::manager
