#include "screens/settings_form.h"

#include <QRegularExpression>

#include <cmath>

namespace velmora::ui {

AppConfigPtr configFromForm(const AppConfig &current, const SettingsForm &form)
{
    AppConfig::Changes changes;
    changes.port = AppConfig::parseInteger(form.port).value_or(current.port());
    const QString host = form.host.trimmed();
    changes.host = host.isEmpty() ? current.host() : host;
    changes.managerPath = form.managerPath.trimmed();
    changes.dataDir = form.dataDir.trimmed();
    changes.useTls = form.useTls;
    changes.autoStartBackend = form.autoStart;
    for (std::size_t i = 0; i < kToolCount; ++i) changes.watchPaths[i] = form.watchPaths[i].trimmed();
    // Emptying the field does not remove the token; "Clear token" does.
    const QString token = form.adminToken.trimmed();
    return current.copyWith(token.isEmpty() ? current.adminToken() : token, changes);
}

CollectorConfigs collectorConfigsFromForm(const SettingsForm &form)
{
    CollectorConfigs configs;
    for (std::size_t i = 0; i < kToolCount; ++i) {
        const QString format = form.formats[i].isEmpty() ? QString::fromLatin1(CollectorConfig::kDefaultFormat)
                                                         : form.formats[i];
        configs.emplace_back(QString::fromLatin1(kCollectorTools[i].sourceKey),
                             CollectorConfig(form.filePatterns[i].trimmed(), format));
    }
    return configs;
}

CollectorConfig collectorConfigFor(const CollectorConfigs &configs, std::size_t index)
{
    const QString key = QString::fromLatin1(kCollectorTools.at(index).sourceKey);
    for (const auto &[source, config] : configs)
        if (source == key) return config;
    return {};
}

const std::array<FormatChoice, 2> &formatChoices()
{
    static const std::array<FormatChoice, 2> choices{{
        {QStringLiteral("jsonl"), QStringLiteral("jsonl")},
        {QStringLiteral("log"), QStringLiteral("plaintext")},
    }};
    return choices;
}

QString formatLabel(const QString &stored)
{
    for (const auto &choice : formatChoices())
        if (choice.stored == stored) return choice.label;
    return stored;
}

std::optional<std::optional<double>> parseBudget(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::optional<double>{};
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    if (!number.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = t.toDouble(&ok);
    // "1e999" is a number in form but not one the manager can store.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return std::optional<double>{value};
}

QString budgetText(std::optional<double> budget)
{
    return budget ? QString::number(*budget, 'f', 2) : QString();
}

QString resetDataDir(const AppConfig &config, paths::PathStyle style)
{
    if (!config.dataDir().isEmpty()) return config.dataDir();
    return paths::join({config.managerPath(), QStringLiteral("data")}, style);
}

} // namespace velmora::ui
