#include "models/collector_config.h"

namespace velmora {

using namespace json;

CollectorConfig CollectorConfig::fromJson(const Json &object)
{
    const Json &o = requireObject(object, QStringLiteral("collector config"));
    return CollectorConfig(text(o, {"filePattern"}, QString::fromLatin1(kDefaultFilePattern)),
                           text(o, {"format"}, QString::fromLatin1(kDefaultFormat)));
}

Json CollectorConfig::toJson() const
{
    Json out = Json::object();
    out["filePattern"] = m_filePattern.toStdString();
    out["format"] = m_format.toStdString();
    return out;
}

CollectorConfigs collectorConfigsFromJson(const Json &object)
{
    const Json &o = requireObject(object, QStringLiteral("collector configs"));
    CollectorConfigs out;
    out.reserve(o.size());
    for (const auto &[key, value] : o.items())
        out.emplace_back(QString::fromStdString(key),
                         value.is_object() ? CollectorConfig::fromJson(value) : CollectorConfig());
    return out;
}

Json collectorConfigsToJson(const CollectorConfigs &configs)
{
    Json out = Json::object();
    for (const auto &[key, config] : configs) out[key.toStdString()] = config.toJson();
    return out;
}

} // namespace velmora
