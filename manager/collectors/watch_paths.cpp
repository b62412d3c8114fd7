#include "collectors/watch_paths.h"

#include <algorithm>
#include <filesystem>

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
    } else if (key == "CLINE") {
        const fs::path storage = fs::path("User") / "globalStorage" / "saoudrizwan.claude-dev" / "tasks";
#ifdef _WIN32
        if (const std::string appData = envOr(env, "APPDATA"); !appData.empty())
            out.push_back(fs::path(appData) / "Code" / storage);
#elif defined(__APPLE__)
        out.push_back(h / "Library" / "Application Support" / "Code" / storage);
#else
        out.push_back(h / ".config" / "Code" / storage);
#endif
    }
    std::vector<std::string> paths;
    for (const auto &p : out) paths.push_back(p.string());
    return paths;
}

bool matchesPattern(std::string_view fileName, std::string_view pattern)
{
    const std::string name(fileName);
    for (std::size_t start = 0; start <= pattern.size();) {
        auto end = pattern.find(';', start);
        if (end == std::string_view::npos) end = pattern.size();
        const std::string one(pattern.substr(start, end - start));
        if (!one.empty()) {
#ifdef _WIN32
            if (wildcardMatch(name, one)) return true;
#else
            if (fnmatch(one.c_str(), name.c_str(), 0) == 0) return true;
#endif
        }
        start = end + 1;
    }
    return false;
}

std::vector<std::string> findFiles(const std::vector<std::string> &paths, std::string_view pattern)
{
    std::vector<std::string> files;
    for (const auto &root : paths) {
        std::error_code ec;
        const auto status = fs::status(root, ec);
        if (ec) continue;
        if (fs::is_regular_file(status)) {
            files.push_back(root);
            continue;
        }
        if (!fs::is_directory(status)) continue;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code fileEc;
            if (it->is_regular_file(fileEc) && matchesPattern(it->path().filename().string(), pattern))
                files.push_back(it->path().string());
        }
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

} // namespace velmora::manager
