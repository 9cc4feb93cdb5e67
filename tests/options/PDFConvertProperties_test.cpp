/*
 * Pins down TPDFConvertProperties and its nested option objects: the type table, setters that
 * change other settings, file name templates, defaults, persistence and refusal of bad numbers.
 * Values are set through the typed setters or, for the bad input table, as text through the
 * reflection helpers. Persistence runs through a real settings file and through an in-memory tree,
 * each time loading into a second set. The last tests write small PDF and PCL files and let
 * InitDestination size the picture and paper from them.
 */
#include "foundation/RangeSplit.h"
#include "foundation/Reflection.h"
#include "foundation/SecretStore.h"
#include "foundation/XmlIni.h"
#include "options/PDFConvertProperties.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

using namespace options;
using namespace foundation;
using P = TPDFConvertProperties;

namespace {

TEST(ConvertTypes, NamesExtensionsAndOrder)
{
    struct Row
    {
        P::TPDFConvertType type;
        const char *name;
        const char *ext;
    };
    const Row rows[] = {
        {P::pdtTXT, "TXT", "txt"},     {P::pdtDOC, "DOC", "docx"},     {P::pdtDOCX, "DOCX", "docx"},
        {P::pdtRTF, "RTF", "rtf"},     {P::pdtXLS, "XLS", "xlsx"},     {P::pdtHTML, "HTML", "htm"},
        {P::pdtXHTML, "XHTML", "xhtml"}, {P::pdtCSV, "CSV", "csv"},    {P::pdtBMP, "BMP", "bmp"},
        {P::pdtJPG, "JPG", "jpg"},     {P::pdtTIF, "TIF", "tiff"},     {P::pdtGIF, "GIF", "gif"},
        {P::pdtPNG, "PNG", "png"},     {P::pdtWMF, "WMF", "wmf"},      {P::pdtEMF, "EMF", "emf"},
        {P::pdtPSD, "PSD", "psd"},     {P::pdtPS, "PS", "ps"},         {P::pdtEPS, "EPS", "eps"},
        {P::pdtPCL, "PCL", "pcl"},     {P::pdtPDF, "PDF", "pdf"},      {P::pdtDXF, "DXF", "dxf"},
        {P::pdtSVG, "SVG", "svg"},     {P::pdtHPGL, "HPGL", "hpgl"},   {P::pdtCGM, "CGM", "cgm"},
        {P::pdtPPT, "PPT", "ppt"},     {P::pdtBW, "BW", "pdf_bw"},     {P::pdtXML, "XML", "xml"},
        {P::pdtXPS, "XPS", "xps"},     {P::pdtPDFSlice, "PDFSlice", "pdf"}, {P::pdtPDFDelete, "PDFDelete", "pdf"},
    };
    // The table must cover the whole enum, and the row position must equal the enum value. A new
    // type therefore needs a row at the same place, or the loop below reports the shift.
    ASSERT_EQ(std::size(rows), size_t(P::kConvertTypeCount));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(int(rows[i].type), int(i));
        P set;
        set.SetConvertTypeStr(QString::fromLatin1(rows[i].name).toLower());
        EXPECT_EQ(set.ConvertType(), rows[i].type);
        EXPECT_EQ(set.GetConvertTypeCmd(), QByteArray(rows[i].name));
        // The extension is not simply the lower-case name: DOC gives docx, HTML gives htm and BW
        // gives pdf_bw. The file name template has to follow it.
        EXPECT_EQ(set.CurrentExt(), QLatin1String(rows[i].ext));
        EXPECT_TRUE(set.FileNameTemplate().endsWith(u'.' + QLatin1String(rows[i].ext)));
    }
    P set;
    EXPECT_THROW(set.SetConvertTypeStr(QStringLiteral("nosuch")), EConvertMethod);
}

TEST(ConvertTypes, ShortTifExtensionFromTheProgramKey)
{
    // The lookup is static and so shared by later sets. It answers just for the key "c", and the
    // value "tif" there selects the short extension.
    P::SetProgramCommandKeyLookup([](const QString &key) { return key == "c" ? QStringLiteral("tif") : QString(); });
    P set;
    set.SetConvertType(P::pdtTIF);
    EXPECT_EQ(set.CurrentExt(), "tif");
    // Taken out again before other tests run. The type is then set once more, because the
    // extension is worked out in SetConvertType.
    P::SetProgramCommandKeyLookup(nullptr);
    set.SetConvertType(P::pdtTIF);
    EXPECT_EQ(set.CurrentExt(), "tiff");
}

// Text after the colon picks the extract method. An unknown one does not fail: "jpg:whatever"
// falls back to pemPages. "pdfa" is a short form that selects PDF, turns PDF/A on and sets version
// 1.7.
TEST(ConvertTypes, TypeAndMethodText)
{
    struct Row
    {
        const char *text;
        P::TPDFConvertType type;
        P::TPDFExtractMethod method;
    };
    for (const Row &r : {Row{"pdf:odd", P::pdtPDF, P::pemOdd}, Row{"pdf:Bookmarks", P::pdtPDF, P::pemBookmarks},
                         Row{"jpg:whatever", P::pdtJPG, P::pemPages}, Row{"pdfa", P::pdtPDF, P::pemNone}}) {
        SCOPED_TRACE(r.text);
        P set;
        set.SetConvertTypeStr(QLatin1String(r.text));
        EXPECT_EQ(set.ConvertType(), r.type);
        EXPECT_EQ(set.ExtractMethod(), r.method);
    }
    P set;
    set.SetConvertTypeStr(QStringLiteral("pdfa"));
    EXPECT_TRUE(set.PDF()->PDFA());
    EXPECT_EQ(set.PDF()->Version(), "1.7");
}

TEST(ConvertSetters, CouplingsAndTemplates)
{
    P set;
    set.SetConvertType(P::pdtJPG);
    EXPECT_EQ(set.FileNameTemplate(), "[Name].page#.jpg");
    EXPECT_FALSE(set.IsSetupFileNameTemplate);

    set.SetConvertType(P::pdtPDF);
    set.SetFileNameTemplate(QStringLiteral("[Name].page#.pdf"));
    // Cleared by hand, so that finding it true afterwards shows that SetExtractMethod replaced the
    // template.
    set.IsSetupFileNameTemplate = false;
    set.SetExtractMethod(P::pemBookmarks);
    EXPECT_EQ(set.FileNameTemplate(), "[bookmark].pdf");
    EXPECT_TRUE(set.IsSetupFileNameTemplate);
    EXPECT_FALSE(set.CanStart()); // no files
    // Going back from bookmarks to a page-based method brings the page template back, since
    // [bookmark] would no longer tell the output files apart.
    set.SetExtractMethod(P::pemOdd);
    EXPECT_EQ(set.FileNameTemplate(), "[Name].page#.pdf");

    set.SetConvertType(P::pdtPDFDelete);
    // The type overrides the earlier choice: pemOdd was set just before, and deleting pages needs
    // the page method.
    EXPECT_EQ(set.ExtractMethod(), P::pemPages);
    EXPECT_FALSE(set.ShowWizardPage(QStringLiteral("watermark")));

    // SingleImage and bSeparateFiles are two views of one choice, so setting either has to move
    // the other.
    set.SetSingleImage(true);
    EXPECT_EQ(set.bSeparateFiles(), P::sfUnite);
    set.SetbSeparateFiles(P::sfSeparate);
    EXPECT_FALSE(set.SingleImage());

    for (auto [angle, rot] : {std::pair{90, P::prtCW}, {270, P::prtCCW}, {180, P::prtFlipVertical}, {0, P::prtNone}}) {
        set.SetRotationAngle(angle);
        EXPECT_EQ(set.Rotate(), rot) << angle;
    }
    set.SetRotate(P::prtCCW);
    EXPECT_EQ(set.RotationAngle(), 270);
    // 45 is not a quarter turn, so it is ignored and the rotation set just before stays.
    set.SetRotationAngle(45);
    EXPECT_EQ(set.Rotate(), P::prtCCW);

    // Hexadecimal 0C is 12, the form feed character. In the next text $41 is hexadecimal too, 65
    // or the letter A, while $zz is not a number and comes out as character 19.
    set.SetEndPageStr(QStringLiteral("0x0C"));
    EXPECT_EQ(set.EndPageStr(), QString(QChar(12)));
    set.SetEndPageStr(QStringLiteral("a$41$zz"));
    EXPECT_EQ(set.EndPageCode(), QStringLiteral("aA") + QChar(19));

    set.FExtractPages = QStringLiteral("1-[2]");
    // A number in brackets counts from the end: with 10 pages, [1] is page 10 and [2] is page 9,
    // so the range is 1-9.
    EXPECT_EQ(set.CalculateExtractPages(10), "1-9");
    set.SetCmdOldBlankTolerance(3);
    // The old command takes a value a hundred times coarser than the field, so 3 becomes 300.
    EXPECT_EQ(set.FBlankTolerance, 300);
}

// Inputs of one expansion and the name it must give. counter is the number the first page gets,
// and bookmark also supplies the text for [barcode].
struct NameCase
{
    const char *templ;
    const char *source;
    int page, pages, counter;
    const char *bookmark;
    const char *expected;
};

class FileNameTemplate : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(FileNameTemplate, Expands)
{
    const NameCase &c = GetParam();
    P set;
    set.SetConvertType(P::pdtPDF);
    const QString name = set.GetFileNameByTemplate(QLatin1String(c.templ), QLatin1String(c.source), c.page, c.pages,
                                                   c.counter, QLatin1String(c.bookmark), false);
    EXPECT_EQ(name, QLatin1String(c.expected));
    // Whatever the document says, the name stays one name in its folder.
    EXPECT_FALSE(name.contains(u'/'));
    // cleanPath would resolve a name of ".." and turn "/out/.." into "/", so this catches a name
    // that leaves the folder without containing a slash itself.
    EXPECT_EQ(QDir::cleanPath(QStringLiteral("/out/") + name).section(u'/', 0, 1), "/out");
}

// A bare # is padded to the digits of the page count: page 3 of 9 is 3, of 99 it is 03. #3 fixes
// the width at three. The number is page plus counter minus one, so page 2 with counter 5 gives 6.
// A missing extension is added. Bookmark text is trimmed and loses its own .PDF, an empty one
// falls back to the source name, slashes become underscores, and ".." becomes "__". An unknown
// macro stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameTemplate,
    ::testing::Values(NameCase{"[Name].page#.pdf", "/d/report.pdf", 3, 9, 1, "", "report.page3.pdf"},
                      NameCase{"[Name].page#.pdf", "/d/report.pdf", 3, 99, 1, "", "report.page03.pdf"},
                      NameCase{"[Name].page#3.pdf", "/d/name.ps", 7, 5, 1, "", "name.page007.pdf"},
                      NameCase{"[Name].page#.pdf", "/d/name.ps", 7, 9999, 1, "", "name.page0007.pdf"},
                      NameCase{"x#0.pdf", "/d/a.ps", 7, 12, 1, "", "x07.pdf"},
                      NameCase{"[Name]_#", "/d/a.ps", 2, 3, 5, "", "a_6.pdf"},
                      NameCase{"[bookmark].pdf", "/d/a.ps", 1, 1, 1, " Intro.PDF ", "Intro.pdf"},
                      NameCase{"[bookmark].pdf", "/d/a.ps", 1, 1, 1, "", "a.pdf"},
                      NameCase{"[bookmark].pdf", "/d/a.ps", 1, 1, 1, "../../x", ".._.._x.pdf"},
                      NameCase{"[bookmark].pdf", "/d/a.ps", 1, 1, 1, "a/b", "a_b.pdf"},
                      NameCase{"[bookmark]", "/d/a.ps", 1, 1, 1, "..", "__.pdf"},
                      NameCase{"[barcode].pdf", "/d/a.ps", 1, 1, 1, "/etc/passwd", "_etc_passwd.pdf"},
                      NameCase{"[unknown]-#.pdf", "/d/a.ps", 1, 1, 1, "", "[unknown]-1.pdf"}));

TEST(FileNameTemplateState, CounterMacroMovesTheSetOnAndDateIsSafe)
{
    P set;
    set.SetConvertType(P::pdtPDF);
    // [Counter] reads this field and moves it on by one per call, so two equal calls give 004 and
    // then 005. Expanding a name just for display would use up a number as well.
    set.FFileNameTemplateCounter = 4;
    EXPECT_EQ(set.GetFileNameByTemplate("[Counter:3].pdf", "/d/a.ps", 1, 1, 1, {}, false), "004.pdf");
    EXPECT_EQ(set.GetFileNameByTemplate("[Counter:3].pdf", "/d/a.ps", 1, 1, 1, {}, false), "005.pdf");
    const QString dated = set.GetFileNameByTemplate("[date:dd/mm/yyyy].pdf", "/d/a.ps", 1, 1, 1, {}, false);
    // The date format asks for slashes, which would otherwise split the name into folders.
    EXPECT_FALSE(dated.contains(u'/')) << dated.toStdString();
    // With the last argument true, the brackets of [part] turn into underscores; with false, as in
    // the table above, the unknown macro keeps them.
    EXPECT_EQ(set.GetFileNameByTemplate("[part].pdf", "/d/a.ps", 1, 1, 1, "p", true), "_part_.pdf");
}

TEST(ConvertDefaults, NewSetAndItsOptions)
{
    P set;
    EXPECT_EQ(set.ConvertType(), P::pdtTXT);
    EXPECT_EQ(set.FileNameTemplate(), "[Name].page#.txt");
    EXPECT_EQ(set.FFileNameTemplateCounter, 1);
    EXPECT_EQ(set.CombinePages(), 1);
    EXPECT_EQ(set.FPagesByHeight, -1);
    // 2097152 bytes is 2 * 1024 * 1024, or 2 MB.
    EXPECT_EQ(set.FSplitFileSize, 2097152);
    EXPECT_EQ(set.FDelimiter, ";");
    EXPECT_EQ(set.FPDFEngineType, P::enSautin);
    EXPECT_EQ(set.GetRenderItems(), P::TPDFRenderItems(P::ritText | P::ritShape | P::ritImages));
    EXPECT_EQ(set.Paper()->GetOptions(), TPaperProperties::TPaperOptions(TPaperProperties::ppoAutosize));
    EXPECT_FALSE(set.Title()->Header()->FVisible);
    EXPECT_FALSE(set.Title()->Footer()->FVisible);
    EXPECT_EQ(set.SplitBookmarks()->FLevel, -1);
    EXPECT_FALSE(set.PropertyOptions().testFlag(TCustomProperties::potControlCombine));
    EXPECT_EQ(set.PDF()->Encrypt()->FStrength, TPDFEncryptProperties::es128RC);
    EXPECT_EQ(set.Picture()->DPI(), 150);
    // Starts at a different resolution from Picture and TIFF. The three become equal once one of
    // them is changed through SetDPI.
    EXPECT_EQ(set.JPEG()->DPI(), 300);
    EXPECT_EQ(set.JPEG()->Quality(), 80);
    EXPECT_TRUE(set.JPEG()->FQualitySet);
    EXPECT_EQ(set.TIFF()->DPI(), 150);
    EXPECT_TRUE(set.TIFF()->Multipage());
}

// Through a real settings file: every sub-set comes back, passwords are
// stored protected.
TEST(ConvertPersistence, RoundTripThroughASettingsFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("desktop.xml");
    {
        P set;
        // The other set below gets the same type by hand before loading, because the base class
        // leaves ConvertType out when saving. Without it the template and extension would start
        // from TXT.
        set.SetConvertType(P::pdtPDF);
        set.SetFileNameTemplate("[Name]-#.pdf");
        set.FPassword = "source-secret";
        set.SetRotate(P::prtCW);
        set.SetPostProcess(P::pptGrayscale);
        set.PDF()->SetVersion("1.6");
        set.PDF()->Encrypt()->SetOwnerPassword("owner-secret");
        set.PDF()->Encrypt()->FStrength = TPDFEncryptProperties::es128AES;
        set.PDF()->Encrypt()->SetUserPermissions(TPDFEncryptProperties::eupPrint | TPDFEncryptProperties::eupCopy);
        set.PDF()->Sign()->FPFXPassword = "pfx-secret";
        set.PDF()->View()->FPageZoom = TPDFViewProperties::pzm150;
        set.PDF()->Info()->FAuthor = "Ann";
        set.Paper()->SetSize(TPaperProperties::papLegal);
        set.Paper()->SetOrientation(TPaperProperties::poLandscape);
        // The margin is given in millimetres but kept in inches: 10 / 25.4 = 0.3937, which is
        // compared below with a small tolerance.
        set.Paper()->SetLeftMarginStr("10mm");
        set.Picture()->SetDPI(200);
        set.JPEG()->SetQuality(55); // never stored: a command-ignored option
        set.JPEG()->FColorSpace = TCustomFormatProperties::ioJPEG_CMYK;
        set.TIFF()->FCompression = TTIFFileProperties::ioTIFF_G4FAX;
        set.Watermark()->FText = "Draft";
        set.Watermark()->SetMarginsCmd("[1,2,3,4]");
        set.Watermark()->SetTransparency(40);
        set.Title()->Header()->SetText("Page [page]");
        set.Title()->Header()->Font()->SetFontCmd("[Arial,12,red]");
        set.Title()->Numeration()->SetLen(3);
        auto ini = TXMLIni::Create(path);
        ini->OpenKey("Convert", true);
        set.SaveToIni(*ini);
        // Puts the tree on disk. Both objects then go out of scope, so what follows depends on the
        // file alone.
        ASSERT_TRUE(ini->Flush());
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The raw bytes are searched instead of the loaded values, since the latter come back in clear
    // text and would not show how they were stored.
    const QByteArray raw = f.readAll();
    for (const char *secret : {"source-secret", "owner-secret", "pfx-secret"})
        EXPECT_FALSE(raw.contains(secret)) << secret;
    EXPECT_TRUE(raw.contains("<Watermark")) << raw.constData();

    P back;
    back.SetConvertType(P::pdtPDF);
    auto ini = TXMLIni::Create(path);
    ini->OpenKey("Convert", false);
    back.LoadFromIni(*ini);
    EXPECT_EQ(back.FileNameTemplate(), "[Name]-#.pdf");
    EXPECT_EQ(back.FPassword, "source-secret");
    EXPECT_EQ(back.Rotate(), P::prtCW);
    EXPECT_EQ(back.GetPostProcess(), P::TPDFPostProcess(P::pptGrayscale));
    EXPECT_EQ(back.PDF()->Version(), "1.6");
    EXPECT_EQ(back.PDF()->Encrypt()->OwnerPassword(), "owner-secret");
    EXPECT_EQ(back.PDF()->Encrypt()->FStrength, TPDFEncryptProperties::es128AES);
    EXPECT_EQ(back.PDF()->Encrypt()->GetUserPermissions(),
              TPDFEncryptProperties::eupPrint | TPDFEncryptProperties::eupCopy);
    EXPECT_EQ(back.PDF()->Sign()->FPFXPassword, "pfx-secret");
    EXPECT_EQ(back.PDF()->View()->FPageZoom, TPDFViewProperties::pzm150);
    EXPECT_EQ(back.PDF()->Info()->FAuthor, "Ann");
    EXPECT_EQ(back.Paper()->Size(), TPaperProperties::papLegal);
    EXPECT_EQ(back.Paper()->Orientation(), TPaperProperties::poLandscape);
    EXPECT_NEAR(back.Paper()->GetMarginIdx(TPaperProperties::pmLeft), 0.3937, 1e-4);
    EXPECT_EQ(back.Picture()->DPI(), 200);
    // TIFF was not set directly; it follows the 200 given to Picture before saving.
    EXPECT_EQ(back.TIFF()->DPI(), 200);
    // Back at the default of 80, not the 55 set before saving, because the quality is not written
    // to the file.
    EXPECT_EQ(back.JPEG()->Quality(), 80);
    EXPECT_EQ(back.JPEG()->FColorSpace, TCustomFormatProperties::ioJPEG_CMYK);
    EXPECT_EQ(back.TIFF()->FCompression, TTIFFileProperties::ioTIFF_G4FAX);
    EXPECT_EQ(back.Watermark()->FText, "Draft");
    EXPECT_EQ(back.Watermark()->MarginsCmd(), "[1,2,3,4]");
    EXPECT_EQ(back.Watermark()->Transparency(), 40);
    EXPECT_EQ(back.Title()->Header()->Text(), "Page [page]");
    EXPECT_EQ(back.Title()->Header()->Font()->FontCmd(), "[Arial,12,red]");
    EXPECT_EQ(back.Title()->Numeration()->Len(), 3);
    EXPECT_EQ(back.CurrentExt(), "pdf");

    P copy;
    copy.Assign(back);
    // Assign must carry nested objects too, including a password that is protected in storage but
    // plain in memory.
    EXPECT_EQ(copy.PDF()->Encrypt()->OwnerPassword(), "owner-secret");
    EXPECT_EQ(copy.Watermark()->MarginsCmd(), "[1,2,3,4]");
}

TEST(ConvertPersistence, DifferingResolutionsStayDifferentOnLoad)
{
    TxmlNode root;
    auto ini = TXMLIni::CreateOnNode(&root);
    ini->OpenKey("set", true);
    {
        P set;
        // Saving a default set first creates the sub-sections, which the loop below opens without
        // permission to create them.
        set.SaveToIni(*ini);
    }
    for (auto [key, dpi] : {std::pair{"Picture", "110"}, {"TIFF", "120"}, {"JPEG", "130"}}) {
        // Returns to "set" after each sub-key, so the next one is looked up from the same place
        // and the final load starts there.
        const auto mark = ini->GetBookmark();
        ini->OpenKey(QStringLiteral("\\") + key, false);
        ini->WriteString("DPI", dpi);
        ini->SetBookmark(mark);
    }
    P set;
    // Loading must bypass the coupling between the resolutions. If each loaded value spread to the
    // others, the last one read would win and the three would end up equal.
    set.LoadFromIni(*ini);
    EXPECT_EQ(set.Picture()->DPI(), 110);
    EXPECT_EQ(set.TIFF()->DPI(), 120);
    EXPECT_EQ(set.JPEG()->DPI(), 130);
    // After loading, a change through a setter spreads again, whichever of the objects it starts
    // from.
    set.Picture()->SetDPI(200);
    EXPECT_EQ(set.TIFF()->DPI(), 200);
    EXPECT_EQ(set.JPEG()->DPI(), 200);
    set.TIFF()->SetDPI(300);
    EXPECT_EQ(set.Picture()->DPI(), 300);
    EXPECT_EQ(set.JPEG()->DPI(), 300);
}

// Out-of-range numbers are refused with a clear error and change nothing,
// whether set directly or loaded (a bad stored value keeps the default).
TEST(ConvertBadInput, OutOfRangeValuesAreRefused)
{
    struct Row
    {
        const char *path; // object path, then property
        const char *value;
        const char *kept;
    };
    const Row rows[] = {
        {"Picture.DPI", "0", "150"},          {"Picture.DPI", "100000", "150"},
        {"TIFF.DPI", "0", "150"},             {"JPEG.DPI", "100000", "300"},
        {"JPEG.Quality", "200", "80"},        {"JPEG.Quality", "0", "80"},
        {"TIFF.JPEGQuality", "101", "80"},    {"PDF.ImageCompress", "-1", "70"},
        {"Paper.LeftMarginStr", "-5", "0.3"}, {"Paper.TopMarginStr", "abc", "0.3"},
        {"Watermark.Transparency", "200", "0"}, {"Watermark.LeftMarginStr", "-3", "10"},
        {"Watermark.MarginsCmd", "[1,-2]", "[10,10,10,10]"},
        {"Title.Numeration.Len", "1000", "1"}, {"Title.Header.MarginsStr", "-1x0.5", "0.2x0.2"},
        {"Title.Header.Font.Size", "0", "10"}, {".CombinePages", "0", "1"},
        {".PagesByWidth", "0", "1"},          {"Paper.CustomPaperSizeStr", "0x5", ""},
        {"Picture.SizeCmd", "-5x10", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.path) + "=" + r.value);
        P set;
        const QString path = QLatin1String(r.path);
        // Splits at the last dot: "Title.Header.Font.Size" gives the object path
        // "Title.Header.Font" and the property Size. A leading dot, as in ".CombinePages", leaves
        // the object path empty, which means the set itself.
        const QString objPath = path.section(u'.', 0, -2);
        const QString prop = path.section(u'.', -1);
        QObject *obj = objPath.isEmpty() ? &set : WalkObjectPath(&set, objPath);
        ASSERT_NE(obj, nullptr);
        // Looked up by name at run time, so a renamed property fails here instead of silently
        // skipping its row.
        const int idx = FindPublished(obj->metaObject(), prop);
        ASSERT_GE(idx, 0);
        const QMetaProperty p = obj->metaObject()->property(idx);
        try {
            TextToValue(obj, p, QLatin1String(r.value));
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError &e) {
            EXPECT_GT(std::strlen(e.what()), 10u);
        }
        // Read back as text and compared with the default. A list is refused as a whole: "[1,-2]"
        // must not leave the valid 1 behind as the first margin.
        EXPECT_EQ(ValueToText(obj, p), QLatin1String(r.kept));
    }
    P set;
    int w = 10, h = 20;
    // Five pages of 10 by 20 in the default layout stand in one column, so the width stays 10 and
    // the height becomes 5 * 20 = 100.
    set.CalculateImageDimensions(5, w, h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 100);
}

TEST(ConvertDestination, FirstPdfSizesPictureAndPaper)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("letter.pdf");
    {
        // Painter and writer live in this block because the PDF is complete only when both are
        // gone, the painter first.
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageOrientation(QPageLayout::Landscape);
        QPainter painter(&writer);
        painter.drawText(100, 100, "x");
    }
    P set;
    set.SetConvertType(P::pdtPDF);
    set.List.Add(pdf);
    ASSERT_TRUE(set.InitDestination());
    // Letter in landscape is 11 by 8.5 inches, and at 96 DPI that is 1056 by 816 pixels. The
    // resolution moves from its default of 150 to 96 to match.
    EXPECT_EQ(set.Picture()->Width(), 1056);
    EXPECT_EQ(set.Picture()->Height(), 816);
    EXPECT_EQ(set.Picture()->DPI(), 96);
    EXPECT_EQ(set.Paper()->Size(), TPaperProperties::papCustom);
    EXPECT_NEAR(set.Paper()->CustomPaperSize.Width, 11, 0.01);

    P broken;
    broken.List.Add(dir.filePath("missing.pdf"));
    // A source that cannot be read does not make the call fail; the picture just keeps no size.
    EXPECT_TRUE(broken.InitDestination());
    EXPECT_EQ(broken.Picture()->Width(), 0);
}

// Messages the PDF library sends through Qt's logging while a block runs.
QStringList gLibraryMessages;
// Qt takes a plain function as its handler, which cannot capture a local list, so the texts go to
// the global one.
void CollectMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    gLibraryMessages << text;
}

TEST(ConvertDestination, OnlyAPdfIsOpened)
{
    QTemporaryDir dir;
    const QString pcl = dir.filePath("page.pcl");
    {
        QFile f(pcl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The literal is split before E because E is a hexadecimal digit: written together, \x1bE
        // would be read as one escape and not as ESC followed by E.
        f.write("\x1b" "E\x1b&l0O\x1b(s0p12h10v0s0b3T Hello\r\n\x0c\x1b" "E");
    }
    // A PDF whose header follows a few bytes of junk still sizes the picture.
    const QString late = dir.filePath("late.pdf");
    {
        QPdfWriter writer(late);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        QPainter painter(&writer);
        painter.drawText(100, 100, "x");
    }
    QFile lateFile(late);
    ASSERT_TRUE(lateFile.open(QIODevice::ReadOnly));
    // Moves the PDF header four bytes in, so a check that looks just at the first bytes would take
    // the file for something else.
    const QByteArray bytes = "\r\n\r\n" + lateFile.readAll();
    lateFile.close();
    ASSERT_TRUE(lateFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lateFile.write(bytes);
    lateFile.close();

    struct Case {
        QString source;
        int width; // of the picture afterwards
    } cases[] = {{pcl, 0}, {dir.filePath("missing.pcl"), 0}, {late, 816}};
    // The PCL file and the missing one must leave the width at 0. The late PDF is Letter upright,
    // 8.5 inches * 96 = 816.
    for (const Case &c : cases) {
        gLibraryMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(CollectMessage);
        P set;
        set.List.Add(c.source);
        const bool ok = set.InitDestination();
        // Put back before the checks, so that messages from elsewhere do not land in the list and
        // Qt's normal output works again for later tests.
        qInstallMessageHandler(previous);
        EXPECT_TRUE(ok) << qPrintable(c.source);
        EXPECT_EQ(set.Picture()->Width(), c.width) << qPrintable(c.source);
        // Comparing the joined text instead of a count makes a failure print what the library
        // said. Silence shows that the files that are not PDFs were not handed to it.
        EXPECT_EQ(gLibraryMessages.join(QLatin1Char('\n')), QString()) << qPrintable(c.source);
    }
}

} // namespace
