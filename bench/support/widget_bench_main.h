#pragma once
// The main of a widget benchmark: offscreen unless a platform is chosen, fonts
// loaded (and the dark theme when asked); `--dump=<path>` runs `dump` to write
// pictures for a look instead of running the benchmarks.

#include "theme/fonts.h"
#include "theme/theme.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>

namespace velmora::bench {

enum class Styled { no, darkTheme };

inline int runWidgetBenchmarks(int argc, char **argv, Styled styled,
                               const std::function<bool(QApplication &, const QString &path)> &dump)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::Fonts::ensureLoaded();
    if (styled == Styled::darkTheme) ui::Theme::apply(app, true);
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--dump="))) return dump(app, arg.mid(7)) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace velmora::bench
