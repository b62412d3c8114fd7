// The manager's library pieces on their own: time texts, prices, CSV fields,
// the event line format, tool names, launch settings, task outcomes and the
// dashboard's kept hours.

#include "api/http_input.h"
#include "dashboard/dashboard.h"
#include "pricing/pricing.h"
#include "service/launch_config.h"
#include "store/budget.h"
#include "store/event_format.h"
#include "store/ingest.h"
#include "store/source_tools.h"
#include "store/store.h"
#include "store/task_queries.h"
#include "store/time_util.h"
#include "store/wal_checkpointer.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>

using namespace velmora::manager;

Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Where two dashboards differ ("" when they do not), figures as numbers:
// sums of costs may differ in their last digits with the order they were added in.
std::string firstDifference(const nlohmann::ordered_json &a, const nlohmann::ordered_json &b, const std::string &at = "")
{
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>(), y = b.get<double>();
        return std::abs(x - y) <= 1e-9 * std::max({1.0, std::abs(x), std::abs(y)})
            ? ""
            : at + ": " + a.dump() + " vs " + b.dump();
    }
    if (a.type() != b.type() || a.size() != b.size()) return at + ": " + a.dump() + " vs " + b.dump();
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (!b.contains(it.key())) return at + "." + it.key() + " missing";
            if (auto d = firstDifference(it.value(), b.at(it.key()), at + "." + it.key()); !d.empty()) return d;
        }
        return "";
    }
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto d = firstDifference(a[i], b[i], at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
        return "";
    }
    return a == b ? "" : at + ": " + a.dump() + " vs " + b.dump();
}

} // namespace

class TestManagerCore : public QObject {
    Q_OBJECT

private slots:
    void parseIso_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected"); // -1: rejected
        QTest::newRow("Z with millis") << "2026-01-05T09:30:00.123Z" << qint64(1767605400123);
        QTest::newRow("microseconds are cut to millis") << "2026-01-05T09:30:00.123456Z" << qint64(1767605400123);
        QTest::newRow("no fraction") << "2026-01-05T09:30:00Z" << qint64(1767605400000);
        QTest::newRow("no seconds") << "2026-01-05T09:30Z" << qint64(1767605400000);
        QTest::newRow("space instead of T") << "2026-01-05 09:30:00Z" << qint64(1767605400000);
        QTest::newRow("positive offset") << "2026-01-05T11:30:00+02:00" << qint64(1767605400000);
        QTest::newRow("negative offset without colon") << "2026-01-05T04:30:00-0500" << qint64(1767605400000);
        QTest::newRow("leap day") << "2024-02-29T00:00:00Z" << qint64(1709164800000);
        QTest::newRow("before 1970") << "1969-12-31T23:59:59.500Z" << qint64(-500);
        QTest::newRow("impossible date") << "2026-02-30T00:00:00Z" << qint64(-1);
        QTest::newRow("month 13") << "2026-13-01T00:00:00Z" << qint64(-1);
        QTest::newRow("hour 24") << "2026-01-05T24:00:00Z" << qint64(-1);
        QTest::newRow("trailing text") << "2026-01-05T09:30:00Zjunk" << qint64(-1);
        QTest::newRow("words") << "yesterday" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("dangling dot") << "2026-01-05T09:30:00.Z" << qint64(-1);
    }

    void parseIso()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        const auto v = velmora::manager::parseIso(text.toStdString());
        if (expected == -1) QVERIFY(!v);
        else {
            QVERIFY(v);
            QCOMPARE(qint64(*v), expected);
        }
    }

    void calendarDays_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("max");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one day") << "2026-03-05" << "2026-03-05" << 10 << QStringList{"2026-03-05"};
        QTest::newRow("month end") << "2026-04-29" << "2026-05-01" << 10
                                   << QStringList{"2026-04-29", "2026-04-30", "2026-05-01"};
        QTest::newRow("leap day") << "2028-02-28" << "2028-03-01" << 10
                                  << QStringList{"2028-02-28", "2028-02-29", "2028-03-01"};
        QTest::newRow("year end") << "2026-12-31" << "2027-01-01" << 10 << QStringList{"2026-12-31", "2027-01-01"};
        QTest::newRow("at most max") << "2026-01-01" << "2026-12-31" << 2 << QStringList{"2026-01-01", "2026-01-02"};
        QTest::newRow("first after last") << "2026-01-02" << "2026-01-01" << 10 << QStringList{};
        QTest::newRow("not a date") << "2026-1-2" << "2026-12-31" << 10 << QStringList{};
        QTest::newRow("trailing text") << "2026-01-02x" << "2026-12-31" << 10 << QStringList{};
    }

    // Consecutive labels without asking the time zone, so a day that a clock
    // change makes 23 or 25 hours long is neither skipped nor repeated.
    void calendarDays()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(int, max);
        QFETCH(QStringList, expected);
        QStringList days;
        for (const auto &d : velmora::manager::calendarDays(first.toStdString(), last.toStdString(),
                                                            static_cast<std::size_t>(max)))
            days << QString::fromStdString(d);
        QCOMPARE(days, expected);
    }

    void formatIsoRoundTrips()
    {
        for (EpochMs ms : {EpochMs(0), EpochMs(1767605400123), EpochMs(-500), EpochMs(951782400000)}) {
            const std::string text = formatIso(ms);
            QCOMPARE(text.size(), size_t(24));
            QCOMPARE(velmora::manager::parseIso(text).value(), ms);
        }
        QCOMPARE(formatIso(1767605400123), std::string("2026-01-05T09:30:00.123Z"));
    }

    void localModels_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("local");
        QTest::newRow("ollama prefix") << "Ollama/llama3" << true;
        QTest::newRow("ollama tag") << "mistral:7b" << true;
        QTest::newRow("qwen") << "qwen2.5-coder" << true;
        QTest::newRow("localhost") << "http://localhost:11434/x" << true;
        QTest::newRow("local") << "local" << true;
        QTest::newRow("lm studio") << "lm-studio/phi" << true;
        QTest::newRow("hosted claude") << "claude-sonnet-4-5" << false;
        QTest::newRow("hosted gpt") << "gpt-4o" << false;
        QTest::newRow("hosted mistral") << "mistral-large-latest" << false;
        QTest::newRow("provider prefixed") << "openai/gpt-5" << false;
    }

    void localModels()
    {
        QFETCH(QString, model);
        QFETCH(bool, local);
        QCOMPARE(Pricing::isLocalModel(model.toStdString()), local);
        if (local) QCOMPARE(Pricing().cost(model.toStdString(), {1'000'000, 1'000'000, 0, 0}), 0.0);
    }

    void prices_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("costOfOneMillionEach"); // input, output, cache read, cache write
        QTest::newRow("sonnet") << "claude-sonnet-4-5-20250929" << 3.0 + 15.0 + 0.30 + 3.75;
        QTest::newRow("opus 4.1") << "claude-opus-4-1" << 15.0 + 75.0 + 1.50 + 18.75;
        QTest::newRow("opus 4.5 beats opus 4") << "claude-opus-4-5" << 5.0 + 25.0 + 0.50 + 6.25;
        QTest::newRow("gpt-4o-mini beats gpt-4o") << "gpt-4o-mini" << 0.15 + 0.60 + 0.075 + 0.15;
        QTest::newRow("case and provider prefix") << "OpenAI/GPT-5" << 1.25 + 10.0 + 0.125 + 1.25;
        QTest::newRow("unknown costs nothing") << "mystery-model" << 0.0;
    }

    void prices()
    {
        QFETCH(QString, model);
        QFETCH(double, costOfOneMillionEach);
        const double c = Pricing().cost(model.toStdString(), {1'000'000, 1'000'000, 1'000'000, 1'000'000});
        QVERIFY2(qAbs(c - costOfOneMillionEach) < 1e-9, qPrintable(QString::number(c)));
    }

    void pricingOverrides()
    {
        QTemporaryDir dir;
        const std::string file = (dir.path() + "/pricing.json").toStdString();
        std::ofstream(file) << R"({"models": {"gpt-5": {"input": 2, "output": 20},
                                              "qwen-max": {"input": 1, "output": 4, "cacheRead": 0.5}}})";
        const Pricing p = Pricing::withOverrides(file);
        QCOMPARE(p.cost("gpt-5", {1'000'000, 1'000'000, 0, 0}), 22.0);
        // A user price wins over the local-model rule.
        QCOMPARE(p.cost("qwen-max", {1'000'000, 0, 1'000'000, 0}), 1.5);
        QVERIFY(p.fingerprint() != Pricing().fingerprint());
        QCOMPARE(Pricing::withOverrides((dir.path() + "/absent.json").toStdString()).fingerprint(),
                 Pricing().fingerprint());
        std::ofstream(file) << R"({"models": {"gpt-5": {"input": "cheap"}}})";
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Pricing::withOverrides(file));
    }

    void csvFields_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "abc" << "abc";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("comma") << "a,b" << "\"a,b\"";
        QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
        QTest::newRow("newline") << "a\nb" << "\"a\nb\"";
        QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
        QTest::newRow("formula") << "=SUM(A1)" << "'=SUM(A1)";
        QTest::newRow("formula with comma") << "=A1,B1" << "\"'=A1,B1\"";
        QTest::newRow("at sign") << "@cmd" << "'@cmd";
        QTest::newRow("inner equals is fine") << "a=b" << "a=b";
    }

    void csvFields()
    {
        QFETCH(QString, value);
        QFETCH(QString, field);
        QCOMPARE(QString::fromStdString(csvField(value.toStdString())), field);
    }

    void sourceToolNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("tool id") << "claude" << "CLAUDE_CODE";
        QTest::newRow("display name") << "Claude Code" << "CLAUDE_CODE";
        QTest::newRow("key") << "GITHUB_COPILOT" << "GITHUB_COPILOT";
        QTest::newRow("kebab") << "github-copilot" << "GITHUB_COPILOT";
        QTest::newRow("warp/oz") << "Warp/Oz" << "WARP";
        QTest::newRow("codex") << "codex" << "CODEX";
        QTest::newRow("gemini cli") << "gemini-cli" << "GEMINI";
        QTest::newRow("qwen code") << "Qwen Code" << "QWEN";
        QTest::newRow("opencode") << "opencode" << "OPENCODE";
        QTest::newRow("amp") << "amp" << "AMP";
        QTest::newRow("other tool") << "my tool-2" << "MY_TOOL_2";
    }

    void sourceToolNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(QString::fromStdString(normalizeSourceTool(name.toStdString())), key);
    }

    void eventLine()
    {
        IngestEvent e;
        std::string error;
        QVERIFY2(parseEventLine(R"({"id":"e1","task_id":"t1","source_tool":"claude","event_type":"test-fail",
            "occurred_at":"2026-01-05T09:30:00Z","model":"gpt-5","input_tokens":10,"cacheCreationTokens":3,
            "payload":{"a":[1,2]},"unknownKey":{"ignored":true},"title":null})",
                                e, error),
                 error.c_str());
        QCOMPARE(e.sourceTool, std::string("CLAUDE_CODE"));
        QCOMPARE(e.eventType, std::string("TEST_FAIL"));
        QVERIFY(e.isRetry); // by type, as the event does not say
        QCOMPARE(e.tokens.input, std::int64_t(10));
        QCOMPARE(e.tokens.cacheWrite, std::int64_t(3));
        QCOMPARE(e.payloadJson, std::string(R"({"a":[1,2]})"));
        QVERIFY(!e.title);

        QVERIFY(parseEventLine(R"({"id":"e1","taskId":"t1","sourceTool":"x","eventType":"TEST_FAIL",
            "occurredAt":"2026-01-05T09:30:00Z","isRetry":false})", e, error));
        QVERIFY(!e.isRetry); // an explicit flag wins

        QVERIFY(!parseEventLine(R"({"id":"e1"})", e, error));
        QVERIFY(error.find("taskId") != std::string::npos);
        QVERIFY(!parseEventLine(R"({"id":"e1","taskId":"t","sourceTool":"x","eventType":"E","occurredAt":"x"})", e, error));
        QVERIFY(error.find("occurredAt") != std::string::npos);
        QVERIFY(!parseEventLine("{not json", e, error));
        QVERIFY(!parseEventLine(R"({"id":"e1","taskId":"t","sourceTool":"x","eventType":"E",
            "occurredAt":"2026-01-05T09:30:00Z","inputTokens":18446744073709551615})", e, error));
    }

    void launchSettings()
    {
        Environment env{{"HOME", "/home/u"}, {"VELMORA_PORT", "19000"}, {"VELMORA_CLAUDE_PATHS", "/a; /b ;;"},
                        {"NODE_OPTIONS", "--experimental-sqlite"}};
        LaunchConfig c = readLaunchConfig(env);
        QCOMPARE(c.port, 19000);
        QCOMPARE(c.host, std::string("127.0.0.1"));
        QCOMPARE(c.dataDir, std::string("/home/u/VelmoraLite/data"));
        QCOMPARE(c.dbPath, std::string("/home/u/VelmoraLite/data/velmora-lite.db"));
        QCOMPARE(c.watchPaths["CLAUDE_CODE"], (std::vector<std::string>{"/a", "/b"}));
        QCOMPARE(c.collectorKeys(), std::vector<std::string>{"CLAUDE_CODE"});

        // An empty HOME means no home; the next variable is not tried.
        QVERIFY(!defaultDataDir({{"HOME", ""}, {"USERPROFILE", "C:/Users/u"}}));
        QCOMPARE(defaultDataDir({{"USERPROFILE", "/users/u"}}).value(), std::string("/users/u/VelmoraLite/data"));
        QCOMPARE(defaultDataDir({{"APPDATA", "/appdata"}}).value(), std::string("/appdata/VelmoraLite/data"));
        QVERIFY(!defaultDataDir({}));

        try {
            readLaunchConfig({{"HOME", "/h"}, {"VELMORA_PORT", "80a"}});
            QFAIL("a port that is not a number must be refused");
        } catch (const LaunchError &e) {
            QCOMPARE(int(e.code()), int(ExitUsage));
        }
        try {
            readLaunchConfig({});
            QFAIL("no data directory at all must be refused");
        } catch (const LaunchError &e) {
            QCOMPARE(int(e.code()), int(ExitDataDir));
        }
        c = readLaunchConfig({{"HOME", "/h"}, {"VELMORA_DATA_DIR", "/d"}, {"VELMORA_DB_PATH", "/x/y.db"}});
        QCOMPARE(c.dataDir, std::string("/d"));
        QCOMPARE(c.dbPath, std::string("/x/y.db"));
    }

    // The outcome of a task must not depend on the order its events arrive in.
    void taskOutcome_data()
    {
        QTest::addColumn<QStringList>("batches"); // "type@secondsAgo" per event, batches split by "|"
        QTest::addColumn<QString>("status");
        QTest::newRow("ended") << QStringList{"SESSION_START@600", "SESSION_END@500"} << "COMPLETED";
        QTest::newRow("ended, end first") << QStringList{"SESSION_END@500", "|", "SESSION_START@600"} << "COMPLETED";
        QTest::newRow("abandoned explicitly") << QStringList{"SESSION_START@600", "TASK_ABANDONED@500"} << "ABANDONED";
        QTest::newRow("reopened by later work") << QStringList{"SESSION_END@500", "|", "EDIT@100"} << "ACTIVE";
        QTest::newRow("older work does not reopen") << QStringList{"SESSION_END@500", "|", "EDIT@550"} << "COMPLETED";
        QTest::newRow("quiet for 31 minutes") << QStringList{"SESSION_START@1860"} << "ABANDONED";
        QTest::newRow("quiet for 29 minutes") << QStringList{"SESSION_START@1740"} << "ACTIVE";
        QTest::newRow("reopened, then quiet") << QStringList{"SESSION_END@4000", "EDIT@3000"} << "ABANDONED";
    }

    void taskOutcome()
    {
        QFETCH(QStringList, batches);
        QFETCH(QString, status);
        QTemporaryDir dir;
        Store store((dir.path() + "/t.db").toStdString());
        const Pricing pricing;
        const EpochMs now = nowMs();
        std::vector<IngestEvent> batch;
        int n = 0;
        auto flush = [&] {
            ingestEvents(store, batch, pricing, now);
            batch.clear();
        };
        for (const QString &item : batches) {
            if (item == "|") {
                flush();
                continue;
            }
            IngestEvent e;
            e.id = "e" + std::to_string(n++);
            e.taskId = "task";
            e.sourceTool = "CURSOR";
            e.eventType = item.section('@', 0, 0).toStdString();
            e.occurredAt = now - item.section('@', 1, 1).toLongLong() * 1000;
            batch.push_back(e);
        }
        flush();
        const auto t = taskDetail(store, "task", now);
        QVERIFY(t);
        QCOMPARE(QString::fromStdString((*t)["status"].get<std::string>()), status);
        QCOMPARE((*t)["ended_at"].is_null(), status == "ACTIVE");
    }

    void migrationsRunOnce()
    {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/m.db").toStdString();
        { Store s(path); }
        Store again(path); // a second open must not try to create the tables again
        const auto version = again.read([](Connection &c) {
            auto st = c.prepare("PRAGMA user_version");
            st->step();
            return st->int64(0);
        });
        QCOMPARE(version, std::int64_t(Store::schemaVersion()));
    }

    void utf8Validation_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray("") << true;
        QTest::newRow("ASCII, controls included") << QByteArray("a b\t\x7f") << true;
        QTest::newRow("two bytes, lowest") << QByteArray("\xC2\x80") << true;
        QTest::newRow("three bytes, lowest") << QByteArray("\xE0\xA0\x80") << true;
        QTest::newRow("last before the surrogates") << QByteArray("\xED\x9F\xBF") << true;
        QTest::newRow("first after the surrogates") << QByteArray("\xEE\x80\x80") << true;
        QTest::newRow("four bytes, lowest") << QByteArray("\xF0\x90\x80\x80") << true;
        QTest::newRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        QTest::newRow("overlong two bytes") << QByteArray("\xC1\xBF") << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << false;
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("lead byte F5") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        QTest::newRow("cut short at the end") << QByteArray("ok\xE2\x82") << false;
        QTest::newRow("ASCII where a continuation belongs") << QByteArray("\xE2\x41\x82") << false;
    }

    void utf8Validation()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(isValidUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))), valid);
    }

    // Budgets stored before amounts were checked: only a positive number is one.
    void storedBudgets_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("integer stays an integer") << "12" << "12";
        QTest::newRow("fraction") << "0.5" << "0.5";
        QTest::newRow("zero") << "0" << "null";
        QTest::newRow("negative") << "-3" << "null";
        QTest::newRow("text") << "\"12\"" << "null";
    }

    void storedBudgets()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        QTemporaryDir dir;
        Store store((dir.path() + "/b.db").toStdString());
        store.write([&](Connection &c) {
            writeSetting(c, "budget_usd", stored.toStdString());
            return 0;
        });
        QCOMPARE(QString::fromStdString(store.read([](Connection &c) { return readBudget(c); }).dump()), read);
    }

    // One transaction fed in parts stores what one batch would: a better copy
    // in a later part replaces the stored one, in whichever task it sits, a
    // worse or unranked copy is a duplicate, and a task left with nothing is
    // not kept.
    void ingestInParts_data()
    {
        QTest::addColumn<QList<int>>("parts"); // events per part, in order
        QTest::newRow("one part") << QList<int>{5};
        QTest::newRow("one event per part") << QList<int>{1, 1, 1, 1, 1};
        QTest::newRow("copies split across parts") << QList<int>{2, 3};
        QTest::newRow("better copy with the first") << QList<int>{3, 2};
    }

    void ingestInParts()
    {
        QFETCH(QList<int>, parts);
        QTemporaryDir dir;
        Store store((dir.path() + "/p.db").toStdString());
        const EpochMs now = nowMs();
        const Pricing pricing;
        auto event = [&](const char *id, const char *task, const char *type, std::int64_t output,
                         std::optional<std::int64_t> rank) {
            IngestEvent e;
            e.id = id;
            e.taskId = task;
            e.sourceTool = "CLAUDE_CODE";
            e.eventType = type;
            e.occurredAt = now - 1000;
            e.tokens = {0, output, 0, 0};
            e.rank = rank;
            return e;
        };
        const std::vector<IngestEvent> events{
            event("a", "t1", "TOKEN_USAGE", 10, 100), event("b", "t1", "EDIT", 0, std::nullopt),
            event("a", "t2", "TOKEN_USAGE", 30, 300), event("a", "t3", "TOKEN_USAGE", 20, 200),
            event("b", "t1", "EDIT", 0, std::nullopt)};
        store.write([&](Connection &conn) {
            IngestTransaction tx(conn, pricing, now);
            std::size_t at = 0;
            for (const int n : parts) {
                tx.add(std::span(events).subspan(at, static_cast<std::size_t>(n)));
                at += static_cast<std::size_t>(n);
            }
            QCOMPARE(tx.size(), events.size());
            tx.commit();
        });
        auto totals = [&](const char *task) {
            const auto t = taskDetail(store, task, now);
            return t ? std::pair((*t)["event_count"].get<qint64>(), (*t)["output_tokens"].get<qint64>())
                     : std::pair(qint64(-1), qint64(-1));
        };
        QCOMPARE(totals("t1"), std::pair(qint64(1), qint64(0)));
        QCOMPARE(totals("t2"), std::pair(qint64(1), qint64(30)));
        QCOMPARE(totals("t3"), std::pair(qint64(-1), qint64(-1)));
        // Stored once more, every event is a copy.
        const IngestResult again = ingestEvents(store, events, pricing, now);
        QCOMPARE(again.accepted, 0);
        QCOMPARE(totals("t1"), std::pair(qint64(1), qint64(0)));
        QCOMPARE(totals("t2"), std::pair(qint64(1), qint64(30)));
    }

    // A part whose events are partly copies of stored ones adds only the new
    // ones to their task: not the copies' times, titles or tokens. Every
    // event row still belongs to a task row.
    void copiesInAPartAddNothingToTheirTask()
    {
        QTemporaryDir dir;
        Store store((dir.path() + "/c.db").toStdString());
        const EpochMs now = nowMs();
        auto event = [&](const char *id, const char *task, EpochMs at, const char *title, std::int64_t output) {
            IngestEvent e;
            e.id = id;
            e.taskId = task;
            e.sourceTool = "CLAUDE_CODE";
            e.eventType = "TOKEN_USAGE";
            e.occurredAt = at;
            e.title = title;
            e.tokens = {0, output, 0, 0};
            return e;
        };
        const Pricing pricing;
        ingestEvents(store, std::vector{event("old", "t", now - 9000, "first", 10)}, pricing, now);
        // The copy says other things than the stored event: none of them may count.
        ingestEvents(store,
                     std::vector{event("new", "t", now - 5000, "second", 20), event("old", "t", now, "copied", 99),
                                 event("other", "u", now - 4000, "third", 5)},
                     pricing, now);
        const auto row = [&](const char *task) {
            return store.read([&](Connection &c) {
                auto st = c.prepare("SELECT event_count, output_tokens, started_at, last_event_at, title FROM tasks"
                                    " WHERE id = ?1");
                st->bind(1, std::string(task));
                if (!st->step()) throw std::runtime_error(std::string("no row for task ") + task);
                return std::tuple(st->int64(0), st->int64(1), st->int64(2), st->int64(3), st->text(4));
            });
        };
        QCOMPARE(row("t"), std::tuple(std::int64_t(2), std::int64_t(30), now - 9000, now - 5000, std::string("second")));
        QCOMPARE(row("u"), std::tuple(std::int64_t(1), std::int64_t(5), now - 4000, now - 4000, std::string("third")));
        const bool orphans = store.read([](Connection &c) { return c.prepare("PRAGMA foreign_key_check")->step(); });
        QVERIFY(!orphans);
    }

    // A database from before ranks moved onto the event rows keeps the ranks it
    // stored: a better copy still replaces the stored one, a worse one does not.
    void ranksSurviveTheirMove_data()
    {
        QTest::addColumn<qint64>("rankOfCopy");
        QTest::addColumn<qint64>("outputAfter");
        QTest::newRow("a better copy replaces the stored one") << qint64(200) << qint64(20);
        QTest::newRow("a worse copy is a duplicate") << qint64(50) << qint64(10);
    }

    void ranksSurviveTheirMove()
    {
        QFETCH(qint64, rankOfCopy);
        QFETCH(qint64, outputAfter);
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/r.db").toStdString();
        const EpochMs now = nowMs();
        auto usage = [&](std::int64_t output, std::int64_t rank) {
            IngestEvent e;
            e.id = "response";
            e.taskId = "t";
            e.sourceTool = "CLAUDE_CODE";
            e.eventType = "TOKEN_USAGE";
            e.occurredAt = now;
            e.tokens = {1, output, 0, 0};
            e.rank = rank;
            return std::vector<IngestEvent>{e};
        };
        const Pricing pricing;
        {
            Store old(path);
            ingestEvents(old, usage(10, 100), pricing);
            // Back to version 2, where ranks had a table of their own (and
            // every payload stayed on its row).
            old.write([](Connection &c) {
                c.execScript("DROP TABLE event_payloads; ALTER TABLE events DROP COLUMN payload_ref;"
                             "CREATE TABLE event_ranks (event_id TEXT PRIMARY KEY, rank INTEGER NOT NULL) WITHOUT ROWID;"
                             "INSERT INTO event_ranks SELECT event_id, rank FROM events WHERE rank IS NOT NULL;"
                             "ALTER TABLE events DROP COLUMN rank; PRAGMA user_version=2;");
            });
        }
        Store store(path);
        ingestEvents(store, usage(20, rankOfCopy), pricing);
        const auto t = taskDetail(store, "t", now);
        QVERIFY(t);
        QCOMPARE((*t)["output_tokens"].get<qint64>(), outputAfter);
        QCOMPARE((*t)["event_count"].get<qint64>(), qint64(1));
    }

    void repricingFollowsThePriceTable()
    {
        QTemporaryDir dir;
        Store store((dir.path() + "/p.db").toStdString());
        IngestEvent e;
        e.id = "p1";
        e.taskId = "t";
        e.sourceTool = "CURSOR";
        e.eventType = "TOKEN_USAGE";
        e.occurredAt = nowMs();
        e.model = "gpt-5";
        e.tokens = {1'000'000, 0, 0, 0};
        const Pricing builtin;
        ingestEvents(store, std::vector<IngestEvent>{e}, builtin);
        store.applyPricing(builtin);
        QCOMPARE((*taskDetail(store, "t", nowMs()))["estimated_cost_usd"].get<double>(), 1.25);
        const std::string file = (dir.path() + "/pricing.json").toStdString();
        std::ofstream(file) << R"({"gpt-5": {"input": 4}})";
        store.applyPricing(Pricing::withOverrides(file));
        QCOMPARE((*taskDetail(store, "t", nowMs()))["estimated_cost_usd"].get<double>(), 4.0);
    }

    // The dashboard keeps what each hour's tasks add up to. After writes
    // that touch old tasks (a start moved to an earlier hour, a retry, a new
    // model) and new ones, later on the clock (open tasks lapse) and after
    // new prices, its answer equals one read afresh from a copy of the database.
    void keptHoursMatchAFreshRead_data()
    {
        QTest::addColumn<std::optional<qint64>>("windowMinutes"); // none: all of the history
        QTest::addColumn<QString>("filter");                       // tool=, agent=, model= or empty
        QTest::newRow("24 h") << std::optional<qint64>(24 * 60) << "";
        QTest::newRow("7 days") << std::optional<qint64>(7 * 24 * 60) << "";
        QTest::newRow("all") << std::optional<qint64>() << "";
        QTest::newRow("an odd start") << std::optional<qint64>(50 * 60 + 17) << "";
        QTest::newRow("by tool") << std::optional<qint64>(7 * 24 * 60) << "tool=CURSOR";
        QTest::newRow("by agent") << std::optional<qint64>(7 * 24 * 60) << "agent=agent-1";
        QTest::newRow("by model") << std::optional<qint64>() << "model=gpt-5";
    }

    void keptHoursMatchAFreshRead()
    {
        QFETCH(std::optional<qint64>, windowMinutes);
        QFETCH(QString, filter);
        QTemporaryDir dir;
        Store store((dir.path() + "/d.db").toStdString());
        const Pricing pricing;
        const EpochMs now = nowMs();
        constexpr EpochMs kMinute = 60'000;
        const char *const tools[] = {"CURSOR", "CLAUDE_CODE", "AIDER"};
        const char *const types[] = {"EDIT", "TEST_FAIL", "TOKEN_USAGE", "CUSTOM_STEP", "TOOL_USAGE"};
        const auto event = [&](const std::string &id, int task, const char *type, EpochMs at) {
            IngestEvent e;
            e.id = id;
            e.taskId = "t" + std::to_string(task);
            e.sourceTool = tools[task % 3];
            e.eventType = type;
            e.isRetry = std::string(type) == "TEST_FAIL";
            e.occurredAt = at;
            e.agentId = "agent-" + std::to_string(task % 2);
            e.repoName = "repo-" + std::to_string(task % 4);
            if (std::string(type) == "TOKEN_USAGE") {
                e.model = task % 2 ? "gpt-5" : "claude-sonnet-4-5";
                e.tokens = {1000 + task, 100 + task, 10 * task, 3};
            }
            return e;
        };
        std::vector<IngestEvent> events;
        for (int task = 0; task < 60; ++task) {
            // Spread over eight days; the last few still at work a few minutes ago.
            const EpochMs start = task >= 55 ? now - (task - 50) * kMinute : now - (task * 197 % (8 * 24 * 60)) * kMinute;
            for (int i = 0; i < 5; ++i)
                events.push_back(event("e" + std::to_string(task) + "-" + std::to_string(i), task, types[(task + i) % 5],
                                       start + i * 20'000));
            if (task % 3 == 0) events.push_back(event("end" + std::to_string(task), task, "SESSION_END", start + 200'000));
            if (task % 7 == 0) events.push_back(event("gave-up" + std::to_string(task), task, "TASK_ABANDONED", start + 300'000));
        }
        ingestEvents(store, events, pricing, now);

        TaskFilters filters;
        if (filter.startsWith("tool=")) filters.sourceTool = filter.mid(5).toStdString();
        if (filter.startsWith("agent=")) filters.agentId = filter.mid(6).toStdString();
        if (filter.startsWith("model=")) filters.model = filter.mid(6).toStdString();
        int copies = 0;
        const auto compareWithFreshRead = [&](EpochMs at) {
            if (windowMinutes) filters.from = at - *windowMinutes * kMinute;
            const auto kept = computeDashboard(store, filters, at);
            const std::string copy = (dir.path() + "/copy" + QString::number(++copies) + ".db").toStdString();
            store.read([&](Connection &conn) { conn.execScript(("VACUUM INTO '" + copy + "'").c_str()); });
            Store fresh(copy);
            // The copy's hours are listed again from its tasks, as a new database would list them.
            fresh.write([](Connection &conn) {
                conn.execScript("DELETE FROM task_hour_versions; INSERT INTO task_hour_versions(hour, version)"
                                " SELECT DISTINCT started_at / 3600000, 1 FROM tasks;");
            });
            const std::string difference = firstDifference(kept, computeDashboard(fresh, filters, at));
            QVERIFY2(difference.empty(), difference.c_str());
        };
        compareWithFreshRead(now);
        if (QTest::currentTestFailed()) return;

        std::vector<IngestEvent> later;
        later.push_back(event("earlier", 4, "EDIT", now - (4 * 197 + 130) * kMinute)); // its start moves back two hours
        later.push_back(event("retry", 9, "TEST_FAIL", now - 2 * kMinute));
        later.push_back(event("new-model", 12, "TOKEN_USAGE", now - kMinute));
        later.back().model = "gpt-4.1";
        later.push_back(event("fresh", 61, "EDIT", now - kMinute));
        ingestEvents(store, later, pricing, now);
        compareWithFreshRead(now + kMinute);
        if (QTest::currentTestFailed()) return;
        compareWithFreshRead(now + 45 * kMinute); // the open tasks have lapsed meanwhile
        if (QTest::currentTestFailed()) return;
        // New prices change every stored cost.
        const std::string prices = (dir.path() + "/pricing.json").toStdString();
        std::ofstream(prices) << R"({"gpt-5": {"input": 40, "output": 90}})";
        store.applyPricing(Pricing::withOverrides(prices));
        compareWithFreshRead(now + 46 * kMinute);
    }

    // A reader of a database the manager has not brought up to date yet
    // (`mcp` of a newer version started first) reads the tasks as they are.
    void dashboardOfADatabaseNotYetUpgraded()
    {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/old.db").toStdString();
        const EpochMs now = nowMs();
        nlohmann::ordered_json expected;
        {
            Store store(path);
            std::vector<IngestEvent> events;
            for (int i = 0; i < 30; ++i) {
                IngestEvent e;
                e.id = "e" + std::to_string(i);
                e.taskId = "t" + std::to_string(i % 7);
                e.sourceTool = "CLINE";
                e.eventType = i % 4 ? "EDIT" : "TEST_FAIL";
                e.isRetry = i % 4 == 0;
                e.occurredAt = now - i * 3'600'000LL;
                events.push_back(e);
            }
            ingestEvents(store, events, Pricing(), now);
            expected = computeDashboard(store, TaskFilters{}, now);
            store.write([](Connection &conn) {
                conn.execScript("DROP TABLE task_hour_versions; PRAGMA user_version = 6;");
            });
            store.checkpoint();
        }
        Store old(path, Store::Access::ReadOnly);
        const std::string difference = firstDifference(expected, computeDashboard(old, TaskFilters{}, now));
        QVERIFY2(difference.empty(), difference.c_str());
        QCOMPARE(expected["taskCount"].get<int>(), 7);
    }

    // Copies made beside a writer that never pauses must still let the log
    // start again from its beginning, or it grows with everything written.
    // How far it grows between restarts depends on how quickly the copying
    // thread gets a core, so the test counts restarts (the log's header
    // numbers them) and asks only that it stays far below the whole.
    void logStaysBoundedUnderEndlessWrites()
    {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/wal.db").toStdString();
        Connection writer(path, Connection::Mode::ReadWrite);
        writer.execScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE t(x TEXT);");
        // The checkpoint sequence number, bytes 12-15 of the log's header, big-endian.
        const auto restartsSoFar = [&] {
            std::ifstream wal(path + "-wal", std::ios::binary);
            unsigned char header[16] = {};
            wal.read(reinterpret_cast<char *>(header), sizeof header);
            return (std::uint32_t{header[12]} << 24) | (std::uint32_t{header[13]} << 16)
                | (std::uint32_t{header[14]} << 8) | header[15];
        };
        std::uintmax_t largestLog = 0;
        std::uint32_t firstSequence = 0, lastSequence = 0;
        constexpr int kRows = 3000;
        {
            WalCheckpointer checkpointer(path, writer, 32); // 128 KiB of 4 KiB pages
            const std::string row(3000, 'x');
            for (int i = 0; i < kRows; ++i) { // a page each, some 12 MB in all
                Transaction tx(writer);
                auto st = writer.prepare("INSERT INTO t(x) VALUES (?1)");
                st->bind(1, row);
                st->exec();
                tx.commit();
                largestLog = std::max(largestLog, std::filesystem::file_size(path + "-wal"));
                lastSequence = restartsSoFar();
                if (i == 0) firstSequence = lastSequence;
            }
        }
        const std::uintmax_t written = std::uintmax_t{kRows} * 4096;
        QVERIFY2(lastSequence - firstSequence >= 2, std::to_string(lastSequence - firstSequence).c_str());
        QVERIFY2(largestLog < written / 3, (std::to_string(largestLog) + " of " + std::to_string(written)).c_str());
        auto count = writer.prepare("SELECT count(*) FROM t");
        QVERIFY(count->step());
        QCOMPARE(count->int64(0), std::int64_t{3000});
    }
};

QTEST_GUILESS_MAIN(TestManagerCore)
#include "test_manager_core.moc"
