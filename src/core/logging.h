#pragma once
// Diagnostic lines on standard output, prefixed "[velmora-lite] ".
// Never pass a token or any other secret.

#include <QString>

namespace velmora {

void logLine(const QString &text);

} // namespace velmora
