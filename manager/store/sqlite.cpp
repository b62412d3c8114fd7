#include "store/sqlite.h"

namespace velmora::manager {

void throwSqlite(sqlite3 *db, int rc, std::string_view context)
{
    std::string message(context);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw SqliteError(message, rc);
}

Statement &Statement::bind(int index, std::int64_t value)
{
    if (const int rc = sqlite3_bind_int64(m_stmt, index, value); rc != SQLITE_OK) throwSqlite(m_db, rc, "bind");
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    if (const int rc = sqlite3_bind_double(m_stmt, index, value); rc != SQLITE_OK) throwSqlite(m_db, rc, "bind");
    return *this;
}

Statement &Statement::bind(int index, std::string_view value)
{
    const int rc = sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) throwSqlite(m_db, rc, "bind");
    return *this;
}

Statement &Statement::bindBorrowed(int index, std::string_view value)
{
    const int rc = sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) throwSqlite(m_db, rc, "bind");
    return *this;
}

Statement &Statement::bind(int index, const std::optional<std::string> &value)
{
    return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

Statement &Statement::bind(int index, std::nullptr_t)
{
    if (const int rc = sqlite3_bind_null(m_stmt, index); rc != SQLITE_OK) throwSqlite(m_db, rc, "bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throwSqlite(m_db, rc, "step");
}

std::string Statement::text(int col) const { return std::string(textView(col)); }

std::string_view Statement::textView(int col) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
    if (!p) return {};
    return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)));
}

std::optional<std::string> Statement::optText(int col) const
{
    if (isNull(col)) return std::nullopt;
    return text(col);
}

std::optional<std::int64_t> Statement::optInt64(int col) const
{
    if (isNull(col)) return std::nullopt;
    return int64(col);
}

StatementLease::~StatementLease()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt->handle());
        sqlite3_clear_bindings(m_stmt->handle());
    }
}

Connection::Connection(const std::string &path, Mode mode)
{
    // Allocation statistics take a global lock on every SQLite allocation, and
    // nothing here reads them. Only possible before SQLite's first use in the
    // process; later calls change nothing.
    static const int noStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)noStatistics;
    const int flags = (mode == Mode::ReadWrite ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY)
        | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = "cannot open database " + path + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw SqliteError(message, rc);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Readers and the writer share the file; wait briefly instead of failing
    // when a checkpoint or another writer holds a lock. Another program's
    // database is never waited for: its owner must not be held up by us.
    sqlite3_busy_timeout(m_db, mode == Mode::ForeignReadOnly ? 0 : 5000);
    // Belt and braces over the read-only open; this pragma reads no file and cannot fail.
    if (mode == Mode::ForeignReadOnly) sqlite3_exec(m_db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
}

Connection::~Connection()
{
    m_cache.clear();
    // Finalize every statement first, then close; close_v2 copes with leftovers.
    for (sqlite3_stmt *s = sqlite3_next_stmt(m_db, nullptr); s; s = sqlite3_next_stmt(m_db, nullptr))
        sqlite3_finalize(s);
    sqlite3_close_v2(m_db);
}

void Connection::execScript(const char *sql)
{
    char *err = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string message = std::string("sql: ") + (err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        throw SqliteError(message, rc);
    }
}

StatementLease Connection::prepare(const std::string &sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        sqlite3_stmt *stmt = nullptr;
        const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                          &stmt, nullptr);
        if (rc != SQLITE_OK) throwSqlite(m_db, rc, "prepare");
        it = m_cache.emplace(sql, std::make_unique<Statement>(stmt, m_db)).first;
    }
    return StatementLease(*it->second);
}

Transaction::Transaction(Connection &conn) : m_conn(conn)
{
    m_conn.execScript("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (!m_done) {
        try {
            m_conn.execScript("ROLLBACK");
        } catch (...) {
            // The connection reports the failure on its next use.
        }
    }
}

ReadSnapshot::ReadSnapshot(Connection &conn) : m_conn(conn)
{
    m_conn.execScript("BEGIN");
}

ReadSnapshot::~ReadSnapshot()
{
    try {
        m_conn.execScript("ROLLBACK"); // it wrote nothing: ending it is all
    } catch (...) {
        // The connection reports the failure on its next use.
    }
}

void Transaction::commit()
{
    m_conn.execScript("COMMIT");
    m_done = true;
}

} // namespace velmora::manager
