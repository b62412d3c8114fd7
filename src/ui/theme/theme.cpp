#include "theme/theme.h"

#include "theme/velmora_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHash>

#include <algorithm>
#include <optional>

namespace velmora::ui {

namespace {

bool s_dark = true;
const char *const kDarkSurfaceProperty = "velmoraDarkSurface";

bool onDarkSurface(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w->property(kDarkSurfaceProperty).toBool()) return true;
    return false;
}
std::optional<QPalette> s_platformPalette;

QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

} // namespace

ThemeNotifier *Theme::notifier()
{
    static ThemeNotifier n;
    return &n;
}

bool Theme::isDark()
{
    return s_dark;
}

QColor Theme::readable(const QColor &darkModeText)
{
    return readable(darkModeText, isDark());
}

QColor Theme::readable(const QColor &darkModeText, bool dark)
{
    if (!dark) {
        if (darkModeText == AppTheme::textPrimary || darkModeText == AppTheme::textBright) return AppTheme::inkLight;
        if (darkModeText == AppTheme::textSecondary) return AppTheme::textSecondaryLight;
    }
    // Translucent inks (disabled looks, faint marks) are meant to recede.
    if (darkModeText.alpha() != 255) return darkModeText;
    // Painters ask on every paint; the answer only depends on the colour and the mode.
    static QHash<QRgb, QRgb> known[2];
    QHash<QRgb, QRgb> &cache = known[dark ? 1 : 0];
    const auto hit = cache.constFind(darkModeText.rgba());
    if (hit != cache.constEnd()) return QColor::fromRgba(*hit);
    // Kept to 8 bits a channel, as the cache holds it, so every call gives an equal colour.
    const QRgb ink = standingOut(darkModeText, textGrounds(dark), kMinimumTextContrast).rgba();
    cache.insert(darkModeText.rgba(), ink);
    return QColor::fromRgba(ink);
}

const std::vector<QColor> &Theme::textGrounds(bool dark)
{
    // The extremes of what text is drawn on: in the dark mode the lightest
    // (cards, and glass over the amber glow where it is strongest), in the
    // light mode the darkest (the window under its glow, a chosen segment).
    static const std::vector<QColor> darkGrounds{
        AppTheme::surfaceDark,
        composed(glassStyle(true).fill, composed(withAlpha(AppTheme::accent, AppTheme::primaryGlowDark), AppTheme::bgDark)),
    };
    static const std::vector<QColor> lightGrounds{
        AppTheme::bgLight,
        composed(withAlpha(AppTheme::accentDeep, AppTheme::primaryGlowLight), AppTheme::bgLight),
        composed(withAlpha(AppTheme::accent, AppTheme::chosenTint), AppTheme::bgLight),
    };
    return dark ? darkGrounds : lightGrounds;
}

QColor Theme::standingOut(const QColor &colour, const std::vector<QColor> &grounds, double minimum)
{
    const auto weakest = [&grounds](const QColor &c) {
        double least = 21;
        for (const QColor &g : grounds) least = std::min(least, contrastRatio(c, g));
        return least;
    };
    // Away from the grounds: lighter over dark ones, darker over light ones.
    const bool lighten = relativeLuminance(grounds.front()) < 0.18;
    QColor shade = colour.toRgb();
    float h = 0, s = 0, l = 0, a = 0;
    shade.getHslF(&h, &s, &l, &a);
    while (weakest(shade) < minimum && l > 0 && l < 1) {
        l = std::clamp(l + (lighten ? 1.0f : -1.0f) / 255, 0.0f, 1.0f);
        shade = QColor::fromHslF(h, s, l, a).toRgb();
    }
    return shade;
}

QColor Theme::readableOnTint(const QColor &darkModeText, double tintAlpha)
{
    std::vector<QColor> grounds = textGrounds(isDark());
    for (const QColor &g : textGrounds(isDark())) grounds.push_back(composed(withAlpha(darkModeText, tintAlpha), g));
    return standingOut(readable(darkModeText), grounds, kMinimumTextContrast);
}

QColor Theme::inkOn(const QColor &fill)
{
    return contrastRatio(AppTheme::textBright, fill) >= contrastRatio(AppTheme::bgDark, fill) ? AppTheme::textBright
                                                                                              : AppTheme::bgDark;
}

QColor Theme::inkFor(const QWidget *widget, const QColor &darkModeText)
{
    return readable(darkModeText, isDark() || onDarkSurface(widget));
}

void Theme::follow(QObject *owner, std::function<void()> restyle)
{
    restyle();
    QObject::connect(notifier(), &ThemeNotifier::themeChanged, owner, [restyle = std::move(restyle)](bool) { restyle(); });
}

void Theme::useStyleSheet(QWidget *root)
{
    follow(root, [root] { root->setStyleSheet(styleSheet(isDark())); });
}

namespace {

const char *const kInkProperty = "velmoraInk";
void paintInk(QWidget *widget)
{
    const QColor ink = Theme::inkFor(widget, widget->property(kInkProperty).value<QColor>());
    QPalette p = widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) p.setColor(role, ink);
    widget->setPalette(p);
}

// Labels are often built before they are placed: the surface they land on
// decides their ink again.
class InkPlacement : public QObject {
public:
    static InkPlacement &instance()
    {
        static InkPlacement filter;
        return filter;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ParentChange)
            if (auto *widget = qobject_cast<QWidget *>(watched)) paintInk(widget);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void Theme::setInk(QWidget *widget, const QColor &darkModeText)
{
    const bool following = widget->property(kInkProperty).isValid();
    widget->setProperty(kInkProperty, darkModeText);
    if (following) {
        paintInk(widget);
        return;
    }
    widget->installEventFilter(&InkPlacement::instance());
    follow(widget, [widget] { paintInk(widget); });
}

void Theme::markDarkSurface(QWidget *surface)
{
    surface->setProperty(kDarkSurfaceProperty, true);
    for (auto *inked : surface->findChildren<QWidget *>())
        if (inked->property(kInkProperty).isValid()) paintInk(inked);
}

const QPalette &Theme::platformPalette()
{
    if (!s_platformPalette) s_platformPalette = QGuiApplication::palette();
    return *s_platformPalette;
}

QPalette Theme::palette(bool dark)
{
    const ThemeRoles &r = themeRoles(dark);
    QPalette p;
    auto all = [&p](QPalette::ColorRole role, const QColor &c) {
        p.setColor(QPalette::All, role, c);
    };
    all(QPalette::Window, r.background);
    all(QPalette::WindowText, r.body);
    all(QPalette::Base, r.surface);
    all(QPalette::AlternateBase, dark ? argb(0xFF1C1824) : argb(0xFFFBF8F2));
    all(QPalette::Text, r.body);
    all(QPalette::Button, r.surface);
    all(QPalette::ButtonText, r.body);
    all(QPalette::BrightText, dark ? AppTheme::textBright : AppTheme::inkLight);
    all(QPalette::Highlight, r.primary);
    all(QPalette::HighlightedText, r.onPrimary);
    all(QPalette::ToolTipBase, AppTheme::tooltipBg);
    all(QPalette::ToolTipText, AppTheme::textBright);
    all(QPalette::PlaceholderText, r.muted);
    all(QPalette::Link, r.primary);
    all(QPalette::LinkVisited, r.primary);
    all(QPalette::Light, dark ? argb(0xFF2A2433) : QColor(255, 255, 255));
    all(QPalette::Midlight, dark ? argb(0xFF221D2A) : argb(0xFFEDE6D9));
    all(QPalette::Mid, dark ? argb(0xFF2A2433) : argb(0xFFD9D0C2));
    all(QPalette::Dark, dark ? argb(0xFF07060A) : argb(0xFFBFB4A4));
    all(QPalette::Shadow, QColor(0, 0, 0));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, r.muted);
    return p;
}

namespace {

// A widget not yet polished takes the style's and the style sheet's looks for
// its properties when it is: polishing it now would only do that work twice.
void repolishIfPolished(QWidget *widget)
{
    if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

QString Theme::styleSheet(bool dark)
{
    const ThemeRoles &r = themeRoles(dark);
    const QString sans = Fonts::family(FontFamily::Sans);
    QString s;
    s += QStringLiteral(
             "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {"
             " background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
             " padding: 10px 12px; selection-background-color: %4; selection-color: %2; }\n"
             "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus,"
             " QDoubleSpinBox:focus, QComboBox:focus { border: 1px solid %5; }\n"
             "QLineEdit:disabled, QPlainTextEdit:disabled, QSpinBox:disabled, QComboBox:disabled { color: %6; }\n"
             "QComboBox::drop-down { border: none; width: 24px; }\n"
             "QComboBox QAbstractItemView { background: %7; color: %2; border: 1px solid %3;"
             " selection-background-color: %8; outline: none; }\n"
             "QLabel[fieldLabel=\"true\"] { color: %6; font-family: '%9'; font-size: 12px; }\n")
             .arg(css(r.fieldFill), css(r.body), css(r.outline), css(withAlpha(r.primary, 0.35)),
                  css(r.primary), css(r.muted), css(r.surface), css(AppTheme::accentTint), sans);
    s += QStringLiteral(
             "QProgressBar { background: %1; border: none; border-radius: 2px; max-height: 4px; text-align: center; color: transparent; }\n"
             "QProgressBar::chunk { background: %2; border-radius: 2px; }\n")
             .arg(css(withAlpha(r.primary, 0.18)), css(r.primary));
    s += QStringLiteral(
             "QListView, QListWidget, QTreeView, QTableView { background: transparent; border: none; color: %1; outline: none; }\n"
             "QListView::item, QListWidget::item, QTreeView::item { padding: 2px 12px; }\n"
             "QListView::item:hover, QListWidget::item:hover, QTreeView::item:hover { background: %2; }\n"
             "QListView::item:selected, QListWidget::item:selected, QTreeView::item:selected { background: %3; color: %1; }\n"
             "QHeaderView::section { background: transparent; color: %4; border: none; border-bottom: 1px solid %5; padding: 4px 8px; }\n")
             .arg(css(r.body), css(dark ? argb(0x0DFFFFFF) : argb(0x0D000000)), css(AppTheme::accentTint),
                  css(r.muted), css(r.outline));
    s += QStringLiteral(
             "QFrame[card=\"true\"] { background: %1; border: 1px solid %2; border-radius: 10px; }\n"
             "QMenu { background: %1; color: %3; border: 1px solid %2; padding: 4px; }\n"
             "QMenu::item { padding: 6px 16px; border-radius: 4px; }\n"
             "QMenu::item:selected { background: %4; }\n"
             "QDialog { background: %1; }\n")
             .arg(css(r.surface), css(r.outline), css(r.body), css(AppTheme::accentTint));
    return s;
}

QStyle *Theme::createStyle()
{
    return new VelmoraStyle;
}

void Theme::setButtonKind(QAbstractButton *button, ButtonKind kind)
{
    button->setProperty(VelmoraStyle::kButtonKindProperty,
                        kind == ButtonKind::Outlined ? QStringLiteral("outlined") : QStringLiteral("filled"));
    repolishIfPolished(button);
}

void Theme::makeCard(QFrame *frame)
{
    frame->setProperty("card", true);
    repolishIfPolished(frame);
}

void Theme::apply(QApplication &app, bool dark)
{
    platformPalette(); // remember the platform's own colours before replacing them
    Fonts::ensureLoaded();
    static bool styleInstalled = false;
    if (!styleInstalled) {
        app.setStyle(createStyle());
        styleInstalled = true;
    }
    s_dark = dark;
    app.setFont(Fonts::sans(13));
    app.setPalette(palette(dark));
    emit notifier()->themeChanged(dark);
}

} // namespace velmora::ui
