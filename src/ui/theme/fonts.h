#pragma once
// The application's three type families and the icon fonts, compiled into the
// resources. Sizes are logical pixels, as everywhere in the theme.

#include <QFont>
#include <QString>

namespace velmora::ui {

enum class FontFamily {
    Sans,    // Instrument Sans: the default for body, labels and captions
    Display, // Bricolage Grotesque: large titles and panel headings
    Mono,    // JetBrains Mono: figures that line up, title and status bars
};

class Fonts {
public:
    // Registers the compiled-in resources (fonts, logo, tool images) and the
    // fonts once; safe to call any number of times.
    static void ensureLoaded();
    // Starts reading the system's font configuration on a side thread;
    // called before the application object exists, so that the reading runs
    // while the toolkit connects to the display. ensureLoaded() waits for it.
    static void beginReadingSystemFonts();

    // The family name the toolkit knows the font by.
    static QString family(FontFamily f);
    // Whether the font was found in the resources and loaded.
    static bool isLoaded(FontFamily f);
    static QString iconFamily(bool outlined);
    static bool iconFontLoaded(bool outlined);

    // A font of `f` at `pixelSize` logical pixels. `letterSpacing` is in pixels
    // (negative tightens). Falls back to the platform's own sans or monospace
    // family when the font is missing.
    static QFont font(FontFamily f, qreal pixelSize, int weight = 400, qreal letterSpacing = 0);
    static QFont sans(qreal pixelSize, int weight = 400, qreal letterSpacing = 0)
    {
        return font(FontFamily::Sans, pixelSize, weight, letterSpacing);
    }
    static QFont display(qreal pixelSize, int weight = 700, qreal letterSpacing = 0)
    {
        return font(FontFamily::Display, pixelSize, weight, letterSpacing);
    }
    static QFont mono(qreal pixelSize, int weight = 400, qreal letterSpacing = 0)
    {
        return font(FontFamily::Mono, pixelSize, weight, letterSpacing);
    }
    // The Material icon font at `pixelSize`.
    static QFont icon(qreal pixelSize, bool outlined);

    // Applies a logical pixel size (fractional sizes kept).
    static void setPixelSize(QFont &font, qreal pixelSize);
};

// The theme's named text styles.
enum class TextStyle {
    BodyMedium,  // Instrument Sans 13, body colour
    BodySmall,   // Instrument Sans 12, secondary colour
    LabelLarge,  // Instrument Sans 13 / 600, buttons
    TitleLarge,  // Bricolage Grotesque 18 / 700, -0.3, heading colour
    TitleMedium, // Instrument Sans 14 / 600, body colour
};

QFont textStyleFont(TextStyle style);
QColor textStyleColor(TextStyle style, bool dark);

} // namespace velmora::ui
