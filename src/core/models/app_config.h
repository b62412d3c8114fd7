#pragma once
// Everything the user configures about the connection to the manager and the
// backend the application starts. Immutable; shared as AppConfigPtr. Records
// compare by identity only.

#include "models/json_read.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace velmora {

class AppConfig;
using AppConfigPtr = std::shared_ptr<const AppConfig>;

// One collector per supported tool, in this order everywhere.
struct CollectorTool {
    const char *toolId;        // "cursor"
    const char *settingsName;  // "Cursor"
    const char *sourceKey;     // "CURSOR"
    const char *watchPathKey;  // "cursorWatchPaths"
    const char *environmentVariable; // "VELMORA_CURSOR_PATHS"
};
inline constexpr std::array<CollectorTool, 8> kCollectorTools{{
    {"cursor", "Cursor", "CURSOR", "cursorWatchPaths", "VELMORA_CURSOR_PATHS"},
    {"claude", "Claude Code", "CLAUDE_CODE", "claudeWatchPaths", "VELMORA_CLAUDE_PATHS"},
    {"warp", "Warp/Oz", "WARP", "warpWatchPaths", "VELMORA_WARP_PATHS"},
    {"windsurf", "Windsurf", "WINDSURF", "windsurfWatchPaths", "VELMORA_WINDSURF_PATHS"},
    {"cline", "Cline", "CLINE", "clineWatchPaths", "VELMORA_CLINE_PATHS"},
    {"aider", "Aider", "AIDER", "aiderWatchPaths", "VELMORA_AIDER_PATHS"},
    {"continue", "Continue", "CONTINUE", "continueWatchPaths", "VELMORA_CONTINUE_PATHS"},
    {"copilot", "GitHub Copilot", "GITHUB_COPILOT", "copilotWatchPaths", "VELMORA_COPILOT_PATHS"},
}};

class AppConfig {
public:
    static constexpr const char *kDefaultHost = "127.0.0.1";
    static constexpr int kDefaultPort = 18081;

    // Fields that copyWith may change; the token is always given.
    struct Changes {
        std::optional<QString> host;
        std::optional<std::int64_t> port;
        std::optional<bool> useTls;
        std::optional<QString> managerPath;
        std::optional<bool> autoStartBackend;
        std::optional<QString> dataDir;
        std::array<std::optional<QString>, 8> watchPaths; // in kCollectorTools order
    };

    AppConfig() = default;

    // The one shared default record.
    static const AppConfigPtr &defaults();

    // Strict about types, lenient about missing keys; never takes a token.
    static AppConfigPtr fromJson(const json::Json &object);
    static std::int64_t readPort(const json::Json *value);
    // An integer written in text: surrounding white space and a sign allowed,
    // "0x" for hexadecimal; nothing when the text is no integer.
    static std::optional<std::int64_t> parseInteger(const QString &text);
    json::Json toJson() const;
    AppConfigPtr copyWith(const QString &adminToken, const Changes &changes = {}) const;
    QString baseUrl() const;

    const QString &host() const { return m_host; }
    std::int64_t port() const { return m_port; }
    const QString &adminToken() const { return m_adminToken; }
    bool useTls() const { return m_useTls; }
    const QString &managerPath() const { return m_managerPath; }
    bool autoStartBackend() const { return m_autoStartBackend; }
    const QString &dataDir() const { return m_dataDir; }
    // Watch paths of the collector at `index` in kCollectorTools.
    const QString &watchPaths(std::size_t index) const { return m_watchPaths.at(index); }
    const QString &cursorWatchPaths() const { return m_watchPaths[0]; }
    const QString &claudeWatchPaths() const { return m_watchPaths[1]; }
    const QString &warpWatchPaths() const { return m_watchPaths[2]; }
    const QString &windsurfWatchPaths() const { return m_watchPaths[3]; }
    const QString &clineWatchPaths() const { return m_watchPaths[4]; }
    const QString &aiderWatchPaths() const { return m_watchPaths[5]; }
    const QString &continueWatchPaths() const { return m_watchPaths[6]; }
    const QString &copilotWatchPaths() const { return m_watchPaths[7]; }

private:
    QString m_host = QString::fromLatin1(kDefaultHost);
    std::int64_t m_port = kDefaultPort;
    QString m_adminToken;
    bool m_useTls = false;
    QString m_managerPath;
    bool m_autoStartBackend = true;
    QString m_dataDir;
    std::array<QString, 8> m_watchPaths;
};

} // namespace velmora
