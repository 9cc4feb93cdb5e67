/*
 * Checks the colour conversions, the special folder lookup, the panel colour and the opening of
 * links. Colours are integers with red in the lowest byte and blue in the third, the reverse of
 * the HTML order. The link tests swap in a fake launcher and a fake message function, so no
 * program is started and each attempt is recorded for comparison.
 */
#include "foundation/SystemUtils.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <gtest/gtest.h>
#include <set>

using namespace foundation;

namespace {

TEST(HtmlColors, Table)
{
    EXPECT_EQ(HtmlColorNameCount, 141);
    std::set<std::string> names;
    // The set drops duplicates, so an equal size proves that each name occurs once.
    for (int i = 0; i < HtmlColorNameCount; ++i)
        names.insert(HtmlColorNames[i].name);
    EXPECT_EQ(int(names.size()), HtmlColorNameCount);
    // The table mixes spellings: "lightgrey" is written with an e, the other names here with an a.
    for (const char *grey : {"gray", "darkgray", "dimgray", "darkslategray", "lightslategray", "slategray", "lightgrey"})
        EXPECT_TRUE(names.count(grey)) << grey;
    for (const char *absent : {"grey", "lightgray", "darkgrey", "rebeccapurple"})
        EXPECT_FALSE(names.count(absent)) << absent;
    // lightorange sits between yellow and yellowgreen
    for (int i = 0; i + 2 < HtmlColorNameCount; ++i)
        if (std::string(HtmlColorNames[i].name) == "yellow") {
            EXPECT_STREQ(HtmlColorNames[i + 1].name, "lightorange");
            EXPECT_STREQ(HtmlColorNames[i + 2].name, "yellowgreen");
        }
}

TEST(HtmlColors, Conversions)
{
    // "#FF8000" has red FF, green 80 and blue 00, which gives 0x0080FF. Names match in any case
    // and the "#" is optional, but six hex digits are required. Text that cannot be read gives 0,
    // the same value as black.
    const struct
    {
        QString text;
        std::uint32_t color;
    } toColor[] = {
        {"#FF8000", 0x0080FF}, {"FF8000", 0x0080FF}, {"Tomato", 0x4763FD}, {"#FFF", 0},
        {"ivory", 0xF0F0FF},   {"blanchedalmond", 0xCDFFFF}, {"peachpuff", 0xBDDBFF}, {"lightorange", 0x80D5FF},
        {"nocolour", 0},       {"#12345", 0}, {"#-12345", 0}, {"", 0},
    };
    for (const auto &c : toColor)
        EXPECT_EQ(HtmlToColor(c.text), c.color) << c.text.toStdString();

    // A colour found in the table gives its name, any other gives hex. The table's ivory is
    // 0xF0F0FF, so 0xF0FFFF comes out as "#FFFFF0". The top byte is ignored: 0xAB0A0B0C gives
    // "#0C0B0A".
    const struct
    {
        std::uint32_t color;
        QString html;
    } toHtml[] = {
        {0x0000FF, "red"}, {0xF0F0FF, "ivory"}, {0x563412, "#123456"}, {0xFFFF00, "aqua"}, {0xFF00FF, "fuchsia"},
        {0xF0FFFF, "#FFFFF0"}, {0xAB000000u | 0x0A0B0C, "#0C0B0A"},
    };
    for (const auto &c : toHtml)
        EXPECT_EQ(ColorToHtml(c.color), c.html) << std::hex << c.color;
    EXPECT_EQ(ColorToHtmlHex(0x0000FF), QStringLiteral("#FF0000"));
    EXPECT_EQ(SwapRedBlue(0xFF123456u), 0x563412u);
    bool found = true;
    EXPECT_EQ(HtmlColorNameToColor(QStringLiteral("RED"), found), 0x0000FFu);
    EXPECT_TRUE(found);
    // This function knows names only; hex text, which HtmlToColor accepts, is reported as not
    // found.
    HtmlColorNameToColor(QStringLiteral("#ff0000"), found);
    EXPECT_FALSE(found);
}

TEST(SpecialFolders, FollowXdg)
{
    QString path;
    ASSERT_TRUE(GetSpecialFolderPath(CSIDL_APPDATA, path));
    // Compares with the variable itself, so XDG_DATA_HOME has to be set for the test run.
    EXPECT_EQ(path, qEnvironmentVariable("XDG_DATA_HOME"));
    ASSERT_TRUE(GetSpecialFolderPath(CSIDL_PROFILE, path));
    EXPECT_EQ(path, QDir::homePath());
    EXPECT_TRUE(GetSpecialFolderPath(CSIDL_PERSONAL, path));
    EXPECT_FALSE(path.isEmpty());
    // An unknown folder id must also clear path, which still holds the folder from the previous
    // call.
    EXPECT_FALSE(GetSpecialFolderPath(0x7777, path));
    EXPECT_TRUE(path.isEmpty());
}

TEST(Skin, PanelColorFollowsThePalette)
{
    QPalette p = QApplication::palette();
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow.
    const QPalette saved = p;
    p.setColor(QPalette::Window, QColor(0x11, 0x22, 0x33));
    QApplication::setPalette(p);
    EXPECT_EQ(SkinPanelColor(), 0x332211u);
    QApplication::setPalette(saved);
}

class OpenLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both functions capture this, so TearDown has to replace them before the fixture is
        // destroyed. Programs listed in failing report failure, which makes OpenLink move on to
        // its next choice.
        SetLinkLauncher([this](const QString &program, const QStringList &args) {
            calls << program + u' ' + args.join(u'|');
            return failing.count(program.toStdString()) == 0;
        });
        SetLinkMessage([this](const QString &m) { messages << m; });
    }
    void TearDown() override
    {
        SetLinkLauncher({});
        SetLinkMessage({});
    }
    QStringList calls, messages;
    std::set<std::string> failing;
};

TEST_F(OpenLinkTest, AllowedAddressesGoToXdgOpen)
{
    // The link must arrive unchanged as a single argument; several arguments would show up joined
    // by "|".
    for (const QString &link : {QStringLiteral("https://example.org/help?a=1&b=2"), QStringLiteral("HTTP://example.org"),
                                QStringLiteral("mailto:someone@example.org")}) {
        calls.clear();
        OpenLink(link);
        EXPECT_EQ(calls, QStringList{QStringLiteral("xdg-open ") + link});
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(OpenLinkTest, FallbacksThenMessage)
{
    failing = {"xdg-open"};
    OpenLink(QStringLiteral("https://example.org"));
    EXPECT_EQ(calls, (QStringList{"xdg-open https://example.org", "x-www-browser https://example.org"}));
    EXPECT_TRUE(messages.isEmpty());

    failing = {"xdg-open", "x-www-browser"};
    calls.clear();
    OpenLink(QStringLiteral("https://example.org"));
    EXPECT_EQ(messages, QStringList{"Please, open link \rhttps://example.org\rfor more details"});

    messages.clear();
    calls.clear();
    // Both programs still fail here, yet only xdg-open is tried: a mail address has no browser
    // fallback and goes straight to the message.
    OpenLink(QStringLiteral("mailto:a@b.c"));
    EXPECT_EQ(calls, QStringList{"xdg-open mailto:a@b.c"});
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(OpenLinkTest, OtherAddressesAreNeverStarted)
{
    // Anything but a web or mail address is refused, as is a web address without a host. Each of
    // the seven links leads to one message instead of a launch.
    for (const QString &link : {QStringLiteral("file:///etc/passwd"), QStringLiteral("/usr/bin/xterm"),
                                QStringLiteral("--help"), QStringLiteral("javascript:alert(1)"),
                                QStringLiteral("smb://host/share"), QStringLiteral("http:///nohost"), QString()}) {
        OpenLink(link);
    }
    EXPECT_TRUE(calls.isEmpty()) << calls.join(u',').toStdString();
    EXPECT_EQ(messages.size(), 7);
}

} // namespace
