// Fonts, icon glyphs, the blur, glass panels over the shared backdrop, the
// pulsing dot and the stored theme mode.

#include "theme/animation_clock.h"
#include "theme/blur.h"
#include "theme/fonts.h"
#include "theme/glass.h"
#include "theme/material_icon.h"
#include "theme/pulsing_dot.h"
#include "theme/theme.h"
#include "theme/theme_mode.h"
#include "theme/theme_transition.h"

#include <QApplication>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <QRawFont>
#include <QStandardPaths>
#include <QTest>
#include <QTextLayout>

#include <cmath>
#include <set>
#include <stdexcept>

using namespace velmora::ui;

namespace {

int luminance(QRgb c)
{
    return qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114;
}

// How many pixels across row `y` differ visibly from the row's left end.
int paintedWidth(const QImage &img, int y)
{
    const QRgb bg = img.pixel(0, y);
    int n = 0;
    for (int x = 0; x < img.width(); ++x) {
        const QRgb c = img.pixel(x, y);
        if (std::abs(qRed(c) - qRed(bg)) + std::abs(qGreen(c) - qGreen(bg)) + std::abs(qBlue(c) - qBlue(bg)) > 60)
            ++n;
    }
    return n;
}

// The contrast of an ink with the ground it stands out least from.
double weakestContrast(const QColor &ink, bool dark)
{
    double least = 21;
    for (const QColor &ground : Theme::textGrounds(dark)) least = std::min(least, contrastRatio(ink, ground));
    return least;
}

class ThrowingStore : public velmora::PreferencesStore {
public:
    std::optional<QString> value(const QString &) const override { throw std::runtime_error("locked"); }
    void setValue(const QString &, const QString &) override { throw std::runtime_error("locked"); }
    void remove(const QString &) override { throw std::runtime_error("locked"); }
};

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(velmora::ui::ThemeMode)

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Fonts::ensureLoaded(); }

    // Tooltips are dark in both modes, in a rounded amber edge, with the
    // padding they have always had around their text.
    void toolTipKeepsItsLook_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void toolTipKeepsItsLook()
    {
        QFETCH(bool, dark);
        Theme::apply(*qApp, dark);
        QWidget page;
        auto *label = new QLabel(QStringLiteral("hover me"), &page);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QString text = QStringLiteral("Claude Code");
        QToolTip::showText(page.mapToGlobal(QPoint(20, 20)), text, label);
        QWidget *tip = nullptr;
        QTRY_VERIFY((tip = [] {
                         for (QWidget *w : QApplication::topLevelWidgets())
                             if (w->inherits("QTipLabel") && w->isVisible()) return w;
                         return static_cast<QWidget *>(nullptr);
                     }()));
        const QSize textSize = QFontMetrics(tip->font()).size(0, text);
        // padding and edge (9 by 5), the label's margin (10) and indent (2 across)
        QCOMPARE(tip->size(), textSize + QSize(2 * (9 + 10) + 2, 2 * (5 + 10)));
        QVERIFY(!tip->mask().contains(QPoint(0, 0)));
        QVERIFY(tip->mask().contains(QPoint(tip->width() / 2, 0)));
        const QImage drawn = tip->grab().toImage();
        QCOMPARE(drawn.pixel(6, tip->height() / 2), AppTheme::tooltipBg.rgb());
        QToolTip::hideText();
        Theme::apply(*qApp, true);
    }

    // A push button's box is its label with 10 by 16 of padding, and a
    // 1-pixel outline for an outlined one: every layout with buttons rests on it.
    void buttonsKeepTheirBox_data()
    {
        QTest::addColumn<bool>("outlined");
        QTest::addColumn<int>("weight");
        QTest::newRow("filled") << false << 600;
        QTest::newRow("outlined") << true << 500;
    }

    void buttonsKeepTheirBox()
    {
        QFETCH(bool, outlined);
        QFETCH(int, weight);
        Theme::apply(*qApp, true);
        QWidget host;
        auto *button = new QPushButton(QStringLiteral("Retry"), &host);
        if (outlined) Theme::setButtonKind(button, ButtonKind::Outlined);
        button->ensurePolished();
        QCOMPARE(button->font().weight(), QFont::Weight(weight));
        const QSize label = QFontMetrics(button->font()).size(Qt::TextShowMnemonic, button->text());
        const int border = outlined ? 1 : 0;
        QCOMPARE(button->sizeHint(), label + QSize(2 * (16 + border), 2 * (10 + border)));
    }

    // A scroll bar is its handle alone, in the primary colour at 0.45, with
    // nothing drawn beside it and no arrow buttons at its ends.
    void scrollBarIsItsHandleAlone()
    {
        Theme::apply(*qApp, true);
        QWidget host;
        host.setAutoFillBackground(true);
        host.resize(40, 200);
        auto *bar = new QScrollBar(Qt::Vertical, &host);
        bar->setRange(0, 100);
        bar->setPageStep(100); // the handle is half the bar
        bar->setGeometry(16, 0, bar->sizeHint().width(), 200);
        QCOMPARE(bar->width(), 8);
        const QImage drawn = host.grab().toImage();
        const QColor handle = withAlpha(themeRoles(true).primary, 0.45);
        const auto blend = [](const QColor &over, const QColor &under) {
            const double a = over.alphaF();
            return qRgb(int(std::lround(over.red() * a + under.red() * (1 - a))),
                        int(std::lround(over.green() * a + under.green() * (1 - a))),
                        int(std::lround(over.blue() * a + under.blue() * (1 - a))));
        };
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
                   std::abs(qBlue(a) - qBlue(b)) <= 2;
        };
        QVERIFY(near(drawn.pixel(20, 50), blend(handle, AppTheme::bgDark)));
        QCOMPARE(drawn.pixel(20, 150), AppTheme::bgDark.rgb());
        QCOMPARE(drawn.pixel(20, 198), AppTheme::bgDark.rgb());
        bar->setValue(100);
        QCOMPARE(host.grab().toImage().pixel(20, 50), AppTheme::bgDark.rgb());
    }
    void cleanup()
    {
        AnimationClock::instance().freezeAt(std::nullopt);
        Theme::apply(*qApp, true);
    }

    void familiesResolveToTheBundledFonts_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("name");
        QTest::newRow("sans regular") << int(FontFamily::Sans) << 400 << QStringLiteral("Instrument Sans");
        QTest::newRow("sans semibold") << int(FontFamily::Sans) << 600 << QStringLiteral("Instrument Sans");
        QTest::newRow("display bold") << int(FontFamily::Display) << 700 << QStringLiteral("Bricolage Grotesque");
        QTest::newRow("mono semibold") << int(FontFamily::Mono) << 600 << QStringLiteral("JetBrains Mono");
    }
    void familiesResolveToTheBundledFonts()
    {
        QFETCH(int, family);
        QFETCH(int, weight);
        QFETCH(QString, name);
        const QFont f = Fonts::font(FontFamily(family), 13, weight);
        const QFontInfo info(f);
        QCOMPARE(info.family(), name);
        QCOMPARE(info.weight(), weight);
    }

    // The fonts reach fontconfig through a folder of the user's cache, kept
    // whole: every font file and the stamp that says which set it holds.
    void bundledFontsAreKeptInTheCacheFolder()
    {
        const QDir folder(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                          + QStringLiteral("/velmora-lite/fonts"));
        const QStringList bundled = QDir(QStringLiteral(":/fonts")).entryList(QDir::Files);
        QVERIFY(!bundled.isEmpty());
        for (const QString &file : bundled) {
            QFile kept(folder.filePath(file)), original(QStringLiteral(":/fonts/") + file);
            QVERIFY2(kept.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly), qPrintable(file));
            QVERIFY2(kept.readAll() == original.readAll(), qPrintable(file));
        }
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral(".stamp"))));
    }

    void iconNamesResolve_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("outlined");
        QTest::addColumn<QString>("ligature");
        QTest::addColumn<bool>("outlinedFont");
        QTest::newRow("filled") << QStringLiteral("bar_chart") << false << QStringLiteral("bar_chart") << false;
        QTest::newRow("suffix picks outlined font") << QStringLiteral("bar_chart_outlined") << false
                                                    << QStringLiteral("bar_chart") << true;
        QTest::newRow("_outline is a glyph of its own") << QStringLiteral("error_outline") << false
                                                        << QStringLiteral("error_outline") << false;
        QTest::newRow("info_outline in the outlined font") << QStringLiteral("info_outline") << true
                                                           << QStringLiteral("info") << true;
        QTest::newRow("info_outline filled stays") << QStringLiteral("info_outline") << false
                                                   << QStringLiteral("info_outline") << false;
    }
    void iconNamesResolve()
    {
        QFETCH(QString, name);
        QFETCH(bool, outlined);
        QFETCH(QString, ligature);
        QFETCH(bool, outlinedFont);
        QCOMPARE(MaterialIcon::resolve(name, outlined), (IconGlyph{ligature, outlinedFont}));
    }

    // A name the font does not know would be drawn as its letters; each name the
    // application uses must shape to one glyph of the icon font itself.
    void everyIconNameIsOneGlyph()
    {
        QVERIFY(Fonts::iconFontLoaded(false));
        QVERIFY(Fonts::iconFontLoaded(true));
        for (const QString &name : MaterialIcon::appIconNames()) {
            const IconGlyph g = MaterialIcon::resolve(name);
            QTextLayout layout(g.ligature, Fonts::icon(24, g.outlined));
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            int glyphs = 0;
            for (const QGlyphRun &run : layout.glyphRuns()) {
                QCOMPARE(run.rawFont().familyName(), Fonts::iconFamily(g.outlined));
                for (quint32 index : run.glyphIndexes()) {
                    QVERIFY2(index != 0, qPrintable(name));
                    ++glyphs;
                }
            }
            QVERIFY2(glyphs == 1, qPrintable(QStringLiteral("%1 shapes to %2 glyphs").arg(name).arg(glyphs)));
        }
    }

    void boxesMatchTheGaussianVariance_data()
    {
        QTest::addColumn<double>("sigma");
        for (double s : {2.5, 6.0, 12.0, 19.0, 24.0}) QTest::newRow(qPrintable(QString::number(s))) << s;
    }
    void boxesMatchTheGaussianVariance()
    {
        QFETCH(double, sigma);
        double variance = 0;
        for (int w : boxSizesForGaussian(sigma)) {
            QCOMPARE(w % 2, 1);
            variance += (double(w) * w - 1) / 12.0;
        }
        QVERIFY2(std::abs(std::sqrt(variance) - sigma) / sigma < 0.1, qPrintable(QString::number(std::sqrt(variance))));
    }

    void blurSpreadsAnEdgeLikeAGaussian()
    {
        // a hard black/white edge blurred with sigma s runs from 16 % to 84 %
        // over about 2 s
        const double sigma = 12;
        QImage img(200, 4, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 200; ++x) img.setPixel(x, y, x < 100 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        gaussianBlur(img, sigma);
        QCOMPARE(qRed(img.pixel(0, 2)), 0);
        QCOMPARE(qRed(img.pixel(199, 2)), 255);
        QVERIFY(std::abs(qRed(img.pixel(100, 2)) - 128) < 12);
        int from = -1, to = -1;
        for (int x = 0; x < 200; ++x) {
            if (from < 0 && qRed(img.pixel(x, 2)) >= 41) from = x;
            if (to < 0 && qRed(img.pixel(x, 2)) >= 214) to = x;
        }
        QVERIFY2(std::abs((to - from) - 2 * sigma) <= 3, qPrintable(QString::number(to - from)));
    }

    void lightTextsTurnToInkInTheLightMode_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("given");
        QTest::addColumn<QColor>("shown");
        QTest::newRow("dark keeps primary") << true << AppTheme::textPrimary << AppTheme::textPrimary;
        QTest::newRow("light primary") << false << AppTheme::textPrimary << AppTheme::inkLight;
        QTest::newRow("light bright") << false << AppTheme::textBright << AppTheme::inkLight;
        QTest::newRow("light secondary") << false << AppTheme::textSecondary << AppTheme::textSecondaryLight;
        QTest::newRow("dark keeps secondary") << true << AppTheme::textSecondary << AppTheme::textSecondary;
    }
    void lightTextsTurnToInkInTheLightMode()
    {
        QFETCH(bool, dark);
        Theme::apply(*qApp, dark);
        QFETCH(QColor, given);
        QTEST(Theme::readable(given), "shown");
    }

    // Whatever colour a text is named by, its ink stands out from the mode's
    // text grounds by 4.5:1 and keeps its hue; colours that already do so
    // are left alone.
    void everyInkReachesTheMinimumContrast_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("given");
        QTest::addColumn<bool>("kept");
        const std::pair<const char *, QColor> named[] = {
            {"accent", AppTheme::accent},   {"accentDeep", AppTheme::accentDeep}, {"teal", AppTheme::teal},
            {"tealDeep", AppTheme::tealDeep}, {"success", AppTheme::success},   {"warning", AppTheme::warning},
            {"danger", AppTheme::danger},   {"info", AppTheme::info},             {"pink", AppTheme::pink},
            {"textMuted", AppTheme::textMuted}, {"textMutedLight", AppTheme::textMutedLight},
        };
        for (bool dark : {true, false})
            for (const auto &[name, colour] : named)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(dark ? "dark" : "light", name)))
                    << dark << colour << (weakestContrast(colour, dark) >= Theme::kMinimumTextContrast);
    }
    void everyInkReachesTheMinimumContrast()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, given);
        QFETCH(bool, kept);
        const QColor ink = Theme::readable(given, dark);
        QVERIFY2(weakestContrast(ink, dark) >= Theme::kMinimumTextContrast, qPrintable(ink.name()));
        if (kept) QCOMPARE(ink, given);
        else QVERIFY(weakestContrast(ink, dark) < Theme::kMinimumTextContrast + 0.2); // no further than needed
        if (given.hslSaturation() > 20) QVERIFY2(std::abs(ink.hslHue() - given.hslHue()) <= 3, qPrintable(ink.name()));
    }

    // A widget's ink follows every switch, whatever palette role its style
    // draws text with: here a label inside a button, which draws with the
    // button's text role. Measured in the drawn picture.
    void inkFollowsALiveSwitch()
    {
        QPushButton button;
        button.resize(160, 40);
        auto *label = new QLabel(QStringLiteral("Velmora"), &button);
        label->setFont(Fonts::sans(16, 700));
        label->setGeometry(10, 5, 140, 30);
        Theme::setInk(label, AppTheme::textBright);
        QVERIFY(Theme::isDark());
        const auto drawnInk = [&] {
            QImage image(button.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(Qt::gray);
            button.render(&image);
            const QRect area(label->geometry().topLeft() * 2, label->size() * 2);
            // the text's extreme: the lightest pixel in the dark mode, the darkest in the light one
            QColor extreme = Theme::isDark() ? QColor(Qt::black) : QColor(Qt::white);
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (Theme::isDark() ? c.lightness() > extreme.lightness() : c.lightness() < extreme.lightness())
                        extreme = c;
                }
            return extreme.name();
        };
        QCOMPARE(drawnInk(), AppTheme::textBright.name());
        Theme::apply(*qApp, false);
        QCOMPARE(drawnInk(), AppTheme::inkLight.name());
        Theme::apply(*qApp, true);
        QCOMPARE(drawnInk(), AppTheme::textBright.name());
    }

    // Popups and hover cards are dark in both modes: the inks inside them keep
    // their dark-mode form, also when the label was placed there after it was made.
    void inksOnADarkSurfaceStayLight()
    {
        Theme::apply(*qApp, false);
        QWidget card;
        auto *inside = new QLabel(QStringLiteral("inside"), &card);
        Theme::setInk(inside, AppTheme::textPrimary);
        auto *placedLater = new QLabel(QStringLiteral("later"));
        Theme::setInk(placedLater, AppTheme::textMuted);
        Theme::markDarkSurface(&card);
        placedLater->setParent(&card);
        QCOMPARE(inside->palette().color(QPalette::WindowText), AppTheme::textPrimary);
        QCOMPARE(placedLater->palette().color(QPalette::WindowText), Theme::readable(AppTheme::textMuted, true));
        QLabel outside(QStringLiteral("outside"));
        Theme::setInk(&outside, AppTheme::textPrimary);
        QCOMPARE(outside.palette().color(QPalette::WindowText), AppTheme::inkLight);
    }

    // A change of theme eases over 200 ms on the animation clock: at its start
    // the window still looks as before, halfway it lies between the two
    // looks, and at 200 ms it is the new look and nothing is left over it.
    void themeChangeEasesOverTwoHundredMilliseconds()
    {
        auto &clock = AnimationClock::instance();
        clock.freezeAt(5000);
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new MeshBackground);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint probe(200, 150);
        const auto shown = [&] { return window.grab().toImage().pixelColor(probe); };
        const QColor before = shown();

        ThemeTransition::run(&window, [] { Theme::apply(*qApp, false); });
        QVERIFY(!Theme::isDark());
        QCOMPARE(shown(), before);

        clock.freezeAt(5000 + ThemeTransition::kDurationMs / 2);
        const QColor halfway = shown();

        clock.freezeAt(5000 + ThemeTransition::kDurationMs);
        QVERIFY(!window.findChild<ThemeTransition *>() || window.findChild<ThemeTransition *>()->isHidden());
        const QColor after = shown();
        QWidget fresh;
        auto *freshLayout = new QHBoxLayout(&fresh);
        freshLayout->setContentsMargins(0, 0, 0, 0);
        freshLayout->addWidget(new MeshBackground);
        fresh.resize(window.size());
        QCOMPARE(after, fresh.grab().toImage().pixelColor(probe));

        QVERIFY2(before.lightness() < halfway.lightness() && halfway.lightness() < after.lightness(),
                 qPrintable(QStringLiteral("%1 -> %2 -> %3").arg(before.name(), halfway.name(), after.name())));
        const int middle = (before.lightness() + after.lightness()) / 2;
        QVERIFY2(std::abs(halfway.lightness() - middle) <= 8, qPrintable(halfway.name()));
    }

    // A window that is not shown changes at once, with nothing laid over it.
    void hiddenWindowChangesAtOnce()
    {
        QWidget window;
        bool changed = false;
        ThemeTransition::run(&window, [&] { changed = true; });
        QVERIFY(changed);
        QVERIFY(!window.findChild<ThemeTransition *>());
    }

    void glassTopEdgeIsBrighterThanTheOthers_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void glassTopEdgeIsBrighterThanTheOthers()
    {
        QFETCH(bool, dark);
        Theme::apply(*qApp, dark);
        GlassPanel panel;
        panel.resize(300, 120);
        const QImage img = panel.grab().toImage();
        const int top = luminance(img.pixel(150, 0));
        QVERIFY2(top > luminance(img.pixel(0, 60)), "left");
        QVERIFY2(top > luminance(img.pixel(299, 60)), "right");
        QVERIFY2(top > luminance(img.pixel(150, 119)), "bottom");
        // the edges are drawn at all: each differs from the panel's inside
        QVERIFY(luminance(img.pixel(0, 60)) != luminance(img.pixel(20, 60)));
    }

    void panelsShareOneBackdropPerSizeAndTheme()
    {
        MeshBackground mesh;
        mesh.resize(800, 500);
        auto *a = new GlassPanel(&mesh);
        a->setGeometry(20, 20, 200, 100);
        auto *b = new GlassPanel(&mesh);
        b->setGeometry(300, 200, 200, 100);
        mesh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mesh));
        mesh.grab();
        const int once = mesh.backdropRenders();
        QVERIFY(once >= 1);
        a->repaint();
        b->repaint();
        mesh.grab();
        QCOMPARE(mesh.backdropRenders(), once);
        mesh.resize(900, 500);
        QTRY_COMPARE(mesh.width(), 900);
        mesh.grab();
        mesh.grab();
        QCOMPARE(mesh.backdropRenders(), once + 1);
        Theme::apply(*qApp, false);
        mesh.grab();
        mesh.grab();
        QCOMPARE(mesh.backdropRenders(), once + 2);
    }

    void panelShowsTheBlurredGlowBehindIt()
    {
        // the amber glow sits at the top right: a panel there is warmer than
        // the same panel at the bottom left
        MeshBackground mesh;
        mesh.resize(800, 500);
        auto *topRight = new GlassPanel(&mesh);
        topRight->setGeometry(560, 30, 200, 100);
        auto *bottomLeft = new GlassPanel(&mesh);
        bottomLeft->setGeometry(240, 360, 200, 100);
        const QImage img = mesh.grab().toImage();
        const QRgb warm = img.pixel(660, 60);
        const QRgb plain = img.pixel(340, 390);
        QVERIFY(qRed(warm) > qRed(plain) + 5);
    }

    // The mesh is painted where a repaint asks for it: the whole matches the
    // mesh, and a piece painted alone matches the same piece of the whole to
    // within one level (a gradient is stepped along each span from where the
    // span begins).
    void meshPaintedInPiecesMatchesTheWhole()
    {
        MeshBackground mesh;
        mesh.resize(800, 500);
        const QImage whole = mesh.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage expected(800, 500, QImage::Format_RGB32);
        {
            QPainter p(&expected);
            MeshBackground::paintMesh(p, QRectF(0, 0, 800, 500), Theme::isDark());
        }
        QCOMPARE(whole, expected);
        for (const QRect piece : {QRect(600, 0, 200, 120), QRect(0, 380, 260, 120), QRect(333, 211, 57, 43)}) {
            const QImage part = mesh.grab(piece).toImage().convertToFormat(QImage::Format_RGB32);
            int worst = 0;
            for (int y = 0; y < piece.height(); ++y)
                for (int x = 0; x < piece.width(); ++x) {
                    const QRgb a = part.pixel(x, y), b = whole.pixel(piece.x() + x, piece.y() + y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            QVERIFY2(worst <= 1, qPrintable(QStringLiteral("%1 levels apart").arg(worst)));
        }
    }

    void meshGlowsSitWhereDescribed()
    {
        Theme::apply(*qApp, true);
        QImage img(1000, 700, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        MeshBackground::paintMesh(p, QRectF(0, 0, 1000, 700), true);
        p.end();
        const QRgb bg = AppTheme::bgDark.rgb();
        // the amber centre lies 150 in from the right and 90 down
        const QRgb amber = img.pixel(850, 90);
        QVERIFY(qRed(amber) > qRed(bg) + 30 && qRed(amber) > qBlue(amber));
        // the teal centre lies 140 in from the left, on the bottom edge
        const QRgb teal = img.pixel(140, 699);
        QVERIFY(qGreen(teal) > qGreen(bg) + 10 && qGreen(teal) > qRed(teal));
        // the middle of the window is the plain background
        const QRgb middle = img.pixel(500, 350);
        QVERIFY(std::abs(qRed(middle) - qRed(bg)) <= 2 && std::abs(qGreen(middle) - qGreen(bg)) <= 2);
    }

    void dotOfFiveKeepsAFiveByFiveSlot()
    {
        QWidget row;
        row.setAutoFillBackground(true);
        QPalette pal;
        pal.setColor(QPalette::Window, Qt::black);
        row.setPalette(pal);
        auto *layout = new QHBoxLayout(&row);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(0);
        auto *dot = new PulsingDot(Qt::white, 5, &row);
        layout->addWidget(dot);
        layout->addStretch(1);
        row.resize(60, 25);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(dot->size(), QSize(5, 5));
        QCOMPARE(layout->itemAt(0)->geometry().size(), QSize(5, 5));

        const int y = dot->geometry().center().y();
        AnimationClock::instance().freezeAt(0);
        QVERIFY(qAbs(paintedWidth(row.grab().toImage(), y) - 5) <= 1);
        AnimationClock::instance().freezeAt(PulsingDot::kHalfPeriodMs);
        QCOMPARE(dot->drawnDiameter(), 8.0);
        QVERIFY(qAbs(paintedWidth(row.grab().toImage(), y) - 8) <= 1);
        AnimationClock::instance().freezeAt(2 * PulsingDot::kHalfPeriodMs);
        QVERIFY(qAbs(paintedWidth(row.grab().toImage(), y) - 5) <= 1);
        // growing never moves the slot
        QCOMPARE(dot->size(), QSize(5, 5));
    }

    void pulseEasesInAndOut_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<double>("scale");
        QTest::newRow("start") << 0 << 1.0;
        QTest::newRow("quarter") << 600 << 1.3;
        QTest::newRow("peak") << 1200 << 1.6;
        QTest::newRow("way back") << 1800 << 1.3;
        QTest::newRow("end of pulse") << 2400 << 1.0;
        QTest::newRow("next pulse") << 3600 << 1.6;
    }
    void pulseEasesInAndOut()
    {
        QFETCH(int, ms);
        QFETCH(double, scale);
        QVERIFY(std::abs(PulsingDot::scaleAt(ms) - scale) < 1e-3);
        // ease-in-out: slow near the ends
        QVERIFY(PulsingDot::scaleAt(100) - 1.0 < 0.6 * 100 / 1200.0);
    }

    // A dot rests between steps: the step changes exactly at the time it
    // names as the next, never before, and every step of the way is visited.
    void dotRestsUntilItsNextStep_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::newRow("start of a pulse") << qint64(0);
        QTest::newRow("rising") << qint64(437);
        QTest::newRow("at the peak") << qint64(1200);
        QTest::newRow("falling") << qint64(1999);
        QTest::newRow("end of a pulse") << qint64(2399);
        QTest::newRow("many pulses on") << qint64(7 * 2400 + 5);
    }
    void dotRestsUntilItsNextStep()
    {
        QFETCH(qint64, from);
        std::set<int> visited;
        qint64 t = from;
        for (int i = 0; i < 2 * PulsingDot::kScaleSteps; ++i) {
            const qint64 next = PulsingDot::nextStepAfter(t);
            QVERIFY2(next > t, qPrintable(QString::number(t)));
            for (qint64 ms = t; ms < next; ms += 7)
                QCOMPARE(PulsingDot::stepAt(ms), PulsingDot::stepAt(t));
            QCOMPARE(PulsingDot::stepAt(next - 1), PulsingDot::stepAt(t));
            QCOMPARE(std::abs(PulsingDot::stepAt(next) - PulsingDot::stepAt(t)), 1);
            visited.insert(PulsingDot::stepAt(next));
            t = next;
        }
        QCOMPARE(int(visited.size()), PulsingDot::kScaleSteps + 1);
    }

    // Repaint only what moves: over one pulse each dot is repainted once a
    // step (eight up, eight down), not on every frame of the clock.
    void dotsRepaintOncePerStep()
    {
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        for (int i = 0; i < 3; ++i) layout->addWidget(new PulsingDot(Qt::green, 6, &window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(AnimationClock::instance().isTicking());
        QTest::qWait(50);
        class PaintCounter : public QObject {
        public:
            int count = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint) ++count;
                return false;
            }
        } paints;
        const auto dots = window.findChildren<PulsingDot *>();
        for (auto *dot : dots) dot->canvas()->installEventFilter(&paints);
        QTest::qWait(2 * PulsingDot::kHalfPeriodMs);
        const int most = int(dots.size()) * (2 * PulsingDot::kScaleSteps + 1);
        QVERIFY2(paints.count <= most, qPrintable(QStringLiteral("%1 paints, at most %2").arg(paints.count).arg(most)));
        QVERIFY2(paints.count >= int(dots.size()), qPrintable(QString::number(paints.count)));
        for (auto *dot : dots) dot->canvas()->removeEventFilter(&paints);
    }

    void clockRunsOnlyWhileADotIsShown()
    {
        auto &clock = AnimationClock::instance();
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        auto *dot = new PulsingDot(Qt::green, 6, &window);
        layout->addWidget(dot);
        QVERIFY(!clock.isTicking());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(clock.isTicking());
        window.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!clock.isTicking());
        window.setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(clock.isTicking());
        dot->hide();
        QTRY_VERIFY(!clock.isTicking());
        dot->show();
        QTRY_VERIFY(clock.isTicking());
        window.hide();
        QTRY_VERIFY(!clock.isTicking());
    }

    // The hover overlay is the dark amber tint in the light theme too.
    void outlinedButtonHoverIsTheAmberTint()
    {
        Theme::apply(*qApp, true);
        QWidget host;
        host.setAutoFillBackground(true);
        auto *button = new QPushButton(QStringLiteral("Refresh"), &host);
        Theme::setButtonKind(button, ButtonKind::Outlined);
        host.resize(200, 60);
        button->setGeometry(10, 10, 180, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseMove(&host, QPoint(195, 55));
        QTRY_VERIFY(!button->underMouse());

        auto sample = [&] { return host.grab().toImage().pixel(16, 30); };
        auto tintOver = [](const QColor &bg) {
            const double a = AppTheme::accentTint.alphaF();
            auto blend = [a](int over, int under) { return int(std::lround(over * a + under * (1 - a))); };
            return qRgb(blend(AppTheme::accent.red(), bg.red()), blend(AppTheme::accent.green(), bg.green()),
                        blend(AppTheme::accent.blue(), bg.blue()));
        };
        auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
                   std::abs(qBlue(a) - qBlue(b)) <= 2;
        };

        QCOMPARE(sample(), AppTheme::bgDark.rgb());
        QTest::mouseMove(button, QPoint(60, 20));
        QTRY_VERIFY(button->underMouse());
        QVERIFY(near(sample(), tintOver(AppTheme::bgDark)));

        Theme::apply(*qApp, false);
        // The new palette reaches the widgets through posted events.
        QTRY_VERIFY(near(sample(), tintOver(AppTheme::bgLight)));
        QTest::mouseMove(&host, QPoint(195, 55));
        QTRY_VERIFY(!button->underMouse());
        QCOMPARE(sample(), AppTheme::bgLight.rgb());
    }

    void storedModeIsRead_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("nothing stored") << std::optional<QString>() << ThemeMode::dark;
        QTest::newRow("light") << std::optional<QString>(QStringLiteral("light")) << ThemeMode::light;
        QTest::newRow("system") << std::optional<QString>(QStringLiteral("system")) << ThemeMode::system;
        QTest::newRow("dark") << std::optional<QString>(QStringLiteral("dark")) << ThemeMode::dark;
        QTest::newRow("capitalised") << std::optional<QString>(QStringLiteral("Light")) << ThemeMode::dark;
        QTest::newRow("padded") << std::optional<QString>(QStringLiteral(" light")) << ThemeMode::dark;
        QTest::newRow("empty") << std::optional<QString>(QString()) << ThemeMode::dark;
        QTest::newRow("enum index") << std::optional<QString>(QStringLiteral("1")) << ThemeMode::dark;
    }
    void storedModeIsRead()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(ThemeMode, mode);
        auto store = std::make_shared<velmora::InMemoryPreferencesStore>();
        if (stored) store->setValue(QString::fromLatin1(kThemeModeKey), *stored);
        ThemeModeNotifier notifier(store);
        QCOMPARE(notifier.state(), mode);
        // reading never rewrites what is stored
        QCOMPARE(store->value(QString::fromLatin1(kThemeModeKey)), stored);
    }

    void chosenModeIsStoredAndReadBack()
    {
        auto store = std::make_shared<velmora::InMemoryPreferencesStore>();
        {
            ThemeModeNotifier notifier(store);
            int changes = 0;
            notifier.attach([&changes] { ++changes; });
            notifier.setThemeMode(ThemeMode::system);
            QCOMPARE(notifier.state(), ThemeMode::system);
            QCOMPARE(changes, 1);
        }
        QCOMPARE(store->value(QString::fromLatin1(kThemeModeKey)), std::optional<QString>(QStringLiteral("system")));
        QCOMPARE(ThemeModeNotifier(store).state(), ThemeMode::system);
    }

    void brokenStoreIsSwallowed()
    {
        auto store = std::make_shared<ThrowingStore>();
        ThemeModeNotifier notifier(store);
        QCOMPARE(notifier.state(), ThemeMode::dark);
        notifier.setThemeMode(ThemeMode::light);
        QCOMPARE(notifier.state(), ThemeMode::light);
        ThemeModeNotifier noStore(nullptr);
        QCOMPARE(noStore.state(), ThemeMode::dark);
    }
};

int main(int argc, char **argv)
{
    // As the application starts: the bundled fonts come from the cache folder.
    Fonts::beginReadingSystemFonts();
    QApplication app(argc, argv);
    Theme::apply(app, true);
    TestTheme t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_theme.moc"
