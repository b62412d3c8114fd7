#pragma once
// Where the application's pieces live on this machine: the per-user install
// folder, the packaged backend executable, the admin-token files, and the
// working directory and environment the backend is started with.
//
// Every fact about the host (environment, executable folder, working folder,
// file tests, path style) comes through HostFacts, so tests can describe a
// Windows machine on Linux.

#include "models/app_config.h"
#include "paths/path_utils.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

struct HostFacts {
    paths::PathStyle style = paths::hostStyle();
    QProcessEnvironment environment;
    QString executableDir;
    QString currentDir;
    std::function<bool(const QString &)> isFile;

    // This process on this machine.
    static HostFacts current();
    std::optional<QString> env(const QString &name) const;
};

class AppPaths {
public:
    static constexpr const char *kInstallFolder = "VelmoraLite";
    static constexpr const char *kAdminTokenFile = "admin-token";
    static constexpr const char *kDatabaseFile = "velmora-lite.db";

    explicit AppPaths(HostFacts facts = HostFacts::current());

    const HostFacts &facts() const { return m_facts; }
    QString join(const QStringList &parts) const { return paths::join(parts, m_facts.style); }
    QString normalize(const QString &path) const { return paths::normalize(path, m_facts.style); }
    QString dirname(const QString &path) const { return paths::dirname(path, m_facts.style); }

    // "velmora-lite.exe" on Windows, "velmora-lite" elsewhere.
    QString backendExecutableName() const;

    std::optional<QString> homeDir() const;
    QString installedDataDir() const;
    std::optional<QString> installedPrefixDir() const;
    std::optional<QString> installedBinDir() const;
    QStringList bundledBackendBinaryCandidates() const;
    QStringList installedBackendBinaryCandidates() const;
    std::optional<QString> resolveBackendBinary() const;
    bool hasManagerDist(const QString &managerPath) const;
    // Token files in order, without repeats; `stopAt` ends the walk early when
    // it returns true (the list is produced lazily).
    void forEachAdminTokenFileCandidate(const QString &dataDir, const QStringList &extraDirs,
                                        const QString &managerPath,
                                        const std::function<bool(const QString &)> &stopAt) const;
    QStringList adminTokenFileCandidates(const QString &dataDir, const QStringList &extraDirs,
                                         const QString &managerPath) const;
    QString backendWorkingDir(const QString &dataDir, const QString &managerPath) const;
    QProcessEnvironment backendEnvironment(const AppConfig &config) const;

private:
    HostFacts m_facts;
};

} // namespace velmora
