#include "store/store.h"

#include "pricing/pricing.h"
#include "store/time_util.h"

#include <algorithm>

namespace velmora::manager {

namespace {

// Each entry moves the schema from version i to i + 1 (PRAGMA user_version).
// Entries are never edited once released; new changes append a new entry.
const char *const kMigrations[] = {
    R"sql(
CREATE TABLE agents (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    hostname TEXT,
    os_username TEXT,
    last_heartbeat_at INTEGER,
    created_at INTEGER NOT NULL
);

-- One row per task with aggregates kept up to date at ingest, so that the
-- dashboard reads tasks rather than events.
CREATE TABLE tasks (
    pk INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    source_tool TEXT NOT NULL,
    agent_id TEXT,
    title TEXT,
    repo_name TEXT,
    git_branch TEXT,
    project_root TEXT,
    started_at INTEGER NOT NULL,
    last_event_at INTEGER NOT NULL,
    last_work_at INTEGER,
    ended_at INTEGER,
    end_kind TEXT,
    event_count INTEGER NOT NULL DEFAULT 0,
    retry_count INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_write_tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0,
    cnt_session_start INTEGER NOT NULL DEFAULT 0,
    cnt_session_end INTEGER NOT NULL DEFAULT 0,
    cnt_edit INTEGER NOT NULL DEFAULT 0,
    cnt_tool_usage INTEGER NOT NULL DEFAULT 0,
    cnt_token_usage INTEGER NOT NULL DEFAULT 0,
    cnt_test_fail INTEGER NOT NULL DEFAULT 0,
    cnt_command_failed INTEGER NOT NULL DEFAULT 0,
    cnt_diff_rejected INTEGER NOT NULL DEFAULT 0,
    cnt_compaction INTEGER NOT NULL DEFAULT 0,
    cnt_subagent INTEGER NOT NULL DEFAULT 0,
    cnt_task_complete INTEGER NOT NULL DEFAULT 0,
    cnt_task_abandoned INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    -- How the task ended, or NULL while it has not: a terminal event ends it
    -- unless work was recorded after it. Whether an open task is still
    -- active depends on the clock, so that part is decided when reading.
    outcome TEXT GENERATED ALWAYS AS (CASE WHEN ended_at IS NOT NULL
        AND ended_at >= COALESCE(last_work_at, ended_at) THEN end_kind END) STORED
);
CREATE INDEX tasks_started ON tasks(started_at);
CREATE INDEX tasks_tool_started ON tasks(source_tool, started_at);
CREATE INDEX tasks_agent_started ON tasks(agent_id, started_at);
CREATE INDEX tasks_last_event ON tasks(last_event_at);

-- Clustered by task and time: a timeline is one range read, and an insert
-- touches this tree and the id index only.
CREATE TABLE events (
    task_pk INTEGER NOT NULL REFERENCES tasks(pk),
    occurred_at INTEGER NOT NULL,
    event_id TEXT NOT NULL,
    event_type TEXT NOT NULL,
    is_retry INTEGER NOT NULL DEFAULT 0,
    summary TEXT NOT NULL DEFAULT '',
    payload TEXT,
    model TEXT,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_write_tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0,
    received_at INTEGER NOT NULL,
    PRIMARY KEY (task_pk, occurred_at, event_id)
) WITHOUT ROWID;
CREATE UNIQUE INDEX events_event_id ON events(event_id);

CREATE TABLE task_models (
    task_pk INTEGER NOT NULL,
    model TEXT NOT NULL,
    events INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_write_tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0,
    PRIMARY KEY (task_pk, model)
) WITHOUT ROWID;
CREATE INDEX task_models_model ON task_models(model, task_pk);

CREATE TABLE task_event_types (
    task_pk INTEGER NOT NULL,
    event_type TEXT NOT NULL,
    count INTEGER NOT NULL,
    PRIMARY KEY (task_pk, event_type)
) WITHOUT ROWID;

CREATE TABLE task_hours (
    task_pk INTEGER NOT NULL,
    hour INTEGER NOT NULL,
    count INTEGER NOT NULL,
    PRIMARY KEY (task_pk, hour)
) WITHOUT ROWID;

CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

-- Where each collector stopped reading each file, so that collection resumes
-- after a restart without counting a line twice.
CREATE TABLE file_positions (
    path TEXT PRIMARY KEY,
    source_tool TEXT NOT NULL,
    byte_offset INTEGER NOT NULL DEFAULT 0,
    file_size INTEGER,
    file_identity TEXT,
    modified_at INTEGER,
    updated_at INTEGER NOT NULL
);
)sql",
    R"sql(
-- Events that a better copy of themselves may replace later (a streamed
-- response is written again once complete): the rank of the stored copy.
CREATE TABLE event_ranks (
    event_id TEXT PRIMARY KEY,
    rank INTEGER NOT NULL
) WITHOUT ROWID;

-- What an agent reported about itself, for agents that register directly
-- (the manager's own collectors) rather than through their events.
ALTER TABLE agents ADD COLUMN installed_collectors TEXT;
)sql",
    R"sql(
-- The rank of a replaceable copy moves onto its event row: one tree fewer to
-- write for every ranked event. Events without a rank keep NULL.
ALTER TABLE events ADD COLUMN rank INTEGER;
UPDATE events SET rank = (SELECT r.rank FROM event_ranks r WHERE r.event_id = events.event_id)
    WHERE event_id IN (SELECT event_id FROM event_ranks);
DROP TABLE event_ranks;
)sql",
    R"sql(
-- A payload longer than 1 KiB (kInlinePayloadBytes) moves to a table of its own. The
-- events table is clustered on its key, which makes every whole row a key that
-- inserts compare against: a long payload made each such comparison read it
-- whole, and a few megabyte-sized ones slowed every later batch a
-- thousandfold. Here a row names its payload by number and inserts never
-- look at it.
CREATE TABLE event_payloads (
    id INTEGER PRIMARY KEY,
    payload TEXT NOT NULL
);
ALTER TABLE events ADD COLUMN payload_ref INTEGER;
CREATE TEMP TABLE moved_payloads AS
    SELECT ROW_NUMBER() OVER (ORDER BY event_id) AS id, event_id FROM events
    WHERE length(CAST(payload AS BLOB)) > 1024;
INSERT INTO event_payloads(id, payload)
    SELECT m.id, e.payload FROM moved_payloads m JOIN events e ON e.event_id = m.event_id;
UPDATE events SET payload = NULL,
    payload_ref = (SELECT m.id FROM moved_payloads m WHERE m.event_id = events.event_id)
    WHERE event_id IN (SELECT event_id FROM moved_payloads);
DROP TABLE moved_payloads;
)sql",
    R"sql(
-- What the collectors read of other programs' databases, per conversation:
-- a mark that changes whenever the conversation does, stored with its events.
-- (IF NOT EXISTS: a database taken back to an older version keeps its newer tables.)
CREATE TABLE IF NOT EXISTS source_marks (
    store_path TEXT NOT NULL,
    conversation TEXT NOT NULL,
    source_tool TEXT NOT NULL,
    mark TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (store_path, conversation)
) WITHOUT ROWID;
)sql",
    R"sql(
-- A Claude Code response's usage is known by its API request id alone
-- ("claude:usage:<request id>", was "claude:usage:<message id>:<request id>"):
-- the id its OpenTelemetry event carries too, so that both count once. Ids
-- made from a line's place ("claude:usage:claude:<session>:<time>") stay.
UPDATE OR IGNORE events
    SET event_id = 'claude:usage:' || substr(event_id, 14 + instr(substr(event_id, 14), ':'))
    WHERE event_id >= 'claude:usage:' AND event_id < 'claude:usage;'
      AND substr(event_id, 14, 7) <> 'claude:' AND instr(substr(event_id, 14), ':') > 0;
)sql",
    R"sql(
-- Every hour that holds the start of a task has a version, made anew by
-- every write to one of its tasks (touchTaskHour: the ingest's commit, the
-- repricing): the dashboard keeps what an hour's tasks add up to and reads
-- the hour again only when its version changed. Versions are random, so
-- that a database made again never repeats the one an hour was kept at.
-- (Triggers would do the same for any writer, at a tenth of the time of a
-- first collection of many short sessions.)
CREATE TABLE IF NOT EXISTS task_hour_versions (
    hour INTEGER PRIMARY KEY, -- started_at / 3600000
    version INTEGER NOT NULL
);
INSERT OR REPLACE INTO task_hour_versions(hour, version)
    SELECT hour, random() FROM (SELECT DISTINCT started_at / 3600000 AS hour FROM tasks);
)sql",
};

constexpr int kSchemaVersion = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);

// An integer setting of the database ("page_size", "user_version"); 0 when it gives none.
std::int64_t pragmaValue(Connection &conn, const std::string &name)
{
    auto st = conn.prepare("PRAGMA " + name);
    return st->step() ? st->int64(0) : 0;
}

void configure(Connection &conn)
{
    conn.execScript("PRAGMA foreign_keys=ON; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-65536;"
                    "PRAGMA mmap_size=268435456;");
}

} // namespace

int Store::schemaVersion()
{
    return kSchemaVersion;
}

Store::Store(std::string path, Access access) : m_path(std::move(path))
{
    if (access == Access::ReadOnly) {
        // Opening one reader now reports a missing or unreadable file at once.
        ReaderLease probe(*this);
        return;
    }
    m_writer = std::make_unique<Connection>(m_path, Connection::Mode::ReadWrite);
    // A new database gets 16 KiB pages (an existing one keeps its own): a
    // quarter of the pages, splits and log frames of 4 KiB for the same rows;
    // a first collection of a large backlog ran more than a tenth faster with
    // 8 KiB than with 4 KiB, and about 4 % faster again with 16 KiB (50 MB
    // and 200 MB of transcripts; 32 KiB gained nothing more).
    // WAL keeps readers off the writer's back; FULL syncs the log at every
    // commit so that an acknowledged batch survives a crash or power loss.
    m_writer->execScript("PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    configure(*m_writer);
    // The writer reads little: the pages it changes, most of the rest through
    // the memory map. A small cache of its own stays in the processor's cache
    // and is reused instead of growing with every page a large write adds;
    // pages beyond it go to the WAL early, while the parsers are still busy,
    // so that the commit at the end has little left to write. A first
    // collection of 50 MB / 200 MB of transcripts took about 6 % / 13 % less
    // time with 1 MiB than with 4 MiB, and 4 MiB had beaten 8 MiB or more.
    // Its memory map is a quarter of the readers': every page mapped counts
    // in the manager's resident memory, and a first collection of 2 GB of
    // transcripts took as long with 64 MiB as with 256 MiB, at 120 MB
    // instead of 210 MB at its peak.
    m_writer->execScript("PRAGMA cache_size=-1024; PRAGMA mmap_size=67108864;");
    // Events name their task by its row number. The one place that writes
    // events makes or finds the task row first, in the same transaction, and
    // the tests check the reference; having SQLite look the task up again for
    // every event cost the collectors about a twelfth of their writing time.
    m_writer->execScript("PRAGMA foreign_keys=OFF;");
    // sqlite3_interrupt alone only stops a statement that is running at that
    // moment, and a write is many statements: the writer also asks every
    // thousand steps of its statements, and write() before it starts.
    sqlite3_progress_handler(
        m_writer->handle(), 1000,
        [](void *flag) { return static_cast<std::atomic<bool> *>(flag)->load(std::memory_order_relaxed) ? 1 : 0; },
        &m_writesInterrupted);
    migrate();
    requireWritable();
    // The log is copied into the main file beside the writer once it holds
    // 64 MiB of new pages, rather than by the writer itself every 1000
    // pages: a first collection of a large backlog never stops for it, and
    // the log stays small enough for readers to look pages up in it quickly
    // (letting it grow to hundreds of megabytes made a first collection of
    // 1 GB of transcripts a tenth slower; copying every 16 MiB inline, a
    // third slower).
    const std::int64_t pageSize = std::max<std::int64_t>(pragmaValue(*m_writer, "page_size"), 512);
    m_checkpointer = std::make_unique<WalCheckpointer>(m_path, *m_writer,
                                                       static_cast<int>((std::int64_t{64} << 20) / pageSize));
}

Store::~Store()
{
    std::lock_guard lock(m_poolMutex);
    m_readers.clear();
}

void Store::migrate()
{
    const int version = static_cast<int>(pragmaValue(*m_writer, "user_version"));
    if (version > kSchemaVersion)
        throw SqliteError("database schema version " + std::to_string(version)
                              + " is newer than this manager understands (" + std::to_string(kSchemaVersion) + ")",
                          SQLITE_ERROR);
    if (version == kSchemaVersion) return;
    // All the steps in one transaction: a new database costs one commit, which
    // a crash of the machine can only undo whole, to be made again at the next start.
    RelaxedSync relaxed(*m_writer);
    Transaction tx(*m_writer);
    for (int v = version; v < kSchemaVersion; ++v) m_writer->execScript(kMigrations[v]);
    // user_version cannot take a bound parameter; the value is our own integer.
    m_writer->execScript(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    tx.commit();
}

// A file the manager may open but not write (read-only, in a folder it cannot
// create the log beside, on a read-only mount) opens and reads fine, and
// without this every write would fail later instead of the start now.
void Store::requireWritable()
{
    if (sqlite3_db_readonly(m_writer->handle(), "main") == 1)
        throw SqliteError("the database file " + m_path + " is read-only", SQLITE_READONLY);
    try {
        // Rewrites a value with itself: a commit that writes the log.
        Transaction tx(*m_writer);
        m_writer->execScript(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        tx.commit();
    } catch (const SqliteError &e) {
        throw SqliteError("the database " + m_path + " cannot be written: " + e.what(), e.code());
    }
}

void Store::interruptWrites()
{
    m_writesInterrupted = true;
    if (m_writer) sqlite3_interrupt(m_writer->handle());
}

Store::ReaderLease::ReaderLease(Store &s) : store(s)
{
    {
        std::lock_guard lock(store.m_poolMutex);
        if (!store.m_readers.empty()) {
            conn = std::move(store.m_readers.back());
            store.m_readers.pop_back();
        }
    }
    if (!conn) {
        conn = std::make_unique<Connection>(store.m_path, Connection::Mode::ReadOnly);
        configure(*conn);
    }
}

Store::ReaderLease::~ReaderLease()
{
    std::lock_guard lock(store.m_poolMutex);
    store.m_readers.push_back(std::move(conn));
}

void Store::checkpoint(Checkpoint mode)
{
    std::lock_guard lock(m_writerMutex);
    if (!m_writer) return;
    if (mode == Checkpoint::Passive) {
        m_checkpointer->request();
        return;
    }
    m_checkpointer->stop();
    sqlite3_wal_checkpoint_v2(m_writer->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

Store::RelaxedSync::RelaxedSync(Connection &conn) : m_conn(conn)
{
    m_conn.execScript("PRAGMA synchronous=NORMAL");
}

Store::RelaxedSync::~RelaxedSync()
{
    try {
        m_conn.execScript("PRAGMA synchronous=FULL");
    } catch (...) {
        // Only fails on a broken connection, which reports itself on its next use.
    }
}

void Store::applyPricing(const Pricing &pricing)
{
    const std::string fingerprint = pricing.fingerprint();
    // Made again at the next start when a crash of the machine undoes it.
    writeRedoable([&](Connection &conn) {
        const auto stored = readSetting(conn, "pricing_fingerprint");
        if (stored && *stored == "\"" + fingerprint + "\"") return;
        Transaction tx(conn);
        std::vector<std::string> models;
        {
            auto st = conn.prepare("SELECT DISTINCT model FROM task_models");
            while (st->step()) models.push_back(st->text(0));
        }
        for (const auto &model : models) {
            const ModelPrice p = pricing.priceFor(model);
            auto st = conn.prepare(
                "UPDATE task_models SET cost_usd = (input_tokens * ?1 + output_tokens * ?2 + cache_read_tokens * ?3"
                " + cache_write_tokens * ?4) / 1000000.0 WHERE model = ?5");
            st->bind(1, p.input).bind(2, p.output).bind(3, p.cacheRead).bind(4, p.cacheWrite).bind(5, model);
            st->exec();
        }
        conn.prepare("UPDATE tasks SET cost_usd = COALESCE((SELECT SUM(cost_usd) FROM task_models m"
                     " WHERE m.task_pk = tasks.pk), 0)")
            ->exec();
        touchAllTaskHours(conn);
        writeSetting(conn, "pricing_fingerprint", "\"" + fingerprint + "\"");
        tx.commit();
    });
}

void touchTaskHour(Connection &conn, std::int64_t hour)
{
    auto st = conn.prepare("INSERT INTO task_hour_versions(hour, version) VALUES (?1, random())"
                           " ON CONFLICT(hour) DO UPDATE SET version = excluded.version");
    st->bind(1, hour);
    st->exec();
}

void touchAllTaskHours(Connection &conn)
{
    conn.prepare("UPDATE task_hour_versions SET version = random()")->exec();
}

std::optional<std::string> readSetting(Connection &conn, const std::string &key)
{
    auto st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
    st->bind(1, key);
    if (st->step()) return st->text(0);
    return std::nullopt;
}

void writeSetting(Connection &conn, const std::string &key, const std::string &jsonText)
{
    auto st = conn.prepare("INSERT INTO settings(key, value) VALUES (?1, ?2)"
                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    st->bind(1, key).bind(2, jsonText);
    st->exec();
}

void deleteSetting(Connection &conn, const std::string &key)
{
    auto st = conn.prepare("DELETE FROM settings WHERE key = ?1");
    st->bind(1, key);
    st->exec();
}

} // namespace velmora::manager
