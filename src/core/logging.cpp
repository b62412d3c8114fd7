#include "logging.h"

#include <cstdio>

namespace velmora {

void logLine(const QString &text)
{
    const QByteArray line = QStringLiteral("[velmora-lite] %1\n").arg(text).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace velmora
