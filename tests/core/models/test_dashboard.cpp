// The dashboard payload's wire rules (integer vs real, keys tried in order,
// defaults, text lists, checked-but-unkept keys) and the filter selection.

#include "models/dashboard.h"
#include "state/provider.h"

#include <QTest>

#include <functional>

using namespace velmora;
using json::Json;

namespace {

using Getter = std::function<QVariant(const AgenticDashboard &)>;

QVariant opt(const std::optional<double> &v) { return v ? QVariant(*v) : QVariant(); }
QVariant opt(const std::optional<QString> &v) { return v ? QVariant(*v) : QVariant(); }
QVariant i64(std::int64_t v) { return QVariant(qlonglong(v)); }

// Named views of a parsed dashboard, so one table covers every field rule.
const QHash<QString, Getter> &getters()
{
    static const QHash<QString, Getter> map{
        {"taskCount", [](auto &d) { return i64(d.taskCount()); }},
        {"avgRetries", [](auto &d) { return QVariant(d.avgRetries()); }},
        {"retryRate", [](auto &d) { return QVariant(d.retryRate()); }},
        {"prevAgentCount", [](auto &d) { return i64(d.prevAgentCount()); }},
        {"estimatedCostUsd", [](auto &d) { return QVariant(d.estimatedCostUsd()); }},
        {"budgetUsd", [](auto &d) { return opt(d.budgetUsd()); }},
        {"budgetUsedFraction", [](auto &d) { return opt(d.budgetUsedFraction()); }},
        {"availableTools", [](auto &d) { return QVariant(d.availableTools()); }},
        {"byTool[0].sourceTool", [](auto &d) { return QVariant(d.byTool().at(0).sourceTool()); }},
        {"byTool[0].count", [](auto &d) { return i64(d.byTool().at(0).count()); }},
        {"byModel[0].estimatedCostUsd", [](auto &d) { return QVariant(d.byModel().at(0).estimatedCostUsd()); }},
        {"byModelRetryRate[0].retryRate", [](auto &d) { return QVariant(d.byModelRetryRate().at(0).retryRate()); }},
        {"byRepo[0].repoName", [](auto &d) { return QVariant(d.byRepo().at(0).repoName()); }},
        {"byRepo.size", [](auto &d) { return QVariant(qlonglong(d.byRepo().size())); }},
        {"topRetryTasks[0].title", [](auto &d) { return opt(d.topRetryTasks().at(0).title()); }},
        {"agentHealth[0].stale", [](auto &d) { return QVariant(d.agentHealth().at(0).stale()); }},
        {"agentHealth[0].lastHeartbeatAt", [](auto &d) { return opt(d.agentHealth().at(0).lastHeartbeatAt()); }},
        {"periodComparisons[0].current",
         [](auto &d) {
             const auto &c = d.periodComparisons().at(0).current();
             return QVariant(QStringLiteral("%1/%2").arg(c.totalRetries()).arg(c.estimatedCostUsd()));
         }},
        {"periodComparisons[0].previous",
         [](auto &d) {
             const auto &c = d.periodComparisons().at(0).previous();
             return QVariant(QStringLiteral("%1/%2").arg(c.totalRetries()).arg(c.estimatedCostUsd()));
         }},
    };
    return map;
}

Json parsed(const QByteArray &text) { return json::parse(text); }

} // namespace

class TestDashboard : public QObject {
    Q_OBJECT

private slots:
    void emptyObjectGivesDefaults()
    {
        const auto d = AgenticDashboard::fromJson(Json::object());
        for (auto count : {d->taskCount(), d->activeCount(), d->completedCount(), d->abandonedCount(),
                           d->totalRetries(), d->inputTokens(), d->outputTokens(), d->agentCount(),
                           d->prevTaskCount(), d->prevTotalRetries(), d->prevActiveCount(), d->prevCompletedCount(),
                           d->prevAbandonedCount(), d->prevInputTokens(), d->prevOutputTokens(), d->prevAgentCount()})
            QCOMPARE(count, 0);
        for (auto amount : {d->avgRetries(), d->retryRate(), d->prevAvgRetries(), d->prevRetryRate(),
                            d->estimatedCostUsd(), d->prevEstimatedCostUsd()})
            QCOMPARE(amount, 0.0);
        QVERIFY(d->byTool().empty() && d->byEventType().empty() && d->byModel().empty() && d->retryTrend().empty());
        QVERIFY(d->topRetryTasks().empty() && d->availableTools().isEmpty() && d->availableModels().isEmpty());
        QVERIFY(d->availableAgents().empty() && d->byAgent().empty() && d->byRepo().empty());
        QVERIFY(d->durationDistribution().empty() && d->dailyCompletionRate().empty() && d->hourlyActivity().empty());
        QVERIFY(d->byModelRetryRate().empty() && d->agentHealth().empty() && d->periodComparisons().empty());
        QVERIFY(!d->budgetUsd() && !d->budgetUsedFraction());
    }

    void fieldRules_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        auto row = [](const char *name, const char *payload, const char *field, QVariant expected) {
            QTest::newRow(name) << QByteArray(payload) << QString::fromLatin1(field) << expected;
        };
        row("integer", R"({"taskCount": 42})", "taskCount", qlonglong(42));
        row("integer beyond 2^53 stays exact", R"({"taskCount": 9007199254740993})", "taskCount",
            qlonglong(9007199254740993LL));
        row("null integer takes default", R"({"taskCount": null})", "taskCount", qlonglong(0));
        row("real from integer", R"({"avgRetries": 2})", "avgRetries", 2.0);
        row("real from exponent", R"({"retryRate": 2.5e-1})", "retryRate", 0.25);
        row("prev field", R"({"prevAgentCount": 7})", "prevAgentCount", qlonglong(7));
        row("cost from integer", R"({"estimatedCostUsd": 3})", "estimatedCostUsd", 3.0);
        row("budget from integer", R"({"budgetUsd": 12})", "budgetUsd", 12.0);
        row("budget null is absent", R"({"budgetUsd": null})", "budgetUsd", QVariant());
        row("budget fraction", R"({"budgetUsedFraction": 1.5})", "budgetUsedFraction", 1.5);
        row("text list converts each element", R"({"availableTools": ["cursor", 7, null, true, 1.5]})",
            "availableTools", QStringList{"cursor", "7", "null", "true", "1.5"});
        row("null text list is empty", R"({"availableTools": null})", "availableTools", QStringList{});
        row("sub-record defaults", R"({"byTool": [{}]})", "byTool[0].sourceTool", QString());
        row("sub-record count", R"({"byTool": [{"sourceTool": "CURSOR", "count": 4, "retries": null}]})",
            "byTool[0].count", qlonglong(4));
        row("model cost from integer", R"({"byModel": [{"estimatedCostUsd": 1}]})", "byModel[0].estimatedCostUsd",
            1.0);
        row("retryRate takes an integer", R"({"byModelRetryRate": [{"retryRate": 1}]})",
            "byModelRetryRate[0].retryRate", 1.0);
        row("retry_rate takes a fraction", R"({"byModelRetryRate": [{"retry_rate": 1.0}]})",
            "byModelRetryRate[0].retryRate", 1.0);
        row("retry_rate takes an exponent", R"({"byModelRetryRate": [{"retry_rate": 5e-1}]})",
            "byModelRetryRate[0].retryRate", 0.5);
        row("retryRate null falls to retry_rate", R"({"byModelRetryRate": [{"retryRate": null, "retry_rate": 0.5}]})",
            "byModelRetryRate[0].retryRate", 0.5);
        row("retryRate wins over retry_rate", R"({"byModelRetryRate": [{"retryRate": 0.3, "retry_rate": 0.9}]})",
            "byModelRetryRate[0].retryRate", 0.3);
        row("retry rate default", R"({"byModelRetryRate": [{"retry_rate": null}]})", "byModelRetryRate[0].retryRate",
            0.0);
        row("repo without name", R"({"byRepo": [{"taskCount": 2}]})", "byRepo[0].repoName", QStringLiteral("(unknown)"));
        row("repo name null falls to repo_name", R"({"byRepo": [{"repoName": null, "repo_name": "api"}]})",
            "byRepo[0].repoName", QStringLiteral("api"));
        row("repoName wins", R"({"byRepo": [{"repoName": "web", "repo_name": "api"}]})", "byRepo[0].repoName",
            QStringLiteral("web"));
        row("second key of an unkept pair is not looked at",
            R"({"byRepo": [{"totalCount": 1, "total_count": "x", "completed_count": 2}]})", "byRepo.size",
            qlonglong(1));
        row("null title is absent", R"({"topRetryTasks": [{"id": "a", "title": null, "status": null}]})",
            "topRetryTasks[0].title", QVariant());
        row("agent health", R"({"agentHealth": [{"stale": true, "lastHeartbeatAt": "2026-01-05T09:30:00Z"}]})",
            "agentHealth[0].stale", true);
        row("agent heartbeat absent", R"({"agentHealth": [{}]})", "agentHealth[0].lastHeartbeatAt", QVariant());
        row("comparison without current", R"({"periodComparisons": [{"label": "7d", "previous": {"totalRetries": 3}}]})",
            "periodComparisons[0].current", QStringLiteral("0/0"));
        row("comparison previous", R"({"periodComparisons": [{"previous": {"totalRetries": 3, "estimatedCostUsd": 2}}]})",
            "periodComparisons[0].previous", QStringLiteral("3/2"));
        row("comparison null current", R"({"periodComparisons": [{"current": null}]})", "periodComparisons[0].current",
            QStringLiteral("0/0"));
    }

    void fieldRules()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        QVERIFY2(getters().contains(field), qPrintable(field));
        const auto d = AgenticDashboard::fromJson(parsed(payload));
        const QVariant actual = getters()[field](*d);
        // Type matters as much as value: an integer field must not read as a double.
        QCOMPARE(actual.metaType(), expected.metaType());
        QCOMPARE(actual, expected);
    }

    void wrongTypeFailsWholeParse_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("named");

        auto row = [](const char *name, const char *payload, const char *named) {
            QTest::newRow(name) << QByteArray(payload) << QString::fromLatin1(named);
        };
        row("integer written with fraction", R"({"taskCount": 3.0})", "'taskCount' is a double, expected an int");
        row("integer as text", R"({"taskCount": "3"})", "'taskCount' is a string");
        row("integer beyond 64 bits", R"({"inputTokens": 18446744073709551615})", "'inputTokens'");
        row("real as text", R"({"avgRetries": "2"})", "'avgRetries' is a string");
        row("optional real as bool", R"({"budgetUsd": true})", "'budgetUsd'");
        row("retry_rate integer", R"({"byModelRetryRate": [{"retry_rate": 1}]})", "'retry_rate' is an int");
        row("list as object", R"({"byTool": {}})", "'byTool' is an object, expected a list");
        row("list element not an object", R"({"byModel": [{}, 1]})", "'byModel[]'");
        row("text list as text", R"({"availableTools": "cursor"})", "'availableTools'");
        row("sub-record text", R"({"byTool": [{"sourceTool": 5}]})", "'sourceTool'");
        row("bool as integer", R"({"agentHealth": [{"stale": 1}]})", "'stale'");
        row("current not an object", R"({"periodComparisons": [{"current": 5}]})", "'current'");
        row("totals integer", R"({"periodComparisons": [{"current": {"totalRetries": 1.5}}]})", "'totalRetries'");
        // Keys that are accepted but not kept are still checked.
        row("unkept number", R"({"completionRate": "x"})", "'completionRate'");
        row("unkept integer", R"({"sessionStarts": 1.5})", "'sessionStarts'");
        row("unkept in tool stat", R"({"byTool": [{"retries": 2.0}]})", "'retries'");
        row("unkept in top task", R"({"topRetryTasks": [{"startedAt": 5}]})", "'startedAt'");
        row("unkept in agent summary", R"({"byAgent": [{"avgDurationSec": "1"}]})", "'avgDurationSec'");
        row("unkept pair second key", R"({"byRepo": [{"totalCount": null, "total_count": "x"}]})", "'total_count'");
        row("unkept retry stat pair", R"({"byModelRetryRate": [{"total_tasks": 1.0}]})", "'total_tasks'");
        row("unkept totals", R"({"periodComparisons": [{"previous": {"retryRate": "x"}}]})", "'retryRate'");
        row("unkept daily total", R"({"dailyCompletionRate": [{"total": 2.5}]})", "'total'");
        row("unkept sessions", R"({"agentHealth": [{"totalSessions": "3"}]})", "'totalSessions'");
        row("payload not an object", R"([1, 2])", "'dashboard'");
    }

    void wrongTypeFailsWholeParse()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, named);
        try {
            AgenticDashboard::fromJson(parsed(payload));
            QFAIL("parse succeeded");
        } catch (const JsonTypeError &e) {
            QVERIFY2(e.text().contains(named), qPrintable(e.text()));
        }
    }

    void listsKeepOrderAndEveryField()
    {
        const auto d = AgenticDashboard::fromJson(parsed(R"({
            "byEventType": [{"eventType": "EDIT", "count": 3}, {"eventType": "TEST_FAIL", "count": 1}],
            "byModel": [{"model": "m", "inputTokens": 1, "outputTokens": 2, "events": 3, "estimatedCostUsd": 0.5}],
            "retryTrend": [{"day": "2026-01-04", "retries": 2, "tasks": 5}],
            "availableAgents": [{"id": "a1", "name": "laptop"}],
            "byAgent": [{"agentName": "laptop", "taskCount": 4, "retryCount": 1, "inputTokens": 10, "outputTokens": 20,
                         "agentId": "a1", "avgDurationSec": 12.5}],
            "durationDistribution": [{"bucket": "<1m", "count": 9}],
            "dailyCompletionRate": [{"day": "2026-01-04", "completed": 3, "abandoned": 1, "total": 4}],
            "hourlyActivity": [{"hour": 23, "count": 2}],
            "agentHealth": [{"agentId": "a1", "agentName": "laptop", "activeTasks": 2}]
        })"));
        QCOMPARE(d->byEventType().size(), 2u);
        QCOMPARE(d->byEventType()[1].eventType(), QStringLiteral("TEST_FAIL"));
        const auto &m = d->byModel().at(0);
        QCOMPARE(std::tuple(m.inputTokens(), m.outputTokens(), m.events()), std::tuple(1, 2, 3));
        const auto &r = d->retryTrend().at(0);
        QCOMPARE(std::tuple(r.day(), r.retries(), r.tasks()), std::tuple(QStringLiteral("2026-01-04"), 2, 5));
        QCOMPARE(d->availableAgents().at(0).name(), QStringLiteral("laptop"));
        const auto &a = d->byAgent().at(0);
        QCOMPARE(std::tuple(a.taskCount(), a.retryCount(), a.inputTokens(), a.outputTokens()), std::tuple(4, 1, 10, 20));
        QCOMPARE(d->durationDistribution().at(0).bucket(), QStringLiteral("<1m"));
        const auto &c = d->dailyCompletionRate().at(0);
        QCOMPARE(std::tuple(c.completed(), c.abandoned()), std::tuple(3, 1));
        QCOMPARE(d->hourlyActivity().at(0).hour(), 23);
        QCOMPARE(d->agentHealth().at(0).activeTasks(), 2);
    }

    void collectorStatus_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("collectors");
        QTest::addColumn<QString>("error");

        QTest::newRow("empty") << QByteArray("{}") << false << QStringList{} << QString();
        QTest::newRow("full") << QByteArray(R"({"running": true, "collectors": ["CURSOR", 2], "enabled": null,
                                             "agentId": "a", "lastPollAt": null, "lastError": null})")
                              << true << QStringList{"CURSOR", "2"} << QString();
        QTest::newRow("running as text") << QByteArray(R"({"running": "yes"})") << false << QStringList{}
                                         << QStringLiteral("'running'");
        QTest::newRow("unkept enabled") << QByteArray(R"({"enabled": 1})") << false << QStringList{}
                                        << QStringLiteral("'enabled'");
        QTest::newRow("unkept lastFlushAt") << QByteArray(R"({"lastFlushAt": 5})") << false << QStringList{}
                                            << QStringLiteral("'lastFlushAt'");
    }

    void collectorStatus()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, running);
        QFETCH(QStringList, collectors);
        QFETCH(QString, error);
        try {
            const auto s = CollectorStatus::fromJson(parsed(payload));
            QVERIFY2(error.isEmpty(), "parse succeeded");
            QCOMPARE(s->running(), running);
            QCOMPARE(s->collectors(), collectors);
        } catch (const JsonTypeError &e) {
            QVERIFY2(!error.isEmpty() && e.text().contains(error), qPrintable(e.text()));
        }
    }

    // ---- filters ---------------------------------------------------------------

    void copyWith_data()
    {
        QTest::addColumn<DashboardFiltersPtr>("start");
        QTest::addColumn<DashboardFilters::Changes>("changes");
        QTest::addColumn<QStringList>("expected"); // from, sourceTool, agentId, model ("-" when absent)
        QTest::addColumn<int>("range");

        const auto full = DashboardFilters::make(QStringLiteral("CURSOR"), QStringLiteral("a1"), QStringLiteral("m"),
                                                 DashboardRange::d7, QStringLiteral("2026-01-01T00:00:00.000Z"));
        QTest::newRow("nothing given keeps all") << full << DashboardFilters::Changes{}
                                                 << QStringList{"2026-01-01T00:00:00.000Z", "CURSOR", "a1", "m"} << 2;
        QTest::newRow("given values replace")
            << full << DashboardFilters::Changes{.sourceTool = "WARP", .model = "n", .range = DashboardRange::all}
            << QStringList{"2026-01-01T00:00:00.000Z", "WARP", "a1", "n"} << 0;
        QTest::newRow("clear flag wins over a value")
            << full << DashboardFilters::Changes{.model = "x", .clearModel = true}
            << QStringList{"2026-01-01T00:00:00.000Z", "CURSOR", "a1", "-"} << 2;
        QTest::newRow("clear each") << full
                                    << DashboardFilters::Changes{.clearSourceTool = true, .clearAgentId = true}
                                    << QStringList{"2026-01-01T00:00:00.000Z", "-", "-", "m"} << 2;
        QTest::newRow("set on initial") << DashboardFilters::initial()
                                        << DashboardFilters::Changes{.agentId = "a2"}
                                        << QStringList{"-", "-", "a2", "-"} << 1;
    }

    void copyWith()
    {
        QFETCH(DashboardFiltersPtr, start);
        QFETCH(DashboardFilters::Changes, changes);
        QFETCH(QStringList, expected);
        QFETCH(int, range);
        const auto next = start->copyWith(changes);
        QVERIFY(next != start);
        auto show = [](const std::optional<QString> &v) { return v.value_or(QStringLiteral("-")); };
        QCOMPARE((QStringList{show(next->from()), show(next->sourceTool()), show(next->agentId()), show(next->model())}),
                 expected);
        QCOMPARE(int(next->range()), range);
    }

    void forQuery_data()
    {
        using namespace std::chrono;
        QTest::addColumn<int>("range");
        QTest::addColumn<qint64>("nowMicros");
        QTest::addColumn<QString>("from");

        // 2026-01-06T09:30:00Z
        const qint64 base = 1767691800LL * 1'000'000;
        QTest::newRow("24 h, whole milliseconds") << int(DashboardRange::h24) << base + 123'000
                                                  << QStringLiteral("2026-01-05T09:30:00.123Z");
        QTest::newRow("24 h, microseconds") << int(DashboardRange::h24) << base + 123'456
                                            << QStringLiteral("2026-01-05T09:30:00.123456Z");
        QTest::newRow("24 h, whole second") << int(DashboardRange::h24) << base
                                            << QStringLiteral("2026-01-05T09:30:00.000Z");
        QTest::newRow("24 h, microseconds only") << int(DashboardRange::h24) << base + 7
                                                 << QStringLiteral("2026-01-05T09:30:00.000007Z");
        QTest::newRow("7 d, across a year") << int(DashboardRange::d7) << base + 999'999
                                            << QStringLiteral("2025-12-30T09:30:00.999999Z");
        QTest::newRow("30 d") << int(DashboardRange::d30) << base << QStringLiteral("2025-12-07T09:30:00.000Z");
        QTest::newRow("all has no start") << int(DashboardRange::all) << base << QString();
    }

    void forQuery()
    {
        QFETCH(int, range);
        QFETCH(qint64, nowMicros);
        QFETCH(QString, from);
        // A stale `from` is always replaced, and removed for `all`.
        const auto start = DashboardFilters::make(QStringLiteral("CURSOR"), std::nullopt, QStringLiteral("m"),
                                                  DashboardRange(range), QStringLiteral("old"));
        const DashboardFilters::Clock::time_point now{std::chrono::microseconds(nowMicros)};
        const auto q = start->forQuery(now);
        QCOMPARE(q->from().value_or(QString()), from);
        QCOMPARE(q->from().has_value(), !from.isEmpty());
        QCOMPARE(q->sourceTool(), start->sourceTool());
        QCOMPARE(q->model(), start->model());
        QCOMPARE(q->range(), start->range());
        QCOMPARE(start->from(), std::optional<QString>(QStringLiteral("old")));
    }

    void forQueryUsesTheCurrentTime()
    {
        const auto before = DashboardFilters::Clock::now();
        const auto q = DashboardFilters::initial()->forQuery();
        const auto after = DashboardFilters::Clock::now();
        const QString lo = DashboardFilters::isoUtc(before - std::chrono::hours(24)).left(19);
        const QString hi = DashboardFilters::isoUtc(after - std::chrono::hours(24)).left(19);
        QVERIFY(q->from());
        QVERIFY2(q->from()->left(19) >= lo && q->from()->left(19) <= hi, qPrintable(*q->from()));
        QVERIFY(q->from()->endsWith(QLatin1Char('Z')));
    }

    void toQueryParams_data()
    {
        QTest::addColumn<DashboardFiltersPtr>("filters");
        QTest::addColumn<QStringList>("params"); // key=value in order

        QTest::newRow("initial is empty") << DashboardFilters::initial() << QStringList{};
        QTest::newRow("initial for query holds only from")
            << DashboardFilters::initial()->forQuery(DashboardFilters::Clock::time_point{std::chrono::hours(48)})
            << QStringList{"from=1970-01-02T00:00:00.000Z"};
        QTest::newRow("all fields, fixed order")
            << DashboardFilters::make(QStringLiteral("CLAUDE_CODE"), QStringLiteral("a 1"), QStringLiteral("m/x"),
                                      DashboardRange::d30, QStringLiteral("2026-01-01T00:00:00.000Z"))
            << QStringList{"from=2026-01-01T00:00:00.000Z", "sourceTool=CLAUDE_CODE", "agentId=a 1", "model=m/x"};
        QTest::newRow("empty text is sent") << DashboardFilters::make(std::nullopt, std::nullopt, QString(),
                                                                      DashboardRange::all)
                                            << QStringList{"model="};
    }

    void toQueryParams()
    {
        QFETCH(DashboardFiltersPtr, filters);
        QFETCH(QStringList, params);
        QStringList actual;
        for (const auto &[key, value] : filters->toQueryParams()) actual << key + QLatin1Char('=') + value;
        QCOMPARE(actual, params);
    }

    void equalSelectionsAreDifferentKeys()
    {
        static int fetches = 0;
        static const state::FutureProviderFamily<int, DashboardFiltersPtr> family{
            [](state::Ref, DashboardFiltersPtr) -> QCoro::Task<int> {
                ++fetches;
                co_return 1;
            }};
        state::Scope scope;
        const auto a = DashboardFilters::initial()->copyWith({.model = "m"});
        const auto b = DashboardFilters::initial()->copyWith({.model = "m"});
        scope.read(family(a));
        scope.read(family(a));
        QCOMPARE(fetches, 1);
        scope.read(family(b));
        QCOMPARE(fetches, 2);
    }
};

QTEST_GUILESS_MAIN(TestDashboard)
#include "test_dashboard.moc"
