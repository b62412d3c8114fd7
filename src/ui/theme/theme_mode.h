#pragma once
// The user's theme-mode choice, kept in the preferences store. Dark by default;
// a stored value other than the three exact names is ignored.

#include "platform/preferences_store.h"
#include "state/provider.h"

#include <QString>

#include <optional>

namespace velmora::ui {

enum class ThemeMode { system, light, dark };

inline constexpr const char *kThemeModeKey = "velmora_lite_theme_mode";

QString themeModeName(ThemeMode mode);
// Only "system", "light" and "dark", exactly.
std::optional<ThemeMode> parseThemeMode(const QString &text);

// Whether the operating system asks for dark colours.
bool systemPrefersDark();
// The brightness a mode stands for now.
bool resolvesToDark(ThemeMode mode);

class ThemeModeNotifier : public state::Notifier<ThemeMode> {
public:
    // Reads the stored choice at once. A null store, or one that throws, leaves
    // the mode dark.
    explicit ThemeModeNotifier(PreferencesStorePtr store);

    // The new mode takes effect at once; storing it may fail silently, in which
    // case the next start shows whatever was stored before.
    void setThemeMode(ThemeMode mode);

private:
    void load();
    PreferencesStorePtr m_store;
};

// One notifier for the life of the scope, over the registered preferences store.
extern const state::NotifierProvider<ThemeModeNotifier> themeModeProvider;

} // namespace velmora::ui
