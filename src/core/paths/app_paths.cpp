/*
 * Works out where the backend binary, its data folder and the admin token files may lie, and
 * builds the backend's environment variables. HostFacts::current() gathers the environment, the
 * folders and a file test; AppPaths computes from those facts alone, so it gives the same answers
 * for any facts put in their place. Candidates are ordered by preference. An empty data folder or
 * manager path counts as not given and is passed over.
 */
#include "paths/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace velmora {

HostFacts HostFacts::current()
{
    HostFacts facts;
    facts.environment = QProcessEnvironment::systemEnvironment();
    // applicationFilePath() needs an existing QCoreApplication. Without one the path stays empty
    // and the current folder stands in for the executable's.
    const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    // canonicalFilePath() follows symbolic links, so starting through a link still leads to the
    // folder of the real binary, where the bundled backend is looked for.
    facts.executableDir = exe.isEmpty() ? QDir::currentPath() : QFileInfo(QFileInfo(exe).canonicalFilePath()).absolutePath();
    facts.currentDir = QDir::currentPath();
    facts.isFile = [](const QString &path) { return QFileInfo(path).isFile(); };
    // Qt returns these paths with forward slashes, so they are turned native before other parts
    // are joined to them.
    if (facts.style == paths::PathStyle::Windows) {
        facts.executableDir = QDir::toNativeSeparators(facts.executableDir);
        facts.currentDir = QDir::toNativeSeparators(facts.currentDir);
    }
    return facts;
}

std::optional<QString> HostFacts::env(const QString &name) const
{
    // value() alone returns empty text both for an unset variable and for one set to nothing.
    // homeDir() depends on telling the two apart.
    if (!environment.contains(name)) return std::nullopt;
    return environment.value(name);
}

AppPaths::AppPaths(HostFacts facts) : m_facts(std::move(facts))
{
    // An empty isFile could not be called, so it is replaced by a test that finds no file;
    // resolveBackendBinary() then returns nullopt.
    if (!m_facts.isFile) m_facts.isFile = [](const QString &) { return false; };
}

QString AppPaths::backendExecutableName() const
{
    return m_facts.style == paths::PathStyle::Windows ? QStringLiteral("velmora-lite.exe") : QStringLiteral("velmora-lite");
}

std::optional<QString> AppPaths::homeDir() const
{
    // The first variable that is set decides; an empty value means no home.
    for (const char *name : {"HOME", "USERPROFILE", "APPDATA"}) {
        if (auto value = m_facts.env(QString::fromLatin1(name))) {
            // With HOME set to nothing and USERPROFILE filled in, the search still ends here
            // without a home.
            if (value->isEmpty()) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

QString AppPaths::installedDataDir() const
{
    const auto home = homeDir();
    // No home is reported as empty text, not as nullopt, so callers test isEmpty() before using
    // the result.
    if (!home) return {};
    return join({*home, QString::fromLatin1(kInstallFolder), QStringLiteral("data")});
}

std::optional<QString> AppPaths::installedPrefixDir() const
{
    const QString data = installedDataDir();
    if (data.isEmpty()) return std::nullopt;
    // The prefix is derived from the data folder as its parent, which makes bin a sibling of data.
    // Moving the data folder to another depth would move bin as well.
    return dirname(data);
}

std::optional<QString> AppPaths::installedBinDir() const
{
    const auto prefix = installedPrefixDir();
    if (!prefix) return std::nullopt;
    return join({*prefix, QStringLiteral("bin")});
}

QStringList AppPaths::bundledBackendBinaryCandidates() const
{
    const QString exe = m_facts.executableDir;
    return {join({exe, backendExecutableName()}), join({exe, QStringLiteral("data"), backendExecutableName()})};
}

QStringList AppPaths::installedBackendBinaryCandidates() const
{
    const auto bin = installedBinDir();
    if (!bin) return {};
    return {join({*bin, backendExecutableName()})};
}

std::optional<QString> AppPaths::resolveBackendBinary() const
{
    // Bundled places come before installed ones, so a binary beside the application wins over one
    // under the home folder.
    for (const QString &candidate : bundledBackendBinaryCandidates() + installedBackendBinaryCandidates())
        if (m_facts.isFile(candidate)) return candidate;
    return std::nullopt;
}

bool AppPaths::hasManagerDist(const QString &managerPath) const
{
    return m_facts.isFile(join({managerPath, QStringLiteral("dist"), QStringLiteral("index.js")}));
}

// Walks the possible token files in order of preference: the given data folder, the manager's data
// folder, the installed one, then the extra folders. The walk ends as soon as stopAt returns true,
// and later places are then not even computed.
void AppPaths::forEachAdminTokenFileCandidate(const QString &dataDir, const QStringList &extraDirs,
                                              const QString &managerPath,
                                              const std::function<bool(const QString &)> &stopAt) const
{
    QStringList seen;
    auto offer = [&](const QString &dir) {
        const QString file = join({dir, QString::fromLatin1(kAdminTokenFile)});
        // A repeated file is not offered again; false just moves the walk on. If dataDir is also
        // the installed folder, it keeps its earlier place. Paths are compared as text, so two
        // spellings of one folder count as two.
        if (seen.contains(file)) return false;
        seen << file;
        return stopAt(file);
    };
    if (!dataDir.isEmpty() && offer(dataDir)) return;
    if (!managerPath.isEmpty() && offer(join({managerPath, QStringLiteral("data")}))) return;
    const QString installed = installedDataDir();
    if (!installed.isEmpty() && offer(installed)) return;
    for (const QString &extra : extraDirs)
        if (offer(extra)) return;
}

QStringList AppPaths::adminTokenFileCandidates(const QString &dataDir, const QStringList &extraDirs,
                                               const QString &managerPath) const
{
    QStringList out;
    forEachAdminTokenFileCandidate(dataDir, extraDirs, managerPath, [&](const QString &file) {
        out << file;
        // Never stopping lets the walk run to its end, so the list holds each distinct candidate
        // once.
        return false;
    });
    return out;
}

// Prefers the parent of the data folder in use, then the parent of the installed one, then the
// manager's folder. The current folder is left for when none of these is known.
QString AppPaths::backendWorkingDir(const QString &dataDir, const QString &managerPath) const
{
    if (!dataDir.isEmpty()) return dirname(dataDir);
    const QString installed = installedDataDir();
    if (!installed.isEmpty()) return dirname(installed);
    if (!managerPath.isEmpty()) return managerPath;
    return m_facts.currentDir;
}

QProcessEnvironment AppPaths::backendEnvironment(const AppConfig &config) const
{
    // Works on a copy, so the captured environment stays unchanged. insert() replaces an inherited
    // variable of the same name.
    QProcessEnvironment env = m_facts.environment;
    env.insert(QStringLiteral("NODE_OPTIONS"), QStringLiteral("--experimental-sqlite"));
    env.insert(QStringLiteral("VELMORA_HEADLESS"), QStringLiteral("1"));
    env.insert(QStringLiteral("VELMORA_HOST"), config.host());
    env.insert(QStringLiteral("VELMORA_PORT"), QString::number(config.port()));
    // Without a data folder neither variable is touched, and values inherited from the host pass
    // through.
    if (!config.dataDir().isEmpty()) {
        env.insert(QStringLiteral("VELMORA_DATA_DIR"), config.dataDir());
        env.insert(QStringLiteral("VELMORA_DB_PATH"), join({config.dataDir(), QString::fromLatin1(kDatabaseFile)}));
    }
    // The index links the two sides, so watchPaths() must follow the order of kCollectorTools. An
    // empty entry leaves the tool's inherited variable as it is.
    for (std::size_t i = 0; i < kCollectorTools.size(); ++i)
        if (!config.watchPaths(i).isEmpty())
            env.insert(QString::fromLatin1(kCollectorTools[i].environmentVariable), config.watchPaths(i));
    return env;
}

} // namespace velmora
