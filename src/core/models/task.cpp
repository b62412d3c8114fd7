/*
 * Builds tasks, their timelines and list pages from JSON, and derives the texts shown for them.
 * List rows and details share TaskSummary::read(), so both accept the same task keys. The detail
 * takes its tree by value and moves the events and their payloads out of it, so anything else
 * needed from a moved part must be read first. The display texts are computed from the stored
 * fields on each call.
 */
#include "models/task.h"

namespace velmora {

using namespace json;

// ---- TaskSummary ---------------------------------------------------------------

void TaskSummary::read(const Json &o)
{
    // The one field a task cannot lack: a missing or null id throws, which fails the whole list or
    // detail the task belongs to.
    m_id = requiredText(o, {"id"});
    m_sourceTool = text(o, {"source_tool", "sourceTool"});
    m_status = text(o, {"status"}, QStringLiteral("ACTIVE"));
    m_retryCount = integer(o, {"retry_count", "retryCount"});
    m_title = optText(o, {"title"});
    m_startedAt = optText(o, {"started_at", "startedAt"});
    m_endedAt = optText(o, {"ended_at", "endedAt"});
    m_inputTokens = integer(o, {"input_tokens", "inputTokens"});
    m_outputTokens = integer(o, {"output_tokens", "outputTokens"});
    m_repoName = optText(o, {"repo_name", "repoName"});
    m_gitBranch = optText(o, {"git_branch", "gitBranch"});
    m_projectRoot = optText(o, {"project_root", "projectRoot"});
}

TaskSummary TaskSummary::fromJson(const Json &object)
{
    TaskSummary t;
    t.read(requireObject(object, QStringLiteral("task")));
    return t;
}

QString TaskSummary::formatTaskId(const QString &id)
{
    const auto colon = id.indexOf(QLatin1Char(':'));
    // A colon in last place has nothing after it, so "cursor:" comes back whole, as does "cursor:"
    // followed only by blanks. The split is at the first colon: "a:b:c" gives "b:c".
    if (colon >= 0 && colon < id.size() - 1) {
        QString rest = id.mid(colon + 1).trimmed();
        if (!rest.isEmpty()) return rest;
    }
    return id;
}

QString TaskSummary::displayLabel() const
{
    if (m_title) {
        QString trimmed = m_title->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return formatTaskId(m_id);
}

// ---- TaskTimelineEvent ---------------------------------------------------------

TaskTimelineEvent TaskTimelineEvent::fromJson(Json object)
{
    const Json &o = requireObject(object, QStringLiteral("event"));
    TaskTimelineEvent e;
    e.m_eventType = text(o, {"eventType", "event_type"});
    e.m_summary = text(o, {"summary"});
    e.m_occurredAt = text(o, {"occurredAt", "occurred_at"});
    e.m_isRetrySignal = boolean(o, {"isRetrySignal", "is_retry_signal"}, false);
    // This must stay the last read, because o refers to the same object that is moved from here.
    // The optObject() test also keeps operator[] from inserting a null member when the key is
    // missing; m_payload then stays an empty object.
    if (optObject(o, {"payload"})) e.m_payload = std::move(object["payload"]);
    return e;
}

namespace {

// Long free text (search strings, errors, queries) is cut to 60 characters and
// an ellipsis; a cut never splits a surrogate pair.
QString shortened(const QString &text)
{
    constexpr qsizetype limit = 60;
    if (text.size() <= limit) return text;
    qsizetype cut = limit;
    // If unit 59 is a high surrogate, its partner is unit 60, just past the limit, so the cut
    // moves back to 59 and drops both.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QChar(0x2026);
}

} // namespace

// Each known event type tries its payload keys in order of preference and ends in a fixed phrase
// when they are absent. Type names must match exactly, including case; an unlisted type shows the
// event's own summary.
QString TaskTimelineEvent::modificationDetail() const
{
    // Payloads are free-form: a value of another type under a key read as text
    // is shown in its JSON text form rather than failing a display string.
    const Json &p = m_payload;
    auto get = [&p](const char *key) { return optTextForm(p, {key}); };
    auto count = [&get](const char *key) { return get(key).value_or(QStringLiteral("?")); };

    if (m_eventType == QLatin1String("EDIT")) {
        const auto note = get("note");
        // An empty note is passed over, so {"note": "", "file": "a.cpp"} gives "Modified a.cpp".
        // The keys after it need only be present.
        if (note && !note->isEmpty()) return *note;
        if (const auto file = get("file")) return QStringLiteral("Modified ") + *file;
        const auto search = get("search");
        if (!search) return QStringLiteral("Code edit");
        return QStringLiteral("Edit: ") + shortened(*search);
    }
    if (m_eventType == QLatin1String("TEST_FAIL")) {
        if (const auto test = get("test")) return QStringLiteral("Test failed: ") + *test;
        const auto error = get("error");
        if (!error) return QStringLiteral("Test failure");
        return QStringLiteral("Test error: ") + shortened(*error);
    }
    if (m_eventType == QLatin1String("DIFF_REJECTED")) {
        const auto note = get("note");
        if (note && !note->isEmpty()) return *note;
        const auto error = get("error");
        if (!error) return QStringLiteral("Diff rejected");
        return QStringLiteral("Rejected: ") + shortened(*error);
    }
    if (m_eventType == QLatin1String("COMPACTION")) {
        const auto summary = get("summary");
        if (!summary) return QStringLiteral("Context compaction");
        return QStringLiteral("Context compacted: ") + shortened(*summary);
    }
    if (m_eventType == QLatin1String("TOKEN_USAGE")) {
        const auto model = get("model");
        if (!model) return QStringLiteral("Token usage");
        // With model "m", inputTokens 120 and no outputTokens this gives "m: 120 in / ? out".
        return *model + QStringLiteral(": ") + count("inputTokens") + QStringLiteral(" in / ") +
               count("outputTokens") + QStringLiteral(" out");
    }
    if (m_eventType == QLatin1String("SUBAGENT")) {
        const auto name = get("name");
        if (!name) return QStringLiteral("Subagent task");
        return QStringLiteral("Subagent: ") + *name;
    }
    if (m_eventType == QLatin1String("TOOL_USAGE")) {
        const auto commands = get("runCommands");
        const auto files = get("readFiles");
        // One of the two is enough: {"runCommands": 3} gives "Ran 3 commands, read ? files".
        if (!commands && !files) return QStringLiteral("Tool usage");
        return QStringLiteral("Ran ") + commands.value_or(QStringLiteral("?")) + QStringLiteral(" commands, read ") +
               files.value_or(QStringLiteral("?")) + QStringLiteral(" files");
    }
    if (m_eventType == QLatin1String("SESSION_START")) {
        const auto query = get("initialQuery");
        if (!query) return QStringLiteral("Session started");
        return QStringLiteral("Query: ") + shortened(*query);
    }
    return m_summary;
}

// ---- TaskDetail, TaskListResponse ------------------------------------------------

TaskDetailPtr TaskDetail::fromJson(Json object)
{
    const Json &o = requireObject(object, QStringLiteral("task"));
    auto d = std::make_shared<TaskDetail>();
    d->read(o);
    // Checks the type of the list and its elements first. It also guards the non-const operator[]
    // below, which would add a null "timeline" if the key were missing.
    if (optObjectList(o, {"timeline"})) {
        Json &timeline = object["timeline"];
        d->m_timeline.reserve(timeline.size());
        // Moving leaves hollow elements behind in the tree, so the timeline must not be read from
        // it after this loop. One event with a wrongly typed key throws and no detail is returned.
        for (Json &event : timeline) d->m_timeline.push_back(TaskTimelineEvent::fromJson(std::move(event)));
    }
    return d;
}

TaskListResponsePtr TaskListResponse::fromJson(const Json &object)
{
    const Json &o = requireObject(object, QStringLiteral("tasks"));
    auto r = std::make_shared<TaskListResponse>();
    r->m_items = objectList<TaskSummary>(o, {"items"}, TaskSummary::fromJson);
    // The items have to be read first, since their number is the fallback: a page of 20 without a
    // reported total gives 20.
    r->m_totalCount = integer(o, {"totalCount", "total_count"}, std::int64_t(r->m_items.size()));
    return r;
}

} // namespace velmora
