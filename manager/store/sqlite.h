// Thin RAII layer over the SQLite C API. Every statement is prepared once per
// connection and cached; values only ever reach SQL through bind calls.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velmora::manager {

class SqliteError : public std::runtime_error {
public:
    SqliteError(const std::string &what, int code) : std::runtime_error(what), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

class Statement {
public:
    explicit Statement(sqlite3_stmt *stmt, sqlite3 *db) : m_stmt(stmt), m_db(db) {}

    // Binding by position (1-based) ...
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, std::string_view value);
    Statement &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
    Statement &bind(int index, const std::string &value) { return bind(index, std::string_view(value)); }
    Statement &bind(int index, const std::optional<std::string> &value);
    Statement &bind(int index, std::nullptr_t);
    // Text bound without a copy: it must stay valid and unchanged until the
    // statement has been stepped and reset or bound again.
    Statement &bindBorrowed(int index, std::string_view value);
    // ... and by name (":from"); a name the statement does not use is ignored,
    // so one set of filter values can feed statements that use only some of them.
    template <typename T>
    Statement &bindName(const char *name, const T &value)
    {
        const int index = sqlite3_bind_parameter_index(m_stmt, name);
        if (index > 0) bind(index, value);
        return *this;
    }

    // True while a row is available; false when done. Throws on error.
    bool step();
    void exec() { while (step()) {} }

    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    std::int64_t int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    double real(int col) const { return sqlite3_column_double(m_stmt, col); }
    std::string text(int col) const;
    // Valid until the next step or column call on this statement.
    std::string_view textView(int col) const;
    std::optional<std::string> optText(int col) const;
    std::optional<std::int64_t> optInt64(int col) const;

    sqlite3_stmt *handle() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt;
    sqlite3 *m_db;
};

// A statement borrowed from a connection's cache: reset and unbound when it
// goes out of scope, so the next user starts clean.
class StatementLease {
public:
    explicit StatementLease(Statement &stmt) : m_stmt(&stmt) {}
    StatementLease(const StatementLease &) = delete;
    StatementLease &operator=(const StatementLease &) = delete;
    StatementLease(StatementLease &&other) noexcept : m_stmt(std::exchange(other.m_stmt, nullptr)) {}
    ~StatementLease();
    Statement *operator->() const { return m_stmt; }
    Statement &operator*() const { return *m_stmt; }

private:
    Statement *m_stmt;
};

class Connection {
public:
    // ForeignReadOnly: another program's database, read without ever waiting
    // for its locks (a busy database fails at once with SQLITE_BUSY).
    enum class Mode { ReadWrite, ReadOnly, ForeignReadOnly };
    Connection(const std::string &path, Mode mode);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs SQL text that takes no parameters (schema, pragmas, BEGIN/COMMIT).
    void execScript(const char *sql);
    StatementLease prepare(const std::string &sql);
    std::int64_t changes() const { return sqlite3_changes64(m_db); }
    std::int64_t lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>> m_cache;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when the scope is left by an exception.
class Transaction {
public:
    explicit Transaction(Connection &conn);
    ~Transaction();
    void commit();

private:
    Connection &m_conn;
    bool m_done = false;
};

// One snapshot for several reads: what they see belongs to one moment of
// the database, whatever is written meanwhile. Ends with the scope.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Connection &conn);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;

private:
    Connection &m_conn;
};

[[noreturn]] void throwSqlite(sqlite3 *db, int rc, std::string_view context);

} // namespace velmora::manager
