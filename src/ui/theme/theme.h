#pragma once
// Installs the dark or the light theme on the application: palette, base style,
// style sheet and default font. Colours reach widgets in one of two ways, both
// current after every switch: painters ask the theme while they paint, and
// widgets whose text colour lives in their palette or style sheet are given it
// through Theme::setInk or Theme::follow, which re-apply it on every change.

#include "theme/app_theme.h"
#include "theme/fonts.h"

#include <QObject>
#include <QPalette>

#include <functional>
#include <vector>

class QApplication;
class QAbstractButton;
class QFrame;
class QStyle;
class QWidget;

namespace velmora::ui {

class ThemeNotifier : public QObject {
    Q_OBJECT
signals:
    void themeChanged(bool dark);
};

enum class ButtonKind { Filled, Outlined };

// What a push button's own style sheet must give it to keep the theme's box
// (no outline, the theme's corners): the style draws the rest, and a style
// sheet's rule without a border of its own brings back the platform's frame.
inline constexpr char kButtonBoxCss[] = "border: none; border-radius: 6px;";

class Theme {
public:
    // The one entry point: installs everything for the mode and notifies.
    static void apply(QApplication &app, bool dark);

    // The mode last applied (dark before any apply).
    static bool isDark();
    static const ThemeRoles &roles() { return themeRoles(isDark()); }
    // A text colour given for the dark mode, readable in the current one: the
    // light texts of the dark mode become ink in the light mode, and any other
    // colour is darkened (light mode) or lightened (dark mode), keeping its hue,
    // until it stands out from the mode's text backgrounds by 4.5:1.
    static QColor readable(const QColor &darkModeText);
    static QColor readable(const QColor &darkModeText, bool dark);
    // readable() for a widget: on a surface that is dark in both modes the
    // dark-mode form is kept.
    static QColor inkFor(const QWidget *widget, const QColor &darkModeText);
    // readable() for text on a tint of its own colour (a red button label on
    // a faint red fill): the tint darkens or lightens the ground under it.
    static QColor readableOnTint(const QColor &darkModeText, double tintAlpha);
    // Text on a fill of full colour (chart segments): the bright text or the
    // dark of the window, whichever stands out more from the fill.
    static QColor inkOn(const QColor &fill);
    // The grounds text is drawn on in a mode, at their extremes.
    static const std::vector<QColor> &textGrounds(bool dark);
    // `colour` made lighter (over dark grounds) or darker (over light ones),
    // keeping its hue, until it stands `minimum`:1 apart from every ground.
    static QColor standingOut(const QColor &colour, const std::vector<QColor> &grounds, double minimum);
    // The smallest contrast text keeps against the surfaces it sits on.
    static constexpr double kMinimumTextContrast = 4.5;

    // The widget's text is drawn in readable(darkModeText), now and after every
    // theme change, whichever palette role its style draws text with (a label
    // inside a button draws with ButtonText, not WindowText).
    static void setInk(QWidget *widget, const QColor &darkModeText);
    // `surface` is dark in both modes (popups, hover cards): the inks inside it
    // keep their dark-mode form.
    static void markDarkSurface(QWidget *surface);
    // Runs `restyle` now and after every theme change while `owner` lives: for
    // colours baked into style sheets or icons.
    static void follow(QObject *owner, std::function<void()> restyle);
    static ThemeNotifier *notifier();

    static QPalette palette(bool dark);
    // The theme's looks for fields, lists, cards, menus and dialogs.
    static QString styleSheet(bool dark);
    // Puts styleSheet() on `root` (a page, a popup), now and after every theme
    // change. Only what needs it has it: the shell's frame has no style sheet,
    // so none of its widgets goes through the style sheet machinery (a
    // noticeable part of the window's first frame when the whole application
    // had one).
    static void useStyleSheet(QWidget *root);
    // The application's style (VelmoraStyle): Fusion underneath, with the
    // theme's metrics, buttons, scroll bars and tooltips.
    static QStyle *createStyle();

    // Hooks read by the style (the button's kind) and the style sheet (cards).
    static void setButtonKind(QAbstractButton *button, ButtonKind kind);
    static void makeCard(QFrame *frame);

    // The platform palette as it was before the first apply; the "system" mode
    // reads its lightness where the toolkit has no colour-scheme hint.
    static const QPalette &platformPalette();
};

} // namespace velmora::ui
