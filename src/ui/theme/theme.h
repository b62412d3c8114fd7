#pragma once
// Installs the dark or the light theme on the application: palette, base style,
// style sheet and default font. Widgets that paint theme-dependent colours ask
// Theme::isDark() and follow ThemeNotifier::themeChanged.

#include "theme/app_theme.h"
#include "theme/fonts.h"

#include <QObject>
#include <QPalette>

class QApplication;
class QAbstractButton;
class QFrame;
class QStyle;

namespace velmora::ui {

class ThemeNotifier : public QObject {
    Q_OBJECT
signals:
    void themeChanged(bool dark);
};

enum class ButtonKind { Filled, Outlined };

class Theme {
public:
    // The one entry point: installs everything for the mode and notifies.
    static void apply(QApplication &app, bool dark);

    // The mode last applied (dark before any apply).
    static bool isDark();
    static const ThemeRoles &roles() { return themeRoles(isDark()); }
    // A text colour given for the dark mode, readable in the current one: the
    // light texts of the dark mode become ink in the light mode.
    static QColor readable(const QColor &darkModeText);
    static ThemeNotifier *notifier();

    static QPalette palette(bool dark);
    static QString styleSheet(bool dark);
    // Fusion underneath, with the theme's metrics.
    static QStyle *createStyle();

    // Style hooks read by the style sheet.
    static void setButtonKind(QAbstractButton *button, ButtonKind kind);
    static void makeCard(QFrame *frame);

    // The platform palette as it was before the first apply; the "system" mode
    // reads its lightness where the toolkit has no colour-scheme hint.
    static const QPalette &platformPalette();
};

} // namespace velmora::ui
