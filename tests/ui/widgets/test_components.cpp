// The display components offscreen: the live figure card, the status chip, the
// error view, the tool picture, the sidebar's copy of the logo and the
// transient message.

#include "errors.h"
#include "theme/pulsing_dot.h"
#include "theme/theme.h"
#include "widgets/kpi_card.h"
#include "widgets/loading_error.h"
#include "widgets/segmented_choice.h"
#include "widgets/status_chip.h"
#include "widgets/tool_icon.h"
#include "widgets/toast.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace velmora::ui;

namespace {

QLabel *label(QWidget *w, const char *name)
{
    return w->findChild<QLabel *>(QString::fromLatin1(name));
}

QColor textColor(QLabel *l)
{
    return l->palette().color(QPalette::WindowText);
}

LiveKpiCard::Params figure(double value, std::optional<double> previous = std::nullopt)
{
    LiveKpiCard::Params p;
    p.label = QStringLiteral("Tasks");
    p.value = value;
    p.previous = previous;
    p.deltaCaption = QStringLiteral("vs prev 7d");
    return p;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestComponents : public QObject {
    Q_OBJECT

private slots:
    void liveCardShowsTheFirstValueAtOnce()
    {
        LiveKpiCard card(figure(1234));
        QCOMPARE(card.displayedValue(), 1234.0);
        QVERIFY(!card.isCounting());
        QCOMPARE(label(&card, "kpiValue")->text(), QStringLiteral("1.2k"));
        QCOMPARE(label(&card, "kpiLabel")->text(), QStringLiteral("TASKS"));
        QCOMPARE(label(&card, "kpiValue")->font().family(), Fonts::family(FontFamily::Mono));
    }

    void liveCardCountsFromWhatIsShownAndLandsExactly()
    {
        LiveKpiCard card(figure(100));
        card.show();
        card.setParams(figure(200));
        QVERIFY(card.isCounting());
        QCOMPARE(card.displayedValue(), 100.0);
        QTRY_VERIFY(card.displayedValue() > 100 && card.displayedValue() < 200);
        const QString between = label(&card, "kpiValue")->text();
        QVERIFY(between.toInt() > 100 && between.toInt() < 200);

        // a new value mid-count starts from the number on screen, not from 200
        const double shown = card.displayedValue();
        card.setParams(figure(50.5));
        QCOMPARE(card.displayedValue(), shown);
        QTRY_VERIFY(!card.isCounting());
        QCOMPARE(card.displayedValue(), 50.5);
        QCOMPARE(label(&card, "kpiValue")->text(), QStringLiteral("50"));
    }

    void liveCardSameValueDoesNotCount()
    {
        LiveKpiCard card(figure(100));
        auto p = figure(100);
        p.refreshing = true;
        card.setParams(p);
        QVERIFY(!card.isCounting());
        QCOMPARE(card.displayedValue(), 100.0);
    }

    void deltaRow_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("previous");
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<QString>("delta");
        QTest::addColumn<QColor>("color");
        QTest::newRow("up") << 110.0 << 100.0 << QStringLiteral("\u25B2") << QStringLiteral("+10.0%") << AppTheme::success;
        QTest::newRow("down") << 90.0 << 100.0 << QStringLiteral("\u25BC") << QStringLiteral("-10.0%") << AppTheme::danger;
        QTest::newRow("flat is green") << 100.04 << 100.0 << QStringLiteral("\u25B2") << QStringLiteral("+0.0%")
                                       << AppTheme::success;
        QTest::newRow("tiny fall is green") << 99.97 << 100.0 << QStringLiteral("\u25B2") << QStringLiteral("+0.0%")
                                            << AppTheme::success;
        QTest::newRow("a third") << 1.0 << 3.0 << QStringLiteral("\u25BC") << QStringLiteral("-66.7%") << AppTheme::danger;
    }
    void deltaRow()
    {
        QFETCH(double, value);
        QFETCH(double, previous);
        QFETCH(QString, arrow);
        QFETCH(QString, delta);
        QFETCH(QColor, color);
        auto p = figure(value, previous);
        p.subtitle = QStringLiteral("not shown with a change");
        LiveKpiCard card(p);
        QVERIFY(!card.findChild<QWidget *>(QStringLiteral("deltaRow"))->isHidden());
        QVERIFY(label(&card, "subtitle")->isHidden());
        QCOMPARE(label(&card, "deltaArrow")->text(), arrow);
        QCOMPARE(label(&card, "deltaText")->text(), delta);
        // shown in the readable form of the colour: the rule that keeps texts 4.5:1 from their ground
        QCOMPARE(textColor(label(&card, "deltaArrow")), Theme::readable(color));
        QCOMPARE(textColor(label(&card, "deltaText")), Theme::readable(color));
        QCOMPARE(label(&card, "deltaCaption")->text(), QStringLiteral("vs prev 7d"));
        QCOMPARE(textColor(label(&card, "deltaCaption")), Theme::readable(AppTheme::textMuted));
    }

    void subtitleWhenNoChange_data()
    {
        QTest::addColumn<std::optional<double>>("previous");
        QTest::addColumn<std::optional<QString>>("subtitle");
        QTest::addColumn<bool>("subtitleShown");
        QTest::newRow("previous zero") << std::optional<double>(0.0)
                                       << std::optional<QString>(QStringLiteral("first week")) << true;
        QTest::newRow("previous negative") << std::optional<double>(-4.0)
                                           << std::optional<QString>(QStringLiteral("n/a")) << true;
        QTest::newRow("no previous") << std::optional<double>()
                                     << std::optional<QString>(QStringLiteral("budget $50")) << true;
        QTest::newRow("neither") << std::optional<double>(0.0) << std::optional<QString>() << false;
    }
    void subtitleWhenNoChange()
    {
        QFETCH(std::optional<double>, previous);
        QFETCH(std::optional<QString>, subtitle);
        QFETCH(bool, subtitleShown);
        auto p = figure(42, previous);
        p.subtitle = subtitle;
        LiveKpiCard card(p);
        QVERIFY(card.findChild<QWidget *>(QStringLiteral("deltaRow"))->isHidden());
        QCOMPARE(!label(&card, "subtitle")->isHidden(), subtitleShown);
        if (subtitleShown) QCOMPARE(label(&card, "subtitle")->text(), *subtitle);
    }

    void valueAndEdgeColours()
    {
        Theme::apply(*qApp, true);
        {
            LiveKpiCard plain(figure(1));
            QCOMPARE(textColor(label(&plain, "kpiValue")), AppTheme::textBright);
            QVERIFY(!plain.topLine());
            Theme::apply(*qApp, false);
            QCOMPARE(textColor(label(&plain, "kpiValue")), AppTheme::inkLight);
            Theme::apply(*qApp, true);
        }
        auto p = figure(1);
        p.emphasized = true;
        {
            LiveKpiCard emphasized(p);
            QCOMPARE(textColor(label(&emphasized, "kpiValue")), AppTheme::accent);
            QCOMPARE(emphasized.topLine(), std::optional<QColor>(AppTheme::accent));
        }
        p.valueColor = AppTheme::teal;
        {
            LiveKpiCard explicitValue(p);
            QCOMPARE(textColor(label(&explicitValue, "kpiValue")), AppTheme::teal);
            QCOMPARE(explicitValue.topLine(), std::optional<QColor>(AppTheme::accent));
        }
        p.borderColor = AppTheme::danger;
        LiveKpiCard explicitEdge(p);
        QCOMPARE(explicitEdge.topLine(), std::optional<QColor>(AppTheme::danger));
    }

    // The outer corners of a choice are round: the very corner shows the
    // background, not the border drawn along the side.
    void segmentedChoiceHasRoundOuterCorners()
    {
        Theme::apply(*qApp, false);
        SegmentedChoice choice({QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")});
        choice.resize(choice.sizeHint());
        const QImage img = choice.grab().toImage();
        const auto *first = choice.findChild<QPushButton *>(QStringLiteral("segment_System"));
        const auto *last = choice.findChild<QPushButton *>(QStringLiteral("segment_Dark"));
        QVERIFY(first && last);
        const auto distance = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        const int middle = first->height() / 2;
        const QColor side = img.pixelColor(first->x(), middle);
        QVERIFY2(distance(img.pixelColor(first->x(), 0), side) > 60, "top left corner is square");
        const int right = last->geometry().right();
        QVERIFY2(distance(img.pixelColor(right, 0), img.pixelColor(right, middle)) > 60, "top right corner is square");
    }

    // The edge is a 2-pixel line along the top only.
    void edgeLineIsDrawnAlongTheTop()
    {
        Theme::apply(*qApp, true);
        auto p = figure(7);
        p.emphasized = true;
        LiveKpiCard card(p);
        card.resize(240, 100);
        const QImage img = card.grab().toImage();
        for (int y : {0, 1}) {
            const QRgb c = img.pixel(120, y);
            QVERIFY2(qRed(c) > 100 && qRed(c) > qBlue(c) + 40, qPrintable(QString::number(y)));
        }
        const QRgb below = img.pixel(120, 3);
        QVERIFY(qRed(below) < 80);
        const QRgb side = img.pixel(0, 50);
        QVERIFY(qRed(side) < 80);
    }

    void liveBadge()
    {
        auto p = figure(3);
        LiveKpiCard card(p);
        QVERIFY(card.findChild<LiveBadge *>()->isHidden());
        p.showLive = true;
        card.setParams(p);
        auto *badge = card.findChild<LiveBadge *>();
        QVERIFY(!badge->isHidden());
        QCOMPARE(badge->dot()->dotSize(), 5.0);
        QCOMPARE(badge->dot()->color(), AppTheme::accent);
        QCOMPARE(label(badge, "liveText")->text(), QStringLiteral("LIVE"));
        p.refreshing = true;
        card.setParams(p);
        QCOMPARE(badge->dot()->color(), AppTheme::success);
    }

    void staticCard()
    {
        KpiCard card(QStringLiteral("Top model"), QStringLiteral("claude-sonnet\n42 calls"));
        QCOMPARE(label(&card, "kpiLabel")->text(), QStringLiteral("TOP MODEL"));
        QCOMPARE(label(&card, "kpiValue")->text(), QStringLiteral("claude-sonnet\n42 calls"));
    }

    void chipPulsesOnlyWhenAsked()
    {
        StatusChip chip(QStringLiteral("backend"), AppTheme::warning, false);
        QVERIFY(!chip.findChild<PulsingDot *>());
        QVERIFY(chip.findChild<StillDot *>());
        QCOMPARE(chip.findChild<StillDot *>()->color(), AppTheme::warning);
        QCOMPARE(chip.findChild<StillDot *>()->size(), QSize(6, 6));

        chip.set(QStringLiteral("backend"), AppTheme::success, true);
        QVERIFY(!chip.findChild<StillDot *>());
        auto *dot = chip.findChild<PulsingDot *>();
        QVERIFY(dot);
        QCOMPARE(dot->color(), AppTheme::success);
        QCOMPARE(dot->size(), QSize(6, 6));

        chip.setPulse(false);
        QVERIFY(!chip.findChild<PulsingDot *>());
        QCOMPARE(chip.findChild<StillDot *>()->color(), AppTheme::success);
        QCOMPARE(label(&chip, "chipLabel")->text(), QStringLiteral("backend"));
        QCOMPARE(textColor(label(&chip, "chipLabel")), AppTheme::textPrimary);
    }

    void errorViewShowsTheTextAndRetries()
    {
        std::exception_ptr error;
        try {
            throw velmora::ApiException(QStringLiteral("Unauthorized"), 401);
        } catch (...) {
            error = std::current_exception();
        }
        int retries = 0;
        LoadingError view(error, [&retries] { ++retries; });
        QCOMPARE(label(&view, "errorText")->text(), QStringLiteral("ApiException(401): Unauthorized"));
        auto *retry = view.findChild<QPushButton *>(QStringLiteral("retryButton"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Retry"));
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(retries, 1);

        LoadingError noRetry(QStringLiteral("Bad state: no config"));
        QVERIFY(!noRetry.findChild<QPushButton *>());
    }

    void toolIconFallsBackToTheGlyph()
    {
        ToolIcon known(QStringLiteral("claude"), 18);
        QVERIFY(known.showsImage());
        QCOMPARE(known.sizeHint(), QSize(18, 18));
        ToolIcon unknown(QStringLiteral("copilot"), 18);
        QVERIFY(!unknown.showsImage());
        // the glyph is drawn in the "Tool" colour
        unknown.resize(18, 18);
        const QImage img = unknown.grab().toImage();
        bool muted = false;
        for (int y = 0; y < img.height() && !muted; ++y)
            for (int x = 0; x < img.width() && !muted; ++x) {
                const QColor c = img.pixelColor(x, y);
                muted = c.alpha() == 255 && std::abs(c.red() - AppTheme::textMuted.red()) <= 3 &&
                        std::abs(c.blue() - AppTheme::textMuted.blue()) <= 3;
            }
        QVERIFY(muted);
    }

    // The sidebar reads a copy of the logo kept at the size it shows it: it
    // must stay the logo, scaled down.
    void sidebarLogoIsTheLogoScaledDown()
    {
        const QImage logo(QStringLiteral(":/assets/velmora-logo.png"));
        const QImage copy(QStringLiteral(":/assets/velmora-logo-72.png"));
        QVERIFY(!logo.isNull());
        QCOMPARE(copy.size(), QSize(72, 72));
        const QImage expected = logo.scaled(72, 72, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_ARGB32);
        const QImage actual = copy.convertToFormat(QImage::Format_ARGB32);
        int worst = 0;
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 72; ++x) {
                const QRgb a = expected.pixel(x, y);
                const QRgb b = actual.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("differs by %1 levels").arg(worst)));
    }

    void toastReplacesAndExpires()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *ok = Toast::show(&window, QStringLiteral("Copied"), false);
        QCOMPARE(label(ok, "toastText")->text(), QStringLiteral("Copied"));
        QVERIFY(ok->geometry().bottom() < window.height() && ok->geometry().bottom() > window.height() - 80);
        QPointer<QWidget> first = ok;
        QWidget *failed = Toast::show(&window, QStringLiteral("Export failed: disk full"), true);
        QVERIFY(first.isNull());
        QCOMPARE(window.findChildren<QWidget *>(QStringLiteral("toast")).size(), 1);
        QCOMPARE(failed->property("failure").toBool(), true);
        const QImage img = failed->grab().toImage();
        QCOMPARE(img.pixel(img.width() / 2, 2), AppTheme::danger.rgb());
        QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QWidget *>(QStringLiteral("toast")).isEmpty(),
                                 Toast::kDurationMs + 2000);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Theme::apply(app, true);
    TestComponents t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_components.moc"
