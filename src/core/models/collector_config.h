#pragma once
// How one collector reads its files, and the manager's per-collector map of
// them (keyed "CURSOR", "CLAUDE_CODE", …, kept in the answer's order).

#include "models/json_read.h"

#include <QString>

#include <utility>
#include <vector>

namespace velmora {

class CollectorConfig {
public:
    static constexpr const char *kDefaultFilePattern = "*.jsonl";
    static constexpr const char *kDefaultFormat = "jsonl";

    CollectorConfig() = default;
    CollectorConfig(QString filePattern, QString format)
        : m_filePattern(std::move(filePattern)), m_format(std::move(format)) {}

    static CollectorConfig fromJson(const json::Json &object);
    // {"filePattern": …, "format": …}, in this order.
    json::Json toJson() const;

    const QString &filePattern() const { return m_filePattern; }
    const QString &format() const { return m_format; }

private:
    QString m_filePattern = QString::fromLatin1(kDefaultFilePattern);
    QString m_format = QString::fromLatin1(kDefaultFormat);
};

// Collector key to configuration, in order.
using CollectorConfigs = std::vector<std::pair<QString, CollectorConfig>>;

// Every key of the answer in its order; a value that is not an object gives the
// default configuration rather than an error.
CollectorConfigs collectorConfigsFromJson(const json::Json &object);
json::Json collectorConfigsToJson(const CollectorConfigs &configs);

} // namespace velmora
