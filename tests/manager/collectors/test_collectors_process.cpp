// The collectors inside the real velmora-lite: a crash in the middle of a
// first ingest, settings changed through the API, collector status, Claude
// Code hooks, and `velmora-lite mcp` launched as /api/v1/mcp/config says.

#include "claude_tree.h"
#include "http_client.h"
#include "manager_process.h"
#include "stored_tokens.h"
#include "wait_for.h"

#include <QProcess>
#include <QTest>

using namespace velmora::testing;

namespace {

UsageTotals sum(const std::map<std::string, UsageTotals> &tasks)
{
    UsageTotals all;
    for (const auto &[id, t] : tasks) all += t;
    return all;
}

// One JSON-RPC exchange with a `velmora-lite mcp` process.
Json rpc(QProcess &mcp, const Json &message)
{
    mcp.write(QByteArray::fromStdString(message.dump() + "\n"));
    if (!message.contains("id")) return Json();
    QElapsedTimer timer;
    timer.start();
    while (!mcp.canReadLine() && timer.elapsed() < 10000) mcp.waitForReadyRead(100);
    return Json::parse(mcp.readLine().toStdString(), nullptr, false);
}

Json request(int id, const std::string &method, Json params = Json::object())
{
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

} // namespace

class TestCollectorsProcess : public QObject {
    Q_OBJECT

private slots:
    void killDuringFirstIngestCountsEverythingOnce()
    {
        QTemporaryDir dir;
        const ClaudeTree tree = generateClaudeTree({dir.path().toStdString() + "/claude", 24 << 20, 7});
        ManagerProcess manager(dir.path() + "/data");
        manager.setEnv("VELMORA_CLAUDE_PATHS", dir.path() + "/claude/projects");
        manager.setEnv("VELMORA_COLLECTOR_POLL_MS", "100");
        QVERIFY2(manager.start(), qPrintable(manager.output()));
        // Kill it as soon as the first transaction has landed.
        QVERIFY(waitFor([&] { return !storedTokens(manager.dbPath()).empty(); }, 60000));
        manager.kill();
        const UsageTotals beforeRestart = sum(storedTokens(manager.dbPath()));

        ManagerProcess again(dir.path() + "/data");
        again.setEnv("VELMORA_CLAUDE_PATHS", dir.path() + "/claude/projects");
        again.setEnv("VELMORA_COLLECTOR_POLL_MS", "100");
        QVERIFY2(again.start(), qPrintable(again.output()));
        QVERIFY2(waitFor([&] { return sum(storedTokens(again.dbPath())) == tree.overall; }, 120000),
                 qPrintable(QString("stored %1 input tokens of %2 (before the restart: %3)")
                                .arg(sum(storedTokens(again.dbPath())).input)
                                .arg(tree.overall.input)
                                .arg(beforeRestart.input)));
        // A few more polls change nothing, and every session has its own tokens.
        QThread::msleep(400);
        const auto stored = storedTokens(again.dbPath());
        QCOMPARE(stored.size(), tree.sessions.size());
        for (const auto &[session, tokens] : tree.sessions) QVERIFY2(stored.at("claude:" + session) == tokens, session.c_str());
        QVERIFY(again.stop());
    }

    void settingsStatusAndAgent()
    {
        QTemporaryDir logs;
        QFile log(logs.filePath("oz.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("2026-01-05T09:30:00Z SESSION_START Refactor\nnot a log line\n");
        log.close();
        ManagerProcess manager;
        manager.setEnv("VELMORA_WARP_PATHS", logs.path());
        manager.setEnv("VELMORA_COLLECTOR_POLL_MS", "100");
        QVERIFY2(manager.start(), qPrintable(manager.output()));
        ManagerClient api(manager.port(), manager.adminToken().toStdString());

        // The collectors say they run once their first poll has found what to read.
        QVERIFY(waitFor([&] { return api.get("/api/v1/health").json()["collectors"] == true; }, 10000));
        Json status = api.get("/api/v1/collectors").json();
        QCOMPARE(status["running"].get<bool>(), true);
        QCOMPARE(status["collectors"].dump(), Json::array({"WARP"}).dump());
        QVERIFY(status["agentId"].is_string());

        // The log is no *.jsonl file; once the pattern says so it is read,
        // without a restart.
        QCOMPARE(api.put("/api/v1/collectors/config", R"({"WARP": {"filePattern": "*.log", "format": "plaintext"}})").status, 200);
        QVERIFY(waitFor([&] { return api.get("/api/v1/tasks/warp%3Aoz").status == 200; }, 10000));
        status = api.get("/api/v1/collectors").json();
        QVERIFY(status["lastPollAt"].is_string());
        QVERIFY(status["lastError"].get<std::string>().find("oz.log") != std::string::npos);
        QVERIFY(waitFor([&] { return manager.process()->waitForReadyRead(50), manager.output().contains("skipped the line at byte"); }, 5000));

        // An appended line arrives within a poll interval or two.
        QVERIFY(log.open(QIODevice::Append));
        log.write("2026-01-05T09:31:00Z EDIT settings.ts\n");
        log.close();
        QVERIFY(waitFor([&] { return api.get("/api/v1/tasks/warp%3Aoz").json()["event_count"] == 2; }, 5000));

        const Json agents = api.get("/api/v1/agents").json();
        QCOMPARE(agents.size(), std::size_t(1));
        QCOMPARE(agents[0]["id"].dump(), status["agentId"].dump());
        QCOMPARE(agents[0]["installed_collectors"].get<std::string>(), std::string("WARP"));
        QVERIFY(manager.stop());
    }

    void claudeCodeHooks()
    {
        ManagerProcess manager;
        QVERIFY2(manager.start(), qPrintable(manager.output()));
        ManagerClient api(manager.port(), manager.adminToken().toStdString());
        const std::string route = "/api/v1/hooks/claude-code";
        const Json common{{"session_id", "hook-1"}, {"transcript_path", "/tmp/t.jsonl"}, {"cwd", "/home/dev/shop"},
                          {"permission_mode", "default"}};
        // Hook events are dated when they arrive, to the millisecond, and two
        // of one millisecond come in id order: each post gets one of its own.
        auto post = [&](Json extra) {
            Json body = common;
            body.update(extra);
            QThread::msleep(2);
            return api.post(route, body.dump());
        };
        QCOMPARE(post({{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"model", "claude-sonnet-4-5"}}).status, 200);
        QCOMPARE(post({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "toolu_a"}}).status, 200);
        QCOMPARE(post({{"hook_event_name", "PostToolUse"}, {"tool_name", "Edit"}, {"tool_use_id", "toolu_b"},
                       {"tool_input", {{"file_path", "/home/dev/shop/cart.ts"}}}, {"tool_response", {{"success", true}}}})
                     .status,
                 200);
        const Answer failure = post({{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"}, {"tool_use_id", "toolu_c"},
                                     {"tool_input", {{"command", "pytest -q"}}}, {"error", "1 failed"}});
        QCOMPARE(failure.status, 200);
        QCOMPARE(failure.body, std::string("{}"));
        QCOMPARE(post({{"hook_event_name", "PreCompact"}, {"trigger", "auto"}}).status, 200);
        QCOMPARE(post({{"hook_event_name", "SubagentStart"}, {"agent_id", "ag-7"}, {"agent_type", "Explore"}}).status, 200);
        QCOMPARE(post({{"hook_event_name", "SubagentStop"}, {"agent_id", "ag-7"}, {"agent_type", "Explore"}}).status, 200);
        QCOMPARE(post({{"hook_event_name", "SessionEnd"}, {"reason", "prompt_input_exit"}}).status, 200);

        const Json task = api.get("/api/v1/tasks/claude%3Ahook-1").json();
        QCOMPARE(task["source_tool"].get<std::string>(), std::string("CLAUDE_CODE"));
        QCOMPARE(task["status"].get<std::string>(), std::string("COMPLETED"));
        QCOMPARE(task["repo_name"].get<std::string>(), std::string("shop"));
        QCOMPARE(task["retry_count"].get<int>(), 1);
        std::vector<std::string> types;
        for (const auto &e : task["timeline"]) types.push_back(e["eventType"]);
        QCOMPARE(types, (std::vector<std::string>{"SESSION_START", "EDIT", "TEST_FAIL", "COMPACTION", "SUBAGENT", "SESSION_END"}));
        for (const auto &e : task["timeline"])
            if (e["eventType"] == "TEST_FAIL") QCOMPARE(e["payload"]["test"].get<std::string>(), std::string("pytest -q"));

        QCOMPARE(api.post(route, R"({"hook_event_name": "SessionStart"})").status, 400);
        QCOMPARE(api.post(route, "[1]").status, 400);
        QCOMPARE(api.send("POST", route, common.dump(), std::string("Bearer wrong")).status, 401);
        QVERIFY(manager.stop());
    }

    void mcpServerAsConfigured()
    {
        ManagerProcess manager;
        QVERIFY2(manager.start(), qPrintable(manager.output()));
        ManagerClient api(manager.port(), manager.adminToken().toStdString());
        QCOMPARE(api.postEvents(Json::array({makeEvent("m1", "mcp:t1", "cursor", "TEST_FAIL", 60,
                                                       {{"payload", {{"file", "a.ts"}}}, {"model", "gpt-5"}, {"inputTokens", 1000}}),
                                             makeEvent("m2", "mcp:t1", "cursor", "EDIT", 50, {{"payload", {{"file", "a.ts"}}}})}))
                     .status,
                 200);
        const Json config = api.get("/api/v1/mcp/config").json();
        QProcess mcp;
        QStringList args;
        for (const auto &a : config["args"]) args << QString::fromStdString(a.get<std::string>());
        mcp.start(QString::fromStdString(config["command"].get<std::string>()), args);
        QVERIFY(mcp.waitForStarted());

        Json init = rpc(mcp, request(1, "initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                                       {"clientInfo", {{"name", "test"}, {"version", "1"}}}}));
        QCOMPARE(init["result"]["protocolVersion"].get<std::string>(), std::string("2025-06-18"));
        QCOMPARE(init["result"]["serverInfo"]["name"].get<std::string>(), std::string("velmora-lite"));
        // A version we do not speak is answered with the newest we do.
        init = rpc(mcp, request(2, "initialize", {{"protocolVersion", "1999-01-01"}}));
        QCOMPARE(init["result"]["protocolVersion"].get<std::string>(), std::string("2025-11-25"));
        rpc(mcp, Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
        QCOMPARE(rpc(mcp, request(3, "ping"))["result"].dump(), std::string("{}"));

        std::vector<std::string> names;
        const Json list = rpc(mcp, request(4, "tools/list"));
        for (const auto &t : list["result"]["tools"]) names.push_back(t["name"]);
        QCOMPARE(names, (std::vector<std::string>{"get_dashboard", "list_tasks", "get_task", "retry_hotspots", "spend_summary"}));

        auto call = [&](const std::string &tool, Json arguments) {
            return rpc(mcp, request(5, "tools/call", {{"name", tool}, {"arguments", std::move(arguments)}}))["result"];
        };
        Json r = call("get_task", {{"id", "mcp:t1"}});
        QCOMPARE(r["isError"].get<bool>(), false);
        QCOMPARE(r["structuredContent"]["retry_count"].get<int>(), 1);
        QCOMPARE(Json::parse(r["content"][0]["text"].get<std::string>())["id"].get<std::string>(), std::string("mcp:t1"));
        r = call("retry_hotspots", {{"range", "7d"}});
        QCOMPARE(r["structuredContent"]["tasks"][0]["id"].get<std::string>(), std::string("mcp:t1"));
        QCOMPARE(r["structuredContent"]["files"][0]["file"].get<std::string>(), std::string("a.ts"));
        r = call("spend_summary", {{"sourceTool", "cursor"}});
        QCOMPARE(r["structuredContent"]["inputTokens"].get<int>(), 1000);
        QCOMPARE(call("list_tasks", Json::object())["structuredContent"]["totalCount"].get<int>(), 1);
        QCOMPARE(call("get_dashboard", {{"range", "all"}})["structuredContent"]["taskCount"].get<int>(), 1);
        // Failures of a tool are its results; failures of the protocol are errors.
        QCOMPARE(call("get_task", {{"id", "nope"}})["isError"].get<bool>(), true);
        QCOMPARE(call("list_tasks", {{"range", "forever"}})["isError"].get<bool>(), true);
        QCOMPARE(rpc(mcp, request(6, "tools/call", {{"name", "drop_tables"}}))["error"]["code"].get<int>(), -32602);
        QCOMPARE(rpc(mcp, request(7, "resources/list"))["error"]["code"].get<int>(), -32601);
        mcp.write("{not json\n");
        QVERIFY(mcp.waitForReadyRead(5000));
        QCOMPARE(Json::parse(mcp.readLine().toStdString())["error"]["code"].get<int>(), -32700);

        mcp.closeWriteChannel();
        QVERIFY(mcp.waitForFinished(5000));
        QCOMPARE(mcp.exitCode(), 0);
        QVERIFY(manager.stop());
    }
};

QTEST_GUILESS_MAIN(TestCollectorsProcess)
#include "test_collectors_process.moc"
