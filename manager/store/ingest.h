// The one road by which events enter the database: the HTTP ingest route, the
// seed command and the file collectors all hand batches to ingestEvents().
#pragma once

#include "pricing/pricing.h"
#include "store/time_util.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velmora::manager {

class Store;
class Connection;

struct IngestEvent {
    std::string id;          // unique per event; a second event with the same id is ignored
    std::string taskId;
    std::string sourceTool;  // a source key ("CLAUDE_CODE"), see normalizeSourceTool
    std::string eventType;   // upper case ("EDIT", "TEST_FAIL", ...)
    EpochMs occurredAt = 0;
    std::string summary;
    bool isRetry = false;
    std::optional<std::string> model;
    TokenCounts tokens;
    std::string payloadJson; // a JSON object text, or empty for none
    // Copies of one record that may arrive more than once in different
    // quality (a streamed response, a copied transcript line) share an id and
    // carry a rank: a copy of higher rank replaces the stored one, any other
    // copy is a duplicate. Without a rank the first copy stays.
    std::optional<std::int64_t> rank;

    // Task and agent facts; a present value replaces the stored one.
    std::optional<std::string> title;
    std::optional<std::string> repoName;
    std::optional<std::string> gitBranch;
    std::optional<std::string> projectRoot;
    std::optional<std::string> agentId;
    std::optional<std::string> agentName;
    std::optional<std::string> hostname;
    std::optional<std::string> osUsername;
};

struct IngestResult {
    std::int64_t accepted = 0;   // events stored by this call
    std::int64_t duplicates = 0; // events whose id was already stored
    std::int64_t replaced = 0;   // stored copies replaced by a copy of higher rank
};

// Extra writes that must commit or roll back together with a batch (a
// collector's read position in the file the events came from).
using InTransaction = std::function<void(Connection &)>;

// Stores a batch in one transaction: all of it or, on an exception, none of
// it. When the call returns the batch is durable. Safe to call from several
// threads; batches are written one after another.
IngestResult ingestEvents(Store &store, std::span<const IngestEvent> events, const Pricing &pricing,
                          EpochMs receivedAt = nowMs(), const InTransaction &alsoInTransaction = {});

// The share of storing a part of events that needs no database: which of
// its copies of one record go further, what each event costs, and what the
// part adds to each task and agent it names, assuming every event is new.
// A parsing thread makes it while the writer stores the part before; the
// writer then only inserts the rows and, for a task some of whose events
// turn out to be stored already, counts that task's events again.
class PreparedPart {
public:
    PreparedPart();
    PreparedPart(std::span<const IngestEvent> events, const Pricing &pricing);
    ~PreparedPart();
    PreparedPart(PreparedPart &&) noexcept;
    PreparedPart &operator=(PreparedPart &&) noexcept;

private:
    friend class IngestTransaction;
    struct Data;
    std::unique_ptr<Data> d;
};

// One transaction that takes its events in parts, for a writer that stores
// pieces as they arrive: each part's events are written when it is added, so
// its memory can go, and the task rows and their side tables are brought up
// to date once, at commit. Lives inside Store::write, on its connection;
// rolled back unless committed.
class IngestTransaction {
public:
    IngestTransaction(Connection &conn, const Pricing &pricing, EpochMs receivedAt = nowMs());
    ~IngestTransaction();
    IngestTransaction(const IngestTransaction &) = delete;
    IngestTransaction &operator=(const IngestTransaction &) = delete;

    void add(std::span<const IngestEvent> events);
    // `prepared` was made from `events`.
    void add(std::span<const IngestEvent> events, const PreparedPart &prepared);
    // Events handed to add() so far.
    std::size_t size() const;
    IngestResult commit(const InTransaction &alsoInTransaction = {});

private:
    struct State;
    std::unique_ptr<State> d;
};

// Event types that end a task, and how.
std::optional<std::string> terminalKind(std::string_view eventType);
// Event types that count as a retry signal when the event does not say.
bool isRetryTypeByDefault(std::string_view eventType);

} // namespace velmora::manager
