// The manager's database: one writer connection (ingest, settings) behind a
// mutex and a pool of reader connections, all on one SQLite file in WAL mode
// so that readers never wait for a batch being written.
#pragma once

#include "store/sqlite.h"
#include "store/wal_checkpointer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::manager {

class Pricing;

class Store {
public:
    enum class Access { ReadWrite, ReadOnly };
    // Opens (creating when needed) and migrates the database at `path`. Read
    // only, it opens an existing database beside a running manager and
    // never writes: write() then throws.
    explicit Store(std::string path, Access access = Access::ReadWrite);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    const std::string &path() const { return m_path; }

    // Runs `fn` on the writer connection, one caller at a time.
    template <typename Fn>
    auto write(Fn &&fn)
    {
        std::lock_guard lock(m_writerMutex);
        if (!m_writer) throw SqliteError("the database " + m_path + " is open for reading only", SQLITE_READONLY);
        if (m_writesInterrupted) throw SqliteError("the manager is stopping: nothing more is written", SQLITE_INTERRUPT);
        return fn(*m_writer);
    }

    // Like write(), for writes that are made again when lost: the collectors'
    // events with the file positions they were read up to, heartbeats, costs
    // recomputed from prices. Their commits do not wait for the disk: a crash
    // of the machine may undo the last of them, never part of one, never the
    // database, and what was undone is then made again (lines are read again
    // from the positions that remain).
    template <typename Fn>
    auto writeRedoable(Fn &&fn)
    {
        return write([&](Connection &conn) {
            RelaxedSync relaxed(conn);
            return fn(conn);
        });
    }

    // Runs `fn` on a reader connection borrowed from the pool.
    template <typename Fn>
    auto read(Fn &&fn)
    {
        ReaderLease lease(*this);
        return fn(*lease.conn);
    }

    // Recomputes stored costs when the price table changed since they were
    // computed.
    void applyPricing(const Pricing &pricing);

    enum class Checkpoint {
        Passive, // what no reader needs any more, in the background: after a large write
        Truncate // everything, and empties the WAL: at shut-down (no background copies after it)
    };
    // Copies the WAL into the main file.
    void checkpoint(Checkpoint mode = Checkpoint::Truncate);

    static int schemaVersion();

    // Makes the statement the writer is running fail (SQLITE_INTERRUPT), its
    // transaction roll back, and every write after it fail the same way.
    // Reads go on. Safe from any thread: for a shut-down that must not wait
    // for a write.
    void interruptWrites();

private:
    // synchronous=NORMAL for as long as it lives.
    class RelaxedSync {
    public:
        explicit RelaxedSync(Connection &conn);
        ~RelaxedSync();
        RelaxedSync(const RelaxedSync &) = delete;
        RelaxedSync &operator=(const RelaxedSync &) = delete;

    private:
        Connection &m_conn;
    };
    struct ReaderLease {
        explicit ReaderLease(Store &s);
        ~ReaderLease();
        Store &store;
        std::unique_ptr<Connection> conn;
    };
    void migrate();
    void requireWritable();

    std::string m_path;
    std::mutex m_writerMutex;
    std::unique_ptr<Connection> m_writer;
    std::unique_ptr<WalCheckpointer> m_checkpointer; // of the writer's log; goes before it
    std::atomic<bool> m_writesInterrupted{false};
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<Connection>> m_readers;
};

// An event's payload is kept on its row when short and in event_payloads when
// longer than this many bytes (see the schema).
constexpr std::size_t kInlinePayloadBytes = 1024;
// The payload text of the events row aliased `e`, wherever it is kept.
#define VELMORA_EVENT_PAYLOAD_SQL \
    "COALESCE(e.payload, (SELECT p.payload FROM event_payloads p WHERE p.id = e.payload_ref))"

// The hour a task's start falls in, as task_hour_versions numbers them.
inline constexpr std::int64_t kTaskHourMs = 3'600'000;
inline std::int64_t taskHourOf(std::int64_t startedAtMs)
{
    return startedAtMs / kTaskHourMs;
}
// Gives an hour's tasks a new version: the dashboard reads them again. Every
// write to a task, or to its per-task rows, touches its hour before and after.
void touchTaskHour(Connection &conn, std::int64_t hour);
void touchAllTaskHours(Connection &conn);

// Settings are JSON texts under a key.
std::optional<std::string> readSetting(Connection &conn, const std::string &key);
void writeSetting(Connection &conn, const std::string &key, const std::string &jsonText);
void deleteSetting(Connection &conn, const std::string &key);

} // namespace velmora::manager
