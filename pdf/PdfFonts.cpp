/*
 * Finds an installed TrueType font through fontconfig, builds PDF font objects through qpdf's C
 * interface, and enters a font into the resources of every page. A name either maps to a standard
 * font number for MakeStandardFont, or to a file path that FindTrueTypeFont hands back for
 * MakeTrueTypeFont. Both builders return an indirect object, or 0 on failure, and that handle is
 * what AddFontToPages takes. No state is kept between calls; the handles belong to the qpdf_data
 * passed in, so a font must be built and added with the same one.
 */
#include "pdf/PdfFonts.h"

#include <QFile>
#include <QSet>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cmath>
#include <memory>
#include <vector>

namespace pdf {

namespace {

struct TStandardFont {
    const char *Name;
    // PdfStandardFontNumber hands this out and MakeStandardFont searches for it. It is not a
    // position in the table: Symbol is 12 but stands in the third row.
    int Number;
    bool Symbolic; // its own built-in encoding
};

constexpr TStandardFont kStandardFonts[] = {
    {"Courier", 0, false}, {"Helvetica", 4, false}, {"Symbol", 12, true}, {"ZapfDingbats", 13, true}};

// WinAnsiEncoding differs from Latin-1 only in 0x80..0x9F; 0 where it has
// no character.
constexpr char16_t kWinAnsi80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
// The range fixes the length of the widths array: 255 - 32 + 1 = 224 entries, and /FirstChar and
// /LastChar must describe the same range.
constexpr int kFirstChar = 32, kLastChar = 255;

// Answers 0 for a code without a character, which makes the caller fall back to the missing width.
// For example 0x80 reads entry 0 and gives 0x20AC, while 0x81 gives 0.
char32_t winAnsiToUnicode(int code)
{
    if (code >= 0x80 && code <= 0x9F)
        return kWinAnsi80[code - 0x80];
    return code == 0x7F ? 0 : char32_t(code);
}

// Takes n without its slash. Dictionary keys do not pass through here and carry their own slash.
qpdf_oh name(qpdf_data q, const QByteArray &n)
{
    return qpdf_oh_new_name(q, ('/' + n).constData());
}

// PostScript names are printable ASCII without delimiters; anything else
// becomes "-" so that the name reads the same in every reader.
QByteArray cleanFontName(const QByteArray &raw)
{
    QByteArray out;
    for (const char c : raw) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                           || c == '+' || c == '_' || c == '.';
        // Works byte by byte, so "Arial Bold" becomes "Arial-Bold", and a UTF-8 character of two
        // bytes becomes two dashes.
        out += plain ? c : '-';
    }
    return out.isEmpty() ? QByteArray("Font") : out;
}

// Owns both FreeType handles and copes with a start-up that failed halfway, as unset ones stay
// null. The face must go first: closing the library also destroys its faces, and Face would then
// dangle.
struct TFreeType {
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
    ~TFreeType()
    {
        if (Face)
            FT_Done_Face(Face);
        if (Library)
            FT_Done_FreeType(Library);
    }
};

// The value of a fontconfig string property, each of its values in turn.
std::vector<QString> fcStrings(FcPattern *p, const char *object)
{
    std::vector<QString> out;
    FcChar8 *s = nullptr;
    // The strings belong to the pattern, so they are copied. The loop stops at the first index
    // without a value; a missing property gives an empty list.
    for (int i = 0; FcPatternGetString(p, object, i, &s) == FcResultMatch; ++i)
        out.push_back(QString::fromUtf8(reinterpret_cast<const char *>(s)));
    return out;
}

} // namespace

// The whole name must match, ignoring case. "Not found" is -1 because 0 is Courier's number.
int PdfStandardFontNumber(const QString &Name)
{
    for (const TStandardFont &f : kStandardFonts)
        if (Name.compare(QLatin1String(f.Name), Qt::CaseInsensitive) == 0)
            return f.Number;
    return -1;
}

QString FindTrueTypeFont(const QString &Name)
{
    if (Name.trimmed().isEmpty())
        return {};
    // Each call loads a configuration of its own, and the owner below frees it on every return. It
    // is declared before the font list so that it is destroyed after it.
    FcConfig *config = FcInitLoadConfigAndFonts();
    if (!config)
        return {};
    std::unique_ptr<FcConfig, void (*)(FcConfig *)> configOwner(config, FcConfigDestroy);
    // An empty pattern matches every font; the choice is made in the loop below.
    std::unique_ptr<FcPattern, void (*)(FcPattern *)> pattern(FcPatternCreate(), FcPatternDestroy);
    // Only properties named here are present in the listed fonts, so one read in the loop must
    // also be in this list.
    std::unique_ptr<FcObjectSet, void (*)(FcObjectSet *)> objects(
        FcObjectSetBuild(FC_FAMILY, FC_FULLNAME, FC_FILE, FC_INDEX, FC_FONTFORMAT, FC_WEIGHT, FC_SLANT, nullptr),
        FcObjectSetDestroy);
    std::unique_ptr<FcFontSet, void (*)(FcFontSet *)> fonts(FcFontList(config, pattern.get(), objects.get()),
                                                           FcFontSetDestroy);
    if (!fonts)
        return {};
    // Best first: a full-name match, then a family match in the regular
    // style, then any family match; the file name breaks ties so that the
    // answer never depends on the order fontconfig lists in.
    int bestRank = 0;
    QString best;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern *font = fonts->fonts[i];
        FcChar8 *format = nullptr, *file = nullptr;
        // A lookup that fails leaves these values alone, so a font without a stated weight or
        // slant counts as regular and upright.
        int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch
            || qstrcmp(reinterpret_cast<const char *>(format), "TrueType") != 0
            || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        // MakeTrueTypeFont opens face 0 of the file, so a match on any other face would embed the
        // wrong font.
        if (index != 0)
            continue;
        FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        int rank = 0;
        for (const QString &full : fcStrings(font, FC_FULLNAME))
            if (full.compare(Name, Qt::CaseInsensitive) == 0)
                rank = 3;
        // For "Arial", a file with that full name ranks 3, while the bold file, full name "Arial
        // Bold", matches by family only and ranks 1.
        if (rank == 0)
            for (const QString &family : fcStrings(font, FC_FAMILY))
                if (family.compare(Name, Qt::CaseInsensitive) == 0)
                    rank = weight == FC_WEIGHT_REGULAR && slant == FC_SLANT_ROMAN ? 2 : 1;
        const QString path = QString::fromUtf8(reinterpret_cast<const char *>(file));
        if (rank > bestRank || (rank > 0 && rank == bestRank && path < best)) {
            bestRank = rank;
            best = path;
        }
    }
    return best;
}

// Writes neither widths nor a descriptor, since PDF readers know the metrics of the standard
// fonts. An unknown number gives 0 before anything is created.
qpdf_oh MakeStandardFont(qpdf_data Pdf, int Number)
{
    const TStandardFont *font = nullptr;
    for (const TStandardFont &f : kStandardFonts)
        if (f.Number == Number)
            font = &f;
    if (!font)
        return 0;
    const qpdf_oh dict = qpdf_oh_new_dictionary(Pdf);
    qpdf_oh_replace_key(Pdf, dict, "/Type", name(Pdf, "Font"));
    qpdf_oh_replace_key(Pdf, dict, "/Subtype", name(Pdf, "Type1"));
    qpdf_oh_replace_key(Pdf, dict, "/BaseFont", name(Pdf, font->Name));
    if (!font->Symbolic)
        qpdf_oh_replace_key(Pdf, dict, "/Encoding", name(Pdf, "WinAnsiEncoding"));
    // Indirect, so that all pages refer to one font object instead of holding copies.
    return qpdf_make_indirect_object(Pdf, dict);
}

// Error is set only when the answer is 0. All refusals come before the first qpdf object is made,
// so a refused font leaves the document unchanged.
qpdf_oh MakeTrueTypeFont(qpdf_data Pdf, const QString &FileName, QString &Error)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Error = file.errorString();
        return 0;
    }
    // FreeType reads from this buffer without copying it. It must outlive the face, hence its
    // place before ft.
    const QByteArray bytes = file.readAll();
    TFreeType ft;
    if (FT_Init_FreeType(&ft.Library) != 0
        || FT_New_Memory_Face(ft.Library, reinterpret_cast<const FT_Byte *>(bytes.constData()), FT_Long(bytes.size()),
                              0, &ft.Face)
               != 0) {
        Error = QStringLiteral("not a font file");
        return 0;
    }
    FT_Face face = ft.Face;
    // With a length of 0 FreeType only reports the table's size, so the call serves as a test that
    // the outline table exists.
    FT_ULong glyfLength = 0;
    // FontFile2 holds one TrueType font: no collection, no CFF outlines.
    if (!FT_IS_SFNT(face) || face->num_faces != 1 || FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyfLength) != 0) {
        Error = QStringLiteral("not a single TrueType font");
        return 0;
    }
    // The low four bits must equal the restricted value exactly: 0x0002 is refused, 0x0004 and
    // 0x0008 pass. Bitmap-only embedding (0x0200) is refused in any combination, because whole
    // outlines are embedded here.
    const FT_UShort fsType = FT_Get_FSType_Flags(face);
    if ((fsType & 0x000F) == FT_FSTYPE_RESTRICTED_LICENSE_EMBEDDING || (fsType & FT_FSTYPE_BITMAP_EMBEDDING_ONLY)) {
        Error = QStringLiteral("the font's licence does not allow embedding");
        return 0;
    }
    // A font without a Unicode character map counts as symbolic. This one answer decides the glyph
    // lookup, the descriptor flags and whether /Encoding is written, which have to agree.
    const bool symbolic = FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0;
    if (symbolic && face->num_charmaps > 0)
        FT_Set_Charmap(face, face->charmaps[0]);

    const double unitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    // PDF font metrics count 1000 units to the em: an advance of 1229 in a 2048-unit font becomes
    // 600.
    auto scaled = [unitsPerEm](double v) { return qint64(std::lround(v * 1000.0 / unitsPerEm)); };
    auto advance = [&](FT_UInt glyph) -> qint64 {
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
            return 0;
        return scaled(double(face->glyph->metrics.horiAdvance));
    };
    // Glyph 0 is the font's "missing character" glyph.
    const qint64 missingWidth = advance(0);
    const qpdf_oh widths = qpdf_oh_new_array(Pdf);
    for (int code = kFirstChar; code <= kLastChar; ++code) {
        FT_UInt glyph = 0;
        if (symbolic) {
            // A symbol font's codes sit in the private area from 0xF000.
            glyph = FT_Get_Char_Index(face, FT_ULong(code));
            if (glyph == 0)
                glyph = FT_Get_Char_Index(face, 0xF000 + FT_ULong(code));
        } else if (const char32_t u = winAnsiToUnicode(code)) {
            glyph = FT_Get_Char_Index(face, u);
        }
        // Codes without a glyph get an entry too; leaving one out would shift the widths of all
        // later codes.
        qpdf_oh_append_item(Pdf, widths, qpdf_oh_new_integer(Pdf, glyph ? advance(glyph) : missingWidth));
    }

    const char *psName = FT_Get_Postscript_Name(face);
    QByteArray baseFont =
        psName ? QByteArray(psName) : QByteArray(face->family_name) + '-' + QByteArray(face->style_name);
    // The cleaned name is used for both /FontName and /BaseFont, which must be the same.
    baseFont = cleanFontName(baseFont);

    // Both tables are owned by the face and null when the font lacks them, hence the fallbacks
    // below. The italic angle is 16.16 fixed point: -786432 / 65536 = -12 degrees.
    const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto *post = static_cast<const TT_Postscript *>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    const double italicAngle = post ? double(post->italicAngle) / 65536.0 : 0.0;
    const qint64 capHeight = os2 && os2->version >= 2 && os2->sCapHeight > 0 ? scaled(os2->sCapHeight)
                                                                              : scaled(face->ascender);
    // Weight 400 gives a stem of 10 + 86 = 96, and 700 gives 10 + 159 = 169; weights up to 50 stay
    // at 10.
    const int weight = os2 ? os2->usWeightClass : 400;
    // The usual estimate of the vertical stem width from the weight class.
    const qint64 stemV = 10 + qint64(std::lround(220.0 * qMax(0, weight - 50) / 900.0));
    // Exactly one of 4 (symbolic) and 32 (nonsymbolic) is set. An italic fixed-width text font
    // ends at 32 + 1 + 64 = 97.
    int flags = symbolic ? 4 : 32;
    if (FT_IS_FIXED_WIDTH(face))
        flags |= 1;
    if (face->style_flags & FT_STYLE_FLAG_ITALIC)
        flags |= 64;

    const qpdf_oh fontFile = qpdf_oh_new_stream(Pdf);
    qpdf_oh_replace_stream_data(Pdf, fontFile, reinterpret_cast<const unsigned char *>(bytes.constData()),
                                size_t(bytes.size()), qpdf_oh_new_null(Pdf), qpdf_oh_new_null(Pdf));
    // The length of the font program before compression, which stays right if the stream is
    // compressed on saving.
    qpdf_oh_replace_key(Pdf, qpdf_oh_get_dict(Pdf, fontFile), "/Length1", qpdf_oh_new_integer(Pdf, bytes.size()));

    const qpdf_oh bbox = qpdf_oh_new_array(Pdf);
    for (const FT_Pos v : {face->bbox.xMin, face->bbox.yMin, face->bbox.xMax, face->bbox.yMax})
        qpdf_oh_append_item(Pdf, bbox, qpdf_oh_new_integer(Pdf, scaled(double(v))));
    const qpdf_oh descriptor = qpdf_oh_new_dictionary(Pdf);
    qpdf_oh_replace_key(Pdf, descriptor, "/Type", name(Pdf, "FontDescriptor"));
    qpdf_oh_replace_key(Pdf, descriptor, "/FontName", name(Pdf, baseFont));
    qpdf_oh_replace_key(Pdf, descriptor, "/Flags", qpdf_oh_new_integer(Pdf, flags));
    qpdf_oh_replace_key(Pdf, descriptor, "/FontBBox", bbox);
    qpdf_oh_replace_key(Pdf, descriptor, "/ItalicAngle", qpdf_oh_new_real_from_double(Pdf, italicAngle, 2));
    qpdf_oh_replace_key(Pdf, descriptor, "/Ascent", qpdf_oh_new_integer(Pdf, scaled(face->ascender)));
    qpdf_oh_replace_key(Pdf, descriptor, "/Descent", qpdf_oh_new_integer(Pdf, scaled(face->descender)));
    qpdf_oh_replace_key(Pdf, descriptor, "/CapHeight", qpdf_oh_new_integer(Pdf, capHeight));
    qpdf_oh_replace_key(Pdf, descriptor, "/StemV", qpdf_oh_new_integer(Pdf, stemV));
    qpdf_oh_replace_key(Pdf, descriptor, "/MissingWidth", qpdf_oh_new_integer(Pdf, missingWidth));
    // A stream is already an indirect object, so it needs no wrapping, unlike the descriptor
    // below.
    qpdf_oh_replace_key(Pdf, descriptor, "/FontFile2", fontFile);

    const qpdf_oh font = qpdf_oh_new_dictionary(Pdf);
    qpdf_oh_replace_key(Pdf, font, "/Type", name(Pdf, "Font"));
    qpdf_oh_replace_key(Pdf, font, "/Subtype", name(Pdf, "TrueType"));
    qpdf_oh_replace_key(Pdf, font, "/BaseFont", name(Pdf, baseFont));
    qpdf_oh_replace_key(Pdf, font, "/FirstChar", qpdf_oh_new_integer(Pdf, kFirstChar));
    qpdf_oh_replace_key(Pdf, font, "/LastChar", qpdf_oh_new_integer(Pdf, kLastChar));
    qpdf_oh_replace_key(Pdf, font, "/Widths", widths);
    qpdf_oh_replace_key(Pdf, font, "/FontDescriptor", qpdf_make_indirect_object(Pdf, descriptor));
    if (!symbolic)
        qpdf_oh_replace_key(Pdf, font, "/Encoding", name(Pdf, "WinAnsiEncoding"));
    return qpdf_make_indirect_object(Pdf, font);
}

// Works in two passes: the first gathers every page's font dictionary and the names in use, the
// second enters Font under one name free on all pages. Returns that name without its slash, or an
// empty array on failure. Warnings from qpdf do not stop it.
QByteArray AddFontToPages(qpdf_data Pdf, qpdf_oh Font)
{
    // Resources a page inherits from the page tree become its own first,
    // so that the new font reaches every page.
    if (qpdf_push_inherited_attributes_to_page(Pdf) & QPDF_ERRORS)
        return {};
    const int pages = qpdf_get_num_pages(Pdf);
    if (pages < 1)
        return {};
    std::vector<qpdf_oh> fontDicts;
    QSet<QByteArray> used;
    for (int i = 0; i < pages; ++i) {
        const qpdf_oh page = qpdf_get_page_n(Pdf, size_t(i));
        qpdf_oh resources = qpdf_oh_get_key(Pdf, page, "/Resources");
        if (!qpdf_oh_is_dictionary(Pdf, resources)) {
            resources = qpdf_oh_new_dictionary(Pdf);
            qpdf_oh_replace_key(Pdf, page, "/Resources", resources);
        }
        qpdf_oh fonts = qpdf_oh_get_key(Pdf, resources, "/Font");
        if (!qpdf_oh_is_dictionary(Pdf, fonts)) {
            fonts = qpdf_oh_new_dictionary(Pdf);
            qpdf_oh_replace_key(Pdf, resources, "/Font", fonts);
        }
        // qpdf keeps a single key iteration per document, so another must not be started inside
        // this loop.
        qpdf_oh_begin_dict_key_iter(Pdf, fonts);
        while (qpdf_oh_dict_more_keys(Pdf))
            used.insert(QByteArray(qpdf_oh_dict_next_key(Pdf)));
        fontDicts.push_back(fonts);
    }
    // The names gathered include their slash, so candidates do too. With /QF1 taken on any page,
    // /QF2 is used on all.
    QByteArray key;
    for (int n = 1; key.isEmpty() || used.contains(key); ++n)
        key = "/QF" + QByteArray::number(n);
    // Pages sharing a font dictionary list it several times; setting the same key again changes
    // nothing.
    for (const qpdf_oh fonts : fontDicts)
        qpdf_oh_replace_key(Pdf, fonts, key.constData(), Font);
    return key.mid(1);
}

} // namespace pdf
