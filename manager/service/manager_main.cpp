#include "service/manager_main.h"

#include "api/api_server.h"
#include "collectors/collector_engine.h"
#include "mcp/mcp_server.h"
#include "pricing/pricing.h"
#include "seed/seed.h"
#include "service/admin_token.h"
#include "service/launch_config.h"
#include "store/store.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <time.h>
#else
#include <windows.h>
#endif

namespace velmora::manager {

namespace fs = std::filesystem;

namespace {

constexpr const char *kUsage =
    "usage: velmora-lite [--headless]                 serve the API (the default)\n"
    "       velmora-lite seed [--days N] [--tasks N] [--seed-value S] [--data-dir DIR]\n"
    "                                                 fill the database with demo data\n"
    "settings come from VELMORA_HOST, VELMORA_PORT, VELMORA_DATA_DIR, VELMORA_DB_PATH\n"
    "and the VELMORA_*_PATHS watch-path lists\n";

void log(const std::string &line)
{
    std::cout << "[velmora-lite] " << line << std::endl;
}

std::string executablePath(const char *argv0)
{
    std::error_code ec;
#ifdef __linux__
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.string();
#endif
    const fs::path p = fs::absolute(argv0, ec);
    return ec ? std::string(argv0) : p.lexically_normal().string();
}

std::int64_t intOption(const std::string &name, const std::string &value, std::int64_t min, std::int64_t max)
{
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || ptr != value.data() + value.size() || v < min || v > max)
        throw LaunchError(ExitUsage, name + " must be a whole number from " + std::to_string(min) + " to "
                                         + std::to_string(max) + ", not \"" + value + "\"");
    return v;
}

Pricing loadPricing(const std::string &dataDir)
{
    try {
        return Pricing::withOverrides(fs::path(dataDir) / "pricing.json");
    } catch (const std::exception &e) {
        log(std::string(e.what()) + "; using the built-in prices");
        return Pricing();
    }
}

// Stops the server on SIGTERM/SIGINT (console close and Ctrl-C on Windows).
// The signals are blocked in every thread and collected by one watcher, so
// nothing runs inside a signal handler.
class ShutdownWatcher {
public:
    explicit ShutdownWatcher(ApiServer &server) : m_server(server)
    {
#ifndef _WIN32
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        m_thread = std::thread([this, set] {
            const timespec tick{0, 200'000'000};
            while (!m_done.load()) {
                const int sig = sigtimedwait(&set, nullptr, &tick);
                if (sig == SIGTERM || sig == SIGINT) {
                    log(sig == SIGTERM ? "terminate request received, shutting down" : "interrupted, shutting down");
                    m_server.stop();
                    return;
                }
            }
        });
#else
        s_server = &server;
        SetConsoleCtrlHandler(
            [](DWORD) -> BOOL {
                if (s_server) s_server->stop();
                return TRUE;
            },
            TRUE);
#endif
    }
    ~ShutdownWatcher()
    {
        m_done = true;
        if (m_thread.joinable()) m_thread.join();
    }

    static void blockSignals()
    {
#ifndef _WIN32
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }

private:
    ApiServer &m_server;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
#ifdef _WIN32
    static inline ApiServer *s_server = nullptr;
#endif
};

// The collectors' threads allocate and free many small objects per line
// they read. Asking the system for 16 MiB more whenever a heap must grow,
// and keeping as much when it shrinks, spares them the many small grow and
// shrink calls (and the page faults after each) that the defaults make
// (measured: a first collection of 50 MB, a few per cent).
void padHeapGrowth()
{
#ifdef __GLIBC__
    mallopt(M_TOP_PAD, 16 << 20);
#endif
}

int serve(const LaunchConfig &config, const char *argv0)
{
    padHeapGrowth();
    prepareDataDir(config.dataDir);
    const std::string token = loadOrCreateAdminToken(config.dataDir);
    std::unique_ptr<Store> store;
    try {
        store = std::make_unique<Store>(config.dbPath);
    } catch (const std::exception &e) {
        throw LaunchError(ExitDatabase, std::string("cannot open the database: ") + e.what());
    }
    const Pricing pricing = loadPricing(config.dataDir);
    store->applyPricing(pricing);

    ApiServerConfig apiConfig;
    apiConfig.host = config.host;
    apiConfig.port = config.port;
    apiConfig.adminToken = token;
    apiConfig.dataDir = config.dataDir;
    apiConfig.executablePath = executablePath(argv0);
    CollectorEngineConfig collectorConfig;
    collectorConfig.watchPaths = config.watchPaths;
    collectorConfig.standardPaths = config.standardPaths;
    collectorConfig.pollIntervalMs = config.pollIntervalMs;
    CollectorEngine collectors(*store, pricing, collectorConfig);
    apiConfig.collectors = &collectors;
    ApiServer server(*store, pricing, apiConfig);
    std::string error;
    if (!server.bind(error)) throw LaunchError(ExitListen, error);
    collectors.start();

    ShutdownWatcher watcher(server);
    log("listening on http://" + config.host + ":" + std::to_string(server.port()) + " (data directory "
        + config.dataDir + ", database " + config.dbPath + ")");
    server.run();
    // listen has returned: no request is in flight any more.
    collectors.stop();
    store->checkpoint();
    store.reset();
    log("stopped");
    return ExitOk;
}

int seed(const LaunchConfig &config, const SeedOptions &options)
{
    prepareDataDir(config.dataDir);
    loadOrCreateAdminToken(config.dataDir);
    Store store(config.dbPath);
    const Pricing pricing = loadPricing(config.dataDir);
    store.applyPricing(pricing);
    const SeedResult r = seedDemoData(store, pricing, options, nowMs());
    store.checkpoint();
    log("seeded " + std::to_string(r.tasks) + " tasks with " + std::to_string(r.events) + " new events into "
        + config.dbPath);
    return ExitOk;
}

} // namespace

int managerMain(int argc, char **argv)
{
    ShutdownWatcher::blockSignals();
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        std::string command = "serve";
        std::size_t i = 0;
        if (!args.empty() && (args[0] == "seed" || args[0] == "mcp")) command = args[i++];
        std::optional<std::string> dataDir;
        SeedOptions seedOptions;
        for (; i < args.size(); ++i) {
            const std::string &a = args[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size()) throw LaunchError(ExitUsage, a + " needs a value");
                return args[++i];
            };
            if (a == "--help" || a == "-h") {
                std::cout << kUsage;
                return ExitOk;
            } else if (a == "--headless" && command == "serve") {
                continue;
            } else if (a == "--data-dir") {
                dataDir = value();
            } else if (command == "seed" && a == "--days") {
                seedOptions.days = static_cast<int>(intOption(a, value(), 1, 3650));
            } else if (command == "seed" && a == "--tasks") {
                seedOptions.tasks = static_cast<int>(intOption(a, value(), 1, 10'000'000));
            } else if (command == "seed" && a == "--seed-value") {
                seedOptions.seedValue = static_cast<std::uint64_t>(intOption(a, value(), 0, INT64_MAX));
            } else {
                std::cerr << "[velmora-lite] unknown argument \"" << a << "\"\n" << kUsage;
                return ExitUsage;
            }
        }
        const LaunchConfig config = readLaunchConfig(processEnvironment(), dataDir);
        if (command == "mcp") return runMcpServer(config.dbPath, std::cin, std::cout);
        if (command == "seed") return seed(config, seedOptions);
        return serve(config, argv[0]);
    } catch (const LaunchError &e) {
        std::cerr << "[velmora-lite] " << e.what() << std::endl;
        return e.code();
    } catch (const std::exception &e) {
        std::cerr << "[velmora-lite] fatal: " << e.what() << std::endl;
        return 1;
    }
}

} // namespace velmora::manager
