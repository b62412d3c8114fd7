#pragma once
// Event payloads as a person reads them: strings without quotes, nested
// objects as {key: value, key: value} and lists as [a, b], keys in the
// manager's order.

#include "models/json_read.h"

#include <QString>

namespace velmora::ui {

QString payloadTextForm(const json::Json &value);

} // namespace velmora::ui
