// The data directory check and the deletion of the database files, on real
// files in a temporary directory; Windows path texts through the path style.

#include "errors.h"
#include "services/data_files.h"

#include "await_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include <unistd.h>

using namespace velmora;
using velmora::paths::PathStyle;
using velmora::test::awaitTask;

Q_DECLARE_METATYPE(velmora::paths::PathStyle)

namespace {

const QString kDb = QStringLiteral("velmora-lite.db");
const QString kShm = QStringLiteral("velmora-lite.db-shm");
const QString kWal = QStringLiteral("velmora-lite.db-wal");

void writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(content);
}

// The error text of a failed deletion, or "" when it succeeded.
QString deletionError(const QString &dataDir)
{
    try {
        awaitTask(deleteSqliteDatabaseFiles(dataDir));
        return {};
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

} // namespace

class TestDataFiles : public QObject {
    Q_OBJECT

private slots:
    void resolvesOrRefuses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<PathStyle>("style");
        QTest::addColumn<QString>("workingDir");
        QTest::addColumn<QString>("expected"); // the result, or the error text

        const auto posix = PathStyle::Posix;
        const auto win = PathStyle::Windows;
        const QString empty = QStringLiteral("Invalid argument(s): Data directory path is empty");
        QTest::newRow("empty") << "" << posix << "/work" << empty;
        QTest::newRow("only spaces") << "   " << posix << "/work" << empty;
        QTest::newRow("parent segment, windows")
            << R"(C:\data\..\other)" << win << R"(C:\work)"
            << R"(Invalid argument(s): Invalid data directory path: C:\data\..\other)";
        QTest::newRow("dots inside a name")
            << "/srv/backup..old" << posix << "/work" << "Invalid argument(s): Invalid data directory path: /srv/backup..old";
        QTest::newRow("message keeps the untrimmed text")
            << "  ../x " << posix << "/work" << "Invalid argument(s): Invalid data directory path:   ../x ";
        QTest::newRow("relative") << "data" << posix << "/work" << "/work/data";
        QTest::newRow("dot and trailing separator") << "./data/" << posix << "/work" << "/work/data";
        QTest::newRow("duplicate separators and surrounding space")
            << "  /srv//velmora/./data/ " << posix << "/work" << "/srv/velmora/data";
        QTest::newRow("windows separators unified")
            << "C:/Users/me//data/" << win << R"(C:\work)" << R"(C:\Users\me\data)";
        QTest::newRow("windows relative") << R"(data\db)" << win << R"(C:\work)" << R"(C:\work\data\db)";
        QTest::newRow("windows share") << R"(\\server\share\data\)" << win << R"(C:\work)" << R"(\\server\share\data)";
    }

    void resolvesOrRefuses()
    {
        QFETCH(QString, path);
        QFETCH(PathStyle, style);
        QFETCH(QString, workingDir);
        QFETCH(QString, expected);
        QString got;
        try {
            got = resolveSafeDataDir(path, style, workingDir);
        } catch (const InvalidArgumentError &e) {
            got = e.text();
        }
        QCOMPARE(got, expected);
    }

    void relativePathFollowsTheWorkingDirectory()
    {
        QTemporaryDir tmp;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tmp.path()));
        const QString cwd = QDir::currentPath();
        QDir().mkpath(QStringLiteral("data"));
        writeFile(QStringLiteral("data/") + kDb);
        const QString resolved = resolveSafeDataDir(QStringLiteral("data"));
        const QString error = deletionError(QStringLiteral("data"));
        QDir::setCurrent(before);
        QCOMPARE(resolved, cwd + QStringLiteral("/data"));
        QCOMPARE(error, QString());
        QVERIFY(!QFile::exists(cwd + QStringLiteral("/data/") + kDb));
    }

    void deletesWhatIsPresent_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::newRow("all three") << QStringList{kDb, kShm, kWal};
        QTest::newRow("only the write-ahead log") << QStringList{kWal};
        QTest::newRow("none") << QStringList{};
    }

    void deletesWhatIsPresent()
    {
        QFETCH(QStringList, present);
        QTemporaryDir tmp;
        for (const QString &name : present) writeFile(tmp.filePath(name));
        writeFile(tmp.filePath(QStringLiteral("admin-token")));
        writeFile(tmp.filePath(QStringLiteral("velmora-lite.db.bak")));
        QCOMPARE(deletionError(tmp.path() + QStringLiteral("/")), QString());
        QCOMPARE(entries(tmp.path()), (QStringList{QStringLiteral("admin-token"), QStringLiteral("velmora-lite.db.bak")}));
    }

    void skipsADirectoryOfTheSameName()
    {
        QTemporaryDir tmp;
        QVERIFY(QDir(tmp.path()).mkdir(kShm));
        writeFile(tmp.filePath(kDb));
        QCOMPARE(deletionError(tmp.path()), QString());
        QCOMPARE(entries(tmp.path()), QStringList{kShm});
    }

    void refusedPathTouchesNothing()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("backup..old"));
        QVERIFY(QDir().mkpath(dir));
        writeFile(dir + QLatin1Char('/') + kDb);
        QCOMPARE(deletionError(dir), QStringLiteral("Invalid argument(s): Invalid data directory path: ") + dir);
        QCOMPARE(deletionError(QStringLiteral(" \t")), QStringLiteral("Invalid argument(s): Data directory path is empty"));
        QVERIFY(QFile::exists(dir + QLatin1Char('/') + kDb));
    }

    void linkToAFileOutsideFailsAndDeletesNothing()
    {
        QTemporaryDir tmp;
        const QString data = tmp.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        const QString outside = tmp.filePath(QStringLiteral("precious.db"));
        writeFile(outside);
        QVERIFY(QFile::link(outside, data + QLatin1Char('/') + kDb));
        writeFile(data + QLatin1Char('/') + kShm);
        writeFile(data + QLatin1Char('/') + kWal);

        QCOMPARE(deletionError(data), QStringLiteral("Bad state: File outside data directory: ") + outside);
        QCOMPARE(entries(data), (QStringList{kDb, kShm, kWal}));
        QVERIFY(QFile::exists(outside));
    }

    void aLaterLinkOutsideStopsAfterTheEarlierFiles()
    {
        QTemporaryDir tmp;
        const QString data = tmp.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        const QString outside = tmp.filePath(QStringLiteral("elsewhere"));
        writeFile(outside);
        writeFile(data + QLatin1Char('/') + kDb);
        QVERIFY(QFile::link(outside, data + QLatin1Char('/') + kShm));
        writeFile(data + QLatin1Char('/') + kWal);

        QVERIFY(deletionError(data).startsWith(QStringLiteral("Bad state: File outside data directory: ")));
        QCOMPARE(entries(data), (QStringList{kShm, kWal})); // the database went first; the log was not tried
        QVERIFY(QFile::exists(outside));
    }

    void linksInsideTheDirectoryAreFollowedAndRemovedThemselves()
    {
        QTemporaryDir tmp;
        // The data directory itself is reached through a link, as when it was
        // moved to another disk; the database is a link to a file beside it.
        const QString real = tmp.filePath(QStringLiteral("disk/velmora"));
        QVERIFY(QDir().mkpath(real));
        const QString data = tmp.filePath(QStringLiteral("data"));
        QVERIFY(QFile::link(real, data));
        writeFile(real + QStringLiteral("/snapshot"));
        QVERIFY(QFile::link(real + QStringLiteral("/snapshot"), real + QLatin1Char('/') + kDb));
        writeFile(real + QLatin1Char('/') + kWal);

        QCOMPARE(deletionError(data), QString());
        QCOMPARE(entries(real), QStringList{QStringLiteral("snapshot")});
    }

    void failuresOfTheFileSystemPropagate()
    {
        if (::geteuid() == 0) QSKIP("the superuser may delete in a read-only directory");
        QTemporaryDir tmp;
        writeFile(tmp.filePath(kDb));
        QVERIFY(QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString error = deletionError(tmp.path());
        QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(error.contains(QStringLiteral("Permission denied")), qPrintable(error));
        QVERIFY(QFile::exists(tmp.filePath(kDb)));
    }
};

QTEST_GUILESS_MAIN(TestDataFiles)
#include "test_data_files.moc"
