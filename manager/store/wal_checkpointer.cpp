#include "store/wal_checkpointer.h"

#include <utility>

namespace velmora::manager {

WalCheckpointer::WalCheckpointer(const std::string &path, Connection &writer, int pagesLimit)
    : m_writer(writer), m_pagesLimit(pagesLimit),
      m_conn(std::make_unique<Connection>(path, Connection::Mode::ReadWrite))
{
    // Replaces the hook behind PRAGMA wal_autocheckpoint.
    sqlite3_wal_hook(m_writer.handle(), &WalCheckpointer::onCommit, this);
    m_thread = std::thread([this] { run(); });
}

WalCheckpointer::~WalCheckpointer()
{
    stop();
}

// Runs on the writer's thread, after each commit.
int WalCheckpointer::onCommit(void *self, sqlite3 *writer, const char *, int pages)
{
    auto *c = static_cast<WalCheckpointer *>(self);
    bool finish = false;
    {
        std::lock_guard lock(c->m_mutex);
        finish = std::exchange(c->m_copied, false);
        if (!finish && pages >= c->m_pagesLimit && !c->m_running) c->m_requested = true;
    }
    if (finish) sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else c->m_wake.notify_one();
    return SQLITE_OK;
}

void WalCheckpointer::request()
{
    {
        std::lock_guard lock(m_mutex);
        m_requested = true;
    }
    m_wake.notify_one();
}

void WalCheckpointer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    sqlite3_wal_hook(m_writer.handle(), nullptr, nullptr);
    m_conn.reset();
}

void WalCheckpointer::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [&] { return m_requested || m_stopping; });
        if (m_stopping) return;
        m_requested = false;
        m_running = true;
        lock.unlock();
        // PASSIVE copies what no reader still needs and never waits for the
        // writer; a log it could not copy whole is copied at the next request.
        sqlite3_wal_checkpoint_v2(m_conn->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        m_running = false;
        m_copied = true;
    }
}

} // namespace velmora::manager
