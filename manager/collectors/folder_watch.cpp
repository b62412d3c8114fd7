#include "collectors/folder_watch.h"

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace velmora::manager {

#if defined(__linux__)

namespace {

// Everything that can change what a folder lists or what a file in it holds.
constexpr std::uint32_t kWatched = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderWatch::FolderWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch()
{
    if (m_fd >= 0) close(m_fd);
}

bool FolderWatch::watch(const std::string &folder)
{
    if (m_fd < 0) return false;
    if (watching(folder)) return true;
    const int wd = inotify_add_watch(m_fd, folder.c_str(), kWatched);
    if (wd < 0) return false; // gone, not a folder, or out of watches: looked at every poll
    m_byWatch[wd].insert(folder);
    m_folders[folder] = wd;
    return true;
}

void FolderWatch::forget(int wd)
{
    const auto it = m_byWatch.find(wd);
    if (it == m_byWatch.end()) return;
    for (const auto &folder : it->second) m_folders.erase(folder);
    m_byWatch.erase(it);
}

FolderWatch::Changes FolderWatch::take()
{
    Changes changes;
    if (m_fd < 0) {
        changes.complete = false;
        return changes;
    }
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EAGAIN: nothing more for now
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changes.complete = false;
                continue;
            }
            const auto it = m_byWatch.find(event->wd);
            if (it == m_byWatch.end()) continue;
            changes.folders.insert(it->second.begin(), it->second.end());
            // The folder went away or moved: its watch ends, and it is looked at afresh.
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (!(event->mask & IN_IGNORED)) inotify_rm_watch(m_fd, event->wd);
                forget(event->wd);
            }
        }
    }
    return changes;
}

#else

FolderWatch::FolderWatch() = default;
FolderWatch::~FolderWatch() = default;

bool FolderWatch::watch(const std::string &)
{
    return false;
}

void FolderWatch::forget(int) {}

FolderWatch::Changes FolderWatch::take()
{
    Changes changes;
    changes.complete = false;
    return changes;
}

#endif

} // namespace velmora::manager
