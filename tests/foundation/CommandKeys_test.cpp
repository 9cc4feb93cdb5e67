/*
 * Checks that command keys set Qt properties by name. The fixture ties each key to a property path
 * of TOptions; ProcessCommandLine splits a command into pairs and SetKey stores a single value,
 * converted to the property's type. The tests then read the plain fields behind the properties.
 * Keys find their targets by text, so renaming a property breaks them at run time, not at compile
 * time.
 */
#include "foundation/CommandKeys.h"
#include "foundation/CmdParser.h"

#include <gtest/gtest.h>

#include <QLocale>

using namespace foundation;

namespace {

class TSub : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool DeleteOriginals MEMBER FDeleteOriginals)
public:
    using QObject::QObject;
    bool FDeleteOriginals = false;
};

class TOptions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool NoGUI MEMBER FNoGUI)
    Q_PROPERTY(int Resolution MEMBER FResolution)
    Q_PROPERTY(double Scale MEMBER FScale)
    Q_PROPERTY(TMode Mode MEMBER FMode)
    Q_PROPERTY(TParts Parts READ Parts WRITE SetParts)
    Q_PROPERTY(QObject *ProcessedFiles READ Processed CONSTANT)
public:
    enum TMode { mdLow, mdMid, mdHigh };
    // Puts the enumerator names into the meta-object, which lets a value be given as mdMid.
    Q_ENUM(TMode)
    enum TPart { ptA = 1 << 0, ptB = 1 << 1, ptC = 1 << 2 };
    Q_DECLARE_FLAGS(TParts, TPart)
    Q_FLAG(TParts)
    TParts Parts() const { return FParts; }
    void SetParts(TParts p) { FParts = p; }
    // Exposes the child as a QObject, so that the path ProcessedFiles.DeleteOriginals can step
    // into it.
    QObject *Processed() const { return FSub; }

    bool FNoGUI = false;
    int FResolution = 72;
    double FScale = 1;
    TMode FMode = mdLow;
    TParts FParts;
    TSub *FSub = new TSub(this);
};

class TKeys : public TCommandKeys
{
public:
    using TCommandKeys::TCommandKeys;
    void Commit() override { ++commits; }
    int commits = 0;
};

struct Fixture : ::testing::Test
{
    TOptions options;
    // Declared after options because it takes their address; it is also destroyed before them.
    TKeys keys{&options};
    void SetUp() override
    {
        keys.Add("ProcessedFiles.DeleteOriginals", "-do", "delete originals");
        // Only the first word is the key; <dpi> describes the value, and the command line uses
        // plain -r.
        keys.Add("Resolution", "r <dpi>", "resolution");
        keys.Add("Scale", "scale", "scale");
        keys.Add("Parts", "parts", "parts");
        auto format = std::make_unique<TPropertyFormat>();
        format->Add(int(TOptions::mdHigh), "high", "h", "best");
        format->Add(int(TOptions::mdMid), "middle", "m", "");
        keys.Add("Mode", "mode", "mode", std::move(format));
    }
};

TEST_F(Fixture, SwitchesOnAndOffThroughADottedPath)
{
    const struct
    {
        const char *cmd;
        bool expected;
    } cases[] = {{"prog -do", true}, {"prog -do:off", false}, {"prog -do:on", true}};
    for (const auto &c : cases) {
        // Starts from the opposite value, so a key that changed nothing would fail the test.
        options.FSub->FDeleteOriginals = !c.expected;
        EXPECT_TRUE(keys.ProcessCommandLine(c.cmd)) << c.cmd;
        EXPECT_EQ(options.FSub->FDeleteOriginals, c.expected) << c.cmd;
    }
}

TEST_F(Fixture, ValuesByKind)
{
    // The short name h selects mdHigh. In the bracket list names match without case and the
    // unknown "nothing" is ignored, which leaves ptA and ptC, 1 | 4 = 5.
    keys.ProcessCommandLine("prog -r 300 -mode h -parts [ptC, nothing, pta]");
    EXPECT_EQ(options.FResolution, 300);
    EXPECT_EQ(options.FMode, TOptions::mdHigh);
    EXPECT_EQ(options.FParts, TOptions::TParts(TOptions::ptA | TOptions::ptC));
    keys.SetKey("mode", "mdMid");
    EXPECT_EQ(options.FMode, TOptions::mdMid);
    // SetUp adds no such key; the name is matched to the NoGUI property without case, and an empty
    // value switches it on.
    keys.SetKey("-nogui", "");
    EXPECT_TRUE(options.FNoGUI);
    // KeyExists tells whether a key was given, not whether it is defined: r came with the command
    // above, while scale is defined in SetUp but unused so far.
    EXPECT_TRUE(keys.KeyExists("R"));
    EXPECT_FALSE(keys.KeyExists("scale"));
}

TEST_F(Fixture, FloatInTheUsersHabits)
{
    // German writes decimals with a comma, yet both 1.5 and 2,25 must be read correctly.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    keys.SetKey("scale", "1.5");
    EXPECT_EQ(options.FScale, 1.5);
    keys.SetKey("scale", "2,25");
    EXPECT_EQ(options.FScale, 2.25);
    // The default locale belongs to the whole process, so it is put back for later tests. The
    // comma must work here as well.
    QLocale::setDefault(QLocale::c());
    keys.SetKey("scale", "0,5");
    EXPECT_EQ(options.FScale, 0.5);
}

TEST_F(Fixture, ErrorsNameTheKeyAndValue)
{
    try {
        keys.SetKey("bogus", "1");
        FAIL();
    } catch (const EInvalidCommandKey &e) {
        EXPECT_STREQ(e.what(), "Invalid command key name bogus");
    }
    const struct
    {
        const char *key;
        const char *value;
    } bad[] = {{"r", "many"}, {"mode", "extreme"}, {"scale", "x"}};
    for (const auto &b : bad) {
        try {
            keys.SetKey(b.key, b.value);
            ADD_FAILURE() << b.key;
        } catch (const EInvalidCommandKeyValue &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("invalid value \"%1\" for key %2").arg(b.value, b.key));
        }
    }
    // A rejected value leaves the property at its initial 72.
    EXPECT_EQ(options.FResolution, 72);
    // An unknown switch already fails in the parser, hence a different exception type than SetKey
    // throws.
    EXPECT_THROW(keys.ProcessCommandLine("prog -zzz"), EInvalidParam);
}

TEST_F(Fixture, CommitOnlyAfterMoreThanOnePair)
{
    keys.ProcessCommandLine("prog -r 100");
    EXPECT_EQ(keys.commits, 0);
    keys.ProcessCommandLine("prog -r 100 -do");
    // Two pairs give one commit for the whole line, not one each.
    EXPECT_EQ(keys.commits, 1);
    EXPECT_FALSE(keys.ProcessCommandLine("prog"));
}

TEST(PropertyFormat, NamesValuesAndHelp)
{
    TPropertyFormat f;
    f.Add(QStringLiteral("a4"), "A4 paper", "a4", "");
    f.Add(2, "two", "2", "{n} pages");
    EXPECT_TRUE(f.CanConvert("A4 PAPER"));
    EXPECT_EQ(f.Convert("TWO"), QVariant(2));
    // Text that matches no entry comes back unchanged instead of failing.
    EXPECT_EQ(f.Convert("other"), QVariant(QStringLiteral("other")));
    EXPECT_EQ(f.GetName(QStringLiteral("A4"), true), "A4 paper");
    EXPECT_EQ(f.GetName(2, false), "2");
    EXPECT_EQ(f.GetTextHelp(), "{ a4, 2 }\r");
    // Braces in a description mark a placeholder, which the HTML help shows as escaped angle
    // brackets.
    EXPECT_TRUE(f.GetHelp().contains("&lt;n&gt; pages"));
    f.Remove(2);
    EXPECT_FALSE(f.CanConvert("two"));
    EXPECT_EQ(TCommandKeys::ExpandValue("a\\nb\\\\c"), "a\nb\\c");
    EXPECT_EQ(CommandKeyWord("r <dpi>"), "r");
}

} // namespace

#include "CommandKeys_test.moc"
