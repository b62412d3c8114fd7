// The notification watcher over dashboard payloads served by a real local HTTP
// server: sequences of checks and the alerts each one raises, the request it
// sends, failures that must change nothing, and the cell itself, whose alerts
// travel over the private session bus to a test notification server.

#include "providers/notification_watcher_provider.h"
#include "state/cell_observer.h"

#include "await_task.h"
#include "../platform/notification_test_server.h"
#include "test_http_server.h"

#include <QDateTime>
#include <QTest>
#include <QUrl>

using namespace velmora;
using namespace std::chrono_literals;
using test::Answer;
using test::awaitTask;
using test::TestHttpServer;
using test::TestNotificationServer;

namespace {

struct AgentRow {
    std::string id;
    std::string name;
    bool stale;
};

// The parts of a dashboard answer the rules look at.
struct Payload {
    // The defaults let a row name just the fields it cares about; an empty optional later means
    // that the key is left out of the answer.
    std::vector<AgentRow> agents = {};
    std::optional<double> fraction = {};
    std::optional<double> budgetUsd = {};
    double retryRate = 0.0;

    // Builds the body the test server sends. The two budget keys are absent, not null, when their
    // optional is empty, while retryRate is always written, as 0.0 unless a row sets it.
    std::string json() const
    {
        json::Json o = json::Json::object();
        o["taskCount"] = 3;
        o["retryRate"] = retryRate;
        o["agentHealth"] = json::Json::array();
        for (const auto &a : agents)
            o["agentHealth"].push_back({{"agentId", a.id}, {"agentName", a.name}, {"stale", a.stale}});
        if (fraction) o["budgetUsedFraction"] = *fraction;
        if (budgetUsd) o["budgetUsd"] = *budgetUsd;
        return o.dump();
    }
};

// Tells Rig::serve how the manager behaves for a step. In the three failing cases the step's
// payload is never sent.
enum class Outcome { ok, serverError, unparsable, unreachable };

// Rows fill this by position, so the field order matters. The outcome comes last and defaults to
// ok, which lets ordinary steps leave it out.
struct Step {
    NotificationSettings settings;
    Payload payload = {};
    QStringList expected = {}; // "title: body", in order
    Outcome outcome = Outcome::ok;
};
using Steps = std::vector<Step>;

const NotificationSettings kDefaults;
// The threshold is a percentage, while Payload::retryRate is a fraction: 50.0 here corresponds to
// a rate of 0.5.
const NotificationSettings kAll(true, true, true, 50.0);
const NotificationSettings kNone(false, false, false, 50.0);

// Makes a fresh client from the default configuration, changing the host and port so that requests
// go to a server on this machine.
ApiServicePtr apiFor(int port)
{
    AppConfig::Changes changes;
    changes.host = QStringLiteral("127.0.0.1");
    changes.port = port;
    return std::make_shared<const ApiService>(AppConfig::defaults()->copyWith(QStringLiteral("tok"), changes));
}

// Lets a server take a port and then stops it, which gives a port where nothing listens. Nothing
// reserves the number afterwards, so it should be used at once.
int closedPort()
{
    TestHttpServer gone;
    const int port = gone.port();
    gone.stop();
    return port;
}

// A watcher over the test server whose alerts land in `shown`.
struct Rig {
    // Members are initialised in declaration order, and api needs server.port(), so the server has
    // to come first. The callbacks below capture this, so a Rig must not be copied or moved.
    TestHttpServer server;
    NotificationSettingsPtr settings = std::make_shared<const NotificationSettings>();
    ApiServicePtr api = apiFor(server.port());
    struct Alert {
        int id;
        QString text;
    };
    std::vector<Alert> shown;
    // The sources are functions that read the members at the time of the call. That lets serve()
    // swap settings and client between checks while the same watcher, with its remembered flags,
    // lives on.
    std::shared_ptr<NotificationWatcher> watcher = std::make_shared<NotificationWatcher>(NotificationWatcher::Sources{
        .settings = [this] { return settings; },
        .api = [this] { return api; },
        .show = [this](int id, QString title, QString body) -> QCoro::Task<void> {
            // Records the alert and finishes without suspending; the co_return below is what makes
            // the lambda a coroutine, as the Task return type requires.
            shown.push_back({id, title + QStringLiteral(": ") + body});
            co_return;
        },
    });

    // Puts one step's settings and server behaviour in force before the check runs.
    void serve(const Step &step)
    {
        settings = std::make_shared<const NotificationSettings>(step.settings);
        // Pointing back at the live server at every step undoes an earlier unreachable step, which
        // had replaced the client.
        api = apiFor(server.port());
        switch (step.outcome) {
        case Outcome::ok: server.on("GET", "/api/v1/dashboard", Answer{.body = step.payload.json()}); break;
        case Outcome::serverError:
            server.on("GET", "/api/v1/dashboard", Answer{.status = 503, .body = R"({"error":"starting"})"});
            break;
        case Outcome::unparsable:
            // This is valid JSON, but "stale" holds text where the other payloads hold a boolean.
            // The fraction of 2 is a trap: if any part of the rejected answer were used, a budget
            // alert would appear.
            server.on("GET", "/api/v1/dashboard",
                      Answer{.body = R"({"agentHealth":[{"agentId":"a","stale":"yes"}],"budgetUsedFraction":2})"});
            break;
        // Here the client is replaced and not the server, so the next step can reach the same
        // server again.
        case Outcome::unreachable: api = apiFor(closedPort()); break;
        }
    }

    // Runs one step and returns its alerts in the order they were raised. The list is cleared
    // beforehand, so it holds this step's alerts alone, and it stays filled afterwards for tests
    // that also need the ids.
    QStringList runCheck(const Step &step)
    {
        serve(step);
        shown.clear();
        // Waits for the whole check, fetch included; reading the list earlier could miss alerts.
        awaitTask(watcher->check());
        QStringList texts;
        for (const auto &a : shown) texts << a.text;
        return texts;
    }
};

const QString kStaleAlpha = QStringLiteral("Agent stopped reporting: Alpha has stopped reporting heartbeats.");
const QString kStaleBeta = QStringLiteral("Agent stopped reporting: Beta has stopped reporting heartbeats.");

QString budgetAlert(const char *text) { return QStringLiteral("Budget reached: ") + QLatin1String(text); }
QString spikeAlert(const char *text) { return QStringLiteral("Retry spike: ") + QLatin1String(text); }

} // namespace

class TestNotificationWatcher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The cell tests send real D-Bus notifications, so without a session bus the run stops
        // here with a hint on how to start it.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside dbus-run-session");
        // The process-wide service is made over this client at its first use.
        platform().notifications = std::make_shared<FreedesktopNotificationClient>();
    }

    // Each row is a run of checks; each step gives the settings in force, the
    // manager's answer and the alerts that check must raise.
    void checks_data()
    {
        QTest::addColumn<Steps>("steps");
        const AgentRow alphaStale{"a1", "Alpha", true};
        const AgentRow alphaFine{"a1", "Alpha", false};
        const AgentRow betaStale{"b2", "Beta", true};
        const AgentRow betaFine{"b2", "Beta", false};

        // The second check is silent because Alpha was already reported; the healthy third check
        // clears that memory, so the fourth raises again.
        QTest::newRow("stale agent once, again after recovery")
            << Steps{{kDefaults, {.agents = {alphaStale}}, {kStaleAlpha}},
                     {kDefaults, {.agents = {alphaStale}}, {}},
                     {kDefaults, {.agents = {alphaFine}}, {}},
                     {kDefaults, {.agents = {alphaStale}}, {kStaleAlpha}}};
        // An empty list works like a recovery: Alpha is no longer remembered, and its return as
        // stale counts as new.
        QTest::newRow("agent that leaves the list is forgotten")
            << Steps{{kDefaults, {.agents = {alphaStale}}, {kStaleAlpha}},
                     {kDefaults, {.agents = {}}, {}},
                     {kDefaults, {.agents = {alphaStale}}, {kStaleAlpha}}};
        // Agents are remembered separately. Beta turning stale is reported while Alpha stays
        // silent, and Alpha's recovery in the last step raises nothing for the still stale Beta.
        QTest::newRow("only the newly stale agent")
            << Steps{{kDefaults, {.agents = {alphaStale, betaFine}}, {kStaleAlpha}},
                     {kDefaults, {.agents = {alphaStale, betaStale}}, {kStaleBeta}},
                     {kDefaults, {.agents = {alphaFine, betaStale}}, {}}};
        // The empty name is sent as an empty string, not left out, and the text then uses the id.
        QTest::newRow("agent without a name is named by its id")
            << Steps{{kDefaults, {.agents = {{"cursor:7", "", true}}},
                      {"Agent stopped reporting: cursor:7 has stopped reporting heartbeats."}}};

        // The limit is compared before rounding. 0.999 would print as 100% but lies below 1.0, so
        // it resets the flag, and 1.004 then raises again, printed as 100%. The amount is rounded
        // too: 49.5 becomes $50.
        QTest::newRow("budget at exactly 1.0, reset at 0.999")
            << Steps{{kDefaults, {.fraction = 1.0, .budgetUsd = 49.5},
                      {budgetAlert("Estimated spend is at 100% of your $50 budget.")}},
                     {kDefaults, {.fraction = 1.0, .budgetUsd = 49.5}, {}},
                     {kDefaults, {.fraction = 0.999, .budgetUsd = 49.5}, {}},
                     {kDefaults, {.fraction = 1.004, .budgetUsd = 20.0},
                      {budgetAlert("Estimated spend is at 100% of your $20 budget.")}}};
        // 1.125 times 100 is exactly 112.5, which gives 113, and 0.5 dollars gives $1. Rounding
        // halves to even would give 112 and 0.
        QTest::newRow("budget rounds half away from zero")
            << Steps{{kDefaults, {.fraction = 1.125, .budgetUsd = 0.5},
                      {budgetAlert("Estimated spend is at 113% of your $1 budget.")}}};
        // A missing fraction says nothing about the budget, so the flag set at 1.2 survives the
        // second check and the third stays silent. It takes the known 0.5 to clear it, after which
        // 1.5 raises.
        QTest::newRow("no fraction neither raises nor resets")
            << Steps{{kDefaults, {.fraction = 1.2, .budgetUsd = 100.0},
                      {budgetAlert("Estimated spend is at 120% of your $100 budget.")}},
                     {kDefaults, {.budgetUsd = 100.0}, {}},
                     {kDefaults, {.fraction = 1.2, .budgetUsd = 100.0}, {}},
                     {kDefaults, {.fraction = 0.5, .budgetUsd = 100.0}, {}},
                     {kDefaults, {.fraction = 1.5, .budgetUsd = 100.0},
                      {budgetAlert("Estimated spend is at 150% of your $100 budget.")}}};
        // Without an amount the text drops the dollar figure. When the amount turns up in the next
        // check the flag is already set, so there is no second alert with the fuller text.
        QTest::newRow("budget reached without an amount")
            << Steps{{kDefaults, {.fraction = 1.25}, {budgetAlert("Estimated spend is at 125% of your budget.")}},
                     {kDefaults, {.fraction = 1.3, .budgetUsd = 10.0}, {}}};

        const NotificationSettings spikeOnly(false, false, true, 50.0);
        // A rate of 0.5 is 50%, and reaching the threshold is enough to raise. The higher 0.9
        // stays silent because the flag is set, and 0.49 falls below the threshold and clears it.
        QTest::newRow("spike at 0.5 with threshold 50, reset at 0.49")
            << Steps{{spikeOnly, {.retryRate = 0.5},
                      {spikeAlert("Retry rate over the last 24h is 50%, over your 50% threshold.")}},
                     {spikeOnly, {.retryRate = 0.9}, {}},
                     {spikeOnly, {.retryRate = 0.49}, {}},
                     {spikeOnly, {.retryRate = 0.5},
                      {spikeAlert("Retry rate over the last 24h is 50%, over your 50% threshold.")}}};
        // Both numbers in the text are rounded: the rate 0.125 is 12.5%, as is the threshold, and
        // each prints as 13%. The comparison itself uses the unrounded values.
        QTest::newRow("spike texts round half away from zero")
            << Steps{{NotificationSettings(false, false, true, 12.5), {.retryRate = 0.125},
                      {spikeAlert("Retry rate over the last 24h is 13%, over your 13% threshold.")}}};
        // Even a rate of 100% raises nothing until the user turns this rule on.
        QTest::newRow("retry spike off by default")
            << Steps{{kDefaults, {.retryRate = 1.0}, {}}};

        // Stale agents come first, in the order of the payload (Beta before Alpha, so not sorted),
        // then the budget, then the retry spike.
        QTest::newRow("rules in order")
            << Steps{{kAll, {.agents = {betaStale, alphaStale}, .fraction = 2.0, .budgetUsd = 5.0, .retryRate = 0.75},
                      {kStaleBeta, kStaleAlpha, budgetAlert("Estimated spend is at 200% of your $5 budget."),
                       spikeAlert("Retry rate over the last 24h is 75%, over your 50% threshold.")}}};
        // The 0.2 in the middle step would clear the budget flag if the rule were on. Since the
        // rule is off, its flag stays set, and the last check at 1.0 is silent.
        QTest::newRow("a disabled rule keeps its flag")
            << Steps{{kDefaults, {.fraction = 1.0, .budgetUsd = 10.0},
                      {budgetAlert("Estimated spend is at 100% of your $10 budget.")}},
                     {NotificationSettings(true, false, false, 50.0), {.fraction = 0.2, .budgetUsd = 10.0}, {}},
                     {kDefaults, {.fraction = 1.0, .budgetUsd = 10.0}, {}}};

        // This payload trips all three rules and the next one clears all three. Used in turn, they
        // show whether a check touched the flags.
        const Payload everything{.agents = {alphaStale}, .fraction = 1.0, .budgetUsd = 10.0, .retryRate = 0.6};
        const Payload allClear{.agents = {alphaFine}, .fraction = 0.1, .budgetUsd = 10.0, .retryRate = 0.1};
        const QStringList everyAlert{kStaleAlpha, budgetAlert("Estimated spend is at 100% of your $10 budget."),
                                     spikeAlert("Retry rate over the last 24h is 60%, over your 50% threshold.")};
        // A failed check neither resets a flag nor raises from old data.
        for (const auto &[name, outcome] : {std::pair{"manager answers 503", Outcome::serverError},
                                            std::pair{"manager unreachable", Outcome::unreachable},
                                            std::pair{"payload does not parse", Outcome::unparsable}}) {
            // The middle step names the all-clear payload but its outcome keeps that payload from
            // being sent. The flags from the first check must survive, so the third raises
            // nothing.
            QTest::newRow((QByteArray(name) + " keeps the flags").constData())
                << Steps{{kAll, everything, everyAlert}, {kAll, allClear, {}, outcome}, {kAll, everything, {}}};
            // The failure comes first here. Had it marked anything as reported, the following good
            // check would be missing alerts.
            QTest::newRow((QByteArray(name) + " sets no flag").constData())
                << Steps{{kAll, everything, {}, outcome}, {kAll, everything, everyAlert}};
        }
        // With all rules off the all-clear state goes unnoticed, so turning the rules back on does
        // not repeat the alerts.
        QTest::newRow("all rules off, flags kept")
            << Steps{{kAll, everything, everyAlert}, {kNone, allClear, {}}, {kAll, everything, {}}};
    }
    void checks()
    {
        QFETCH(Steps, steps);
        // A new rig for each row means a new watcher, so no flag carries over from one row to the
        // next.
        Rig rig;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const QStringList raised = rig.runCheck(steps[i]);
            // QCOMPARE leaves the function on a mismatch without saying which step it was, so the
            // step number, counted from one, is printed first.
            if (raised != steps[i].expected) qWarning("at check %d", int(i + 1));
            QCOMPARE(raised, steps[i].expected);
        }
    }

    void allRulesOffFetchesNothing()
    {
        Rig rig;
        // The agent is stale, so this is not a case of nothing to report: with every rule off, the
        // check must end before any request.
        rig.runCheck({kNone, {.agents = {{"a", "A", true}}}});
        QVERIFY(rig.server.requests().empty());
    }

    // The last 24 hours and nothing else, whatever the dashboard screen shows.
    void fetchesTheLastDayOnly()
    {
        Rig rig;
        // The default settings have two rules on, which is enough to make the check fetch.
        rig.runCheck({kDefaults, {}});
        const auto requests = rig.server.requests();
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].rawPath, std::string("/api/v1/dashboard"));
        const QString query = QString::fromStdString(requests[0].rawQuery);
        // Starting with "from=" and holding no "&" together mean that from is the sole query
        // parameter.
        QVERIFY2(query.startsWith(QStringLiteral("from=")) && !query.contains(QLatin1Char('&')), qPrintable(query));
        // Skips the five characters of "from=" and undoes the percent-encoding, since characters
        // such as the colons of a timestamp may be escaped in a query.
        const QDateTime from = QDateTime::fromString(QUrl::fromPercentEncoding(query.mid(5).toUtf8()), Qt::ISODateWithMs);
        QVERIFY2(from.isValid(), qPrintable(query));
        // The start must lie within a minute of 24 hours ago; the margin covers the time between
        // the request and this check.
        QVERIFY(qAbs(from.secsTo(QDateTime::currentDateTimeUtc().addDays(-1))) < 60);
    }

    // A repeated alert reuses its id, so its bubble replaces the earlier one;
    // the ids are fixed values, the same in every run of the application.
    void alertIds()
    {
        Rig rig;
        // Gives four alerts at fixed positions: the two agents at 0 and 1, the budget at 2 and the
        // retry spike at 3. The second agent's id is chosen to clash with the name of the budget
        // rule.
        const Step stale{kAll, {.agents = {{"a1", "Alpha", true}, {"budget", "Budget bot", true}},
                                .fraction = 1.0, .budgetUsd = 1.0, .retryRate = 1.0}};
        // Resets all four: Alpha recovers, the budget agent leaves the list, and both figures fall
        // to zero. Without this step the second stale check would raise nothing to compare.
        const Step clear{kAll, {.agents = {{"a1", "Alpha", false}}, .fraction = 0.0, .retryRate = 0.0}};
        rig.runCheck(stale);
        // A copy, because the next runCheck empties the list.
        const auto first = rig.shown;
        rig.runCheck(clear);
        rig.runCheck(stale);
        // Both sizes are checked before the loop indexes the two lists side by side.
        QCOMPARE(rig.shown.size(), 4u);
        QCOMPARE(first.size(), 4u);
        std::set<int> ids;
        for (std::size_t i = 0; i < first.size(); ++i) {
            QCOMPARE(rig.shown[i].id, first[i].id);
            QVERIFY(first[i].id >= 0);
            ids.insert(first[i].id);
        }
        QCOMPARE(ids.size(), 4u); // an agent called "budget" has a bubble of its own
        // These literals pin the budget and retry spike ids. If they stop matching, the way ids
        // are derived has changed, which the loop above cannot notice because it compares alerts
        // of one run.
        QCOMPARE(first[2].id, 968532104);
        QCOMPARE(first[3].id, 1608165001);
        // An id with a non-ASCII letter pins how the text is turned into bytes before the number
        // is derived.
        QCOMPARE(NotificationWatcher::staleAgentAlertId(QStringLiteral("ä1")), 35493174);
    }

    void wholeNumbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("half up") << 0.5 << "1";
        // Rounding halves to even would give 2 here, so this row and the next settle that halves
        // move away from zero.
        QTest::newRow("half") << 2.5 << "3";
        QTest::newRow("negative half") << -2.5 << "-3";
        // The sign must vanish when the result is zero: "-0" would be wrong.
        QTest::newRow("small negative") << -0.4 << "0";
        QTest::newRow("below half") << 100.4 << "100";
        // The result does not fit in 32 bits, so converting through an int would break this row.
        QTest::newRow("large") << 12345678901.5 << "12345678902";
    }
    void wholeNumbers()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(NotificationWatcher::wholeNumber(value), expected);
    }

    // The cell as the shell uses it: settings from the preferences store, the
    // API client of the configuration, alerts over the session bus.
    void cell_data()
    {
        QTest::addColumn<std::optional<QString>>("storedSettings");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("checks"); // how many fetches to wait for; 0: none may come
        QTest::addColumn<QString>("expected"); // "summary: body" of the one alert, or empty
        // With an interval of an hour, the one expected fetch can only be the check made at the
        // start, before any tick.
        QTest::newRow("first check at once") << std::optional<QString>() << 3'600'000 << 1 << kStaleAlpha;
        // At least four fetches see the same stale agent, yet one notification may arrive.
        QTest::newRow("checks every tick, alerts once") << std::optional<QString>() << 100 << 4 << kStaleAlpha;
        // The budget key is missing, so that rule stays on by default, but the served payload has
        // no fraction. That leaves the retry spike: a rate of 0.25 is 25%, above 20.
        QTest::newRow("stored settings")
            << std::optional<QString>(R"({"staleAgentEnabled":false,"retrySpikeEnabled":true,"retrySpikeThresholdPct":20})")
            << 100 << 2 << spikeAlert("Retry rate over the last 24h is 25%, over your 20% threshold.");
        // The retry spike is off by default, so turning the other two off leaves no rule, and no
        // fetch may come.
        QTest::newRow("everything off")
            << std::optional<QString>(R"({"staleAgentEnabled":false,"budgetEnabled":false})") << 100 << 0 << QString();
    }
    void cell()
    {
        QFETCH(std::optional<QString>, storedSettings);
        QFETCH(int, intervalMs);
        QFETCH(int, checks);
        QFETCH(QString, expected);

        TestHttpServer manager;
        // One answer serves all rows: a stale agent and a 25% retry rate. The stored settings
        // decide which of the two becomes an alert.
        manager.on("GET", "/api/v1/dashboard",
                   Answer{.body = Payload{.agents = {{"a1", "Alpha", true}}, .retryRate = 0.25}.json()});
        TestNotificationServer desktop;
        QVERIFY(desktop.registerOnBus());

        auto preferences = std::make_shared<InMemoryPreferencesStore>();
        // The configuration cell loads the host and port from here, which sends the watcher's
        // requests to the local server.
        preferences->setValue(QStringLiteral("velmora_lite_app_config"),
                              QStringLiteral(R"({"host":"127.0.0.1","port":%1})").arg(manager.port()));
        if (storedSettings) preferences->setValue(QStringLiteral("velmora_lite_notification_settings"), *storedSettings);
        platform().preferences = preferences;
        platform().secure = std::make_shared<InMemorySecureStore>();
        // This is a process-wide variable, set before the watcher cell is first watched; cleanup()
        // puts the normal interval back.
        notificationWatchInterval = std::chrono::milliseconds(intervalMs);

        auto scope = std::make_unique<state::Scope>();
        // Once the configuration is in, every check goes to this manager.
        QTRY_VERIFY(scope->read(appConfigProvider).hasData());
        // Declared after the scope, so it is destroyed first. Its refresh callback can be empty
        // because the test looks at requests and notifications, not at the cell's value.
        state::CellObserver observer(*scope, nullptr, [] {});
        observer.watch(notificationWatcherProvider);

        if (checks > 0) {
            // More checks may arrive while the test waits, hence "at least"; the number of
            // notifications must still be exactly one.
            QTRY_VERIFY(manager.requests().size() >= std::size_t(checks));
            QTRY_COMPARE(desktop.notifications.size(), 1u);
            const auto &n = desktop.notifications.front();
            QCOMPARE(n.appName, QStringLiteral("Velmora Lite"));
            QCOMPARE(n.summary + QStringLiteral(": ") + n.body, expected);
        } else {
            // There is no event to wait for when nothing should happen, so the test lets five
            // intervals of 100 ms pass.
            QTest::qWait(500);
            QVERIFY(desktop.notifications.empty());
        }
        // For the one-hour row and the row with all rules off, the count must be exact, so some
        // extra time is given for a surplus request to show up. The rows that tick keep fetching
        // and are left out.
        if (checks <= 1) {
            QTest::qWait(300);
            QCOMPARE(manager.requests().size(), std::size_t(checks));
        }

        // The scope's end stops the checks.
        scope->dispose();
        // A request already under way when the scope ends may still arrive, so the count is taken
        // after a short pause. Over the next 500 ms, five of the short intervals, it must not
        // move.
        QTest::qWait(150);
        const auto settled = manager.requests().size();
        QTest::qWait(500);
        QCOMPARE(manager.requests().size(), settled);
    }

    // Restores the process-wide interval and stores after each row, whether it passed or failed.
    // The notification client stays, as initTestCase sets it once for the whole run.
    void cleanup()
    {
        notificationWatchInterval = NotificationWatcher::kInterval;
        platform().preferences.reset();
        platform().secure.reset();
    }
};

QTEST_GUILESS_MAIN(TestNotificationWatcher)
#include "test_notification_watcher.moc"
