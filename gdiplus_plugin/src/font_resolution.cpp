#include "font_resolution.h"

#include <fontconfig/fontconfig.h>

#include <QStringList>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace Gdiplus
{

namespace
{

struct PatternDeleter
{
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// The words of a font description that set a property instead of naming the
// family, with fontconfig's value for it; the same words name PostScript
// aliases' weights, slants and widths.
struct StyleWord
{
    std::string_view word;
    const char* object; // FC_WEIGHT, FC_SLANT or FC_WIDTH
    int value;
};

constexpr std::array styleWords{
    StyleWord{"thin", FC_WEIGHT, FC_WEIGHT_THIN},
    StyleWord{"ultra-light", FC_WEIGHT, FC_WEIGHT_ULTRALIGHT},
    StyleWord{"extra-light", FC_WEIGHT, FC_WEIGHT_EXTRALIGHT},
    StyleWord{"ultralight", FC_WEIGHT, FC_WEIGHT_ULTRALIGHT},
    StyleWord{"extralight", FC_WEIGHT, FC_WEIGHT_EXTRALIGHT},
    StyleWord{"light", FC_WEIGHT, FC_WEIGHT_LIGHT},
    StyleWord{"semi-light", FC_WEIGHT, FC_WEIGHT_SEMILIGHT},
    StyleWord{"demi-light", FC_WEIGHT, FC_WEIGHT_DEMILIGHT},
    StyleWord{"book", FC_WEIGHT, FC_WEIGHT_BOOK},
    StyleWord{"regular", FC_WEIGHT, FC_WEIGHT_REGULAR},
    StyleWord{"medium", FC_WEIGHT, FC_WEIGHT_MEDIUM},
    StyleWord{"semi-bold", FC_WEIGHT, FC_WEIGHT_SEMIBOLD},
    StyleWord{"demi-bold", FC_WEIGHT, FC_WEIGHT_DEMIBOLD},
    StyleWord{"semibold", FC_WEIGHT, FC_WEIGHT_SEMIBOLD},
    StyleWord{"demibold", FC_WEIGHT, FC_WEIGHT_DEMIBOLD},
    StyleWord{"demi", FC_WEIGHT, FC_WEIGHT_DEMIBOLD},
    StyleWord{"bold", FC_WEIGHT, FC_WEIGHT_BOLD},
    StyleWord{"ultra-bold", FC_WEIGHT, FC_WEIGHT_ULTRABOLD},
    StyleWord{"extra-bold", FC_WEIGHT, FC_WEIGHT_EXTRABOLD},
    StyleWord{"ultrabold", FC_WEIGHT, FC_WEIGHT_ULTRABOLD},
    StyleWord{"extrabold", FC_WEIGHT, FC_WEIGHT_EXTRABOLD},
    StyleWord{"heavy", FC_WEIGHT, FC_WEIGHT_HEAVY},
    StyleWord{"black", FC_WEIGHT, FC_WEIGHT_BLACK},
    StyleWord{"roman", FC_SLANT, FC_SLANT_ROMAN},
    StyleWord{"italic", FC_SLANT, FC_SLANT_ITALIC},
    StyleWord{"oblique", FC_SLANT, FC_SLANT_OBLIQUE},
    StyleWord{"ultra-condensed", FC_WIDTH, FC_WIDTH_ULTRACONDENSED},
    StyleWord{"extra-condensed", FC_WIDTH, FC_WIDTH_EXTRACONDENSED},
    StyleWord{"condensed", FC_WIDTH, FC_WIDTH_CONDENSED},
    StyleWord{"semi-condensed", FC_WIDTH, FC_WIDTH_SEMICONDENSED},
    StyleWord{"semi-expanded", FC_WIDTH, FC_WIDTH_SEMIEXPANDED},
    StyleWord{"expanded", FC_WIDTH, FC_WIDTH_EXPANDED},
    StyleWord{"extra-expanded", FC_WIDTH, FC_WIDTH_EXTRAEXPANDED},
    StyleWord{"ultra-expanded", FC_WIDTH, FC_WIDTH_ULTRAEXPANDED},
};

const StyleWord* FindStyleWord(const QString& word)
{
    const QByteArray folded = word.toCaseFolded().toUtf8();
    const std::string_view text(folded.constData(), static_cast<std::size_t>(folded.size()));
    for (const StyleWord& style : styleWords)
        if (style.word == text)
            return &style;
    return nullptr;
}

void AddFamilies(FcPattern* pattern, const QString& families)
{
    for (const QString& family : families.split(u',', Qt::SkipEmptyParts)) {
        const QByteArray name = family.trimmed().toUtf8();
        if (!name.isEmpty())
            FcPatternAddString(pattern, FC_FAMILY,
                               reinterpret_cast<const FcChar8*>(name.constData()));
    }
}

// A style word sets its property; others are left alone.
void AddStyleWord(FcPattern* pattern, const char* word)
{
    if (word == nullptr)
        return;
    if (const StyleWord* style = FindStyleWord(QString::fromUtf8(word))) {
        FcPatternDel(pattern, style->object);
        FcPatternAddInteger(pattern, style->object, style->value);
    }
}

// The families Graphviz's text layout looks for, in its order, when a graph
// names one of the standard PostScript faces: the first one installed is
// taken, else the generic family through fontconfig. Symbol and Dingbats
// have no such list and go to fontconfig by those names. Seen with `dot -v`:
// the metric-compatible faces (Nimbus, URW) are not among them, and DejaVu
// comes before Liberation whatever fontconfig prefers.
struct PostscriptFamily
{
    std::string_view postscript;
    std::array<const char*, 2> preferred;
    const char* generic;
};

constexpr std::array serifFaces{"DejaVu Serif", "Liberation Serif"};
constexpr std::array sansFaces{"DejaVu Sans", "Liberation Sans"};
constexpr std::array monoFaces{"DejaVu Sans Mono", "Liberation Mono"};
constexpr std::array<const char*, 2> noFaces{nullptr, nullptr};

constexpr std::array postscriptFamilies{
    PostscriptFamily{"Times", serifFaces, "serif"},
    PostscriptFamily{"Helvetica", sansFaces, "sans-serif"},
    PostscriptFamily{"Courier", monoFaces, "monospace"},
    PostscriptFamily{"AvantGarde", sansFaces, "sans-serif"},
    PostscriptFamily{"Bookman", serifFaces, "serif"},
    PostscriptFamily{"NewCenturySchlbk", serifFaces, "serif"},
    PostscriptFamily{"Palatino", serifFaces, "serif"},
    PostscriptFamily{"ZapfChancery", serifFaces, "serif"},
    PostscriptFamily{"Symbol", noFaces, "Symbol"},
    PostscriptFamily{"ZapfDingbats", noFaces, "Dingbats"},
};

const PostscriptFamily* FindPostscriptFamily(const char* family)
{
    if (family == nullptr)
        return nullptr;
    for (const PostscriptFamily& known : postscriptFamilies)
        if (QString::fromUtf8(family).compare(
                QLatin1StringView(known.postscript.data(), known.postscript.size()),
                Qt::CaseInsensitive) == 0)
            return &known;
    return nullptr;
}

// Whether fontconfig lists a face of exactly this family.
bool Installed(const char* family)
{
    const Pattern pattern(FcPatternCreate());
    if (!pattern)
        return false;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    const std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
        FcObjectSetBuild(FC_FAMILY, nullptr), &FcObjectSetDestroy);
    if (!objects)
        return false;
    const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> faces(
        FcFontList(nullptr, pattern.get(), objects.get()), &FcFontSetDestroy);
    return faces && faces->nfont > 0;
}

// A PostScript name's family as Graphviz's text layout picks it, with only
// the properties it passes on: bold (no other weight: Bookman-Light and
// AvantGarde-Demi come out regular), the slant and a condensed width.
Pattern FromPostscriptAlias(const PostscriptAlias& alias)
{
    Pattern pattern(FcPatternCreate());
    if (!pattern)
        return pattern;
    const PostscriptFamily* known = FindPostscriptFamily(alias.family);
    const char* family = nullptr;
    if (known != nullptr) {
        for (const char* preferred : known->preferred)
            if (preferred != nullptr && Installed(preferred)) {
                family = preferred;
                break;
            }
        if (family == nullptr)
            family = known->generic;
    } else {
        family = alias.svg_font_family != nullptr ? alias.svg_font_family : alias.family;
    }
    if (family != nullptr)
        AddFamilies(pattern.get(), QString::fromUtf8(family));
    if (alias.weight != nullptr &&
        QString::fromUtf8(alias.weight).compare(u"bold", Qt::CaseInsensitive) == 0)
        AddStyleWord(pattern.get(), alias.weight);
    AddStyleWord(pattern.get(), alias.style);
    AddStyleWord(pattern.get(), alias.stretch);
    return pattern;
}

// "Family[,Family...] [style words] [size]": style words are taken from the
// end while there are any, as font descriptions are read; a trailing number
// is a size, which the graph's own font size overrides.
Pattern FromDescription(const QString& description)
{
    Pattern pattern(FcPatternCreate());
    if (!pattern)
        return pattern;
    QStringList words = description.split(u' ', Qt::SkipEmptyParts);
    bool isNumber = false;
    if (words.size() > 1) {
        (void)words.last().toDouble(&isNumber);
        if (isNumber)
            words.removeLast();
    }
    while (words.size() > 1) {
        const StyleWord* style = FindStyleWord(words.last());
        if (style == nullptr)
            break;
        // The first word read from the end wins, as later words override.
        FcValue existing;
        if (FcPatternGet(pattern.get(), style->object, 0, &existing) != FcResultMatch)
            FcPatternAddInteger(pattern.get(), style->object, style->value);
        words.removeLast();
    }
    AddFamilies(pattern.get(), words.join(u' '));
    return pattern;
}

std::optional<double> Number(FcPattern* pattern, const char* object)
{
    double d = 0;
    if (FcPatternGetDouble(pattern, object, 0, &d) == FcResultMatch)
        return d;
    int i = 0;
    if (FcPatternGetInteger(pattern, object, 0, &i) == FcResultMatch)
        return i;
    return std::nullopt;
}

// The family fontconfig matches for the pattern, which is substituted as
// for any match, and the width of the face it matched; empty when nothing
// matches.
QString MatchFamily(FcPattern* pattern, int& width)
{
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, pattern, &result));
    FcChar8* family = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch)
        return {};
    const std::optional<double> matchedWidth = Number(match.get(), FC_WIDTH);
    width = matchedWidth ? static_cast<int>(*matchedWidth + 0.5) : FC_WIDTH_NORMAL;
    return QString::fromUtf8(reinterpret_cast<const char*>(family));
}

} // namespace

bool ResolveFace(const char* name, const PostscriptAlias* alias, QFont& face)
{
    if (!FcInit())
        return false;
    const QString text = QString::fromUtf8(name != nullptr ? name : "");
    Pattern pattern;
    if (alias != nullptr)
        pattern = FromPostscriptAlias(*alias);
    else if (text.contains(u':'))
        pattern.reset(FcNameParse(reinterpret_cast<const FcChar8*>(text.toUtf8().constData())));
    else
        pattern = FromDescription(text);
    if (!pattern)
        return false;
    int width = FC_WIDTH_NORMAL;
    const QString family = MatchFamily(pattern.get(), width);
    if (family.isEmpty())
        return false;

    face.setFamily(family);
    // What was asked for, not what the face has: the font system then finds
    // the nearest face of the family, or emboldens or slants one as
    // fontconfig would.
    if (const std::optional<double> weight = Number(pattern.get(), FC_WEIGHT))
        face.setWeight(static_cast<QFont::Weight>(
            std::clamp(static_cast<int>(FcWeightToOpenTypeDouble(*weight) + 0.5), 1, 1000)));
    if (const std::optional<double> slant = Number(pattern.get(), FC_SLANT))
        face.setStyle(*slant >= FC_SLANT_OBLIQUE ? QFont::StyleOblique
                      : *slant >= FC_SLANT_ITALIC ? QFont::StyleItalic
                                                  : QFont::StyleNormal);
    // The width of the face found, not the one asked for: the font system
    // would otherwise squeeze a semi-condensed face further to the
    // condensed width, which Graphviz's text layout does not.
    if (width != FC_WIDTH_NORMAL)
        face.setStretch(std::clamp(width, 1, 4000));
    return true;
}

} // namespace Gdiplus
