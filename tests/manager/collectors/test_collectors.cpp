// The collector engine over real files and a real database: every format on
// a fixture of our own, and the incremental reading rules (appends, torn
// lines, truncated and replaced files, malformed lines, restarts).

#include "collector_rig.h"

#include "collectors/watch_paths.h"
#include "store/time_util.h"

#include <QTest>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace velmora::testing;

namespace {

struct ExpectedTask {
    std::string id;
    TaskTotals totals;
    std::string title; // empty: no title expected
    std::string status;
};
using ExpectedTasks = std::vector<ExpectedTask>;
// Per poll: the lines appended to each session's file before it.
using Step = QList<QPair<QString, QByteArray>>;
using Polls = QList<Step>;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void append(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), bytes.size());
}

// One generic event line, numbered.
QByteArray eventLine(int n, const char *lineEnd = "\n")
{
    return QStringLiteral(R"({"id":"ev-%1","taskId":"inc:task","sourceTool":"windsurf","eventType":"EDIT",)"
                          R"("occurredAt":"2026-01-05T09:%2:00Z","payload":{"file":"f%1.ts"}})")
               .arg(n)
               .arg(n % 60, 2, 10, QChar('0'))
               .toUtf8()
        + lineEnd;
}

// One assistant line of a Claude Code transcript carrying a response's usage.
QByteArray usageLine(const QString &session, const QString &messageId, int outputTokens, bool sidechain)
{
    return QStringLiteral(R"({"parentUuid":null,"isSidechain":%1,"cwd":"/w/app","sessionId":"%2","type":"assistant",)"
                          R"("message":{"id":"%3","model":"claude-sonnet-4-5","content":[],"usage":{"input_tokens":10,)"
                          R"("cache_creation_input_tokens":100,"cache_read_input_tokens":1000,"output_tokens":%4}},)"
                          R"("requestId":"req-%3","uuid":"%2-%3-%4-%1","timestamp":"2026-01-05T10:00:00.000Z"})")
               .arg(sidechain ? "true" : "false", session, messageId)
               .arg(outputTokens)
               .toUtf8()
        + "\n";
}

} // namespace

Q_DECLARE_METATYPE(ExpectedTasks)

class TestCollectors : public QObject {
    Q_OBJECT

private slots:
    void claudeTranscripts()
    {
        CollectorRig rig;
        const QString projects = rig.copyFixture("claude/projects");
        rig.watch("CLAUDE_CODE", {projects.toStdString()});
        rig.poll();

        // Subagent files belong to their session; copied lines make no task.
        QCOMPARE(rig.taskCount(), 2);
        const auto main = rig.totals("claude:sess-main");
        QVERIFY(main);
        // Streaming placeholder replaced by the final copy, the larger sidechain
        // copy of msg_2 losing to the main-chain one, the subagent's usage kept.
        QVERIFY2(*main == (TaskTotals{15, 4, 135, 270, 17300, 3300}), qPrintable(describe(*main)));
        const auto resumed = rig.totals("claude:sess-resumed");
        QVERIFY(resumed);
        // msg_1 copied into the resumed session stays with the session it came from.
        QVERIFY2(*resumed == (TaskTotals{4, 0, 7, 60, 700, 50}), qPrintable(describe(*resumed)));

        const std::map<std::string, int> kinds{{"API_ERROR", 2},   {"COMPACTION", 1},    {"DIFF_REJECTED", 1},
                                               {"EDIT", 1},        {"SESSION_START", 1}, {"SUBAGENT", 1},
                                               {"TEST_FAIL", 1},   {"TOKEN_USAGE", 4},   {"TOOL_USAGE", 3}};
        QCOMPARE(rig.typeCounts("claude:sess-main"), kinds);

        const Json task = *rig.task("claude:sess-main");
        // Not the caveat or the slash command: the first thing the user typed.
        QCOMPARE(task["title"].get<std::string>(), std::string("Fix the login bug when the password is empty"));
        QCOMPARE(task["project_root"].get<std::string>(), std::string("/home/dev/velmora"));
        QCOMPARE(task["repo_name"].get<std::string>(), std::string("velmora"));
        QCOMPARE(task["git_branch"].get<std::string>(), std::string("fix/login"));
        for (const auto &e : task["timeline"]) {
            if (e["eventType"] == "TEST_FAIL") QCOMPARE(e["payload"]["test"].get<std::string>(), std::string("npm test -- login"));
            if (e["eventType"] == "EDIT")
                QCOMPARE(e["payload"]["file"].get<std::string>(), std::string("/home/dev/velmora/src/login.ts"));
        }
        // The summary line names the session over its first prompt.
        QCOMPARE(rig.task("claude:sess-resumed")->at("title").get<std::string>(), std::string("Login fix for empty passwords"));
        QCOMPARE(rig.task("claude:sess-resumed")->at("git_branch").get<std::string>(), std::string("main"));

        // A line that is not JSON and a record without a time: skipped, counted, named.
        QCOMPARE(rig.skippedLines(), 2);
        const Json status = rig.engine().status();
        QVERIFY(status["lastError"].get<std::string>().find("sess-resumed.jsonl") != std::string::npos);

        // Reading again, or after a restart, adds nothing.
        rig.poll();
        rig.restart();
        rig.poll();
        QCOMPARE(*rig.totals("claude:sess-main"), *main);
        QCOMPARE(*rig.totals("claude:sess-resumed"), *resumed);
    }

    // A failed tool result names its tool use however many uses of the
    // session were answered before it, in a later poll too: answered uses
    // are forgotten one by one, never the ones still waiting.
    void claudeFailedToolAfterOthersAnswered()
    {
        CollectorRig rig;
        const QString dir = rig.root() + "/projects/-w";
        QDir().mkpath(dir);
        const QString file = dir + "/s.jsonl";
        const auto line = [](const char *json) { return QByteArray(json) + "\n"; };
        append(file, line(R"j({"type":"user","sessionId":"s","isSidechain":false,"cwd":"/w","message":{"role":"user","content":"run the tests"},"uuid":"u1","timestamp":"2026-01-05T10:00:00.000Z"})j"));
        append(file, line(R"j({"type":"assistant","sessionId":"s","isSidechain":false,"message":{"id":"m1","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"tool_use","id":"toolu_read","name":"Read","input":{"file_path":"/w/a.py"}},{"type":"tool_use","id":"toolu_test","name":"Bash","input":{"command":"pytest -q"}},{"type":"tool_use","id":"toolu_ls","name":"Bash","input":{"command":"ls"}}],"usage":{"input_tokens":1,"output_tokens":1}},"requestId":"r1","uuid":"u2","timestamp":"2026-01-05T10:00:01.000Z"})j"));
        // One line answering two uses, neither of them the test run.
        append(file, line(R"j({"type":"user","sessionId":"s","isSidechain":false,"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_read","content":"print(1)"},{"type":"tool_result","tool_use_id":"toolu_ls","content":"a.py"}]},"uuid":"u3","timestamp":"2026-01-05T10:00:02.000Z"})j"));
        rig.watch("CLAUDE_CODE", {(rig.root() + "/projects").toStdString()});
        rig.poll();
        append(file, line(R"j({"type":"user","sessionId":"s","isSidechain":false,"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_test","is_error":true,"content":"1 failed"}]},"uuid":"u4","timestamp":"2026-01-05T10:00:03.000Z"})j"));
        rig.poll();
        QCOMPARE(rig.typeCounts("claude:s").count("TEST_FAIL"), std::size_t(1));
        for (const auto &e : rig.task("claude:s")->at("timeline"))
            if (e["eventType"] == "TEST_FAIL") QCOMPARE(e["payload"]["test"].get<std::string>(), std::string("pytest -q"));
    }

    // Copies of one response arriving in separate polls, as a live session writes them.
    void claudeResponseCopies_data()
    {
        QTest::addColumn<Polls>("polls");
        QTest::addColumn<qint64>("outputOfA");
        QTest::addColumn<qint64>("outputOfB");
        QTest::newRow("placeholder, then the final copy")
            << Polls{{{"a", usageLine("a", "m1", 2, false)}}, {{"a", usageLine("a", "m1", 300, false)}}}
            << qint64(300) << qint64(-1);
        QTest::newRow("final copy, then a smaller one")
            << Polls{{{"a", usageLine("a", "m1", 300, false)}}, {{"a", usageLine("a", "m1", 2, false)}}}
            << qint64(300) << qint64(-1);
        QTest::newRow("sidechain copy, then the main-chain copy")
            << Polls{{{"a", usageLine("a", "m1", 900, true)}}, {{"a", usageLine("a", "m1", 300, false)}}}
            << qint64(300) << qint64(-1);
        QTest::newRow("main-chain copy, then a larger sidechain copy")
            << Polls{{{"a", usageLine("a", "m1", 300, false)}}, {{"a", usageLine("a", "m1", 900, true)}}}
            << qint64(300) << qint64(-1);
        QTest::newRow("copied into another session's file")
            << Polls{{{"a", usageLine("a", "m1", 300, false)}},
                           {{"b", usageLine("b", "m1", 300, false) + usageLine("b", "m2", 5, false)}}}
            << qint64(300) << qint64(5);
        QTest::newRow("both files new in one poll: the earlier session keeps it")
            << Polls{{{"b", usageLine("b", "m1", 300, false).replace("10:00:00", "11:00:00")},
                            {"a", usageLine("a", "m1", 300, false)}}}
            << qint64(300) << qint64(-1);
    }

    void claudeResponseCopies()
    {
        QFETCH(Polls, polls);
        QFETCH(qint64, outputOfA);
        QFETCH(qint64, outputOfB);
        CollectorRig rig;
        const QString dir = rig.root() + "/projects/p";
        QDir().mkpath(dir);
        rig.watch("CLAUDE_CODE", {(rig.root() + "/projects").toStdString()});
        for (const auto &step : polls) {
            for (const auto &[session, bytes] : step) append(dir + "/" + session + ".jsonl", bytes);
            rig.poll();
        }
        const auto a = rig.totals("claude:a");
        const auto b = rig.totals("claude:b");
        QCOMPARE(a ? a->output : -1, outputOfA);
        QCOMPARE(b ? b->output : -1, outputOfB);
        // Input is counted once per response, whichever copy won.
        QCOMPARE((a ? a->input : 0) + (b ? b->input : 0), qint64(outputOfB < 0 ? 10 : 20));
        QCOMPARE(rig.typeCounts("claude:a")["TOKEN_USAGE"], 1);
    }

    // Texts from the transcript reach the stored payloads unchanged, whatever
    // characters they hold: the command of a tool use, and its error when it failed.
    // A tool's file may hold any time: one before 2000 or more than a day
    // ahead is a fault of the file (a far-future task would head every list
    // for good), skipped and counted like a line that does not parse.
    void eventsDatedOutsideTheWindowAreSkipped()
    {
        CollectorRig rig;
        const QString dir = rig.root() + "/projects/p";
        QDir().mkpath(dir);
        rig.watch("CLAUDE_CODE", {(rig.root() + "/projects").toStdString()});
        const std::string tomorrowAndAWeek = QDateTime::currentDateTimeUtc().addDays(8).toString(Qt::ISODateWithMs).toStdString();
        for (const std::string &at : {std::string("1999-12-31T23:59:59.000Z"), std::string("2026-01-05T10:00:00.000Z"), tomorrowAndAWeek}) {
            const Json line = {{"type", "assistant"}, {"sessionId", "s"}, {"uuid", "u" + at}, {"timestamp", at},
                               {"requestId", "req_" + at},
                               {"message", {{"id", "msg_" + at}, {"role", "assistant"}, {"model", "claude-sonnet-4-5"},
                                            {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}};
            append(dir + "/s.jsonl", QByteArray::fromStdString(line.dump() + "\n"));
        }
        rig.poll();
        const auto task = rig.task("claude:s");
        QVERIFY(task);
        QCOMPARE((*task)["started_at"].get<std::string>(), std::string("2026-01-05T10:00:00.000Z"));
        QCOMPARE((*task)["event_count"].get<int>(), 1);
        QCOMPARE(rig.skippedLines(), 1);
    }

    // Token counts as numbers of any form: a fraction is cut to its whole
    // part, and one too large for 64 bits or negative counts as nothing.
    void claudeTokenCountsOfAnyForm()
    {
        CollectorRig rig;
        const QString dir = rig.root() + "/projects/p";
        QDir().mkpath(dir);
        rig.watch("CLAUDE_CODE", {(rig.root() + "/projects").toStdString()});
        append(dir + "/s.jsonl", QByteArray(R"({"type":"assistant","sessionId":"s","uuid":"u1","timestamp":"2026-01-05T10:00:00.000Z",)"
                                            R"("requestId":"r1","message":{"id":"m1","role":"assistant","model":"claude-sonnet-4-5",)"
                                            R"("usage":{"input_tokens":12.7,"output_tokens":1e199,"cache_read_input_tokens":-5,)"
                                            R"("cache_creation_input_tokens":18446744073709551615}}})" "\n"));
        rig.poll();
        const auto totals = rig.totals("claude:s");
        QVERIFY(totals);
        QCOMPARE(totals->input, qint64(12));
        QCOMPARE(totals->output, qint64(0));
        QCOMPARE(totals->cacheRead, qint64(0));
        QCOMPARE(totals->cacheWrite, qint64(0));
    }

    void claudePayloadTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "npm run build";
        QTest::newRow("quotes and backslashes") << R"(grep -r "a\b" 'src' | sed 's/\"/x/')";
        QTest::newRow("line breaks and tabs") << "make\n\tcd build\r\nmake install";
        QTest::newRow("other control characters") << QString("printf '%1%2'").arg(QChar(0x01)).arg(QChar(0x1f));
        QTest::newRow("beyond ASCII") << QString::fromUtf8("echo caf\u00e9 \u2713 \xf0\x9f\x9a\x80");
    }

    void claudePayloadTexts()
    {
        QFETCH(QString, text);
        const std::string command = text.toStdString();
        CollectorRig rig;
        const QString dir = rig.root() + "/projects/p";
        QDir().mkpath(dir);
        rig.watch("CLAUDE_CODE", {(rig.root() + "/projects").toStdString()});
        const Json use = {{"type", "tool_use"}, {"id", "t1"}, {"name", "Bash"}, {"input", {{"command", command}}}};
        const Json result = {{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", command}, {"is_error", true}};
        const Json lines[] = {
            {{"type", "assistant"}, {"sessionId", "s"}, {"uuid", "u1"}, {"timestamp", "2026-01-05T10:00:00.000Z"},
             {"message", {{"role", "assistant"}, {"content", Json::array({use})}}}},
            {{"type", "user"}, {"sessionId", "s"}, {"uuid", "u2"}, {"timestamp", "2026-01-05T10:00:01.000Z"},
             {"message", {{"role", "user"}, {"content", Json::array({result})}}}},
        };
        for (const Json &line : lines) append(dir + "/s.jsonl", QByteArray::fromStdString(line.dump() + "\n"));
        rig.poll();
        const Json task = *rig.task("claude:s");
        std::map<std::string, Json> payloads;
        for (const auto &e : task["timeline"]) payloads[e["eventType"].get<std::string>()] = e["payload"];
        QCOMPARE(payloads["TOOL_USAGE"].value("command", std::string("(none)")), command);
        QCOMPARE(payloads["COMMAND_FAILED"].value("command", std::string("(none)")), command);
        QCOMPARE(payloads["COMMAND_FAILED"].value("error", std::string("(none)")), command);
    }

    void formats_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("format");
        QTest::addColumn<ExpectedTasks>("tasks");
        QTest::addColumn<int>("skipped");

        QTest::newRow("Aider analytics log") << "AIDER" << "aider" << "*.jsonl" << "jsonl"
            << ExpectedTasks{{"aider:1736067600", {7, 2, 3300, 500, 0, 0}, "", "COMPLETED"},
                             {"aider:1736071200", {2, 0, 900, 100, 0, 0}, "", "ABANDONED"}}
            << 1;
        const std::string day = velmora::manager::localDay(*velmora::manager::parseIso("2025-01-05T09:00:00Z"));
        QTest::newRow("Continue development data") << "CONTINUE" << "continue" << "*.jsonl" << "jsonl"
            << ExpectedTasks{{"continue:" + day, {6, 2, 2000, 450, 0, 0}, "", "ABANDONED"}} << 1;
        QTest::newRow("Copilot CLI session events") << "GITHUB_COPILOT" << "copilot" << "*.jsonl" << "jsonl"
            << ExpectedTasks{{"copilot:3f2a9c1e-0000-4000-8000-000000000001", {9, 2, 2500, 450, 1000, 0},
                              "Make the build green again", "COMPLETED"}}
            << 0;
        QTest::newRow("Cline task folder") << "CLINE" << "cline" << "ui_messages.json;*.jsonl" << "jsonl"
            << ExpectedTasks{{"cline:1736067600000", {9, 2, 3500, 330, 1000, 1000},
                              "Add input validation to the signup form", "COMPLETED"}}
            << 0;
        QTest::newRow("plain-text log") << "WARP" << "plaintext" << "*.log" << "plaintext"
            << ExpectedTasks{{"warp:warp-session", {4, 1, 0, 0, 0, 0}, "", "COMPLETED"}} << 1;
        QTest::newRow("generic event lines") << "WINDSURF" << "jsonl" << "*.jsonl" << "jsonl"
            << ExpectedTasks{{"windsurf:abc", {3, 1, 1000, 100, 0, 0}, "Speed up the importer", "ABANDONED"}} << 1;
    }

    void formats()
    {
        QFETCH(QString, tool);
        QFETCH(QString, fixture);
        QFETCH(QString, pattern);
        QFETCH(QString, format);
        QFETCH(ExpectedTasks, tasks);
        QFETCH(int, skipped);
        CollectorRig rig;
        const QString dir = rig.copyFixture(fixture);
        rig.watch(tool.toStdString(), {dir.toStdString()}, pattern.toStdString(), format.toStdString());
        rig.poll();
        QCOMPARE(rig.taskCount(), static_cast<std::int64_t>(tasks.size()));
        for (const auto &expected : tasks) {
            const auto totals = rig.totals(expected.id);
            QVERIFY2(totals, expected.id.c_str());
            QVERIFY2(*totals == expected.totals, qPrintable(QString::fromStdString(expected.id) + ": " + describe(*totals)));
            const Json task = *rig.task(expected.id);
            QCOMPARE(task["source_tool"].get<std::string>(), tool.toStdString());
            QCOMPARE(task["status"].get<std::string>(), expected.status);
            if (!expected.title.empty()) QCOMPARE(task["title"].get<std::string>(), expected.title);
        }
        QCOMPARE(rig.skippedLines(), skipped);
        // A Cline task file is rewritten whole: reading it again after a change
        // adds only what is new.
        rig.poll();
        for (const auto &expected : tasks) QCOMPARE(*rig.totals(expected.id), expected.totals);
    }

    // Steps of actions on one file, each followed by a poll, with the events
    // stored and the lines skipped so far after each poll.
    void incrementalReads_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<QList<int>>("skipped");
        QTest::newRow("an appended file gives only its new lines")
            << QStringList{"add 2,bad", "add 2"} << QList<int>{2, 4} << QList<int>{1, 1};
        QTest::newRow("a torn last line waits for its newline")
            << QStringList{"add 2,half", "", "rest"} << QList<int>{2, 2, 3} << QList<int>{0, 0, 0};
        QTest::newRow("a malformed line is skipped and counted")
            << QStringList{"add 1,bad,add 1,bad"} << QList<int>{2} << QList<int>{2};
        QTest::newRow("a truncated file is read from the start")
            << QStringList{"add 3", "truncate,add 1"} << QList<int>{3, 4} << QList<int>{0, 0};
        QTest::newRow("a file rewritten in place is read from the start")
            << QStringList{"add 2", "truncate,add 3"} << QList<int>{2, 5} << QList<int>{0, 0};
        // The bad line is met again: proof that the new file was read whole,
        // while the events it shares with the old one are not stored twice.
        QTest::newRow("a replaced file is read from the start")
            << QStringList{"add 2,bad", "replace,add 2"} << QList<int>{2, 4} << QList<int>{1, 2};
        QTest::newRow("CRLF line ends") << QStringList{"crlf 2", "crlf 1"} << QList<int>{2, 3} << QList<int>{0, 0};
    }

    void incrementalReads()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, stored);
        QFETCH(QList<int>, skipped);
        CollectorRig rig;
        const QString path = rig.root() + "/logs/events.jsonl";
        QDir().mkpath(rig.root() + "/logs");
        rig.watch("WINDSURF", {(rig.root() + "/logs").toStdString()});
        int next = 1;
        QByteArray torn;
        for (int i = 0; i < steps.size(); ++i) {
            for (const QString &action : steps[i].split(',', Qt::SkipEmptyParts)) {
                const QStringList words = action.split(' ');
                const int n = words.size() > 1 ? words[1].toInt() : 0;
                if (words[0] == "add" || words[0] == "crlf") {
                    for (int k = 0; k < n; ++k) append(path, eventLine(next++, words[0] == "crlf" ? "\r\n" : "\n"));
                } else if (words[0] == "bad") {
                    append(path, "{\"id\": \"broken\", \"taskId\": \n");
                } else if (words[0] == "half") {
                    torn = eventLine(next++);
                    append(path, torn.left(torn.size() / 2));
                } else if (words[0] == "rest") {
                    append(path, torn.mid(torn.size() / 2));
                } else if (words[0] == "truncate") {
                    QFile f(path);
                    QVERIFY(f.resize(0));
                } else if (words[0] == "replace") {
                    // A new file with the same content, renamed over the old one.
                    const QByteArray content = readAll(path);
                    const QString tmp = path + ".tmp";
                    QFile f(tmp);
                    QVERIFY(f.open(QIODevice::WriteOnly));
                    f.write(content);
                    f.close();
                    QCOMPARE(std::rename(qPrintable(tmp), qPrintable(path)), 0);
                }
            }
            rig.poll();
            const auto totals = rig.totals("inc:task");
            QCOMPARE(totals ? totals->events : 0, qint64(stored[i]));
            QCOMPARE(rig.skippedLines(), qint64(skipped[i]));
        }
        // A restart resumes where the last poll stopped.
        rig.restart();
        rig.poll();
        QCOMPARE(rig.totals("inc:task")->events, qint64(stored.last()));
        QCOMPARE(rig.skippedLines(), qint64(0)); // counted per run
    }

    void settingsChangesApplyAtTheNextPoll()
    {
        CollectorRig rig;
        const QString dir = rig.copyFixture("plaintext");
        rig.watch("WARP", {dir.toStdString()}); // warp.sqlite, warp-store: the log is not read
        rig.poll();
        QCOMPARE(rig.taskCount(), 0);
        rig.configure("WARP", "*.log", "plaintext");
        rig.poll();
        QCOMPARE(rig.totals("warp:warp-session")->events, qint64(4));
        rig.configure("WARP", "*.log", "no-such-format");
        append(dir + "/warp-session.log", "2026-01-05T10:00:00Z EDIT later\n");
        rig.poll();
        QVERIFY(rig.engine().status()["lastError"].get<std::string>().find("unknown format") != std::string::npos);
        QCOMPARE(rig.totals("warp:warp-session")->events, qint64(4));
    }

    // Files are visited once each, in the order of their whole paths (a
    // resumed session's copies go to the file that sorts first), whatever
    // order the roots are named in, twice or one inside another.
    void filesInPathOrder()
    {
        namespace fs = std::filesystem;
        CollectorRig rig;
        const std::string root = rig.root().toStdString() + "/tree";
        for (const char *file : {"a/x.jsonl", "a-b.jsonl", "a/sub/y.jsonl", "a/notes.txt", "b.jsonl"}) {
            fs::create_directories(fs::path(root + "/" + file).parent_path());
            std::ofstream(root + "/" + file) << "{}\n";
        }
        fs::create_directory_symlink(root + "/a", root + "/a/loop"); // not followed
        std::vector<std::string> seen;
        forEachFile({root + "/b.jsonl", root + "/a", root, root}, "*.jsonl",
                    [&](const std::string &path) { seen.push_back(path.substr(root.size() + 1)); });
        QCOMPARE(seen, (std::vector<std::string>{"a-b.jsonl", "a/sub/y.jsonl", "a/x.jsonl", "b.jsonl"}));
    }

    // Walks that keep what they read of each folder see every file that
    // comes or goes: one made just after a listing (in the same tick of the
    // folder's time), one made in a folder listed long after its last change,
    // one removed.
    void keptListingsSeeEveryChange()
    {
        namespace fs = std::filesystem;
        CollectorRig rig;
        const std::string root = rig.root().toStdString() + "/kept";
        fs::create_directories(root + "/sub");
        FolderListings listings;
        const auto walk = [&] {
            std::vector<std::string> seen;
            forEachFile({root}, "*.jsonl", [&](const std::string &p) { seen.push_back(p.substr(root.size() + 1)); },
                        &listings);
            return seen;
        };
        std::ofstream(root + "/a.jsonl") << "{}\n";
        QCOMPARE(walk(), (std::vector<std::string>{"a.jsonl"}));
        std::ofstream(root + "/b.jsonl") << "{}\n";
        QCOMPARE(walk(), (std::vector<std::string>{"a.jsonl", "b.jsonl"}));
        // Settled listings: the folders last changed a minute ago.
        const auto aMinuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
        for (const char *folder : {"", "/sub"}) fs::last_write_time(root + folder, aMinuteAgo);
        QCOMPARE(walk(), (std::vector<std::string>{"a.jsonl", "b.jsonl"}));
        std::ofstream(root + "/sub/c.jsonl") << "{}\n";
        fs::remove(root + "/a.jsonl");
        QCOMPARE(walk(), (std::vector<std::string>{"b.jsonl", "sub/c.jsonl"}));
    }

    // With the system's notices, a poll names as unchanged only the files of
    // folders where nothing happened: a new file, an append, a rewrite, a
    // folder made again all count, and a look at everything names none.
    void watchedFoldersNameOnlyWhatChanged()
    {
        namespace fs = std::filesystem;
        CollectorRig rig;
        const std::string root = rig.root().toStdString() + "/watched";
        fs::create_directories(root + "/sub");
        std::ofstream(root + "/a.jsonl") << "{}\n";
        std::ofstream(root + "/sub/b.jsonl") << "{}\n";
        FolderWatch watch;
        FolderListings listings(&watch);
        // The files looked at ("unchanged" ones left out), in path order.
        const auto poll = [&](bool everything = false) {
            listings.beginPoll(everything);
            std::vector<std::string> looked;
            forEachFile({root}, "*.jsonl", [&](const std::string &p, bool unchanged) {
                if (!unchanged) looked.push_back(p.substr(root.size() + 1));
            }, listings);
            return looked;
        };
        using Files = std::vector<std::string>;
        QCOMPARE(poll(), (Files{"a.jsonl", "sub/b.jsonl"}));
        QCOMPARE(poll(), Files{});
        std::ofstream(root + "/sub/b.jsonl", std::ios::app) << "{}\n";
        QCOMPARE(poll(), (Files{"sub/b.jsonl"}));
        std::ofstream(root + "/c.jsonl") << "{}\n";
        QCOMPARE(poll(), (Files{"a.jsonl", "c.jsonl"}));
        std::ofstream(root + "/a.jsonl", std::ios::trunc) << "[]\n";
        QCOMPARE(poll(), (Files{"a.jsonl", "c.jsonl"}));
        fs::remove_all(root + "/sub");
        fs::create_directories(root + "/sub");
        std::ofstream(root + "/sub/d.jsonl") << "{}\n";
        QCOMPARE(poll(), (Files{"a.jsonl", "c.jsonl", "sub/d.jsonl"}));
        QCOMPARE(poll(), Files{});
        QCOMPARE(poll(true), (Files{"a.jsonl", "c.jsonl", "sub/d.jsonl"}));
    }

    void localAgentRegisters()
    {
        CollectorRig rig;
        rig.watch("WARP", {(rig.root() + "/nothing-yet").toStdString()});
        rig.poll();
        const Json agents = listAgents(rig.store());
        QCOMPARE(agents.size(), std::size_t(1));
        QCOMPARE(agents[0]["id"].get<std::string>(), localAgent().id);
        QCOMPARE(agents[0]["installed_collectors"].get<std::string>(), std::string("WARP"));
        QVERIFY(!agents[0]["last_heartbeat_at"].is_null());
    }
};

QTEST_GUILESS_MAIN(TestCollectors)
#include "test_collectors.moc"
