#include "theme/fonts.h"

#include "async/side_thread.h"
#include "theme/app_theme.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>
#include <QSaveFile>
#include <QStandardPaths>

#include <array>
#include <future>
#include <mutex>
#include <vector>

#ifdef VELMORA_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

// The resources live in a static library: register them explicitly, or the
// linker may drop them.
static void registerVelmoraAssetsOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(velmora_assets); });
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

const QString kFontResources = QStringLiteral(":/fonts");

struct FontResource {
    QString file;
    QByteArray data;
    QDateTime modified; // of the font file the build compiled in
};

// The compiled-in font files by name. One stored uncompressed is handed over
// where it lies in the executable rather than read into a copy first.
std::vector<FontResource> fontResources()
{
    registerVelmoraAssetsOnce();
    std::vector<FontResource> fonts;
    const QDir dir(kFontResources);
    for (const QString &file : dir.entryList(QDir::Files, QDir::Name)) {
        const QResource resource(dir.filePath(file));
        if (!resource.isValid()) continue;
        const QByteArray data = resource.compressionAlgorithm() == QResource::NoCompression
            ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size()))
            : resource.uncompressedData();
        fonts.push_back({file, data, resource.lastModified()});
    }
    return fonts;
}

#ifdef VELMORA_HAVE_FONTCONFIG
// What tells one set of compiled-in fonts from another, without reading them.
QByteArray fontsStamp(const std::vector<FontResource> &fonts)
{
    QByteArray stamp;
    for (const FontResource &font : fonts)
        stamp += font.file.toUtf8() + ' ' + QByteArray::number(font.data.size()) + ' '
            + QByteArray::number(font.modified.toMSecsSinceEpoch()) + '\n';
    return stamp;
}

bool writeWhole(const QString &path, const QByteArray &data)
{
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit();
}

// Keeps a copy of the compiled-in fonts in `folder`, written again only when
// they changed (a stamp file says which set the folder holds).
bool keepFontsIn(const QString &folder)
{
    const auto fonts = fontResources();
    if (fonts.empty() || !QDir().mkpath(folder)) return false;
    const QString stampPath = folder + QStringLiteral("/.stamp");
    const QByteArray stamp = fontsStamp(fonts);
    QFile kept(stampPath);
    if (kept.open(QIODevice::ReadOnly) && kept.readAll() == stamp) return true;
    QDir dir(folder);
    for (const QString &file : dir.entryList(QDir::Files)) dir.remove(file); // an earlier set's fonts
    for (const FontResource &font : fonts)
        if (!writeWhole(folder + QLatin1Char('/') + font.file, font.data)) return false;
    return writeWhole(stampPath, stamp);
}

// Registering a font from memory makes fontconfig read all of its tables
// (about a millisecond a font, on the window's thread). A folder of fonts it
// has seen once is read from fontconfig's own cache instead: the fonts are
// kept in a folder of the user's cache and that folder is added to
// fontconfig's application fonts, before the toolkit lists the fonts.
bool addFontFolderToFontconfig()
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/velmora-lite/fonts");
    return keepFontsIn(folder)
        && FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8 *>(QFile::encodeName(folder).constData()));
}
#endif

// fontconfig's first use parses its XML configuration and reads its caches,
// and the fonts are put where it keeps them: a few milliseconds that run on a
// thread of their own while the toolkit connects to the display. True when
// the fonts are in fontconfig's application fonts.
std::shared_future<bool> &systemFontsRead()
{
    static std::shared_future<bool> reading;
    return reading;
}

// What the compiled-in font `file` is: a weight of one of the families, or
// one of the icon fonts (which come as WOFF2 or as the TrueType fonts they
// hold), or neither.
struct FontRole {
    FamilyInfo *family = nullptr;
    QString *iconFamily = nullptr;
    bool *iconLoaded = nullptr;
};

FontRole roleOf(const QString &file)
{
    for (FamilyInfo &fam : families())
        if (file.startsWith(QLatin1String(fam.filePrefix))) return {&fam};
    const QString stem = QFileInfo(file).completeBaseName();
    if (stem == QLatin1String("material-icons")) return {nullptr, &iconFonts().filled, &iconFonts().filledLoaded};
    if (stem == QLatin1String("material-icons-outlined"))
        return {nullptr, &iconFonts().outlined, &iconFonts().outlinedLoaded};
    return {};
}

// The family the compiled-in font `file` is known by, or empty.
QString expectedFamily(const QString &file)
{
    const FontRole role = roleOf(file);
    if (role.family) return QString::fromLatin1(role.family->name);
    return role.iconFamily ? *role.iconFamily : QString();
}

void noteLoaded(const QString &file, const QString &familyName)
{
    const FontRole role = roleOf(file);
    if (role.family) role.family->loaded = true;
    if (role.iconFamily) {
        *role.iconFamily = familyName;
        *role.iconLoaded = true;
    }
}

} // namespace

void Fonts::beginReadingSystemFonts()
{
#ifdef VELMORA_HAVE_FONTCONFIG
    if (!systemFontsRead().valid()) {
        std::packaged_task<bool()> reading([] { return FcInit() && addFontFolderToFontconfig(); });
        systemFontsRead() = reading.get_future().share();
        async::startSideThread(std::move(reading)).detach();
    }
#endif
}

void Fonts::ensureLoaded()
{
    if (s_loaded) return;
    s_loaded = true;
    const bool inFontconfig = systemFontsRead().valid() && systemFontsRead().get();
    // The list as it is (hasFamily() would ask fontconfig for aliases of each name).
    const QStringList known = inFontconfig ? QFontDatabase::families() : QStringList();
    for (const FontResource &font : fontResources()) {
        const QString expected = expectedFamily(font.file);
        if (!expected.isEmpty() && known.contains(expected)) {
            noteLoaded(font.file, expected);
            continue;
        }
        // Not in fontconfig's folder (no cache folder, or the toolkit listed
        // the fonts before it was added): from memory.
        const int id = QFontDatabase::addApplicationFontFromData(font.data);
        const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (!names.isEmpty()) noteLoaded(font.file, names.first());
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
