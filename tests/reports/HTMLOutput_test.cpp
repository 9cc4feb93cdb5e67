/*
 * Writes reports with THTMLOutput into a temporary folder and reads them back as XML, so a page
 * that is not well formed fails as well. The path is the same in each test: rows are built by the
 * fixture helpers, copied with CopyData, written by Process, then turned by readTable into rows of
 * cells to compare. Beside the page itself, the tests check the disk: which pictures folder is
 * used, what is replaced and what must survive. Several steps build on files left by an earlier
 * Process call, so their order matters.
 */
#include "reports/HTMLOutput.h"

#include "reports/ReportFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

// One td or th as a reader of the page gets it: entities are decoded in Text and a br is a
// newline. Href and Img hold the attribute values with their percent-encoding kept, and stay empty
// when the cell has no link or picture.
struct Cell
{
    QString Text, Href, Img;
    bool Head = false;
};

// The table of a well-formed report: its rows of cells. Fails the test on a
// parse error.
std::vector<std::vector<Cell>> readTable(const QString &path, QString &title)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader r(&f);
    std::vector<std::vector<Cell>> rows;
    // Points into the last row while a cell is open and is null otherwise, so white space between
    // cells is not collected. Adding a cell can move the row's storage, which is why the pointer
    // is taken anew after each emplace_back.
    Cell *cell = nullptr;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const QStringView n = r.name();
            if (n == QLatin1String("title"))
                title = r.readElementText();
            else if (n == QLatin1String("tr"))
                rows.emplace_back();
            else if (n == QLatin1String("td") || n == QLatin1String("th")) {
                // Relies on a tr having been met first, since back() needs a row to exist.
                rows.back().emplace_back();
                cell = &rows.back().back();
                cell->Head = n == QLatin1String("th");
            } else if (n == QLatin1String("a") && cell)
                cell->Href = r.attributes().value(QLatin1String("href")).toString();
            else if (n == QLatin1String("img") && cell)
                cell->Img = r.attributes().value(QLatin1String("src")).toString();
            else if (n == QLatin1String("br") && cell)
                cell->Text += u'\n';
        } else if (r.isCharacters() && cell) {
            // Appended, not assigned: a br or an inner tag splits the text of one cell into
            // several pieces.
            cell->Text += r.text();
        } else if (r.isEndElement() && (r.name() == QLatin1String("td") || r.name() == QLatin1String("th"))) {
            cell = nullptr;
        }
    }
    // atEnd() is also true after a parse error, so the loop stops there and the error has to be
    // asked for afterwards.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return rows;
}

class HTMLOutputTest : public ::testing::Test
{
protected:
    void SetUp() override { reportstest::UseCatalogue(); }
    // Each test gets its own fixture object and so an empty folder, which is removed with it. The
    // exact folder listings below depend on that.
    QTemporaryDir dir;
};

TEST_F(HTMLOutputTest, EscapedTextsAndFileLinks)
{
    auto source = reportstest::SourceTable(reportstest::HostileRows());
    auto rows = TReportTask::CopyData(*source);
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize"), QStringLiteral("Notes")});
    const QString file = dir.filePath(QStringLiteral("list.html"));
    THTMLOutput out;
    out.RecordCount = rows->RecordCount();
    ASSERT_TRUE(out.Process(file, *report, nullptr, *rows, source.get()));

    QString title;
    const auto table = readTable(file, title);
    EXPECT_EQ(title, QStringLiteral("Report"));
    // Row 0 holds the headings, so three records make four rows and record n is found at table[n +
    // 1].
    ASSERT_EQ(table.size(), 4u);
    EXPECT_TRUE(table[0][0].Head);
    EXPECT_EQ(table[0][0].Text, QStringLiteral("File name"));
    EXPECT_EQ(table[0][2].Text, QStringLiteral("Notes"));
    // A name that is markup stays text.
    EXPECT_EQ(table[2][0].Text, QStringLiteral("    <img src=x onerror=alert(1)>.pcl"));
    // The link is percent-encoded while the text is not: a space becomes %20 and the angle
    // brackets %3C and %3E. The four spaces that indent the text are no part of the link.
    EXPECT_EQ(table[2][0].Href, QStringLiteral("file:///data/in/%3Cimg%20src=x%20onerror=alert(1)%3E.pcl"));
    EXPECT_EQ(table[1][0].Href, QStringLiteral("file:///data/in/a,b%20%22q%22.pdf"));
    EXPECT_EQ(table[1][1].Text, QStringLiteral("1 234 567"));
    EXPECT_EQ(table[1][2].Text, QStringLiteral("first\nsecond\nthird"));
    EXPECT_EQ(table[3][0].Text, QStringLiteral("    \u00dcn\u00efcode \u00d7 \u65e5\u672c.ps"));
    // The bytes are read directly as well, because readTable returns text with its entities
    // already decoded.
    const QByteArray raw = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_FALSE(raw.contains("<img src=x"));
    // No pictures, no pictures folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("list_Images"))));
}

TEST_F(HTMLOutputTest, PicturesGoBesideTheReport)
{
    std::vector<reportstest::Row> data = reportstest::HostileRows();
    // Records 0 and 2 get an icon and record 1 does not. Pictures are numbered by picture, not by
    // row, so table row 3 shows image2.png and row 2 has no img.
    data[0].Icon = true;
    data[2].Icon = true;
    auto source = reportstest::SourceTable(data);
    auto rows = TReportTask::CopyData(*source);
    auto report = reportstest::ReportOf({QStringLiteral("FileIcon"), QStringLiteral("FileName")});
    const QString file = dir.filePath(QStringLiteral("list.html"));
    THTMLOutput out;
    ASSERT_TRUE(out.Process(file, *report, nullptr, *rows, source.get()));
    // An earlier report's pictures are replaced, never mixed in.
    testsupport::WriteFile(dir.filePath(QStringLiteral("list_Images/stale.png")));
    // The folder was made by the run above and so belongs to the report. This run may replace it
    // whole, and stale.png must be missing from the listing below.
    ASSERT_TRUE(out.Process(file, *report, nullptr, *rows, source.get()));
    QString title;
    const auto table = readTable(file, title);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[1][0].Img, QStringLiteral("list_Images/image1.png"));
    EXPECT_EQ(table[2][0].Img, QString());
    EXPECT_EQ(table[3][0].Img, QStringLiteral("list_Images/image2.png"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("list_Images"))).entryList(QDir::Files),
              (QStringList{QStringLiteral("image1.png"), QStringLiteral("image2.png")}));
    QImage picture(dir.filePath(QStringLiteral("list_Images/image1.png")));
    EXPECT_EQ(picture.size(), QSize(16, 16));
    // Hidden entries are listed too, so a temporary file or folder left behind would fail the
    // comparison.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("list.html"), QStringLiteral("list_Images")}));

    // A name that would read as an address part stays a path.
    const QString odd = dir.filePath(QStringLiteral("week #3 100%.html"));
    // In an address, # starts a fragment and % an escape, so the src carries %23 and %25. The
    // folder on disk keeps the plain characters.
    ASSERT_TRUE(out.Process(odd, *report, nullptr, *rows, source.get()));
    EXPECT_EQ(readTable(odd, title)[1][0].Img, QStringLiteral("week%20%233%20100%25_Images/image1.png"));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("week #3 100%_Images/image1.png"))));
    // Removed so that the last listing can expect the same two entries as before.
    QDir(dir.filePath(QStringLiteral("week #3 100%_Images"))).removeRecursively();
    QFile::remove(odd);

    // A report that cannot be written leaves the pictures it found.
    EXPECT_THROW(out.Process(dir.filePath(QStringLiteral("gone/list.html")), *report, nullptr, *rows, nullptr),
                 EReportOutput);
    // The folder "gone" does not exist, so Process throws instead of returning false. Nothing
    // half-written may show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("list.html"), QStringLiteral("list_Images")}));
}

// What has the pictures folder's name without a report having made it is
// the user's: it is neither replaced nor followed. A report written onto a
// link replaces the link.
TEST_F(HTMLOutputTest, TheUsersFoldersAndLinksAreNeverTaken)
{
    std::vector<reportstest::Row> data = reportstest::HostileRows();
    data[0].Icon = true;
    auto source = reportstest::SourceTable(data);
    auto rows = TReportTask::CopyData(*source);
    auto report = reportstest::ReportOf({QStringLiteral("FileIcon"), QStringLiteral("FileName")});
    const auto path = [&](const char *name) { return dir.filePath(QString::fromUtf8(name)); };
    testsupport::WriteFile(path("Holiday_Images/beach.jpg"), "JFIF");
    testsupport::WriteFile(path("Documents/contract.pdf"), "%PDF-1.4");
    // Following this link would put pictures among the user's documents, or clear that folder to
    // make room for them.
    ASSERT_TRUE(QFile::link(path("Documents"), path("list_Images")));
    testsupport::WriteFile(path("Documents/old.html"), "<p>mine</p>");
    ASSERT_TRUE(QFile::link(path("Documents/old.html"), path("old.html")));

    THTMLOutput out;
    // The first run has to find free folder names. The second has to recognise its own folders and
    // reuse them: the listing below has Holiday_Images2 but no Holiday_Images3.
    for (int run = 0; run < 2; ++run) {
        for (const char *name : {"Holiday.html", "list.html", "old.html"})
            ASSERT_TRUE(out.Process(path(name), *report, nullptr, *rows, source.get())) << name;
    }
    EXPECT_EQ(testsupport::ReadFile(path("Holiday_Images/beach.jpg")), "JFIF");
    EXPECT_EQ(testsupport::ReadFile(path("Documents/contract.pdf")), "%PDF-1.4");
    EXPECT_EQ(testsupport::ReadFile(path("Documents/old.html")), "<p>mine</p>");
    EXPECT_EQ(QFileInfo(path("list_Images")).symLinkTarget(), path("Documents"));
    // The link gave way to a regular file, while its target kept its text, as checked above.
    EXPECT_FALSE(QFileInfo(path("old.html")).isSymLink());
    // The pictures took the next free names, and a second report replaced
    // its own.
    QString title;
    EXPECT_EQ(readTable(path("Holiday.html"), title)[1][0].Img, QStringLiteral("Holiday_Images2/image1.png"));
    EXPECT_EQ(readTable(path("list.html"), title)[1][0].Img, QStringLiteral("list_Images2/image1.png"));
    EXPECT_EQ(readTable(path("old.html"), title)[1][0].Img, QStringLiteral("old_Images/image1.png"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Documents"), QStringLiteral("Holiday.html"),
                           QStringLiteral("Holiday_Images"), QStringLiteral("Holiday_Images2"),
                           QStringLiteral("list.html"), QStringLiteral("list_Images"), QStringLiteral("list_Images2"),
                           QStringLiteral("old.html"), QStringLiteral("old_Images")}));
    // Shows that nothing was written through either link, not even a hidden file.
    EXPECT_EQ(QDir(path("Documents")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("contract.pdf"), QStringLiteral("old.html")}));
}

} // namespace
