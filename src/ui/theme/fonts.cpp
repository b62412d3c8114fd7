#include "theme/fonts.h"

#include "theme/app_theme.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>

#include <array>
#include <future>

#ifdef VELMORA_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

// The resources live in a static library: register them explicitly, or the
// linker may drop them.
static void registerVelmoraAssets()
{
    Q_INIT_RESOURCE(velmora_assets);
}

namespace velmora::ui {

namespace {

struct FamilyInfo {
    const char *name;
    const char *filePrefix;
    bool loaded = false;
};

std::array<FamilyInfo, 3> &families()
{
    static std::array<FamilyInfo, 3> f{{
        {"Instrument Sans", "InstrumentSans_"},
        {"Bricolage Grotesque", "BricolageGrotesque_"},
        {"JetBrains Mono", "JetBrainsMono_"},
    }};
    return f;
}

struct IconFonts {
    QString filled = QStringLiteral("Material Icons");
    QString outlined = QStringLiteral("Material Icons Outlined");
    bool filledLoaded = false;
    bool outlinedLoaded = false;
};

IconFonts &iconFonts()
{
    static IconFonts f;
    return f;
}

bool s_loaded = false;

// fontconfig's first use parses its XML configuration and reads its caches,
// a few milliseconds that the first font registered would otherwise spend on
// the window's thread.
std::shared_future<void> &systemFontsRead()
{
    static std::shared_future<void> reading;
    return reading;
}

// Registers the font at `path`, a resource. One stored uncompressed is handed
// over where it lies in the executable rather than read into a copy first.
int addResourceFont(const QString &path)
{
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
        return QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())));
    return QFontDatabase::addApplicationFont(path);
}

} // namespace

void Fonts::beginReadingSystemFonts()
{
#ifdef VELMORA_HAVE_FONTCONFIG
    if (!systemFontsRead().valid()) systemFontsRead() = std::async(std::launch::async, [] { FcInit(); }).share();
#endif
}

void Fonts::ensureLoaded()
{
    if (s_loaded) return;
    s_loaded = true;
    if (systemFontsRead().valid()) systemFontsRead().wait();
    registerVelmoraAssets();
    const QDir dir(QStringLiteral(":/fonts"));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const int id = addResourceFont(dir.filePath(file));
        if (id < 0) continue;
        const QStringList names = QFontDatabase::applicationFontFamilies(id);
        if (names.isEmpty()) continue;
        for (FamilyInfo &fam : families()) {
            if (file.startsWith(QLatin1String(fam.filePrefix))) fam.loaded = true;
        }
        // The icon fonts come as WOFF2 or as the TrueType fonts they hold.
        const QString stem = QFileInfo(file).completeBaseName();
        if (stem == QLatin1String("material-icons")) {
            iconFonts().filled = names.first();
            iconFonts().filledLoaded = true;
        } else if (stem == QLatin1String("material-icons-outlined")) {
            iconFonts().outlined = names.first();
            iconFonts().outlinedLoaded = true;
        }
    }
}

QString Fonts::family(FontFamily f)
{
    return QString::fromLatin1(families()[std::size_t(f)].name);
}

bool Fonts::isLoaded(FontFamily f)
{
    ensureLoaded();
    return families()[std::size_t(f)].loaded;
}

QString Fonts::iconFamily(bool outlined)
{
    ensureLoaded();
    return outlined ? iconFonts().outlined : iconFonts().filled;
}

bool Fonts::iconFontLoaded(bool outlined)
{
    ensureLoaded();
    return outlined ? iconFonts().outlinedLoaded : iconFonts().filledLoaded;
}

void Fonts::setPixelSize(QFont &font, qreal pixelSize)
{
    // Logical pixels at the toolkit's 96 dpi logical resolution; point sizes keep
    // the fractional sizes (11.5, 14.5) that integer pixel sizes would lose.
    font.setPointSizeF(pixelSize * 72.0 / 96.0);
}

QFont Fonts::font(FontFamily f, qreal pixelSize, int weight, qreal letterSpacing)
{
    ensureLoaded();
    QFont font;
    const bool mono = f == FontFamily::Mono;
    static const QString sansFallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    static const QString monoFallback = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const QString &fallback = mono ? monoFallback : sansFallback;
    if (isLoaded(f))
        font.setFamilies({family(f), fallback});
    else
        font.setFamilies({fallback});
    font.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
    setPixelSize(font, pixelSize);
    font.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont Fonts::icon(qreal pixelSize, bool outlined)
{
    QFont font(iconFamily(outlined));
    setPixelSize(font, pixelSize);
    font.setWeight(QFont::Normal);
    font.setHintingPreference(QFont::PreferNoHinting);
    // The icon font must never be swapped for another family: a fallback font
    // would spell the glyph name out as text.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
    return font;
}

QFont textStyleFont(TextStyle style)
{
    switch (style) {
    case TextStyle::BodyMedium: return Fonts::sans(13);
    case TextStyle::BodySmall: return Fonts::sans(12);
    case TextStyle::LabelLarge: return Fonts::sans(13, 600);
    case TextStyle::TitleLarge: return Fonts::display(18, 700, -0.3);
    case TextStyle::TitleMedium: return Fonts::sans(14, 600);
    }
    return Fonts::sans(13);
}

QColor textStyleColor(TextStyle style, bool dark)
{
    const ThemeRoles &r = themeRoles(dark);
    switch (style) {
    case TextStyle::BodySmall: return r.secondaryText;
    case TextStyle::TitleLarge: return r.heading;
    default: return r.body;
    }
}

} // namespace velmora::ui
