/*
 * Exercises TCustomProperties, both directly and through TTestProps, a derived set with properties
 * of many kinds, nested objects and a password. Persistence tests send values through SaveToIni
 * into the in-memory tree of a Store, look at the stored text there, and load it into a fresh set
 * with LoadFromIni. The remaining tests cover copying, convert type parsing, destinations, logs
 * and the debug dump. Some state is process-wide, namely the default locale, the current directory
 * and the remembered folders, so tests that depend on it set it themselves.
 */
#include "foundation/SecretStore.h"
#include "foundation/XMLLog.h"
#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"
#include "options/CustomProperties.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <sys/stat.h>

using namespace options;
using namespace foundation;

namespace {

// A nested option object that is not a property set.
class TFontOptions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Name MEMBER FName)
    Q_PROPERTY(int Size MEMBER FSize)
public:
    using QObject::QObject;
    QString FName = QStringLiteral("Sans");
    int FSize = 10;
};

// Reached through the PDF property of TTestProps, so its value must land in a sub-section of that
// name instead of beside the parent's own values.
class TChildProps : public TCustomProperties
{
    Q_OBJECT
    Q_PROPERTY(int Quality MEMBER FQuality)
public:
    using TCustomProperties::TCustomProperties;
    int FQuality = 75;
};

// Q_CLASSINFO marks Password as secret, which the tests for protected storage, logs and the dump
// build on. wizardThing and CmdThing exist for their name prefixes: the save test expects both to
// be left out. Font is a plain QObject, PDF a property set, and both must be saved as
// sub-sections.
class TTestProps : public TCustomProperties
{
    Q_OBJECT
    Q_CLASSINFO("Secret", "Password")
    Q_PROPERTY(TConvertType ConvertType MEMBER FConvertType)
    Q_PROPERTY(TFeatures Features READ Features WRITE SetFeatures)
    Q_PROPERTY(QByteArray Ansi MEMBER FAnsi)
    Q_PROPERTY(QString Title MEMBER FTitle)
    Q_PROPERTY(QChar Letter MEMBER FLetter)
    Q_PROPERTY(double Scale MEMBER FScale)
    Q_PROPERTY(int Count MEMBER FCount)
    Q_PROPERTY(QString Password MEMBER FPassword)
    Q_PROPERTY(bool wizardThing MEMBER FWizardThing)
    Q_PROPERTY(bool CmdThing MEMBER FCmdThing)
    Q_PROPERTY(options::TCustomProperties *PDF READ Pdf CONSTANT)
    Q_PROPERTY(QObject *Font READ Font CONSTANT)
public:
    // The text form of a type is its name without the pdt prefix. pdtPDFSlice begins with the
    // whole of pdtPDF, so a parser that accepted partial matches would confuse the two.
    enum TConvertType { pdtPDF, pdtJPG, pdtTIF, pdtPDFSlice };
    Q_ENUM(TConvertType)
    enum TFeature { ftA = 1 << 0, ftB = 1 << 1, ftC = 1 << 2 };
    Q_DECLARE_FLAGS(TFeatures, TFeature)
    Q_FLAG(TFeatures)

    explicit TTestProps(QObject *parent = nullptr)
        : TCustomProperties(parent), FPdf(new TChildProps(this)), FFont(new TFontOptions(this))
    {
        // Gives GetFormat and the destination tests a known start; the set does not derive the
        // extension from its type, so a test that needs another one assigns it.
        DefaultExt = QStringLiteral("pdf");
    }
    TCustomProperties *Pdf() const { return FPdf; }
    TFeatures Features() const { return FFeatures; }
    void SetFeatures(TFeatures f) { FFeatures = f; }
    QObject *Font() const { return FFont; }

    // The defaults from here to FCount differ from zero or empty, apart from the enum, so a load
    // test can tell a value that was kept from one that was cleared.
    TConvertType FConvertType = pdtPDF;
    TFeatures FFeatures = ftA;
    QByteArray FAnsi = "ansi";
    QString FTitle = QStringLiteral("title");
    QChar FLetter = u'q';
    double FScale = 2.5;
    int FCount = 7;
    QString FPassword;
    bool FWizardThing = false;
    bool FCmdThing = false;
    // Both sub-objects are created with this set as their QObject parent, which deletes them; the
    // raw pointers must not be deleted by hand.
    TChildProps *FPdf;
    TFontOptions *FFont;
};
// Makes ftB | ftC a TFeatures value. Without it the two unscoped enumerators would combine to a
// plain int, which does not convert to the flags type.
Q_DECLARE_OPERATORS_FOR_FLAGS(TTestProps::TFeatures)

struct Store
{
    // Must stay declared ahead of ini, which is built on its address: members are initialised in
    // this order and destroyed in reverse, so the node outlives the ini.
    TxmlNode root;
    std::shared_ptr<TXMLIni> ini = TXMLIni::CreateOnNode(&root);
    Store() { ini->OpenKey(QStringLiteral("set"), true); }
    // The fallback text tells a name that was not written from one written with an empty value.
    QString get(const QString &name) { return ini->ReadString(name, QStringLiteral("<absent>")); }
    void put(const QString &name, const QString &value) { ini->WriteString(name, value); }
    QString child(const QString &key, const QString &name)
    {
        // Opening the sub-key moves the current position, so it is saved first and restored on
        // both paths. Without that, a later get would read from the sub-section instead of from
        // "set".
        const auto mark = ini->GetBookmark();
        QString v = QStringLiteral("<no key>");
        if (ini->OpenKey(u'\\' + key, false))
            v = ini->ReadString(name, QStringLiteral("<absent>"));
        ini->SetBookmark(mark);
        return v;
    }
};

TEST(PropertySetSave, NewSetWritesDefaultsAndLeavesOutIgnoredOnes)
{
    TCustomProperties set;
    Store s;
    set.SaveToIni(*s.ini);
    // Stored forms are text: booleans as True or False, enums by their full name, numbers in
    // decimal.
    EXPECT_EQ(s.get("KeepFolderStructure"), "True");
    EXPECT_EQ(s.get("IgnoreInvalidSource"), "True");
    EXPECT_EQ(s.get("OpenDestination"), "True");
    EXPECT_EQ(s.get("CheckFileMode"), "cfmAsk");
    EXPECT_EQ(s.get("AttachConvertTime"), "600");
    EXPECT_EQ(s.get("CombineFiles"), "False");
    // These describe a single run or the user interface, or are fixed by the set itself, and must
    // not turn up among the stored settings.
    for (const char *absent : {"Destination", "FileCount", "LogFileName", "Format", "ConvertType", "NoGUI",
                               "wizardShowThreads", "CurrentExt"})
        EXPECT_EQ(s.get(absent), "<absent>") << absent;
    EXPECT_EQ(s.child("ProcessedFiles", "DeleteOriginals"), "False");
}

TEST(PropertySetSave, ValueFormsAndSubSections)
{
    TTestProps set;
    set.FFeatures = {};
    set.FAnsi.clear();
    set.FTitle.clear();
    set.FLetter = u'A';
    set.FScale = 1.5;
    set.FConvertType = TTestProps::pdtTIF;
    set.FPdf->FQuality = 90;
    set.FFont->FSize = 12;
    // German writes 1.5 with a comma. If saving followed the default locale, Scale would become
    // "1,5" and the file could not be read the same way elsewhere.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Store s;
    set.SaveToIni(*s.ini);
    // The default locale belongs to the whole process, so it is put back before the checks and
    // before later tests run.
    QLocale::setDefault(QLocale::c());
    // No flags set has its own marker, so it cannot be mistaken for a value that is missing.
    EXPECT_EQ(s.get("Features"), "<empty>");
    EXPECT_EQ(s.get("Ansi"), "<#0>");
    // The <#0> marker is written for an empty byte array but not for an empty string, although
    // loading accepts it for both.
    EXPECT_NE(s.get("Title"), "<#0>"); // an empty value (the store may leave it out)
    // A character is stored as its code number, here 65 for A.
    EXPECT_EQ(s.get("Letter"), "65");
    EXPECT_EQ(s.get("Scale"), "1.5"); // the same in every locale
    EXPECT_EQ(s.get("ConvertType"), "<absent>"); // in the default ignore list
    EXPECT_EQ(s.get("wizardThing"), "<absent>");
    EXPECT_EQ(s.get("CmdThing"), "<absent>");
    EXPECT_EQ(s.child("PDF", "Quality"), "90");
    EXPECT_EQ(s.child("Font", "Size"), "12");
    EXPECT_EQ(s.child("Font", "Name"), "Sans");

    // The flags are combined as ftC | ftA but stored as "ftA,ftC": the text follows the order of
    // declaration, not the order of use.
    set.FFeatures = TTestProps::ftC | TTestProps::ftA;
    set.SaveToIni(*s.ini);
    EXPECT_EQ(s.get("Features"), "ftA,ftC");
}

TEST(PropertySetLoad, RoundTripOfEveryKind)
{
    TTestProps a;
    a.FFeatures = TTestProps::ftB | TTestProps::ftC;
    a.FAnsi = "äbc";
    a.FTitle = QStringLiteral("Ünïcode");
    a.FLetter = u'Z';
    // 0.1 has no exact binary form, and the check below compares with ==, so the stored text must
    // carry enough digits to give back the same double.
    a.FScale = 0.1;
    a.FCount = -3;
    a.FCheckFileMode = TCustomProperties::cfmRename;
    // 2 to the power of 40 does not fit in 32 bits, so a path through int anywhere on the way
    // would show up as a wrong value.
    a.FAttachConvertTime = 1LL << 40;
    a.FPdf->FQuality = 11;
    a.FFont->FName = QStringLiteral("Mono");
    a.ProcessedFiles()->FErrorFolder = QStringLiteral("/tmp/err");
    Store s;
    a.SaveToIni(*s.ini);
    TTestProps b;
    b.LoadFromIni(*s.ini);
    EXPECT_EQ(b.FFeatures, a.FFeatures);
    EXPECT_EQ(b.FAnsi, a.FAnsi);
    EXPECT_EQ(b.FTitle, a.FTitle);
    EXPECT_EQ(b.FLetter, a.FLetter);
    EXPECT_EQ(b.FScale, a.FScale);
    EXPECT_EQ(b.FCount, a.FCount);
    EXPECT_EQ(b.FCheckFileMode, TCustomProperties::cfmRename);
    EXPECT_EQ(b.FAttachConvertTime, a.FAttachConvertTime);
    EXPECT_EQ(b.FPdf->FQuality, 11);
    EXPECT_EQ(b.FFont->FName, "Mono");
    EXPECT_EQ(b.ProcessedFiles()->FErrorFolder, "/tmp/err");
}

// One stored text and what the loaded set must look like afterwards. The check is a function
// because the properties differ in type.
struct LoadCase
{
    const char *name;
    const char *text;
    std::function<bool(const TTestProps &)> check;
};

// Flag names load regardless of case, spaces and brackets: "[ftb, ftC]" gives 2 | 4 = 6. An empty
// Title text keeps "title", while <#0> really clears it. 99999999999 is above the int limit of
// 2147483647 and counts as a bad number. Letter is the exception to the rule about defaults: "x"
// gives character 0, not the default q.
TEST(PropertySetLoad, StoredTextsAndBadValues)
{
    // Each bad value leaves its property at the default; the good "Count"
    // beside it still loads.
    const LoadCase cases[] = {
        {"Features", "<EMPTY>", [](const TTestProps &p) { return p.FFeatures == TTestProps::TFeatures(); }},
        {"Features", "[ftb, ftC]",
         [](const TTestProps &p) { return p.FFeatures == (TTestProps::ftB | TTestProps::ftC); }},
        {"Features", "ftA,ftZ", [](const TTestProps &p) { return p.FFeatures == TTestProps::ftA; }},
        {"Ansi", "<#0>", [](const TTestProps &p) { return p.FAnsi.isEmpty(); }},
        {"Title", "<#0>", [](const TTestProps &p) { return p.FTitle.isEmpty(); }},
        {"Title", "", [](const TTestProps &p) { return p.FTitle == "title"; }},
        {"Letter", "65", [](const TTestProps &p) { return p.FLetter == u'A'; }},
        {"Letter", "x", [](const TTestProps &p) { return p.FLetter == QChar(0); }},
        {"CheckFileMode", "cfmNope", [](const TTestProps &p) { return p.FCheckFileMode == TCustomProperties::cfmAsk; }},
        {"CheckFileMode", "CFMSKIP", [](const TTestProps &p) { return p.FCheckFileMode == TCustomProperties::cfmSkip; }},
        {"MaxPages", "ten", [](const TTestProps &p) { return p.FMaxPages == 0; }},
        {"MaxPages", "99999999999", [](const TTestProps &p) { return p.FMaxPages == 0; }},
        {"Scale", "abc", [](const TTestProps &p) { return p.FScale == 2.5; }},
        {"Scale", "nan", [](const TTestProps &p) { return p.FScale == 2.5; }},
        {"Scale", "3.25", [](const TTestProps &p) { return p.FScale == 3.25; }},
        {"OpenDestination", "maybe", [](const TTestProps &p) { return p.FOpenDestination; }},
        {"OpenDestination", "false", [](const TTestProps &p) { return !p.FOpenDestination; }},
    };
    for (const LoadCase &c : cases) {
        // A new store and a new set for each case, so that nothing loaded by an earlier row can
        // satisfy a later check.
        Store s;
        s.put(c.name, c.text);
        s.put("Count", "42");
        TTestProps p;
        p.LoadFromIni(*s.ini);
        EXPECT_TRUE(c.check(p)) << c.name << "=" << c.text;
        EXPECT_EQ(p.FCount, 42) << c.name << "=" << c.text;
    }
}

TEST(PropertySetLoad, FloatFromAnOldFileInTheLocaleForm)
{
    // The locale has to be in force while loading, since "1,75" is a number in German but not in
    // the C locale. It goes back before the check so that later tests are unaffected.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Store s;
    s.put("Scale", "1,75");
    TTestProps p;
    p.LoadFromIni(*s.ini);
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(p.FScale, 1.75);
}

TEST(PropertySetSecrets, PasswordIsStoredProtectedAndReadsBack)
{
    TTestProps a;
    a.FPassword = QStringLiteral("s3cret pässword");
    Store s;
    a.SaveToIni(*s.ini);
    const QString stored = s.get("Password");
    EXPECT_FALSE(stored.contains("s3cret"));
    // Not finding the clear text would also hold for a value that was dropped, so the stored text
    // must be recognised as protected too.
    EXPECT_TRUE(TSecretStore::IsProtected(stored));
    TTestProps b;
    b.LoadFromIni(*s.ini);
    EXPECT_EQ(b.FPassword, a.FPassword);

    // After a protected value has been saved, the key file must exist and be readable by its owner
    // alone, and the same goes for entering the folder that holds it.
    const QString keyFile = TSecretStore::DataFolder() + "secret.key";
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(TSecretStore::DataFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PropertySetSecrets, ClearValueOfAnOldFileLoadsAndIsWrittenBackProtected)
{
    Store s;
    // Puts the password in as plain text, with no protection prefix. Loading accepts it unchanged,
    // and the next save over the same store replaces it with the protected form.
    s.put("Password", "old-clear");
    TTestProps p;
    p.LoadFromIni(*s.ini);
    EXPECT_EQ(p.FPassword, "old-clear");
    p.SaveToIni(*s.ini);
    EXPECT_TRUE(TSecretStore::IsProtected(s.get("Password")));
    EXPECT_FALSE(s.get("Password").contains("old-clear"));
}

TEST(PropertySetSecrets, DamagedProtectedValueLeavesTheDefault)
{
    QString stored = TSecretStore::Protect(QStringLiteral("pw"));
    // Swaps one character near the end: A becomes B, and whatever else stands there becomes A. The
    // text thus differs while its length and prefix stay, so the damage must be noticed from the
    // content.
    stored[stored.size() - 3] = stored[stored.size() - 3] == u'A' ? u'B' : u'A';
    // The other two rows carry the prefix with nothing behind it and with characters that cannot
    // be decoded.
    for (const QString &bad : {stored, QStringLiteral("aes256gcm:"), QStringLiteral("aes256gcm:!!!")}) {
        Store s;
        s.put("Password", bad);
        TTestProps p;
        // FPassword starts out empty, so a given text is needed to tell "left alone" from
        // "overwritten with an empty result".
        p.FPassword = QStringLiteral("default");
        p.LoadFromIni(*s.ini);
        EXPECT_EQ(p.FPassword, "default") << bad.toStdString();
    }
}

TEST(PropertySetCopy, AssignCarriesSavedValuesFileListAndConvertType)
{
    TTestProps a;
    a.FCount = 5;
    a.FPassword = QStringLiteral("pw");
    // ConvertType is not written by SaveToIni, so Assign has to carry it by other means than the
    // stored values. The same goes for the file list.
    a.FConvertType = TTestProps::pdtJPG;
    a.List.Add(QStringLiteral("/src/x.pcl"));
    a.SetDestination(QStringLiteral("/out/x.jpg"));
    a.AddLog(liError, QStringLiteral("x"), QStringLiteral("bad"));
    TTestProps b;
    b.Assign(a);
    EXPECT_EQ(b.FCount, 5);
    EXPECT_EQ(b.FPassword, "pw");
    EXPECT_EQ(b.FConvertType, TTestProps::pdtJPG);
    EXPECT_EQ(b.List.Count(), 1);
    // The destination and the collected errors belong to the run of the source set and must not
    // come along with its settings.
    EXPECT_TRUE(b.Destination().isEmpty() || b.Destination() != "/out/x.jpg");
    EXPECT_TRUE(b.Errors().isEmpty());
}

TEST(PropertySetLookup, FindPropertyFormatAndWizardPages)
{
    TTestProps p;
    EXPECT_EQ(p.FindProperty("pdf"), p.Pdf());
    EXPECT_EQ(p.FindProperty("Quality"), nullptr); // not an object
    // GetFormat picks the sub-object that matches the current type: pdtPDF leads to the property
    // PDF. For pdtJPG there is no such property here, and the result is null instead of an error.
    EXPECT_EQ(p.GetFormat(), p.Pdf());
    p.FConvertType = TTestProps::pdtJPG;
    EXPECT_EQ(p.GetFormat(), nullptr); // no JPEG object
    EXPECT_TRUE(p.ShowWizardPage("PDFOptions"));
    EXPECT_TRUE(p.ShowWizardPage("HeaderText"));
    EXPECT_TRUE(p.ShowWizardPage("Header")); // jpg supports page titles
    p.FConvertType = TTestProps::pdtPDFSlice;
    // Slicing keeps the extension pdf but offers no page titles; the page name is given in lower
    // case here.
    EXPECT_FALSE(p.ShowWizardPage("footer"));
    EXPECT_TRUE(p.IsCmdKeyVisible("Font.Size"));
    // A path whose object does not exist still counts as visible, the same as one that resolves.
    EXPECT_TRUE(p.IsCmdKeyVisible("Missing.Size"));
}

struct TypeCase
{
    const char *text;
    int expected; // -1: error
};

// Case and underscores do not matter, so J_P_G is JPG. The rest of the name must match in full:
// "pdtjpg" still has its prefix, "df" is just the tail of PDF and "slice" the tail of PDFSlice, so
// these three are refused.
TEST(ConvertType, ParsingByTheNameWithoutItsPrefix)
{
    const TypeCase cases[] = {{"J_P_G", TTestProps::pdtJPG}, {"pdfslice", TTestProps::pdtPDFSlice},
                              {"PDF", TTestProps::pdtPDF},   {"tif", TTestProps::pdtTIF},
                              {"pdtjpg", -1},                {"df", -1},
                              {"slice", -1},                 {"abc", -1}};
    for (const TypeCase &c : cases) {
        TTestProps p;
        // Starting from a type other than the first enumerator shows that a refused text leaves it
        // alone and does not reset it to zero.
        p.FConvertType = TTestProps::pdtTIF;
        if (c.expected < 0) {
            // Written out instead of using EXPECT_THROW because the message is checked too: it
            // names the class of the set and the text as typed.
            try {
                p.SetConvertTypeStr(c.text);
                ADD_FAILURE() << "no error for " << c.text;
            } catch (const EConvertMethod &e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("TTestProps - Invalid convert method: ") + c.text);
            }
            EXPECT_EQ(p.FConvertType, TTestProps::pdtTIF);
        } else {
            p.SetConvertTypeStr(c.text);
            EXPECT_EQ(int(p.FConvertType), c.expected) << c.text;
        }
    }
    TTestProps p;
    p.FConvertType = TTestProps::pdtJPG;
    EXPECT_EQ(p.GetConvertTypeCmd(), "JPG");
    QString seen;
    // A registered word is handed to the callback instead of being parsed as a type. It is matched
    // without regard to case, and the callback gets the text as typed, "SPECIAL" and not
    // "Special".
    p.RegisterConvertTypeInterceptor("Special", [&](const QString &v) { seen = v; });
    p.SetConvertTypeStr("SPECIAL");
    EXPECT_EQ(seen, "SPECIAL");
    EXPECT_EQ(TCustomProperties().GetConvertTypeCmd(), "");
}

TEST(ConvertType, SingleFileDestinationTakesTheNewExtension)
{
    TTestProps p;
    p.List.Add(QStringLiteral("/src/a.pcl"));
    p.SetDestination(QStringLiteral("/out/a.pdf"));
    // Has to come before SetConvertTypeStr, which rewrites the ending of a single file's
    // destination from a.pdf to a.jpg using the extension known at that moment.
    p.DefaultExt = QStringLiteral("jpg");
    p.SetConvertTypeStr("jpg");
    EXPECT_EQ(p.Destination(), "/out/a.jpg");
}

// Gives each test its own folder tree with an existing out and src/sub, since several rules depend
// on whether a destination is a folder on disk.
class Destinations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        QDir().mkpath(root + "/out");
        QDir().mkpath(root + "/src/sub");
        // Both folders are shared between sets, so a destination left by one test would change the
        // result of InitDestination in the next.
        SetLastDestinationFolder({});
        SetDefaultOutputFolder({});
    }
    QTemporaryDir dir;
    QString root;
};

TEST_F(Destinations, LastDestinationFolderFollowsTheDestination)
{
    TCustomProperties p;
    p.SetDestination(root + "/out/a.pdf");
    EXPECT_EQ(LastDestinationFolder(), root + "/out/");
    // The same folder without its closing slash is still remembered with one, because it exists on
    // disk. A bare file name has no folder, and the remembered one becomes empty.
    p.SetDestination(root + "/out");
    EXPECT_EQ(LastDestinationFolder(), root + "/out/");
    p.SetDestination("bare.pdf");
    EXPECT_EQ(LastDestinationFolder(), "");
    p.SetDestination(root + "/out/");
    // Combining makes the destination a single file, so the closing slash goes. The root "/" is
    // kept, as removing its slash would leave an empty path.
    p.SetCombineFiles(true);
    EXPECT_EQ(p.Destination(), root + "/out");
    p.SetDestination("/");
    p.SetCombineFiles(true);
    EXPECT_EQ(p.Destination(), "/");
}

TEST_F(Destinations, InitDestinationByFileCount)
{
    TCustomProperties p;
    p.DefaultExt = "pdf";
    p.List.Add(root + "/src/x.pcl");
    p.List.SetBasePath(root + "/src/");
    SetLastDestinationFolder(root + "/out/");
    p.InitDestination();
    // With one file the destination is a full file name, made of the remembered folder, the base
    // name x and DefaultExt. With a second file it becomes just the folder.
    EXPECT_EQ(p.Destination(), root + "/out/x.pdf");
    p.List.Add(root + "/src/y.pcl");
    p.InitDestination();
    EXPECT_EQ(p.Destination(), root + "/out/");
}

TEST_F(Destinations, CommandLineDestinations)
{
    // Relative destinations are resolved against the current directory, so the expected paths
    // below hold only after this call.
    QDir::setCurrent(root + "/out");
    {
        TCustomProperties p;
        QString type;
        // With an empty list, "*.pdf" splits into the current folder and the type pdf. With two
        // files in the list, as in the next block, the pattern stays whole, is placed in their
        // folder, and no type is returned.
        p.CmdSetDestination("*.pdf", type);
        EXPECT_EQ(p.Destination(), root + "/out/");
        EXPECT_EQ(type, "pdf");
    }
    {
        TCustomProperties p;
        p.List.Add(root + "/src/a.pcl");
        p.List.Add(root + "/src/b.pcl");
        QString type;
        p.CmdSetDestination("*.pdf", type);
        EXPECT_EQ(p.Destination(), root + "/src/*.pdf");
        EXPECT_EQ(type, "");
    }
    {
        TCustomProperties p;
        QString type;
        // The path is made absolute and tidied, so sub/.. cancels out even though out has no
        // folder named sub.
        p.CmdSetDestination("sub/../x.pdf", type);
        EXPECT_EQ(p.Destination(), root + "/out/x.pdf");
        p.CmdSetDestination(root + "/out/*.jpg", type);
        EXPECT_EQ(p.Destination(), root + "/out/");
        EXPECT_EQ(type, "jpg");
    }
    {
        TCustomProperties p;
        p.DefaultExt = "pdf";
        p.List.Add(root + "/src/sub/c.pcl");
        p.List.SetBasePath(root + "/src/");
        QString type;
        // The part of the source path below the base path is rebuilt: /src/sub/c.pcl without /src/
        // leaves sub, giving out/sub/c.pdf. With FKeepFolderStructure off, the sub-folder is
        // dropped.
        p.CmdSetDestination(root + "/out", type);
        EXPECT_EQ(p.Destination(), root + "/out/sub/c.pdf");
        p.FKeepFolderStructure = false;
        p.CmdSetDestination(root + "/out/", type);
        EXPECT_EQ(p.Destination(), root + "/out/c.pdf");
    }
}

TEST_F(Destinations, ExistingOutputIsNeverLostUnasked)
{
    const QString dest = root + "/out/a.pdf";
    QFile f(dest);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    struct Case
    {
        TCustomProperties::TCheckFileMode mode;
        // Tells whether somebody can be asked. Without a controller cfmAsk turns into skipping, so
        // an unattended run does not overwrite the file.
        bool controller;
        TDestinationAction action;
        QString dest;
    };
    const Case cases[] = {
        {TCustomProperties::cfmRename, false, daWrite, root + "/out/a (000).pdf"},
        {TCustomProperties::cfmAsk, false, daSkip, dest},
        {TCustomProperties::cfmAsk, true, daAsk, dest},
        {TCustomProperties::cfmOverwrite, false, daReplace, dest},
        {TCustomProperties::cfmSkip, false, daSkip, dest},
        {TCustomProperties::cfmCancel, false, daCancel, dest},
    };
    for (const Case &c : cases) {
        // A copy per case, because the function changes its argument when it chooses a new name,
        // as cfmRename does with "a (000).pdf".
        QString d = dest;
        EXPECT_EQ(ResolveExistingDestination(c.mode, d, c.controller), c.action) << int(c.mode);
        EXPECT_EQ(d, c.dest);
        // Holds for overwriting as well: the function decides what is to happen but does not
        // remove the file itself.
        EXPECT_TRUE(QFile::exists(dest));
    }
    QString fresh = root + "/out/new.pdf";
    // The mode matters only when the name is taken; a free one is written even under cfmSkip.
    EXPECT_EQ(ResolveExistingDestination(TCustomProperties::cfmSkip, fresh, false), daWrite);
}

TEST(PropertySetLog, ErrorsWithoutALogAndCounters)
{
    TCustomProperties p;
    p.AddLog(liError, "a.pcl", "broken");
    p.AddLog(liError, "b.pcl", "gone");
    p.AddLog(liWarning, "c.pcl", "odd");
    // Without a log file the errors gather in one string, each closed by a carriage return. The
    // warning is counted but does not appear there.
    EXPECT_EQ(p.Errors(), "a.pcl: broken\rb.pcl: gone\r");
    EXPECT_EQ(p.LogCount(liError), 2);
    EXPECT_EQ(p.LogCount(liWarning), 1);
    EXPECT_EQ(p.LogMode(), int(lmOverwrite));
    EXPECT_EQ(p.LogVerbosity(), int(lvError));
}

TEST(PropertySetLog, TemplateLineOncePerDestination)
{
    QTemporaryDir dir;
    TCustomProperties p;
    const QString log = dir.path() + "/run.log";
    p.SetLogFileName(log);
    // The 3 after the colon is a minimum width, so index 1 prints as 001.
    p.FLogTemplate = QStringLiteral("[file index:3] [source] -> [destination]");
    p.LogMacro.Add("file index", 1);
    p.LogMacro.Add("source", QStringLiteral("a.pcl"));
    p.LogMacro.Add("destination", QStringLiteral("out.pdf"));
    p.AddLog(liSuccess, "a.pcl", "ok");
    // The same line for the same destination is not written twice. Once the macro changes to
    // out2.pdf, the next success produces a line again.
    p.AddLog(liSuccess, "a.pcl", "ok");
    p.AddLog(liWarning, "a.pcl", "odd");
    p.LogMacro.Add("destination", QStringLiteral("out2.pdf"));
    p.AddLog(liSuccess, "a.pcl", "ok");
    // An empty name closes the log, so the file can be read in full below.
    p.SetLogFileName({});
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_EQ(text.count("001 a.pcl -> out.pdf"), 1) << text.toStdString();
    EXPECT_EQ(text.count("001 a.pcl -> out2.pdf"), 1) << text.toStdString();
    EXPECT_FALSE(text.contains("odd"));
    EXPECT_EQ(p.LogCount(liWarning), 1);
}

TEST(PropertySetLog, PasswordNeverReachesTheLog)
{
    QTemporaryDir dir;
    TTestProps p;
    p.FPassword = QStringLiteral("hunter2");
    const QString log = dir.path() + "/run.log";
    p.SetLogFileName(log);
    // The password sits in the middle of a message, as a library error might quote it. The words
    // around it must survive, so masking cannot simply drop the line.
    p.AddLog(liError, "a.pdf", "wrong password hunter2");
    p.SetLogFileName({});
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("hunter2"));
    EXPECT_TRUE(text.contains("wrong password"));
}

TEST(PropertySetLog, XmlLogIsWrittenWhenTheSetIsFreedWithoutPasswords)
{
    QTemporaryDir dir;
    const QString log = dir.path() + "/run.xml";
    {
        TTestProps p;
        EXPECT_EQ(p.XMLLog()->Owner(), &p);
        p.FPassword = QStringLiteral("hunter2");
        p.SetXMLLogFileName(log);
        EXPECT_EQ(p.XMLLogFileName(), log);
        p.XMLLog()->AddSource(QStringLiteral("/in/a.pdf"));
        p.XMLLog()->SetConvertResult(foundation::lcrSkip, QStringLiteral("wrong password hunter2"));
        // Nothing is on disk while the set lives; its destruction at the end of this block writes
        // the file, which is why the set has its own scope.
        EXPECT_FALSE(QFile::exists(log));
    }
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("hunter2"));
    // The mask has eight asterisks for a password of seven characters, so it does not give away
    // the length.
    EXPECT_TRUE(text.contains("reason=\"wrong password ********\"")) << text.toStdString();
}

TEST(PropertySetLog, OutsideXmlLogIsNotFreed)
{
    // Owned here and lent to the set, which may pass a file name on to it but must not delete it.
    // The IsOpen check after the block would touch freed memory if the set did.
    auto outside = std::make_unique<foundation::TXMLLog>();
    {
        TCustomProperties p;
        p.SetXMLLog(outside.get());
        p.SetXMLLogFileName(QStringLiteral("/nonexistent/run.xml"));
        EXPECT_EQ(outside->FileName(), QStringLiteral("/nonexistent/run.xml"));
    }
    EXPECT_TRUE(outside->IsOpen());
    outside->Open({}); // nothing to write
}

TEST(PropertySetDebug, DumpLeavesOutSecrets)
{
    TTestProps p;
    p.FPassword = QStringLiteral("hunter2");
    p.FConvertType = TTestProps::pdtTIF;
    const QString path = SaveDebugProperties(&p);
    ASSERT_FALSE(path.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // ConvertType shows up in the dump without its prefix, although normal saving leaves it out.
    // The password is missing by name as well as by value.
    EXPECT_TRUE(text.contains("ConvertType=\"TIF\"")) << text.toStdString();
    EXPECT_FALSE(text.contains("Password"));
    EXPECT_TRUE(SaveDebugProperties(nullptr).isEmpty());
}

} // namespace

#include "CustomProperties_test.moc"
