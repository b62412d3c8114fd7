// Install and data paths in both path styles: home lookup, executable
// candidates, token file candidates, working directory, backend environment.

#include "paths/app_paths.h"

#include <QTest>

#include <set>

using namespace velmora;
using paths::PathStyle;

namespace {

HostFacts facts(PathStyle style, const QStringList &env, std::set<QString> files = {},
                QString exeDir = {}, QString cwd = {})
{
    HostFacts f;
    f.style = style;
    for (const QString &entry : env) {
        const auto eq = entry.indexOf(QLatin1Char('='));
        f.environment.insert(entry.left(eq), entry.mid(eq + 1));
    }
    f.executableDir = exeDir;
    f.currentDir = cwd;
    f.isFile = [files](const QString &p) { return files.contains(p); };
    return f;
}

} // namespace

class TestAppPaths : public QObject {
    Q_OBJECT

private slots:
    void pathText_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("posix normalize") << false << "normalize" << "/a/./b//c/../d/" << "/a/b/d";
        QTest::newRow("posix normalize above root") << false << "normalize" << "/../x" << "/x";
        QTest::newRow("posix dirname") << false << "dirname" << "/home/u/VelmoraLite/data" << "/home/u/VelmoraLite";
        QTest::newRow("posix dirname root") << false << "dirname" << "/data" << "/";
        QTest::newRow("win normalize") << true << "normalize" << "C:/x\\.\\y\\..\\data\\" << "C:\\x\\data";
        QTest::newRow("win dirname") << true << "dirname" << "D:\\x\\data" << "D:\\x";
        QTest::newRow("win dirname drive root") << true << "dirname" << "D:\\data" << "D:\\";
        QTest::newRow("win unc") << true << "normalize" << "\\\\srv\\share\\a\\..\\b" << "\\\\srv\\share\\b";
    }
    void pathText()
    {
        QFETCH(bool, windows);
        QFETCH(QString, op);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const auto style = windows ? PathStyle::Windows : PathStyle::Posix;
        QCOMPARE(op == QLatin1String("normalize") ? paths::normalize(input, style) : paths::dirname(input, style), expected);
    }

    void home_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("installedDataDir");
        QTest::newRow("HOME") << QStringList{"HOME=/home/u", "USERPROFILE=/other"} << "/home/u/VelmoraLite/data";
        QTest::newRow("USERPROFILE when HOME unset") << QStringList{"USERPROFILE=/p"} << "/p/VelmoraLite/data";
        QTest::newRow("APPDATA last") << QStringList{"APPDATA=/a"} << "/a/VelmoraLite/data";
        QTest::newRow("empty HOME stops the search") << QStringList{"HOME=", "USERPROFILE=/p"} << "";
        QTest::newRow("nothing") << QStringList{} << "";
    }
    void home()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, installedDataDir);
        AppPaths p(facts(PathStyle::Posix, env, {}, QStringLiteral("/opt/app")));
        QCOMPARE(p.installedDataDir(), installedDataDir);
        QCOMPARE(p.installedBackendBinaryCandidates().size(), installedDataDir.isEmpty() ? 0 : 1);
    }

    void windowsExecutableCandidates()
    {
        AppPaths p(facts(PathStyle::Windows, {"USERPROFILE=C:\\Users\\u"}, {"C:\\Users\\u\\VelmoraLite\\bin\\velmora-lite.exe"},
                         QStringLiteral("C:\\Program Files\\Velmora")));
        QCOMPARE(p.bundledBackendBinaryCandidates(),
                 (QStringList{"C:\\Program Files\\Velmora\\velmora-lite.exe", "C:\\Program Files\\Velmora\\data\\velmora-lite.exe"}));
        QCOMPARE(p.resolveBackendBinary().value_or(QString()), QStringLiteral("C:\\Users\\u\\VelmoraLite\\bin\\velmora-lite.exe"));
        QCOMPARE(p.backendWorkingDir(QStringLiteral("D:\\x\\data"), {}), QStringLiteral("D:\\x"));
    }

    void posixExecutableIsPreferredBesideTheApp()
    {
        AppPaths p(facts(PathStyle::Posix, {"HOME=/h"}, {"/opt/app/velmora-lite", "/h/VelmoraLite/bin/velmora-lite"}, "/opt/app"));
        QCOMPARE(p.resolveBackendBinary().value_or(QString()), QStringLiteral("/opt/app/velmora-lite"));
    }

    void tokenCandidates_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("managerPath");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all sources in order")
            << QStringList{"HOME=/h"} << "/d" << "/m" << QStringList{"/e"}
            << QStringList{"/d/admin-token", "/m/data/admin-token", "/h/VelmoraLite/data/admin-token", "/e/admin-token"};
        QTest::newRow("only extra without home, data dir or manager")
            << QStringList{} << "" << "" << QStringList{"/e"} << QStringList{"/e/admin-token"};
        QTest::newRow("data dir equal to installed listed once")
            << QStringList{"HOME=/h"} << "/h/VelmoraLite/data" << "" << QStringList{"/h/VelmoraLite/data"}
            << QStringList{"/h/VelmoraLite/data/admin-token"};
    }
    void tokenCandidates()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, dataDir);
        QFETCH(QString, managerPath);
        QFETCH(QStringList, extra);
        QFETCH(QStringList, expected);
        AppPaths p(facts(PathStyle::Posix, env));
        QCOMPARE(p.adminTokenFileCandidates(dataDir, extra, managerPath), expected);
    }

    void tokenCandidatesStopEarly()
    {
        AppPaths p(facts(PathStyle::Posix, {"HOME=/h"}));
        QStringList seen;
        p.forEachAdminTokenFileCandidate("/d", {"/e"}, "/m", [&](const QString &f) {
            seen << f;
            return true;
        });
        QCOMPARE(seen, QStringList{"/d/admin-token"});
    }

    void workingDir_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("managerPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("data dir parent") << QStringList{"HOME=/h"} << "/x/data" << "/m" << "/x";
        QTest::newRow("install prefix") << QStringList{"HOME=/h"} << "" << "/m" << "/h/VelmoraLite";
        QTest::newRow("manager path") << QStringList{"HOME="} << "" << "/m" << "/m";
        QTest::newRow("current dir") << QStringList{"HOME="} << "" << "" << "/cwd";
    }
    void workingDir()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, dataDir);
        QFETCH(QString, managerPath);
        QFETCH(QString, expected);
        AppPaths p(facts(PathStyle::Posix, env, {}, "/opt", "/cwd"));
        QCOMPARE(p.backendWorkingDir(dataDir, managerPath), expected);
    }

    void backendEnvironment()
    {
        AppPaths p(facts(PathStyle::Windows,
                         {"PATH=x", "NODE_OPTIONS=--inspect", "VELMORA_CURSOR_PATHS=C:\\inherited", "VELMORA_CLAUDE_PATHS=old"}));
        AppConfig::Changes changes;
        changes.host = QStringLiteral("0.0.0.0");
        changes.port = 9999;
        changes.dataDir = QStringLiteral("D:\\x\\data");
        changes.watchPaths[1] = QStringLiteral("C:\\a;C:\\b");
        auto config = AppConfig::defaults()->copyWith(QStringLiteral("secret-token"), changes);
        const auto env = p.backendEnvironment(*config);
        QCOMPARE(env.value("NODE_OPTIONS"), QStringLiteral("--experimental-sqlite"));
        QCOMPARE(env.value("VELMORA_HEADLESS"), QStringLiteral("1"));
        QCOMPARE(env.value("VELMORA_HOST"), QStringLiteral("0.0.0.0"));
        QCOMPARE(env.value("VELMORA_PORT"), QStringLiteral("9999"));
        QCOMPARE(env.value("VELMORA_DATA_DIR"), QStringLiteral("D:\\x\\data"));
        QCOMPARE(env.value("VELMORA_DB_PATH"), QStringLiteral("D:\\x\\data\\velmora-lite.db"));
        QCOMPARE(env.value("VELMORA_CURSOR_PATHS"), QStringLiteral("C:\\inherited")); // inherited when unset
        QCOMPARE(env.value("VELMORA_CLAUDE_PATHS"), QStringLiteral("C:\\a;C:\\b"));    // replaced when set
        QCOMPARE(env.value("PATH"), QStringLiteral("x"));
        for (const QString &name : env.keys()) QVERIFY(!env.value(name).contains("secret-token"));
        QVERIFY(!env.contains("VELMORA_WARP_PATHS"));
    }
};

QTEST_GUILESS_MAIN(TestAppPaths)
#include "test_app_paths.moc"
