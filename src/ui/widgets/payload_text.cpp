#include "widgets/payload_text.h"

#include <QStringList>

namespace velmora::ui {

QString payloadTextForm(const json::Json &value)
{
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string &>());
    if (value.is_object()) {
        QStringList entries;
        for (auto it = value.begin(); it != value.end(); ++it)
            entries << QString::fromStdString(it.key()) + QStringLiteral(": ") + payloadTextForm(it.value());
        return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_array()) {
        QStringList elements;
        for (const auto &element : value) elements << payloadTextForm(element);
        return QLatin1Char('[') + elements.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return QString::fromStdString(value.dump());
}

} // namespace velmora::ui
