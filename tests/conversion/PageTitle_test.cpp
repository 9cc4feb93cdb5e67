/*
 * Checks page titles: the defaults of a new title, the macros replaced in a caption, settings
 * given as text, page numbering and the command keys shown. Each test makes its own title or
 * property set, so nothing passes between tests. Within a test the order of steps matters, because
 * text, font and numbering carry over from one step to the next.
 */
#include "conversion/PageTitle.h"
#include "conversion/PDFConvertProperties.h"
#include "foundation/RangeSplit.h"
#include "foundation/Template.h"

#include <gtest/gtest.h>

using namespace conversion;

namespace {

TEST(PageTitleDefaults, NewTitle)
{
    TPageTitle title;
    TCommentProperties *h = title.Header();
    EXPECT_EQ(h->FPosition, TCommentProperties::cpCenter);
    EXPECT_EQ(h->FPrintMode, TCommentProperties::hfAll);
    EXPECT_EQ(h->GetTextOptions(), TCommentProperties::TCommentTextOptions(TCommentProperties::ctoWordWrap));
    EXPECT_EQ(h->MarginsStr(), "0.2x0.2");
    EXPECT_EQ(h->Font()->Name(), "Tahoma");
    EXPECT_EQ(h->Font()->Size(), 10);
    EXPECT_FALSE(h->Font()->FIsSetup);
    EXPECT_EQ(title.Numeration()->Start(), 1);
    EXPECT_EQ(title.Numeration()->Len(), 1);
    EXPECT_EQ(title.Numeration()->FStartFileIndex, 1);
    EXPECT_TRUE(h->Image()->FEnabled);
    EXPECT_EQ(title.MacroList().split(u'\n').size(), 13);
    EXPECT_TRUE(title.MacroList().contains("[File Name] \n"));
}

TEST(PageTitleCaption, Macros)
{
    TPageTitle title;
    TCommentProperties *h = title.Header();
    // A length of 3 pads the page number, so page 2 reads 002; the total of 10 is not padded.
    title.Numeration()->SetLen(3);
    title.Numeration()->NextPage(2);
    struct Row
    {
        const char *text;
        const char *expected;
    };
    // A file index of 3 is shown as 4, given the default start index of 1. Only [nn] pads it, to
    // 04.
    title.Numeration()->FFileIndex = 3;
    // The handler marks its answers with E:, so the rows show which macros reach it: [x] does,
    // while the page, file and line macros are answered by the title itself.
    title.OnGetMacro = [](QObject *, foundation::TMacro &m, const QString &, int, int) { m.Value = "E:" + m.Name; };
    for (const Row &r : {Row{"Page [page] of [pages]", "Page 002 of 10"}, Row{"[nn]", "04"}, Row{"[n]", "4"},
                         Row{"[NN]", "4"}, Row{"[File Name]", "report.pcl"}, Row{"[File caption]", "report"},
                         Row{"[File Path]", "/docs/report.pcl"}, Row{"[x]", "E:x"}, Row{"a[lf]b", "a\rb"}}) {
        SCOPED_TRACE(r.text);
        h->SetText(QLatin1String(r.text));
        EXPECT_EQ(h->Caption(2, 10, "/docs/report.pcl"), QLatin1String(r.expected));
    }
    // These two checks rest on the last row above, whose [lf] put a line break into the caption. A
    // row added after it would change both.
    EXPECT_TRUE(h->Multiline);
    EXPECT_TRUE(title.Log().startsWith("\r\n\tHeader: a"));
}

TEST(PageTitleOptions, FontCommentAndNumbering)
{
    TPageTitle title;
    TFontProperties *f = title.Header()->Font();
    for (const char *text : {"Arial,12,red", "[Arial,12,red]"}) {
        f->SetFontCmd(QLatin1String(text));
        EXPECT_EQ(f->FontCmd(), "[Arial,12,red]");
    }
    EXPECT_TRUE(f->FIsSetup);
    // A size that is not a number leaves the size at 12.
    f->SetFontCmd("[Arial,big]");
    EXPECT_EQ(f->Size(), 12);
    EXPECT_EQ(f->FontCmd(), "[Arial,12,red]"); // colour kept

    TCommentProperties *h = title.Header();
    h->SetText("   ");
    EXPECT_FALSE(h->IsComment());
    EXPECT_FALSE(h->IsCmdKeyVisible("Text"));
    // Text set after the title was switched off does not switch it on again.
    h->SetVisibleOFF(true);
    h->SetText("x");
    EXPECT_FALSE(h->FVisible);
    // The two margins are read separately: 0.5 is taken, while abc leaves the second at its
    // default of 0.2.
    h->SetMarginsStr("0.5xabc");
    EXPECT_EQ(h->MarginsStr(), "0.5x0.2");
    h->Image()->SetSizeStr("(1.5;2)");
    EXPECT_EQ(h->Image()->SizeStr(), "1.5,2");

    TPageNumeration *n = title.Numeration();
    // The total counts the pages before the start, so a start of 5 gives 4. Two more pages make 6,
    // and with continuing on, saving after the conversion moves the start to 7.
    n->SetStart(5);
    EXPECT_EQ(n->TotalPages, 4);
    n->FContinuePrevDoc = true;
    n->NextPage(1);
    n->NextPage(2);
    EXPECT_EQ(n->TotalPages, 6);
    EXPECT_TRUE(title.SaveAfterConvert());
    EXPECT_EQ(n->Start(), 7);
    EXPECT_THROW(n->SetLen(-1), foundation::EConvertError);
}

TEST(PageTitleKeys, BlankHeaderHidesItsKeys)
{
    TPDFConvertProperties set;
    set.List.Add(QStringLiteral("/d/a.ps"));
    // A blank header also hides the keys nested below it, such as those of its font.
    EXPECT_FALSE(set.IsCmdKeyVisible("Title.Header.Text"));
    EXPECT_FALSE(set.IsCmdKeyVisible("Title.Header.Font.Name"));
    set.Title()->Header()->SetText("x");
    EXPECT_TRUE(set.IsCmdKeyVisible("Title.Header.Font.Name"));
    EXPECT_FALSE(set.IsCmdKeyVisible("Title.Header.Image.FileName")); // no image file
}

} // namespace
