// The manager against established peers from the npm registry: token totals
// of Claude Code transcripts against ccusage 20.0.24, and the MCP server
// driven by the official MCP TypeScript SDK client. scripts/setup installs
// both into .cache/npm-tools; without them these cases are skipped.

#include "claude_tree.h"
#include "http_client.h"
#include "manager_process.h"
#include "stored_tokens.h"

#include <QProcess>
#include <QTest>

using namespace velmora::testing;

namespace {

QString npmToolsDir()
{
    const QString dir = qEnvironmentVariable("VELMORA_NPM_TOOLS_DIR");
    return dir.isEmpty() ? qEnvironmentVariable("VELMORA_SOURCE_DIR") + "/.cache/npm-tools" : dir;
}

UsageTotals totalsOf(const Json &j)
{
    return {j["inputTokens"].get<std::int64_t>(), j["outputTokens"].get<std::int64_t>(),
            j["cacheCreationTokens"].get<std::int64_t>(), j["cacheReadTokens"].get<std::int64_t>()};
}

QString describe(const UsageTotals &t)
{
    return QString("in %1 out %2 cache creation %3 cache read %4").arg(t.input).arg(t.output).arg(t.cacheCreation).arg(t.cacheRead);
}

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QFileInfo &fi : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (fi.isDir()) copyTree(fi.filePath(), to + "/" + fi.fileName());
        else QFile::copy(fi.filePath(), to + "/" + fi.fileName());
    }
}

} // namespace

class TestManagerPeers : public QObject {
    Q_OBJECT

private slots:
    void tokenTotalsMatchCcusage()
    {
        const QString ccusage = npmToolsDir() + "/node_modules/.bin/ccusage";
        if (!QFileInfo::exists(ccusage))
            QSKIP(qPrintable("ccusage 20.0.24 is not installed at " + ccusage + "; scripts/setup installs it"));
        QTemporaryDir dir;
        const QString claudeDir = dir.path() + "/claude";
        generateClaudeTree({claudeDir.toStdString(), 6 << 20, 11});
        // Our hand-made fixture too: placeholders, sidechain copies, a resumed session.
        copyTree(QString(VELMORA_FIXTURES_DIR) + "/claude/projects", claudeDir + "/projects");

        QProcess peer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QDir().mkpath(dir.path() + "/empty-home");
        env.insert("HOME", dir.path() + "/empty-home");
        env.insert("CLAUDE_CONFIG_DIR", claudeDir);
        peer.setProcessEnvironment(env);
        peer.start(ccusage, {"--version"});
        QVERIFY(peer.waitForFinished(60000));
        QVERIFY2(peer.readAllStandardOutput().contains("20.0.24"), "ccusage must be version 20.0.24");
        peer.start(ccusage, {"claude", "session", "--json", "--offline"});
        QVERIFY(peer.waitForFinished(120000));
        QCOMPARE(peer.exitCode(), 0);
        const Json report = Json::parse(peer.readAllStandardOutput().toStdString(), nullptr, false);
        QVERIFY2(report.is_object() && report.contains("sessions"), "ccusage gave no session report");

        ManagerProcess manager;
        manager.setEnv("VELMORA_CLAUDE_PATHS", claudeDir + "/projects");
        manager.setEnv("VELMORA_COLLECTOR_POLL_MS", "100");
        QVERIFY2(manager.start(), qPrintable(manager.output()));
        const UsageTotals expected = totalsOf(report["totals"]);
        QElapsedTimer timer;
        timer.start();
        std::map<std::string, UsageTotals> stored;
        auto overall = [&] {
            UsageTotals all;
            for (const auto &[id, t] : stored) all += t;
            return all;
        };
        do {
            QThread::msleep(100);
            stored = storedTokens(manager.dbPath());
        } while (!(overall() == expected) && timer.elapsed() < 60000);
        QVERIFY2(overall() == expected, qPrintable("ours: " + describe(overall()) + "; ccusage: " + describe(expected)));
        QCOMPARE(stored.size(), report["sessions"].size());
        for (const auto &s : report["sessions"]) {
            const std::string id = "claude:" + s["sessionId"].get<std::string>();
            QVERIFY2(stored.count(id), id.c_str());
            QVERIFY2(stored[id] == totalsOf(s), qPrintable(QString::fromStdString(id) + ": ours " + describe(stored[id])
                                                           + "; ccusage " + describe(totalsOf(s))));
        }
        QVERIFY(manager.stop());
    }

    void officialMcpClient()
    {
        const QString sdk = npmToolsDir() + "/node_modules/@modelcontextprotocol/sdk";
        if (!QFileInfo::exists(sdk + "/package.json"))
            QSKIP(qPrintable("@modelcontextprotocol/sdk is not installed at " + sdk + "; scripts/setup installs it"));
        ManagerProcess manager;
        QVERIFY2(manager.start(), qPrintable(manager.output()));
        ManagerClient api(manager.port(), manager.adminToken().toStdString());
        QCOMPARE(api.postEvents(Json::array({makeEvent("s1", "sdk:task-1", "aider", "TEST_FAIL", 120,
                                                       {{"payload", {{"file", "parser.py"}}}, {"model", "gpt-5"},
                                                        {"inputTokens", 2000}, {"outputTokens", 300}}),
                                             makeEvent("s2", "sdk:task-1", "aider", "SESSION_END", 60)}))
                     .status,
                 200);
        const Json config = api.get("/api/v1/mcp/config").json();
        // The ready-made client configuration names the same launch.
        const Json server = Json::parse(config["configJson"].get<std::string>())["mcpServers"]["velmora-lite"];
        QCOMPARE(server["command"].dump(), config["command"].dump());
        QCOMPARE(server["args"].dump(), config["args"].dump());

        QStringList args{QString(VELMORA_PEERS_DIR) + "/mcp_sdk_client.mjs", sdk,
                         QString::fromStdString(config["command"].get<std::string>())};
        for (const auto &a : config["args"]) args << QString::fromStdString(a.get<std::string>());
        QProcess node;
        node.start("node", args);
        QVERIFY(node.waitForFinished(60000));
        const QByteArray err = node.readAllStandardError();
        QVERIFY2(node.exitCode() == 0, err.constData());
        const Json out = Json::parse(node.readAllStandardOutput().toStdString(), nullptr, false);
        QVERIFY2(out.is_object(), err.constData());

        QCOMPARE(out["serverVersion"]["name"].get<std::string>(), std::string("velmora-lite"));
        QVERIFY(out["capabilities"].contains("tools"));
        QCOMPARE(out["tools"].dump(),
                 Json::array({"get_dashboard", "list_tasks", "get_task", "retry_hotspots", "spend_summary"}).dump());
        const Json &calls = out["calls"];
        for (const auto &[name, call] : calls.items()) QVERIFY2(!call["isError"].get<bool>(), name.c_str());
        QCOMPARE(calls["get_dashboard"]["structured"]["taskCount"].get<int>(), 1);
        QCOMPARE(calls["list_tasks"]["structured"]["items"][0]["id"].get<std::string>(), std::string("sdk:task-1"));
        QCOMPARE(calls["get_task"]["structured"]["status"].get<std::string>(), std::string("COMPLETED"));
        QCOMPARE(calls["retry_hotspots"]["structured"]["files"][0]["file"].get<std::string>(), std::string("parser.py"));
        QCOMPARE(calls["spend_summary"]["structured"]["inputTokens"].get<int>(), 2000);
        QVERIFY(calls["spend_summary"]["structured"]["estimatedCostUsd"].get<double>() > 0);
        QVERIFY(manager.stop());
    }
};

QTEST_GUILESS_MAIN(TestManagerPeers)
#include "test_manager_peers.moc"
