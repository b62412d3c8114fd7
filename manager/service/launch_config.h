// Settings of one manager run, read from the command line and the environment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::manager {

// Exit codes, so that a supervisor can tell a bad setting from a busy port.
enum ExitCode : int {
    ExitOk = 0,
    ExitUsage = 2,        // unknown argument, malformed setting (e.g. a port that is not a number)
    ExitDataDir = 3,      // data directory missing and not creatable, or not writable
    ExitListen = 4,       // the port is taken or the address cannot be bound
    ExitDatabase = 5,     // the database cannot be opened or migrated
};

class LaunchError : public std::runtime_error {
public:
    LaunchError(ExitCode code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    ExitCode code() const { return m_code; }

private:
    ExitCode m_code;
};

using Environment = std::map<std::string, std::string>;

Environment processEnvironment();

struct LaunchConfig {
    std::string host = "127.0.0.1";
    int port = 18081;
    std::string dataDir;
    std::string dbPath;
    bool headless = true;
    // Source key -> watch paths (split at ';'), only for the tools that have some.
    std::map<std::string, std::vector<std::string>> watchPaths;
    // Source key -> the tool's standard per-user locations, for the tools
    // without watch paths (collected once a location exists).
    std::map<std::string, std::vector<std::string>> standardPaths;
    // How often the collectors look for new lines (VELMORA_COLLECTOR_POLL_MS).
    std::int64_t pollIntervalMs = 2000;

    // Source keys with watch paths, in the fixed tool order.
    std::vector<std::string> collectorKeys() const;
};

// The per-user data directory: <home>/VelmoraLite/data, where home is HOME,
// else USERPROFILE, else APPDATA (the first variable that is set; an empty
// value means no home). Nothing when there is no home.
std::optional<std::string> defaultDataDir(const Environment &env);

// Reads VELMORA_HOST, VELMORA_PORT, VELMORA_DATA_DIR, VELMORA_DB_PATH,
// VELMORA_HEADLESS and the watch-path lists; `dataDirOverride` (from
// --data-dir) wins over VELMORA_DATA_DIR. Throws LaunchError.
LaunchConfig readLaunchConfig(const Environment &env, const std::optional<std::string> &dataDirOverride = {});

// Creates the data directory when needed and checks that files can be
// written there. Throws LaunchError(ExitDataDir).
void prepareDataDir(const std::string &dir);

} // namespace velmora::manager
