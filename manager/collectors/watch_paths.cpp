#include "collectors/watch_paths.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#ifndef _WIN32
#include <fnmatch.h>
#endif

namespace velmora::manager {

namespace fs = std::filesystem;

namespace {

std::string envOr(const std::map<std::string, std::string> &env, const char *name)
{
    const auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

#ifdef _WIN32
// '*' and '?' only, which is all a file-name pattern needs.
bool wildcardMatch(std::string_view name, std::string_view pattern)
{
    std::size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
#endif

// The "User" folder of an editor built on VS Code ("Code", "Cursor"): where
// it keeps its settings, global storage and per-workspace storage.
std::optional<fs::path> editorUserFolder(const fs::path &home, const std::map<std::string, std::string> &env,
                                         std::string_view editor)
{
#ifdef _WIN32
    const std::string appData = envOr(env, "APPDATA");
    if (appData.empty()) return std::nullopt;
    return fs::path(appData) / editor / "User";
#elif defined(__APPLE__)
    (void)env;
    return home / "Library" / "Application Support" / editor / "User";
#else
    (void)env;
    return home / ".config" / editor / "User";
#endif
}

// Copilot's chat sessions in VS Code and its kin: every workspace's storage
// (whose chatSessions folders the file pattern picks out) and the sessions of
// windows without a folder.
void addVsCodeChatFolders(const fs::path &home, const std::map<std::string, std::string> &env, std::vector<fs::path> &out)
{
    std::vector<fs::path> users;
    for (const char *editor : {"Code", "Code - Insiders", "VSCodium"})
        if (auto folder = editorUserFolder(home, env, editor)) users.push_back(std::move(*folder));
#ifndef _WIN32
    for (const char *server : {".vscode-server", ".vscode-server-insiders"}) users.push_back(home / server / "data" / "User");
#endif
    for (const auto &user : users) {
        out.push_back(user / "workspaceStorage");
        out.push_back(user / "globalStorage" / "emptyWindowChatSessions");
    }
}

// A tool's data folder: its own override, else $XDG_DATA_HOME/<name>, else
// ~/.local/share/<name> (where these tools keep it on every system).
fs::path dataHome(const fs::path &home, const std::map<std::string, std::string> &env, const char *overrideKey,
                  const char *name)
{
    if (const std::string dir = envOr(env, overrideKey); !dir.empty()) return fs::path(dir);
    const std::string data = envOr(env, "XDG_DATA_HOME");
    return (data.empty() ? home / ".local" / "share" : fs::path(data)) / name;
}

} // namespace

std::vector<std::string> standardLocations(std::string_view key, const std::map<std::string, std::string> &env)
{
    const std::string home = envOr(env, "HOME").empty() ? envOr(env, "USERPROFILE") : envOr(env, "HOME");
    if (home.empty()) return {};
    const fs::path h(home);
    std::vector<fs::path> out;
    if (key == "CLAUDE_CODE") {
        if (const std::string dirs = envOr(env, "CLAUDE_CONFIG_DIR"); !dirs.empty()) {
            for (std::size_t start = 0; start <= dirs.size();) {
                auto end = dirs.find(',', start);
                if (end == std::string::npos) end = dirs.size();
                if (end > start) out.push_back(fs::path(dirs.substr(start, end - start)) / "projects");
                start = end + 1;
            }
        } else {
            out.push_back(h / ".claude" / "projects");
            out.push_back(h / ".config" / "claude" / "projects");
        }
    } else if (key == "CONTINUE") {
        out.push_back(h / ".continue" / "dev_data");
    } else if (key == "GITHUB_COPILOT") {
        out.push_back(h / ".copilot" / "session-state");
        addVsCodeChatFolders(h, env, out);
    } else if (key == "CURSOR") {
        if (auto user = editorUserFolder(h, env, "Cursor")) out.push_back(*user / "globalStorage" / "state.vscdb");
    } else if (key == "WARP") {
#if defined(__APPLE__)
        out.push_back(h / "Library" / "Group Containers" / "2BBY89MBSN.dev.warp" / "Library" / "Application Support"
                      / "dev.warp.Warp-Stable" / "warp.sqlite");
#elif !defined(_WIN32)
        const std::string state = envOr(env, "XDG_STATE_HOME");
        out.push_back((state.empty() ? h / ".local" / "state" : fs::path(state)) / "warp-terminal" / "warp.sqlite");
#endif
    } else if (key == "CODEX") {
        const std::string codexHome = envOr(env, "CODEX_HOME");
        const fs::path root = codexHome.empty() ? h / ".codex" : fs::path(codexHome);
        out.push_back(root / "sessions");
        out.push_back(root / "archived_sessions");
    } else if (key == "GEMINI") {
        out.push_back(h / ".gemini" / "tmp");
    } else if (key == "QWEN") {
        out.push_back(h / ".qwen" / "projects");
    } else if (key == "OPENCODE") {
        // Its record files before 1.2, its database since.
        const fs::path data = dataHome(h, env, "OPENCODE_DATA_DIR", "opencode");
        out.push_back(data / "storage");
        out.push_back(data / "opencode.db");
    } else if (key == "AMP") {
        out.push_back(dataHome(h, env, "AMP_DATA_DIR", "amp") / "threads");
    } else if (key == "CLINE") {
        if (auto user = editorUserFolder(h, env, "Code"))
            out.push_back(*user / "globalStorage" / "saoudrizwan.claude-dev" / "tasks");
    }
    std::vector<std::string> paths;
    for (const auto &p : out) paths.push_back(p.string());
    return paths;
}

namespace {

// The last `count` components of a path ("a/b/c", 2 -> "b/c"); nothing when it has fewer.
std::optional<std::string> lastComponents(std::string path, std::size_t count)
{
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    std::size_t start = path.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (start == 0) return std::nullopt;
        const auto slash = path.rfind('/', start - 1);
        if (slash == std::string::npos) return i + 1 == count ? std::optional(path) : std::nullopt;
        start = slash;
    }
    return path.substr(start + 1);
}

bool wildcardMatches(const std::string &name, const std::string &pattern)
{
#ifdef _WIN32
    return wildcardMatch(name, pattern);
#else
    return fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
#endif
}

} // namespace

bool matchesPattern(std::string_view path, std::string_view pattern)
{
    for (std::size_t start = 0; start <= pattern.size();) {
        auto end = pattern.find(';', start);
        if (end == std::string_view::npos) end = pattern.size();
        const std::string one(pattern.substr(start, end - start));
        start = end + 1;
        if (one.empty()) continue;
        const auto components = static_cast<std::size_t>(std::count(one.begin(), one.end(), '/')) + 1;
        const auto tail = lastComponents(std::string(path), components);
        if (tail && wildcardMatches(*tail, one)) return true;
    }
    return false;
}

namespace {

// A folder's files and subfolders in the order of their whole paths: a
// subfolder's name counts as followed by '/', so that walking each folder in
// this order visits every file in the order its path sorts in. `folder` ends
// in a separator.
std::vector<FolderListings::Entry> listFolder(const std::string &folder)
{
    std::vector<FolderListings::Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeEc;
        std::string path = it->path().string();
        const std::size_t nameAt = path.find_last_of("/\\") + 1;
        // Linked folders are not followed: a link back up would never end.
        if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) {
            path += '/';
            entries.push_back({std::move(path), nameAt, true});
        } else if (it->is_regular_file(typeEc)) {
            entries.push_back({std::move(path), nameAt, false});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.key() < b.key(); });
    return entries;
}

using OnFile = std::function<void(const std::string &, bool unchanged)>;

void walkSorted(const std::string &folder, std::string_view pattern, const OnFile &onFile, FolderListings *listings)
{
    const auto visit = [&](const std::vector<FolderListings::Entry> &entries, bool unchanged) {
        for (const auto &e : entries) {
            if (e.folder) walkSorted(e.path, pattern, onFile, listings);
            else if (matchesPattern(e.path, pattern)) onFile(e.path, unchanged);
        }
    };
    if (listings) {
        bool unchanged = false;
        const auto &entries = listings->entriesOf(folder, &unchanged);
        visit(entries, unchanged);
    } else {
        visit(listFolder(folder), false);
    }
}

void walkRoots(const std::vector<std::string> &paths, std::string_view pattern, const OnFile &onFile,
               FolderListings *listings)
{
    // Each root as the prefix its files' paths start with ("/a/b/" for a
    // folder), sorted: then the roots' files follow each other in path order.
    struct Root {
        std::string prefix;
        bool folder;
    };
    std::vector<Root> roots;
    for (const auto &path : paths) {
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec) continue;
        if (fs::is_regular_file(status)) roots.push_back({path, false});
        else if (fs::is_directory(status)) roots.push_back({(fs::path(path) / "").string(), true});
    }
    std::sort(roots.begin(), roots.end(), [](const Root &a, const Root &b) { return a.prefix < b.prefix; });
    const Root *walked = nullptr; // the last folder walked
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const Root &root = roots[i];
        // A root named twice, or inside a folder already walked, was visited with it.
        if (i > 0 && roots[i - 1].prefix == root.prefix) continue;
        if (walked && root.prefix.compare(0, walked->prefix.size(), walked->prefix) == 0) continue;
        if (root.folder) {
            walked = &root;
            walkSorted(root.prefix, pattern, onFile, listings);
        } else {
            onFile(root.prefix, false); // a file named on its own is always looked at
        }
    }
}

} // namespace

void FolderListings::beginPoll(bool everything)
{
    FolderWatch::Changes changes = m_watch ? m_watch->take() : FolderWatch::Changes{{}, false};
    m_changed = std::move(changes.folders);
    m_lookAtAll = everything || !changes.complete;
}

const std::vector<FolderListings::Entry> &FolderListings::entriesOf(const std::string &folder, bool *unchanged)
{
    const bool quiet = !m_lookAtAll && m_watch && m_watch->watching(folder) && !m_changed.count(folder);
    if (unchanged) *unchanged = false;
    if (quiet) {
        if (const auto kept = m_listings.find(folder); kept != m_listings.end()) {
            if (unchanged) *unchanged = true;
            return kept->second.entries;
        }
    }
    // Watched before it is read: a change made while it is read is noticed.
    if (m_watch) m_watch->watch(folder);
    // A change within this long of a listing may carry the same time as the
    // listing's (file times advance in coarse steps); such a listing is
    // made again until it is older.
    constexpr auto kSettledAfter = std::chrono::seconds(2);
    std::error_code ec;
    const auto modifiedAt = fs::last_write_time(folder, ec);
    Listing &listing = m_listings[folder];
    if (ec || !listing.settled || listing.modifiedAt != modifiedAt) {
        const auto listedAt = fs::file_time_type::clock::now();
        listing.entries = listFolder(folder);
        listing.modifiedAt = modifiedAt;
        listing.settled = !ec && listedAt - modifiedAt >= kSettledAfter;
    }
    return listing.entries;
}

void forEachFile(const std::vector<std::string> &paths, std::string_view pattern,
                 const std::function<void(const std::string &)> &onFile, FolderListings *listings)
{
    walkRoots(paths, pattern, [&](const std::string &path, bool) { onFile(path); }, listings);
}

void forEachFile(const std::vector<std::string> &paths, std::string_view pattern, const OnFile &onFile,
                 FolderListings &listings)
{
    walkRoots(paths, pattern, onFile, &listings);
}

} // namespace velmora::manager
