// What the look costs: rendering and blurring the window backdrop (once per
// window size and theme), painting a glass panel from it, a pulsing-dot frame
// and a live card's count step.

#include "theme/blur.h"
#include "theme/glass.h"
#include "theme/pulsing_dot.h"
#include "theme/theme.h"
#include "widgets/kpi_card.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>

#include <benchmark/benchmark.h>

using namespace velmora::ui;

namespace {

void backdropForWindow(benchmark::State &state)
{
    MeshBackground mesh;
    mesh.resize(1360, 860);
    for (auto _ : state) {
        // a resize drops the cache; the next request renders and blurs again
        mesh.resize(state.iterations() % 2 ? 1360 : 1361, 860);
        QResizeEvent ev(mesh.size(), QSize());
        QApplication::sendEvent(&mesh, &ev);
        benchmark::DoNotOptimize(mesh.blurredBackdrop().constBits());
    }
}
BENCHMARK(backdropForWindow)->Unit(benchmark::kMillisecond);

void blurFullWindowImage(benchmark::State &state)
{
    QImage src(1360, 860, QImage::Format_ARGB32_Premultiplied);
    src.fill(QColor(12, 10, 16));
    for (auto _ : state) {
        QImage img = src;
        gaussianBlur(img, 12.0);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(blurFullWindowImage)->Unit(benchmark::kMillisecond);

void glassPanelRepaint(benchmark::State &state)
{
    MeshBackground mesh;
    mesh.resize(1360, 860);
    auto *panel = new GlassPanel(&mesh);
    panel->setGeometry(260, 80, 520, 300);
    QImage target(panel->size(), QImage::Format_ARGB32_Premultiplied);
    panel->render(&target); // warm the caches
    for (auto _ : state) {
        panel->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(glassPanelRepaint)->Unit(benchmark::kMicrosecond);

void pulsingDotFrame(benchmark::State &state)
{
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    auto *dot = new PulsingDot(AppTheme::success, 6, &host);
    row->addWidget(dot);
    host.resize(40, 20);
    host.show();
    QWidget *canvas = dot->canvas();
    QImage target(canvas ? canvas->size() : QSize(12, 12), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        if (canvas)
            canvas->render(&target);
        else
            dot->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(pulsingDotFrame)->Unit(benchmark::kMicrosecond);

void liveCardCountStep(benchmark::State &state)
{
    LiveKpiCard::Params p;
    p.label = QStringLiteral("Tasks");
    p.value = 1000;
    p.previous = 900;
    p.showLive = true;
    LiveKpiCard card(p);
    card.resize(260, 96);
    QImage target(card.size(), QImage::Format_ARGB32_Premultiplied);
    double v = 1000;
    for (auto _ : state) {
        p.value = (v += 1);
        card.setParams(p);
        card.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(liveCardCountStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Theme::apply(app, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
