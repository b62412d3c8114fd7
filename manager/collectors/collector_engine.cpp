#include "collectors/collector_engine.h"

#include "collectors/file_reader.h"
#include "collectors/record_parser.h"
#include "collectors/store_reader.h"
#include "collectors/watch_paths.h"
#include "store/collector_config.h"
#include "store/event_format.h"
#include "store/file_positions.h"
#include "store/ingest.h"
#include "store/source_tools.h"
#include "store/store.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#ifndef _WIN32
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velmora::manager {

namespace {

constexpr std::size_t kChunkBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;
constexpr std::size_t kEventsPerTransaction = 50'000;
constexpr std::size_t kQueuedBatches = 8;
constexpr std::size_t kBytesAhead = std::size_t{16} << 20;
constexpr EpochMs kLookAtEverythingEveryMs = 60'000;
constexpr EpochMs kHeartbeatEveryMs = 30'000;
constexpr std::size_t kLoggedErrorsPerBatch = 3;
// A database's owner locks it out for the moment of each commit; only one
// that stays locked this long is worth reporting.
constexpr EpochMs kLockedReportedAfterMs = 1000;

void log(const std::string &line)
{
    std::cout << "[velmora-lite] " << line << std::endl;
}

struct LineError {
    std::int64_t offset = 0;
    std::string message;
};

// One piece of one file, parsed: stored in one transaction with the position
// it reaches.
struct Batch {
    std::string sourceTool;
    std::string path;
    std::vector<IngestEvent> events;
    PreparedPart prepared; // of `events`
    FilePosition position;
    std::vector<LineError> errors;
    std::size_t bytes = 0; // of the file, read for this piece
};

// A database among a collector's sources, to be read by its reader.
struct StoreJob {
    std::string sourceTool;
    std::string path;
    StoreReader reader = nullptr;
};

// Changes with every write to a SQLite database: its file's and its write-ahead
// log's size and modification time (to the nanosecond where the system keeps it).
std::string storeStamp(const std::string &path)
{
    std::string stamp;
    for (const std::string &file : {path, path + "-wal"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec) {
            stamp += "-;";
            continue;
        }
        const auto modified = std::filesystem::last_write_time(file, ec);
        stamp += std::to_string(size) + ":" + std::to_string(ec ? 0 : modified.time_since_epoch().count()) + ";";
    }
    return stamp;
}

using BacklogByCollector = std::map<std::string, BacklogFigures, std::less<>>;

nlohmann::ordered_json toJson(const BacklogFigures &f)
{
    return {{"bytesFound", f.bytesFound}, {"bytesRead", f.bytesRead}, {"filesFound", f.filesFound},
            {"filesRead", f.filesRead}};
}

// A poll that finds this much is a first read (or one after a long pause)
// worth showing progress for; smaller ones pass unnoticed.
constexpr std::int64_t kReadingShownFromBytes = std::int64_t{1} << 20;

// The files a collector reads: its own pattern, else its tool's.
std::string filePatternOf(std::string_view key, const CollectorConfig &config)
{
    return config.filePattern.empty() ? defaultCollectorConfig(key).filePattern : config.filePattern;
}

struct FileJob {
    std::string path;
    std::string sourceTool;
    FileFacts facts;
    std::int64_t startOffset = 0;
    RecordParser *parser = nullptr;
};

// Files to read go in while the first ones are being parsed; parsed pieces
// travel from the parsing threads to the one writer, file by file in the
// order the files went in. The parsers stay at most kBytesAhead of source
// text ahead of the writer (the file the writer waits for is never held up),
// so that a large backlog never sits in memory whole and the writer is not
// left short of a core. The events the writer has stored go back to the
// parsers to be freed: their memory returns to the thread that allocated it,
// ready for its next piece, and the writer spends no time on it.
class Pipeline {
public:
    // The poll thread: one more file to read.
    void add(FileJob job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_files.emplace_back();
        m_more.notify_one();
        m_ready.notify_one();
    }

    // The poll thread: no more files.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_more.notify_all();
        m_ready.notify_one();
    }

    // Parsers: the next file to read and its number; nothing once every file
    // is taken and no more come. The job stays in place until the end.
    std::optional<std::pair<std::size_t, const FileJob *>> take()
    {
        std::unique_lock lock(m_mutex);
        m_more.wait(lock, [&] { return m_taken < m_jobs.size() || m_closed; });
        if (m_taken == m_jobs.size()) return std::nullopt;
        const std::size_t file = m_taken++;
        return std::make_pair(file, &m_jobs[file]);
    }

    // Parsers: a piece of file `file`, in order.
    void push(std::size_t file, Batch batch)
    {
        std::unique_lock lock(m_mutex);
        FileQueue &q = m_files[file];
        m_room.wait(lock, [&] {
            return q.batches.size() < kQueuedBatches && (file == m_current || m_ahead + batch.bytes <= kBytesAhead);
        });
        m_ahead += batch.bytes;
        q.pushedBytes += static_cast<std::int64_t>(batch.bytes);
        q.batches.push_back(std::move(batch));
        m_ready.notify_one();
    }

    // Parsers: file `file` has no more pieces.
    void finish(std::size_t file)
    {
        std::lock_guard lock(m_mutex);
        m_files[file].finished = true;
        m_ready.notify_one();
    }

    // Parsers: room for the events of a new piece. Pieces the writer has
    // stored give theirs back, emptied here: a piece's room runs to
    // megabytes, and taking it afresh from the system each time (and
    // touching every new page) cost the parsers a fifth of their time.
    std::vector<IngestEvent> emptyEvents()
    {
        std::vector<IngestEvent> events;
        {
            std::lock_guard lock(m_mutex);
            if (m_stored.empty()) return events;
            events = std::move(m_stored.back());
            m_stored.pop_back();
        }
        events.clear(); // outside the lock
        return events;
    }

    // The writer: the next piece in file order; nothing once every file is done.
    std::optional<Batch> next()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_ready.wait(lock, [&] { return m_current < m_files.size() || m_closed; });
            if (m_current == m_files.size()) return std::nullopt;
            FileQueue &q = m_files[m_current];
            m_ready.wait(lock, [&] { return !q.batches.empty() || q.finished; });
            if (!q.batches.empty()) {
                Batch b = std::move(q.batches.front());
                q.batches.pop_front();
                return b;
            }
            ++m_current;
            m_room.notify_all();
        }
    }

    // The writer: done with a piece.
    void done(Batch batch)
    {
        std::lock_guard lock(m_mutex);
        m_ahead -= batch.bytes;
        m_stored.push_back(std::move(batch.events));
        m_room.notify_all();
    }

    struct PassedFile {
        std::string_view sourceTool;
        std::int64_t unreadBytes = 0; // an unfinished last line, a failed read
    };

    // The writer: the files it has taken every piece of since it last asked.
    std::vector<PassedFile> passedFiles()
    {
        std::lock_guard lock(m_mutex);
        std::vector<PassedFile> out;
        for (; m_passed < m_current; ++m_passed) {
            const FileJob &job = m_jobs[m_passed];
            const std::int64_t unread = job.facts.size - job.startOffset - m_files[m_passed].pushedBytes;
            out.push_back({job.sourceTool, std::max<std::int64_t>(0, unread)});
        }
        return out;
    }

private:
    struct FileQueue {
        std::deque<Batch> batches;
        bool finished = false;
        std::int64_t pushedBytes = 0;
    };
    std::mutex m_mutex;
    std::condition_variable m_more, m_ready, m_room;
    std::deque<FileJob> m_jobs;     // a deque: what `take` hands out stays in place
    std::deque<FileQueue> m_files;  // one per job
    std::size_t m_taken = 0;
    bool m_closed = false;
    std::size_t m_current = 0;
    std::size_t m_passed = 0;
    std::size_t m_ahead = 0;
    std::vector<std::vector<IngestEvent>> m_stored;
};

// The cores this process may run on: a container or `taskset` often allows
// fewer than the machine has, and a parser per core of the machine would
// only take turns with the writer on the few it has.
unsigned usableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// The parsing threads yield to the writer, which stores what they parse and
// is the slowest step: left to share the cores evenly, the writer falls
// behind and finishes alone after the parsers. A first collection of
// 50 MB / 200 MB took about 9 % / 11 % less time this way.
void yieldToWriter()
{
#if defined(__linux__)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
#elif defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

std::string_view withoutCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

} // namespace

LocalAgent localAgent()
{
    LocalAgent a;
#ifndef _WIN32
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) a.hostname = host;
    if (const passwd *pw = getpwuid(getuid())) a.osUsername = pw->pw_name;
#else
    if (const char *h = std::getenv("COMPUTERNAME")) a.hostname = h;
    if (const char *u = std::getenv("USERNAME")) a.osUsername = u;
#endif
    if (a.hostname.empty()) a.hostname = "localhost";
    a.id = "local:" + (a.osUsername.empty() ? std::string() : a.osUsername + "@") + a.hostname;
    return a;
}

struct CollectorEngine::Impl {
    Store &store;
    const Pricing &pricing;
    CollectorEngineConfig config;

    struct FileState {
        std::string format;
        std::unique_ptr<RecordParser> parser;
    };
    std::unordered_map<std::string, FileState> files; // poll thread only
    // The stored file positions as of the last commit (poll thread only):
    // read from the database once, then kept up to date with what is
    // stored, so that a poll finding nothing new reads no table.
    std::optional<std::unordered_map<std::string, FilePosition>> positions;
    std::vector<FilePosition> storedPositions; // by the writer, for `positions` once the files are found
    FolderWatch folderWatch;              // poll thread only
    FolderListings folders{&folderWatch}; // poll thread only
    // Every folder and file is looked at again now and then, whatever the
    // watch says (a change on a network share may go unnoticed), and after
    // anything that could make a look without news mislead: a failed poll,
    // other collectors or settings.
    EpochMs lookedAtEverythingAt = 0;
    bool lookAtEverything = true;
    std::vector<std::pair<std::string, std::vector<std::string>>> lastCollectors;
    std::vector<std::pair<std::string, CollectorConfig>> lastConfigs;
    // Database path -> its stamp when it was last read whole (poll thread only).
    std::unordered_map<std::string, std::string> storeStamps;
    // Database path -> when it was first found locked, while it stays so (poll thread only).
    std::unordered_map<std::string, EpochMs> lockedSince;

    mutable std::mutex statusMutex;
    bool polling = false;
    std::vector<std::string> activeKeys;
    std::optional<EpochMs> lastPollAt, lastFlushAt;
    std::optional<std::string> lastError;
    std::int64_t skippedLines = 0;
    std::size_t watchedFiles = 0;
    // The latest poll that found something new: what it found per collector
    // and how much of that is stored so far.
    BacklogByCollector backlog;
    BacklogByCollector readThisPoll; // what the current poll stored, found or not yet
    bool reading = false;

    std::thread thread;
    std::mutex wakeMutex;
    std::condition_variable wakeCv;
    bool stopping = false;
    bool woken = false;
    EpochMs lastHeartbeat = 0;
    std::string heartbeatCollectors;

    Impl(Store &s, const Pricing &p, CollectorEngineConfig c) : store(s), pricing(p), config(std::move(c)) {}

    void reportError(const std::string &message)
    {
        log(message);
        std::lock_guard lock(statusMutex);
        lastError = message;
    }

    // Tools with watch paths, and tools whose standard location exists.
    std::vector<std::pair<std::string, std::vector<std::string>>> activeCollectors() const
    {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const auto &tool : kSourceTools) {
            const std::string key(tool.key);
            if (const auto it = config.watchPaths.find(key); it != config.watchPaths.end()) {
                out.emplace_back(key, it->second);
                continue;
            }
            const auto it = config.standardPaths.find(key);
            if (it == config.standardPaths.end()) continue;
            std::vector<std::string> existing;
            for (const auto &p : it->second) {
                std::error_code ec;
                if (std::filesystem::exists(p, ec)) existing.push_back(p);
            }
            if (!existing.empty()) out.emplace_back(key, std::move(existing));
        }
        return out;
    }

    void heartbeat(const std::vector<std::string> &keys, EpochMs now)
    {
        std::string installed;
        for (const auto &k : keys) installed += (installed.empty() ? "" : ",") + k;
        if (now - lastHeartbeat < kHeartbeatEveryMs && installed == heartbeatCollectors) return;
        // A heartbeat lost to a crash of the machine is made again at the next poll.
        store.writeRedoable([&](Connection &conn) {
            auto st = conn.prepare(
                "INSERT INTO agents(id, name, hostname, os_username, installed_collectors, last_heartbeat_at, created_at)"
                " VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?5) ON CONFLICT(id) DO UPDATE SET hostname = ?2, os_username = ?3,"
                " installed_collectors = ?4, last_heartbeat_at = MAX(COALESCE(agents.last_heartbeat_at, 0), ?5)");
            st->bind(1, config.agent.id).bind(2, config.agent.hostname).bind(3, config.agent.osUsername);
            st->bind(4, installed).bind(5, now);
            st->exec();
        });
        lastHeartbeat = now;
        heartbeatCollectors = installed;
    }

    using Collectors = std::vector<std::pair<std::string, std::vector<std::string>>>;

    // Hands each file with something new to read to `onJob`, its parser
    // ready: collector after collector, each one's files in path order. When
    // files hold copies of one record (a resumed session begins with the
    // lines of the one it resumes), the file stored first keeps it; path
    // order is the order ccusage reads them in, so that both count a copied
    // response for the same session.
    // Databases among the sources go to `stores`, to be read after the files.
    void findWork(const Collectors &collectors, const std::function<void(FileJob)> &onJob,
                  std::vector<StoreJob> &stores)
    {
        const auto configs = store.read([](Connection &conn) { return readCollectorConfigs(conn); });
        if (!positions) positions = store.read([](Connection &conn) { return loadFilePositions(conn); });
        const EpochMs now = nowMs();
        const bool everything = lookAtEverything || now - lookedAtEverythingAt >= kLookAtEverythingEveryMs
            || collectors != lastCollectors || configs != lastConfigs;
        folders.beginPoll(everything);
        if (everything) {
            lookedAtEverythingAt = now;
            lookAtEverything = false;
            lastCollectors = collectors;
            lastConfigs = configs;
        }
        std::size_t watched = 0;
        for (const auto &collector : collectors) {
            // Plain names, not structured bindings: lambdas capture them (clang
            // before 16 cannot, and the fuzz build uses clang 14).
            const std::string &key = collector.first;
            const std::vector<std::string> &paths = collector.second;
            const auto cfg = std::find_if(configs.begin(), configs.end(), [&](const auto &c) { return c.first == key; });
            const CollectorConfig config = cfg == configs.end() ? CollectorConfig{} : cfg->second;
            const std::string pattern = filePatternOf(key, config);
            forEachFile(paths, pattern, [&](const std::string &path, bool unchanged) {
                ++watched;
                if (const StoreReader storeReader = storeReaderFor(config.format, path)) {
                    stores.push_back({key, path, storeReader});
                    return;
                }
                if (unchanged) return; // nothing happened in its folder since it was read
                const auto facts = statFile(path);
                if (!facts) return;
                const auto pos = positions->find(path);
                const FilePosition *stored = pos == positions->end() ? nullptr : &pos->second;
                if (stored && stored->size == facts->size && stored->modifiedAt == facts->modifiedAt
                    && files.count(path) && files[path].format == config.format)
                    return; // unchanged since it was read
                if (auto job = prepareJob(key, path, config.format, *facts, stored)) onJob(std::move(*job));
            }, folders);
        }
        std::lock_guard lock(statusMutex);
        watchedFiles = watched;
    }

    std::optional<FileJob> prepareJob(const std::string &key, const std::string &path, const std::string &format,
                                      const FileFacts &facts, const FilePosition *stored)
    {
        FileState &state = files[path];
        std::int64_t offset = resumeOffset(path, facts, stored);
        if (stored && offset == 0 && stored->offset > 0 && stored->identity != "") {
            log(key + ": " + path + " was replaced or truncated; reading it again from the start");
            state.parser.reset();
        }
        if (!state.parser || state.format != format) {
            std::string error;
            state.parser = makeRecordParser(format, FileSource{key, path, config.agent.id, offset > 0}, error);
            state.format = format;
            if (!state.parser) {
                files.erase(path);
                reportError(key + ": " + error);
                return std::nullopt;
            }
        }
        if (state.parser->wholeFile()) {
            if (stored && stored->size == facts.size && stored->modifiedAt == facts.modifiedAt && offset > 0)
                return std::nullopt;
            offset = 0;
        }
        if (offset >= facts.size) return std::nullopt;
        return FileJob{path, key, facts, offset, state.parser.get()};
    }

    // Reads a file from the job's offset to its last complete line, handing
    // the pieces to the writer with the share of storing them that needs no
    // database already done.
    static void parseFile(const FileJob &job, std::size_t index, const Pricing &pricing, Pipeline &pipeline)
    {
        thread_local ReadBuffer buffer;
        std::int64_t offset = job.startOffset;
        const bool whole = job.parser->wholeFile();
        while (offset < job.facts.size) {
            const auto remaining = static_cast<std::size_t>(job.facts.size - offset);
            Batch batch;
            batch.events = pipeline.emptyEvents();
            batch.sourceTool = job.sourceTool;
            batch.path = job.path;
            std::string error;
            auto text = buffer.read(job.path, offset, whole ? remaining : std::min(remaining, kChunkBytes), error);
            if (!text) {
                batch.errors.push_back({offset, error});
                pipeline.push(index, std::move(batch));
                return;
            }
            std::size_t end = whole ? text->size() : text->rfind('\n');
            if (end == std::string_view::npos) {
                if (text->size() == remaining) return; // a line still being written
                // One line longer than a piece: read it whole, within reason.
                text = buffer.read(job.path, offset, std::min(remaining, kMaxLineBytes), error);
                if (!text) return;
                end = text->rfind('\n');
                if (end == std::string_view::npos) {
                    if (text->size() == remaining) return;
                    batch.errors.push_back({offset, "a line longer than 256 MiB was skipped"});
                    end = text->size() - 1;
                }
            }
            const std::size_t consumed = whole ? text->size() : end + 1;
            // Transcript lines run to a few kilobytes; one guess saves regrowing.
            batch.events.reserve(consumed / 1024 + 8);
            if (whole) {
                if (!job.parser->parseLine(*text, 0, batch.events, error)) batch.errors.push_back({0, error});
            } else {
                for (std::size_t start = 0; start < consumed;) {
                    const std::size_t nl = text->find('\n', start);
                    const auto at = offset + static_cast<std::int64_t>(start);
                    if (!job.parser->parseLine(withoutCr(text->substr(start, nl - start)), at, batch.events, error))
                        batch.errors.push_back({at, error});
                    start = nl + 1;
                }
            }
            std::string identity = offset == 0 ? fileIdentity(job.facts, text->substr(0, consumed)) : std::string();
            offset += static_cast<std::int64_t>(consumed);
            if (identity.empty()) identity = fileIdentity(job.path, job.facts, offset);
            if (const std::size_t dropped = dropImplausibleTimes(batch.events, nowMs()))
                batch.errors.push_back({offset, std::to_string(dropped) + " event(s) dated before 2000 or more than a day"
                                                                      " ahead were skipped"});
            batch.prepared = PreparedPart(batch.events, pricing);
            batch.position = FilePosition{job.path, job.sourceTool, offset, job.facts.size, std::move(identity),
                                          job.facts.modifiedAt};
            batch.bytes = consumed;
            pipeline.push(index, std::move(batch));
        }
    }

    void noteErrors(const Batch &b)
    {
        if (b.errors.empty()) return;
        const std::string &path = b.path;
        for (std::size_t i = 0; i < b.errors.size() && i < kLoggedErrorsPerBatch; ++i)
            log(b.sourceTool + ": skipped the line at byte " + std::to_string(b.errors[i].offset) + " of " + path + ": "
                + b.errors[i].message);
        if (b.errors.size() > kLoggedErrorsPerBatch)
            log(b.sourceTool + ": skipped " + std::to_string(b.errors.size() - kLoggedErrorsPerBatch)
                + " more lines of " + path);
        std::lock_guard lock(statusMutex);
        skippedLines += static_cast<std::int64_t>(b.errors.size());
        const LineError &last = b.errors.back();
        lastError = b.sourceTool + ": " + path + " (byte " + std::to_string(last.offset) + "): " + last.message;
    }

    // Stores what the parsing threads produce, file after file, many pieces
    // per transaction. Each piece is written as it comes, so that its memory
    // is free again before the parsers need more; its position commits with it.
    bool writeAll(Pipeline &pipeline)
    {
        bool ok = true;
        for (auto batch = pipeline.next(); batch; batch = pipeline.next()) {
            if (!ok) {
                noteErrors(*batch); // drain so that the parsing threads can finish
                pipeline.done(std::move(*batch));
                continue;
            }
            try {
                const EpochMs now = nowMs();
                BacklogByCollector stored;
                store.writeRedoable([&](Connection &conn) {
                    stored.clear();
                    IngestTransaction tx(conn, pricing, now);
                    std::vector<FilePosition> read; // how far each piece's file is now read
                    do {
                        noteErrors(*batch);
                        stored[batch->sourceTool].bytesRead += static_cast<std::int64_t>(batch->bytes);
                        if (!batch->position.path.empty()) {
                            tx.add(batch->events, batch->prepared);
                            read.push_back(std::move(batch->position));
                        }
                        pipeline.done(std::move(*batch));
                        batch.reset();
                    } while (tx.size() < kEventsPerTransaction && (batch = pipeline.next()));
                    tx.commit([&](Connection &c) {
                        for (const auto &p : read) saveFilePosition(c, p, now);
                    });
                    for (auto &p : read) storedPositions.push_back(std::move(p));
                });
                noteStored(stored, pipeline);
                std::lock_guard lock(statusMutex);
                lastFlushAt = now;
            } catch (const std::exception &e) {
                // Nothing of this transaction is stored, positions included:
                // the next poll reads the same lines again with fresh parsers.
                reportError(std::string("collectors: storing events failed: ") + e.what());
                ok = false;
                if (batch) pipeline.done(std::move(*batch));
            }
        }
        if (ok) noteStored({}, pipeline); // the files whose last piece came before the end
        return ok;
    }

    // Counts what a transaction stored as read: its pieces, and the files
    // whose every piece is now stored.
    void noteStored(BacklogByCollector stored, Pipeline &pipeline)
    {
        for (const auto &file : pipeline.passedFiles()) {
            BacklogFigures &f = stored[std::string(file.sourceTool)];
            f.bytesRead += file.unreadBytes;
            ++f.filesRead;
        }
        {
            std::lock_guard lock(statusMutex);
            for (const auto &[key, figures] : stored) {
                backlog[key] += figures;
                readThisPoll[key] += figures;
            }
        }
        tellReading();
    }

    // What a poll found, once it has found everything: the figures start
    // again from it, with what the poll has stored meanwhile.
    void publishFound(BacklogByCollector found, std::int64_t bytes)
    {
        {
            std::lock_guard lock(statusMutex);
            backlog = std::move(found);
            for (const auto &[key, figures] : readThisPoll) backlog[key] += figures;
            reading = bytes >= kReadingShownFromBytes;
        }
        tellReading();
    }

    void finishReading()
    {
        bool was = false;
        {
            std::lock_guard lock(statusMutex);
            was = std::exchange(reading, false);
        }
        if (was && config.onReading) config.onReading(false, backlogTotal());
    }

    // Tells the first read's progress to whoever asked for it.
    void tellReading()
    {
        if (!config.onReading) return;
        bool now = false;
        {
            std::lock_guard lock(statusMutex);
            now = reading;
        }
        if (now) config.onReading(true, backlogTotal());
    }

    BacklogFigures backlogTotal() const
    {
        std::lock_guard lock(statusMutex);
        BacklogFigures total;
        for (const auto &entry : backlog) total += entry.second;
        return total;
    }

    // Reads each database that changed since its last read, and stores its
    // events together with the marks of the conversations they came from. A
    // database its owner keeps locked (beyond the moment of a commit), or one
    // that cannot be read, is named in lastError and tried again at the next
    // poll; nothing else stops.
    void collectStores(const std::vector<StoreJob> &stores)
    {
        for (const StoreJob &job : stores) {
            const std::string stamp = storeStamp(job.path);
            if (const auto it = storeStamps.find(job.path); it != storeStamps.end() && it->second == stamp) continue;
            try {
                const SourceMarks marks = store.read([&](Connection &conn) { return loadSourceMarks(conn, job.path); });
                StoreRead read = job.reader(StoreSource{job.sourceTool, job.path, config.agent.id}, marks);
                if (const std::size_t dropped = dropImplausibleTimes(read.events, nowMs()))
                    read.skipped.push_back(std::to_string(dropped) + " event(s) dated before 2000 or more than a day ahead");
                noteSkipped(job, read.skipped);
                if (!read.marks.empty()) {
                    const EpochMs now = nowMs();
                    store.writeRedoable([&](Connection &conn) {
                        IngestTransaction tx(conn, pricing, now);
                        tx.add(read.events);
                        tx.commit([&](Connection &c) { saveSourceMarks(c, job.path, job.sourceTool, read.marks, now); });
                    });
                    std::lock_guard lock(statusMutex);
                    lastFlushAt = now;
                }
                storeStamps[job.path] = stamp;
                lockedSince.erase(job.path);
            } catch (const StoreBusy &e) {
                const EpochMs now = nowMs();
                const EpochMs since = lockedSince.try_emplace(job.path, now).first->second;
                if (now - since >= kLockedReportedAfterMs) reportError(job.sourceTool + ": " + e.what());
            } catch (const std::exception &e) {
                reportError(job.sourceTool + ": " + e.what());
            }
        }
    }

    void noteSkipped(const StoreJob &job, const std::vector<std::string> &skipped)
    {
        if (skipped.empty()) return;
        for (std::size_t i = 0; i < skipped.size() && i < kLoggedErrorsPerBatch; ++i)
            log(job.sourceTool + ": skipped " + skipped[i] + " in " + job.path);
        std::lock_guard lock(statusMutex);
        skippedLines += static_cast<std::int64_t>(skipped.size());
        lastError = job.sourceTool + ": " + job.path + ": skipped " + skipped.back();
    }

    void poll()
    {
        const EpochMs now = nowMs();
        const auto collectors = activeCollectors();
        std::vector<std::string> keys;
        for (const auto &c : collectors) keys.push_back(c.first);
        {
            std::lock_guard lock(statusMutex);
            activeKeys = keys;
        }
        bool backlog = false;
        try {
            backlog = collect(collectors);
        } catch (const std::exception &e) {
            reportError(std::string("collectors: poll failed: ") + e.what());
        }
        {
            std::lock_guard lock(statusMutex);
            lastPollAt = now;
        }
        // After the files are stored and shown: a first start shows its backlog sooner.
        try {
            if (!keys.empty()) heartbeat(keys, now);
        } catch (const std::exception &e) {
            reportError(std::string("collectors: heartbeat failed: ") + e.what());
        }
        // What a backlog left in the log goes to the main file now, after
        // everything it holds has been shown, rather than in its middle.
        if (backlog) store.checkpoint(Store::Checkpoint::Passive);
    }

    // Reads and stores what is new in the collectors' files; true when that
    // was a backlog. The files are looked for on a thread of their own; the
    // parsing threads start on the first file with something new (one more
    // thread per file, up to one per core), and this thread stores what they
    // parse as it comes, file after file: looking through ten thousand small
    // sessions no longer holds up storing the first of them.
    bool collect(const Collectors &collectors)
    {
        const std::size_t cores = config.workers ? config.workers : usableCores();
        const auto started = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(statusMutex);
            readThisPoll.clear();
        }
        Pipeline pipeline;
        std::vector<std::thread> parsers;
        std::size_t found = 0;
        std::int64_t bytes = 0;
        std::exception_ptr lookingFailed;
        std::vector<StoreJob> stores;
        std::thread finder([&] {
            BacklogByCollector backlogFound;
            try {
                findWork(collectors, [&](FileJob job) {
                    const std::int64_t newBytes = job.facts.size - job.startOffset;
                    bytes += newBytes;
                    BacklogFigures &f = backlogFound[job.sourceTool];
                    f.bytesFound += newBytes;
                    ++f.filesFound;
                    pipeline.add(std::move(job));
                    if (parsers.size() <= found++ && parsers.size() < cores)
                        parsers.emplace_back([this, &pipeline] { parseAll(pipeline); });
                }, stores);
            } catch (...) {
                lookingFailed = std::current_exception(); // what was found before is still stored
            }
            if (found > 0) publishFound(std::move(backlogFound), bytes);
            pipeline.close();
        });
        const bool ok = writeAll(pipeline);
        finder.join();
        for (auto &p : parsers) p.join();
        keepStoredPositions(ok);
        if (!ok || lookingFailed) lookAtEverything = true; // what was not stored is read again
        if (found == 0) {
            if (lookingFailed) std::rethrow_exception(lookingFailed);
            collectStores(stores);
            return false;
        }
        finishReading();
        if (!ok) files.clear();
        collectStores(stores);
        if (lookingFailed) std::rethrow_exception(lookingFailed);
        // A backlog (the first start, a long pause) is worth a line in the log.
        const bool backlog = ok && bytes >= kReadingShownFromBytes;
        if (backlog) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            log("collectors: read " + std::to_string(bytes >> 20) + " MB from " + std::to_string(found) + " files in "
                + std::to_string(ms.count()) + " ms");
        }
        return backlog;
    }

    // Brings the kept file positions up to what the poll stored; after a
    // failed write they are read from the database again.
    void keepStoredPositions(bool ok)
    {
        if (ok && positions)
            for (auto &p : storedPositions) (*positions)[p.path] = std::move(p);
        else
            positions.reset();
        storedPositions.clear();
    }

    // A parsing thread: parses files until every file is taken.
    void parseAll(Pipeline &pipeline) const
    {
        yieldToWriter();
        while (const auto next = pipeline.take()) {
            const auto [file, job] = *next;
            try {
                parseFile(*job, file, pricing, pipeline);
            } catch (const std::exception &e) {
                Batch failed;
                failed.sourceTool = job->sourceTool;
                failed.path = job->path;
                failed.errors.push_back({job->startOffset, std::string("reading failed: ") + e.what()});
                pipeline.push(file, std::move(failed));
            }
            pipeline.finish(file);
        }
    }

    // Polls start one interval apart, however long each takes: a line
    // written just after a poll looked at its file is read by the next one,
    // within one interval, and not one interval after that poll ended.
    void loop()
    {
        while (true) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.pollIntervalMs);
            poll();
            std::unique_lock lock(wakeMutex);
            wakeCv.wait_until(lock, next, [&] { return stopping || woken; });
            if (stopping) return;
            woken = false;
        }
    }
};

CollectorEngine::CollectorEngine(Store &store, const Pricing &pricing, CollectorEngineConfig config)
    : d(std::make_unique<Impl>(store, pricing, std::move(config)))
{
}

CollectorEngine::~CollectorEngine()
{
    stop();
}

void CollectorEngine::start()
{
    if (d->thread.joinable()) return;
    {
        std::lock_guard lock(d->statusMutex);
        d->polling = true;
    }
    d->thread = std::thread([this] { d->loop(); });
}

void CollectorEngine::stop()
{
    {
        std::lock_guard lock(d->wakeMutex);
        d->stopping = true;
    }
    d->wakeCv.notify_all();
    if (d->thread.joinable()) d->thread.join();
    std::lock_guard lock(d->statusMutex);
    d->polling = false;
}

void CollectorEngine::wake()
{
    {
        std::lock_guard lock(d->wakeMutex);
        d->woken = true;
    }
    d->wakeCv.notify_all();
}

void CollectorEngine::pollOnce()
{
    d->poll();
}

bool CollectorEngine::running() const
{
    std::lock_guard lock(d->statusMutex);
    return d->polling && !d->activeKeys.empty();
}

bool CollectorEngine::readsOwnDatabase(std::string_view key) const
{
    const auto configs = d->store.read([](Connection &conn) { return readCollectorConfigs(conn); });
    const auto config = std::find_if(configs.begin(), configs.end(), [&](const auto &c) { return c.first == key; });
    if (config == configs.end() || !storeReaderFor(config->second.format)) return false;
    for (const auto &[tool, paths] : d->activeCollectors()) {
        if (tool != key) continue;
        const std::string pattern = filePatternOf(key, config->second);
        bool found = false;
        forEachFile(paths, pattern, [&](const std::string &) { found = true; });
        return found;
    }
    return false;
}

std::vector<std::string> CollectorEngine::collectorKeys() const
{
    std::lock_guard lock(d->statusMutex);
    return d->activeKeys;
}

nlohmann::ordered_json CollectorEngine::status() const
{
    std::lock_guard lock(d->statusMutex);
    auto iso = [](const std::optional<EpochMs> &t) { return t ? nlohmann::ordered_json(formatIso(*t)) : nullptr; };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["running"] = d->polling && !d->activeKeys.empty();
    j["enabled"] = !d->activeKeys.empty();
    j["agentId"] = d->activeKeys.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(d->config.agent.id);
    j["collectors"] = d->activeKeys;
    j["lastPollAt"] = iso(d->lastPollAt);
    j["lastFlushAt"] = iso(d->lastFlushAt);
    j["lastError"] = d->lastError ? nlohmann::ordered_json(*d->lastError) : nullptr;
    j["skippedLines"] = d->skippedLines;
    j["files"] = d->watchedFiles;
    j["reading"] = d->reading;
    BacklogFigures total;
    nlohmann::ordered_json perCollector = nlohmann::ordered_json::object();
    for (const auto &tool : kSourceTools) {
        const auto it = d->backlog.find(tool.key);
        if (it == d->backlog.end()) continue;
        total += it->second;
        perCollector[std::string(tool.key)] = toJson(it->second);
    }
    j["backlog"] = toJson(total);
    j["backlog"]["collectors"] = std::move(perCollector);
    return j;
}

} // namespace velmora::manager
