// Saving a CSV export: where it goes (Downloads, else home; HOME, else
// USERPROFILE), the bytes written, replacing, and the refusals.

#include "errors.h"
#include "services/csv_export.h"

#include "await_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;

namespace {

// Sets or unsets an environment variable for one test, restoring it after.
class EnvGuard {
public:
    explicit EnvGuard(const char *name) : m_name(name), m_set(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}
    ~EnvGuard()
    {
        if (m_set) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }
    void set(const QString &value) { qputenv(m_name, value.toUtf8()); }
    void unset() { qunsetenv(m_name); }

private:
    const char *m_name;
    bool m_set;
    QByteArray m_old;
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString save(const QString &csv, const QString &name)
{
    return test::awaitTask(saveCsvExport(csv, name));
}

} // namespace

class TestCsvExport : public QObject {
    Q_OBJECT

private slots:
    void placeAndHome_data()
    {
        QTest::addColumn<bool>("homeSet");
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<QString>("expectedFolder"); // relative to the temporary home
        QTest::newRow("HOME with Downloads") << true << true << "Downloads";
        QTest::newRow("HOME without Downloads") << true << false << "";
        QTest::newRow("HOME unset, USERPROFILE") << false << true << "Downloads";
    }
    void placeAndHome()
    {
        QFETCH(bool, homeSet);
        QFETCH(bool, downloads);
        QFETCH(QString, expectedFolder);
        QTemporaryDir home;
        EnvGuard homeVar("HOME"), profileVar("USERPROFILE");
        if (homeSet) {
            homeVar.set(home.path());
            profileVar.unset();
        } else {
            homeVar.unset();
            profileVar.set(home.path());
        }
        if (downloads) QVERIFY(QDir(home.path()).mkdir("Downloads"));

        // Not ASCII, with a leading character that must not turn into a BOM.
        const QString csv = QStringLiteral("id,title\r\nt1,\"Caf\u00e9, \u201cquoted\u201d\"\r\n");
        const QString path = save(csv, "velmora-tasks-1.csv");
        QCOMPARE(path, QDir(home.path()).filePath(expectedFolder.isEmpty() ? "velmora-tasks-1.csv"
                                                                           : expectedFolder + "/velmora-tasks-1.csv"));
        QCOMPARE(readAll(path), csv.toUtf8());
        QVERIFY(!readAll(path).startsWith("\xEF\xBB\xBF"));
    }

    void replacesAnExistingFileAndLeavesNoTemporary()
    {
        QTemporaryDir home;
        EnvGuard homeVar("HOME");
        homeVar.set(home.path());
        QFile old(home.filePath("same.csv"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));
        old.close();
        save("a,b\n", "same.csv");
        QCOMPARE(readAll(home.filePath("same.csv")), QByteArray("a,b\n"));
        QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"same.csv"});
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("homeEmpty");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty HOME, no fallback")
            << "x.csv" << true << "Bad state: Could not determine a home directory to save into";
        QTest::newRow("separator in the name") << "../x.csv" << false << "Invalid argument(s): Invalid export file name: ../x.csv";
        QTest::newRow("a folder in the name") << "sub/x.csv" << false << "Invalid argument(s): Invalid export file name: sub/x.csv";
    }
    void refusals()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, homeEmpty);
        QFETCH(QString, error);
        QTemporaryDir home;
        EnvGuard homeVar("HOME"), profileVar("USERPROFILE");
        homeVar.set(homeEmpty ? QString() : home.path());
        profileVar.set(home.path());
        try {
            save("a\n", fileName);
            QFAIL("saved");
        } catch (const Error &e) {
            QCOMPARE(e.text(), error);
        }
        QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void aFailedWriteReportsTheSystemsReasonAndLeavesNoFile()
    {
        QTemporaryDir home;
        EnvGuard homeVar("HOME");
        homeVar.set(home.path());
        QVERIFY(QDir(home.path()).mkdir("x.csv")); // a folder stands where the file would go
        try {
            save("a\n", "x.csv");
            QFAIL("saved");
        } catch (const Error &e) {
            QVERIFY2(e.text().endsWith(QDir(home.path()).filePath("x.csv")), qPrintable(e.text()));
        }
        QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCsvExport)
#include "test_csv_export.moc"
