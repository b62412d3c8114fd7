// Copies the write-ahead log into the database file on a thread of its own,
// so that the writer seldom stops for it: a checkpoint reads and writes the
// log's pages and waits for the disk twice, and a large first collection
// that did this inline stood still for a fifth of a second each time, its
// parsing threads with it. SQLite lets a checkpoint run beside a writer;
// this one runs on its own connection once the log has grown past a limit.
//
// The log starts again from its beginning only when a write finds all of it
// copied, which a copy made while the writer goes on never achieves: after
// each copy in the background, the writer copies the few pages written
// meanwhile itself, at its next commit, and the log stays near the limit.
#pragma once

#include "store/sqlite.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::manager {

class WalCheckpointer {
public:
    // Watches the log of `writer` (which must outlive this) and copies it
    // once it holds `pagesLimit` pages; the writer's own automatic
    // checkpoints stop.
    WalCheckpointer(const std::string &path, Connection &writer, int pagesLimit);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // Asks for a checkpoint now, without waiting for it.
    void request();
    // Waits for the checkpoint under way, if any, and ends the thread: the
    // writer takes the log over again (the final, truncating checkpoint).
    void stop();

private:
    static int onCommit(void *self, sqlite3 *, const char *, int pages);
    void run();

    Connection &m_writer;
    const int m_pagesLimit;
    std::unique_ptr<Connection> m_conn;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_running = false;
    bool m_copied = false; // a background copy ended; the writer finishes it
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace velmora::manager
