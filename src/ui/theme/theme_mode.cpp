#include "theme/theme_mode.h"

#include "platform/platform.h"
#include "theme/theme.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace velmora::ui {

QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::system: return QStringLiteral("system");
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    }
    return QStringLiteral("dark");
}

std::optional<ThemeMode> parseThemeMode(const QString &text)
{
    if (text == QLatin1String("system")) return ThemeMode::system;
    if (text == QLatin1String("light")) return ThemeMode::light;
    if (text == QLatin1String("dark")) return ThemeMode::dark;
    return std::nullopt;
}

bool systemPrefersDark()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (auto *hints = QGuiApplication::styleHints()) {
        const Qt::ColorScheme scheme = hints->colorScheme();
        if (scheme != Qt::ColorScheme::Unknown) return scheme == Qt::ColorScheme::Dark;
    }
#endif
    const QPalette &p = Theme::platformPalette();
    return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}

bool resolvesToDark(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light: return false;
    case ThemeMode::dark: return true;
    case ThemeMode::system: return systemPrefersDark();
    }
    return true;
}

ThemeModeNotifier::ThemeModeNotifier(PreferencesStorePtr store)
    : state::Notifier<ThemeMode>(ThemeMode::dark), m_store(std::move(store))
{
    load();
}

void ThemeModeNotifier::load()
{
    if (!m_store) return;
    try {
        const std::optional<QString> stored = m_store->value(QString::fromLatin1(kThemeModeKey));
        if (!stored) return;
        if (const auto mode = parseThemeMode(*stored)) setState(*mode);
    } catch (...) {
        // an unreadable store leaves the default
    }
}

void ThemeModeNotifier::setThemeMode(ThemeMode mode)
{
    setState(mode);
    if (!m_store) return;
    try {
        m_store->setValue(QString::fromLatin1(kThemeModeKey), themeModeName(mode));
    } catch (...) {
        // the choice stays in force for this run
    }
}

const state::NotifierProvider<ThemeModeNotifier> themeModeProvider{[](state::Ref) {
    return std::make_shared<ThemeModeNotifier>(platform().preferences);
}};

} // namespace velmora::ui
