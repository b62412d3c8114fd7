// A collector engine over a temporary database, polled by hand, with the
// questions the collector tests ask of what it stored.
#pragma once

#include "collectors/collector_engine.h"
#include "pricing/pricing.h"
#include "store/collector_config.h"
#include "store/store.h"
#include "store/task_queries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>

namespace velmora::testing {

using namespace velmora::manager;

struct TaskTotals {
    std::int64_t events = 0, retries = 0, input = 0, output = 0, cacheRead = 0, cacheWrite = 0;
    bool operator==(const TaskTotals &) const = default;
};

inline QString describe(const TaskTotals &t)
{
    return QString("events %1, retries %2, tokens in %3 out %4 cache read %5 cache write %6")
        .arg(t.events).arg(t.retries).arg(t.input).arg(t.output).arg(t.cacheRead).arg(t.cacheWrite);
}

class CollectorRig {
public:
    CollectorRig() : m_store(std::make_unique<Store>(m_dir.filePath("db.sqlite").toStdString())) {}

    QString root() const { return m_dir.path(); }
    Store &store() { return *m_store; }

    // One collector watching `paths`, reading `format` files that match `pattern`.
    void watch(const std::string &tool, const std::vector<std::string> &paths, const std::string &pattern = "*.jsonl",
               const std::string &format = "jsonl")
    {
        m_config.watchPaths[tool] = paths;
        m_config.workers = 2;
        configure(tool, pattern, format);
        m_engine.reset();
    }

    void configure(const std::string &tool, const std::string &pattern, const std::string &format)
    {
        m_store->write([&](Connection &conn) {
            auto configs = readCollectorConfigs(conn);
            for (auto &[key, c] : configs)
                if (key == tool) c = CollectorConfig{pattern, format};
            writeCollectorConfigs(conn, configs);
            return 0;
        });
    }

    CollectorEngine &engine()
    {
        if (!m_engine) m_engine = std::make_unique<CollectorEngine>(*m_store, m_pricing, m_config);
        return *m_engine;
    }
    void poll() { engine().pollOnce(); }
    // As after a restart: the next poll starts from what the database holds.
    void restart() { m_engine.reset(); }

    std::optional<TaskTotals> totals(const std::string &taskId)
    {
        return m_store->read([&](Connection &conn) -> std::optional<TaskTotals> {
            auto st = conn.prepare("SELECT event_count, retry_count, input_tokens, output_tokens, cache_read_tokens,"
                                   " cache_write_tokens FROM tasks WHERE id = ?1");
            st->bind(1, taskId);
            if (!st->step()) return std::nullopt;
            return TaskTotals{st->int64(0), st->int64(1), st->int64(2), st->int64(3), st->int64(4), st->int64(5)};
        });
    }

    std::int64_t taskCount()
    {
        return m_store->read([](Connection &conn) {
            auto st = conn.prepare("SELECT COUNT(*) FROM tasks");
            st->step();
            return st->int64(0);
        });
    }

    // Event type -> how many events of it the task has.
    std::map<std::string, int> typeCounts(const std::string &taskId)
    {
        std::map<std::string, int> out;
        const auto task = taskDetail(*m_store, taskId, nowMs());
        if (!task) return out;
        for (const auto &e : (*task)["timeline"]) ++out[e["eventType"].get<std::string>()];
        return out;
    }

    std::optional<Json> task(const std::string &taskId) { return taskDetail(*m_store, taskId, nowMs()); }

    std::int64_t skippedLines() { return engine().status()["skippedLines"].get<std::int64_t>(); }

    // Copies a fixture folder of tests/manager/fixtures into the rig's root.
    QString copyFixture(const QString &name)
    {
        const QString from = QString(VELMORA_FIXTURES_DIR) + "/" + name;
        const QString to = m_dir.filePath("fixtures/" + name);
        copyTree(from, to);
        return to;
    }

private:
    static void copyTree(const QString &from, const QString &to)
    {
        QDir().mkpath(to);
        const QDir dir(from);
        for (const QFileInfo &fi : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (fi.isDir()) copyTree(fi.filePath(), to + "/" + fi.fileName());
            else QFile::copy(fi.filePath(), to + "/" + fi.fileName());
        }
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Store> m_store;
    Pricing m_pricing;
    CollectorEngineConfig m_config;
    std::unique_ptr<CollectorEngine> m_engine;
};

} // namespace velmora::testing
