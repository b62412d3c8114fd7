// Which watched folders changed since the last look, from the system's own
// notices (inotify on Linux): a poll then looks only at the folders where
// something happened instead of asking after every file of a long history,
// which cost an idle poll over 6,000 transcripts some 18 ms of CPU, most of
// it in the kernel's path lookups. Elsewhere, or when the system refuses
// (out of watches), nothing is watched and every folder is looked at.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace velmora::manager {

class FolderWatch {
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // Starts watching `folder` (ending in a separator) for changes to itself
    // and to the entries in it; true when it is watched from now on.
    bool watch(const std::string &folder);
    bool watching(const std::string &folder) const { return m_folders.count(folder) != 0; }

    struct Changes {
        std::unordered_set<std::string> folders; // where something happened
        bool complete = true;                     // false: notices were lost, look at everything
    };
    // What happened since the last call.
    Changes take();

private:
    void forget(int wd);

    int m_fd = -1;
    std::unordered_map<int, std::unordered_set<std::string>> m_byWatch; // one folder may be reached by two paths
    std::unordered_map<std::string, int> m_folders;
};

} // namespace velmora::manager
