#include "service/manager_main.h"

#include "api/api_server.h"
#include "collectors/collector_engine.h"
#include "dashboard/dashboard.h"
#include "hooks/hook_installer.h"
#include "hooks/hook_relay.h"
#include "hooks/hook_spool.h"
#include "mcp/mcp_server.h"
#include "pricing/pricing.h"
#include "seed/seed.h"
#include "service/admin_token.h"
#include "service/launch_config.h"
#include "service/reading_progress.h"
#include "service/user_service.h"
#include "store/store.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string_view>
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
    "       velmora-lite --version                    print the version\n"
    "       velmora-lite seed [--days N] [--tasks N] [--seed-value S] [--data-dir DIR]\n"
    "                                                 fill the database with demo data\n"
    "       velmora-lite hook cursor|windsurf|claude-code [--port N] [--data-dir DIR]\n"
    "                                                 relay one hook event (JSON on stdin)\n"
    "       velmora-lite hooks install|uninstall|status [tool...] [--port N] [--data-dir DIR]\n"
    "                                                 set up the tools' hooks\n"
    "       velmora-lite service install|uninstall|status [--host H] [--port N] [--data-dir DIR]\n"
    "                                                 run the manager as a systemd user service\n"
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

// Turns SIGTERM and SIGINT (console close and Ctrl-C on Windows) into a stop
// at whatever point the manager is. The signals are blocked in every thread
// and collected by one watcher, so nothing runs inside a signal handler. A
// stop asked before the server exists is remembered, and serve() then does
// not start it. A stop always ends the process: a write that keeps requests
// from finishing is interrupted after a grace period, and if the shut-down
// still has not finished after a second one the process leaves without it
// (every write is a transaction: what was not committed is simply not there).
class ShutdownWatcher {
public:
    static constexpr std::chrono::seconds kGrace{5};

    ShutdownWatcher()
    {
#ifndef _WIN32
        m_thread = std::thread([this] { watch(); });
#else
        s_instance = this;
        SetConsoleCtrlHandler(
            [](DWORD) -> BOOL {
                if (s_instance) s_instance->requestStop();
                return TRUE;
            },
            TRUE);
#endif
    }
    ~ShutdownWatcher() { finish(); }
    ShutdownWatcher(const ShutdownWatcher &) = delete;
    ShutdownWatcher &operator=(const ShutdownWatcher &) = delete;

    // What a stop must end from now on; stopped at once when a stop was asked already.
    void guard(ApiServer &server, Store &store)
    {
        std::lock_guard lock(m_mutex);
        m_server = &server;
        m_store = &store;
        if (m_requested) server.stop();
    }

    bool stopRequested() const { return m_requested; }

    // The service is over: nothing is left to stop, and the watcher ends.
    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
            m_server = nullptr;
            m_store = nullptr;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
#ifdef _WIN32
        s_instance = nullptr;
#endif
    }

    static void blockSignals()
    {
#ifndef _WIN32
        sigset_t set = stopSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }

private:
#ifndef _WIN32
    static sigset_t stopSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        return set;
    }

    void watch()
    {
        const sigset_t set = stopSignals();
        const timespec tick{0, 100'000'000};
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_finished) return;
            }
            const int sig = sigtimedwait(&set, nullptr, &tick);
            if (sig == SIGTERM || sig == SIGINT) {
                log(sig == SIGTERM ? "terminate request received, shutting down" : "interrupted, shutting down");
                break;
            }
        }
        requestStop();
        enforceDeadline();
    }
#endif

    void requestStop()
    {
        std::lock_guard lock(m_mutex);
        m_requested = true;
        if (m_server) m_server->stop();
    }

    void enforceDeadline()
    {
        std::unique_lock lock(m_mutex);
        const auto finished = [this] { return m_finished; };
        if (m_changed.wait_for(lock, kGrace, finished)) return;
        if (m_store) {
            log("a write is still running; interrupting it");
            m_store->interruptWrites();
        }
        if (m_changed.wait_for(lock, kGrace, finished)) return;
        log("the shut-down did not finish in time; leaving without it");
        std::_Exit(1);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_requested{false};
    bool m_finished = false;
    ApiServer *m_server = nullptr;
    Store *m_store = nullptr;
    std::thread m_thread;
#ifdef _WIN32
    static inline ShutdownWatcher *s_instance = nullptr;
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

// A database the manager cannot open, migrate or write is a start-up failure.
std::unique_ptr<Store> openStore(const std::string &dbPath)
{
    try {
        return std::make_unique<Store>(dbPath);
    } catch (const std::exception &e) {
        throw LaunchError(ExitDatabase, std::string("cannot open the database: ") + e.what());
    }
}

// Hook events the relay kept while the manager was down; those of a tool
// whose own database the collectors read come from there.
void ingestSpooledHookEvents(const std::string &dataDir, Store &store, const Pricing &pricing,
                             const CollectorEngine &collectors)
{
    try {
        const SpoolIngest r = ingestHookSpool(dataDir, store, pricing, localAgent().id, [&](std::string_view key) {
            return !collectors.readsOwnDatabase(key);
        });
        if (r.lines > 0)
            log("stored " + std::to_string(r.accepted) + " new events from " + std::to_string(r.lines)
                + " spooled hook events" + (r.skipped ? " (" + std::to_string(r.skipped) + " unreadable, skipped)" : ""));
    } catch (const std::exception &e) {
        throw LaunchError(ExitDatabase, std::string("cannot store the spooled hook events: ") + e.what());
    }
}

int serve(const LaunchConfig &config, const char *argv0)
{
    padHeapGrowth();
    ShutdownWatcher shutdown;
    prepareDataDir(config.dataDir);
    const std::string token = loadOrCreateAdminToken(config.dataDir);
    std::unique_ptr<Store> store = openStore(config.dbPath);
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
    TerminalReadingProgress progress(std::cout, TerminalReadingProgress::stdoutIsTerminal());
    collectorConfig.onReading = [&progress](bool reading, const BacklogFigures &total) { progress.update(reading, total); };
    CollectorEngine collectors(*store, pricing, collectorConfig);
    ingestSpooledHookEvents(config.dataDir, *store, pricing, collectors);
    apiConfig.collectors = &collectors;
    ApiServer server(*store, pricing, apiConfig);
    std::string error;
    if (!server.bind(error)) throw LaunchError(ExitListen, error);
    shutdown.guard(server, *store);
    // A long history's dashboard is added up while the first requests come.
    std::thread dashboardReady([&store] {
        try {
            prepareDashboard(*store, nowMs());
        } catch (const std::exception &e) {
            log(std::string("dashboard: adding up the history failed: ") + e.what());
        }
    });
    if (!shutdown.stopRequested()) {
        collectors.start();
        log("listening on http://" + config.host + ":" + std::to_string(server.port()) + " (data directory "
            + config.dataDir + ", database " + config.dbPath + ")");
        server.run();
        // listen has returned: no request is in flight any more.
        collectors.stop();
    }
    dashboardReady.join();
    shutdown.finish();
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
    // The relay runs inside the user's agent: it answers and exits 0 whatever
    // happens, and a tool that gives up on it can still end it with SIGTERM.
    if (argc > 1 && std::string_view(argv[1]) == "hook") {
#ifndef _WIN32
        std::signal(SIGPIPE, SIG_IGN);
#endif
        return runHookRelay({argv + 2, argv + argc}, std::cin, std::cout, processEnvironment());
    }
    ShutdownWatcher::blockSignals();
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (!args.empty() && args[0] == "hooks")
            return runHooksCommand({args.begin() + 1, args.end()}, std::cout, std::cerr, processEnvironment(),
                                   executablePath(argv[0]));
        if (!args.empty() && args[0] == "service")
            return runServiceCommand({args.begin() + 1, args.end()}, std::cout, std::cerr, processEnvironment(),
                                     executablePath(argv[0]), systemctlRunner());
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
            } else if (a == "--version") {
                std::cout << "velmora-lite " << VELMORA_VERSION << "\n";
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
