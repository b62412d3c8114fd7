#pragma once
// Tasks as the manager reports them: one row of the task list, the detail with
// its event timeline, and a page of the list. Task keys are read snake-case
// first (the manager's table columns), event keys camel-case first.

#include "models/json_read.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class TaskSummary {
public:
    static TaskSummary fromJson(const json::Json &object);

    // The part after the first ':' with blanks trimmed, when there is one and it
    // is not empty; otherwise the id unchanged. "cursor:abc123" gives "abc123".
    static QString formatTaskId(const QString &id);
    // The trimmed title when it has text, else formatTaskId(id).
    QString displayLabel() const;

    const QString &id() const { return m_id; }
    const QString &sourceTool() const { return m_sourceTool; }
    const QString &status() const { return m_status; }
    std::int64_t retryCount() const { return m_retryCount; }
    const std::optional<QString> &title() const { return m_title; }
    const std::optional<QString> &startedAt() const { return m_startedAt; }
    const std::optional<QString> &endedAt() const { return m_endedAt; }
    std::int64_t inputTokens() const { return m_inputTokens; }
    std::int64_t outputTokens() const { return m_outputTokens; }
    const std::optional<QString> &repoName() const { return m_repoName; }
    const std::optional<QString> &gitBranch() const { return m_gitBranch; }
    const std::optional<QString> &projectRoot() const { return m_projectRoot; }

protected:
    TaskSummary() = default;
    void read(const json::Json &object);

private:
    QString m_id;
    QString m_sourceTool;
    QString m_status;
    std::int64_t m_retryCount = 0;
    std::optional<QString> m_title;
    std::optional<QString> m_startedAt;
    std::optional<QString> m_endedAt;
    std::int64_t m_inputTokens = 0;
    std::int64_t m_outputTokens = 0;
    std::optional<QString> m_repoName;
    std::optional<QString> m_gitBranch;
    std::optional<QString> m_projectRoot;
};

class TaskTimelineEvent {
public:
    // Takes the object by value so that a caller done with it can move the payload in.
    static TaskTimelineEvent fromJson(json::Json object);

    const QString &eventType() const { return m_eventType; }
    const QString &summary() const { return m_summary; }
    const QString &occurredAt() const { return m_occurredAt; }
    bool isRetrySignal() const { return m_isRetrySignal; }
    // Always a JSON object, in the manager's key order.
    const json::Json &payload() const { return m_payload; }

    // One line saying what the event did, built from the type and the payload.
    QString modificationDetail() const;

private:
    QString m_eventType;
    QString m_summary;
    QString m_occurredAt;
    bool m_isRetrySignal = false;
    json::Json m_payload = json::Json::object();
};

class TaskDetail : public TaskSummary {
public:
    // By value, like TaskTimelineEvent::fromJson: a timeline runs to thousands of payloads.
    static std::shared_ptr<const TaskDetail> fromJson(json::Json object);
    const std::vector<TaskTimelineEvent> &timeline() const { return m_timeline; }

private:
    std::vector<TaskTimelineEvent> m_timeline;
};
using TaskDetailPtr = std::shared_ptr<const TaskDetail>;

// One page of the task list.
class TaskListResponse {
public:
    static std::shared_ptr<const TaskListResponse> fromJson(const json::Json &object);
    const std::vector<TaskSummary> &items() const { return m_items; }
    // All tasks that match, over every page; the page size when not reported.
    std::int64_t totalCount() const { return m_totalCount; }

private:
    std::vector<TaskSummary> m_items;
    std::int64_t m_totalCount = 0;
};
using TaskListResponsePtr = std::shared_ptr<const TaskListResponse>;

} // namespace velmora
