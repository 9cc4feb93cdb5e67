#include "foundation/XmlIni.h"

#include "foundation/FileUtils.h"
#include "support/SettingsLockHolder.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace foundation;
using testsupport::WaitUntil;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class XmlIniTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("sub/desktop.xml"); }
};

} // namespace

TEST_F(XmlIniTest, KeysRelativePathsAndTheRoot)
{
    auto ini = TXMLIni::Create(path());
    EXPECT_THROW(ini->WriteString("a", "b"), IniException); // the key is the root
    EXPECT_TRUE(ini->OpenKey("Desktop", true));
    EXPECT_TRUE(ini->OpenKey("\\Main", true));
    EXPECT_EQ(ini->GetKeyNode()->GetPath(), "Root\\Desktop\\Main");
    ini->WriteString("x", "1");
    EXPECT_TRUE(ini->OpenKey("Main", true));
    EXPECT_EQ(ini->GetCurrent()->GetPath(), "Root\\Main");
    EXPECT_TRUE(ini->OpenKey("DESKTOP\\main", false));
    EXPECT_EQ(ini->ReadString("X", "d"), "1");
    EXPECT_TRUE(ini->OpenKey("\\", false));
    EXPECT_EQ(ini->GetKeyNode()->GetName(), "Main");
    EXPECT_TRUE(ini->OpenKey("", false));
    EXPECT_EQ(XMLNodeOf(ini->GetKeyNode()), ini->RootNode());

    EXPECT_FALSE(ini->OpenKey("A\\B", false));
    EXPECT_EQ(ini->GetKeyNode(), nullptr);
    EXPECT_THROW(ini->ReadString("x", ""), IniException);
    try {
        ini->ReadInteger("x", 0);
    } catch (const IniException &e) {
        EXPECT_STREQ(e.what(), "Open key before writing");
    }
}

TEST_F(XmlIniTest, TypedValuesAndTheirTextForms)
{
    auto ini = TXMLIni::Create(path());
    ASSERT_TRUE(ini->OpenKey("K", true));
    ini->WriteBool("b", true);
    EXPECT_EQ(ini->GetKeyNode()->GetValues("b"), "True");
    const std::tuple<const char *, bool, bool> bools[] = {
        {"TRUE", false, true}, {"1", false, true}, {"yes", true, false}, {"2", true, false}, {"", true, true}};
    for (const auto &[text, def, want] : bools) {
        ini->WriteString("b", text);
        EXPECT_EQ(ini->ReadBool("b", def), want) << text;
    }
    EXPECT_TRUE(ini->ReadBool("absent", true));
    ini->WriteInteger("i", -7);
    EXPECT_EQ(ini->ReadInteger("i", 3), -7);
    ini->WriteString("i", "x");
    EXPECT_EQ(ini->ReadInteger("i", 3), 3);
    EXPECT_EQ(ini->ReadString("absent", "def"), "def");

    const TRect def{0, 0, 100, 100};
    ini->WriteString("r", "[1,2]");
    EXPECT_EQ(ini->ReadRect("r", def), (TRect{1, 2, 100, 100}));
    ini->WriteString("r", "(5,6,7,8)");
    EXPECT_EQ(ini->ReadRect("r", def), (TRect{5, 6, 7, 8}));
    EXPECT_EQ(ini->ReadRect("absent", def), def);
    ini->WriteRect("r", {1, 2, 3, 4});
    EXPECT_EQ(ini->ReadString("r", ""), "[1,2,3,4]");
    ini->WriteString("p", "[3,4]");
    EXPECT_EQ(ini->ReadPoint("p", {9, 9}), QPoint(3, 4));
    ini->WriteString("p", "[x,4]");
    EXPECT_EQ(ini->ReadPoint("p", {9, 9}), QPoint(9, 4));
    ini->WritePoint("p", {-1, 2});
    EXPECT_EQ(ini->ReadString("p", ""), "[-1,2]");
    ini->WriteOrdValues("o", "alpha,beta", 1);
    EXPECT_EQ(ini->ReadOrdValue("o", "alpha,beta", 0), 1);
    EXPECT_EQ(ini->SectionCount(), 5);
}

TEST_F(XmlIniTest, ListsOnKeysAndOnTheRoot)
{
    auto ini = TXMLIni::Create(path());
    ini->WriteList("Top", "r1\r\nr2\n", 0);
    EXPECT_EQ(ini->ReadList("top"), "r1\r\nr2");
    ASSERT_TRUE(ini->OpenKey("K", true));
    ini->WriteList("L", "one\r\ntwo\rthree", 2);
    EXPECT_EQ(ini->GetKeyNode()->FindNode("L", false)->Count(), 2);
    EXPECT_EQ(ini->ReadList("L"), "one\r\ntwo");
    EXPECT_EQ(ini->ReadList("none"), "");
    EXPECT_EQ(ini->SectionCount(), 0); // sub-keys and lists are not values
}

TEST_F(XmlIniTest, FlushWritesAtomicallyAndRoundTrips)
{
    {
        auto ini = TXMLIni::Create(path());
        ini->SetFileMode(0600);
        ASSERT_TRUE(ini->OpenKey("Services\\EMail", true));
        ini->WriteString("Host", "smtp & co");
        ini->WriteString("Empty", "");
        ini->WriteList("Recent", "a\r\nb", 0);
        EXPECT_TRUE(ini->Flush());
    }
    EXPECT_EQ(QFile(path()).permissions() & 0x0077, 0); // nothing for group or others
    const QByteArray first = readAll(path());
    EXPECT_EQ(first.toStdString(),
              "<?xml version=\"1.0\"?>\r\n<!-- created by Quenbry XML package -->\r\n"
              "  <Services>\r\n    <EMail Host=\"smtp &amp; co\" >\r\n      <Recent>\r\n"
              "        <Item>a</Item>\r\n        <Item>b</Item>\r\n      </Recent>\r\n"
              "    </EMail>\r\n  </Services>\r\n");
    auto again = TXMLIni::Create(path());
    EXPECT_TRUE(again->LoadError().isEmpty());
    ASSERT_TRUE(again->OpenKey("services\\email", false));
    EXPECT_EQ(again->ReadString("host", ""), "smtp & co");
    EXPECT_FALSE(again->GetKeyNode()->ValueExists("Empty"));
    EXPECT_TRUE(again->Flush());
    EXPECT_EQ(readAll(path()), first);

    again->SetReadOnly(true);
    again->WriteString("Host", "changed");
    EXPECT_FALSE(again->Flush());
    EXPECT_EQ(readAll(path()), first);
}

TEST_F(XmlIniTest, DamagedFileIsNeverOverwritten)
{
    const QByteArray cases[] = {"<Desktop a=\"1\"><Main b=\"2\"", QByteArray("<Desktop/>\0\0\0", 13),
                                "<Desktop/><!-- open", "<",
                                // Garbage, and a section whose "<" was lost.
                                "This is no settings file at all.",
                                "<Desktop a=\"1\"/>\r\nServices>\r\n  <EMail smtp=\"x\"/>\r\n</Services>\r\n",
                                "<Desktop>\r\n  Main Rect=\"[1,2,3,4]\"/>\r\n</Desktop>\r\n"};
    for (const QByteArray &bytes : cases) {
        writeAll(dir.filePath("d.xml"), bytes);
        auto ini = TXMLIni::Create(dir.filePath("d.xml"));
        EXPECT_FALSE(ini->LoadError().isEmpty());
        ini->OpenKey("New", true);
        ini->WriteString("v", "1");
        EXPECT_FALSE(ini->Flush());
        EXPECT_EQ(readAll(dir.filePath("d.xml")), bytes);
    }
    // "<>" no longer ends reading: everything after it is kept and saved.
    writeAll(dir.filePath("e.xml"), "<A a=\"1\"/>\r\n<>\r\n<B b=\"2\"/>");
    auto ini = TXMLIni::Create(dir.filePath("e.xml"));
    EXPECT_TRUE(ini->LoadError().isEmpty());
    ASSERT_TRUE(ini->OpenKey("B", false));
    EXPECT_EQ(ini->ReadString("b", ""), "2");
    EXPECT_TRUE(ini->Flush());
    EXPECT_TRUE(readAll(dir.filePath("e.xml")).contains("<B b=\"2\" />"));
}

// Write-on-change: a file nobody changed stays byte for byte, a damaged one
// is set aside (never lost) once there is something new to write.
TEST_F(XmlIniTest, WriteOnChangeLeavesUnchangedFilesAndSetsDamagedOnesAside)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        bool damaged;
    };
    const Case cases[] = {
        {"missing", QByteArray(), false},
        {"empty", "", false},
        {"truncated", "<?xml version=\"1.0\"?>\r\n<Desktop>\r\n  <Main Rect=\"[1,2", true},
        {"foreign", "<svg width=\"3\"><g/></svg>", false},
        {"binary", QByteArray("\x89PNG\r\n\0\0", 8), true},
        {"garbage", "settings? no", true},
        {"a lost <", "<Desktop>\r\n  Main Rect=\"[1,2,3,4]\" />\r\n</Desktop>\r\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        const QString file = d.filePath("desktop.xml");
        if (!c.bytes.isNull())
            writeAll(file, c.bytes);
        auto ini = TXMLIni::Create(file);
        ini->SetWriteOnChange(true);
        EXPECT_EQ(!ini->LoadError().isEmpty(), c.damaged);
        EXPECT_FALSE(ini->Flush()); // nothing changed: nothing written
        EXPECT_EQ(QFileInfo::exists(file), !c.bytes.isNull());
        EXPECT_EQ(readAll(file), c.bytes);

        ASSERT_TRUE(ini->OpenKey("Desktop\\Main", true));
        ini->WriteBool("Maximize", true);
        EXPECT_TRUE(ini->Flush());
        auto back = TXMLIni::Create(file);
        EXPECT_TRUE(back->LoadError().isEmpty());
        ASSERT_TRUE(back->OpenKey("Desktop\\Main", false));
        EXPECT_TRUE(back->ReadBool("Maximize", false));
        if (c.damaged) {
            EXPECT_EQ(ini->SetAsideName(), file + ".damaged");
            EXPECT_EQ(readAll(file + ".damaged"), c.bytes);
        } else {
            EXPECT_TRUE(ini->SetAsideName().isEmpty());
        }
        EXPECT_FALSE(ini->Flush()); // written once; unchanged since
    }
    // A second damaged file does not replace the first one set aside.
    QTemporaryDir d;
    const QString file = d.filePath("desktop.xml");
    writeAll(file + ".damaged", "first");
    writeAll(file, "<A");
    auto ini = TXMLIni::Create(file);
    ini->SetWriteOnChange(true);
    ini->OpenKey("B", true);
    ini->WriteString("v", "1");
    EXPECT_TRUE(ini->Flush());
    EXPECT_EQ(readAll(file + ".damaged"), "first");
    EXPECT_EQ(readAll(file + ".damaged1"), "<A");
}

// Only a regular file of bounded size is read, never through a link and
// never waiting on a FIFO; a write replaces whatever has the name, never
// the file a link points to.
TEST_F(XmlIniTest, ANameThatIsNoRegularFileIsSetAsideNotFollowed)
{
    const QString other = dir.filePath("other.txt");
    writeAll(other, "the user's own file");
    struct Case {
        const char *what;
        std::function<bool(const QString &)> make;
    };
    const Case cases[] = {
        {"fifo", [](const QString &f) { return ::mkfifo(QFile::encodeName(f).constData(), 0600) == 0; }},
        {"link to /dev/zero", [](const QString &f) { return QFile::link(QStringLiteral("/dev/zero"), f); }},
        {"link to another file", [&](const QString &f) { return QFile::link(other, f); }},
        {"too large", [](const QString &f) {
             QFile big(f); // sparse: no disk space taken
             return big.open(QIODevice::WriteOnly) && big.resize(qint64(17) * 1024 * 1024);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        const QString file = d.filePath("desktop.xml");
        ASSERT_TRUE(c.make(file));
        auto ini = TXMLIni::Create(file);
        ini->SetWriteOnChange(true);
        EXPECT_FALSE(ini->LoadError().isEmpty());
        ASSERT_TRUE(ini->OpenKey("Desktop\\Main", true));
        ini->WriteBool("Maximize", true);
        EXPECT_TRUE(ini->Flush());
        EXPECT_EQ(ini->SetAsideName(), file + ".damaged");
        EXPECT_TRUE(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink());
        auto back = TXMLIni::Create(file);
        EXPECT_TRUE(back->LoadError().isEmpty()) << back->LoadError().toStdString();
        ASSERT_TRUE(back->OpenKey("Desktop\\Main", false));
    }
    EXPECT_EQ(readAll(other), "the user's own file");
}

// Two running copies of the program over one file: each write keeps what the
// other stored meanwhile and changes only what it changed itself.
TEST_F(XmlIniTest, TwoStoresOnOneFileKeepEachOthersChanges)
{
    {
        auto start = TXMLIni::Create(path());
        start->OpenKey("Desktop\\Main", true);
        start->WriteString("Rect", "[1,2,3,4]");
        start->WriteString("Maximize", "False");
        start->OpenKey("Old", true);
        start->WriteString("v", "1");
        start->OpenKey("Recent", true);
        start->WriteList("Folders", "/a\n/b\n/c", 0);
        ASSERT_TRUE(start->Flush());
    }
    auto first = TXMLIni::Create(path());
    first->SetWriteOnChange(true);
    auto second = TXMLIni::Create(path());
    second->SetWriteOnChange(true);

    ASSERT_TRUE(first->OpenKey("Services\\EMail", true));
    first->WriteString("smtp", "mail.example.org");
    ASSERT_TRUE(first->OpenKey("Desktop\\Main", true));
    first->WriteString("Maximize", "True");
    EXPECT_TRUE(first->Flush());

    ASSERT_TRUE(second->OpenKey("Desktop\\Main", true));
    second->WriteString("Rect", "[5,6,7,8]");
    ASSERT_TRUE(second->OpenKey("Old", false));
    second->SectionDelete();
    ASSERT_TRUE(second->OpenKey("Recent", true));
    second->WriteList("Folders", "/x", 0);
    EXPECT_TRUE(second->Flush());
    // The first one's next write takes nothing back.
    ASSERT_TRUE(first->OpenKey("Desktop\\Tree", true));
    first->WriteInteger("Width", 200);
    EXPECT_TRUE(first->Flush());

    auto file = TXMLIni::Create(path());
    EXPECT_TRUE(file->LoadError().isEmpty());
    ASSERT_TRUE(file->OpenKey("Services\\EMail", false));
    EXPECT_EQ(file->ReadString("smtp", ""), "mail.example.org");
    ASSERT_TRUE(file->OpenKey("Desktop\\Main", false));
    EXPECT_EQ(file->ReadString("Rect", ""), "[5,6,7,8]");
    EXPECT_EQ(file->ReadString("Maximize", ""), "True");
    ASSERT_TRUE(file->OpenKey("Desktop\\Tree", false));
    EXPECT_EQ(file->ReadInteger("Width", 0), 200);
    EXPECT_FALSE(file->FindKey("Old"));
    ASSERT_TRUE(file->OpenKey("Recent", false));
    EXPECT_EQ(file->ReadList("Folders"), "/x");
}

// A copy whose save holds the lock (stopped, or on a slow network home):
// the other never writes without the lock, keeps its changes meanwhile and
// writes them once the lock is free, so neither copy's change is lost.
TEST_F(XmlIniTest, AFlushNeverWritesWithoutTheLockAndWritesOnceItIsFree)
{
    {
        auto start = TXMLIni::Create(path());
        start->OpenKey("Desktop\\Main", true);
        start->WriteString("Rect", "[1,2,3,4]");
        ASSERT_TRUE(start->Flush());
    }
    // What the stopped copy writes when it goes on: the file as it read it,
    // with its own change (an e-mail account).
    const QString theirs = dir.filePath("theirs.xml");
    ASSERT_TRUE(QFile::copy(path(), theirs));
    {
        auto other = TXMLIni::Create(theirs);
        other->OpenKey("Services\\EMail", true);
        other->WriteString("email", "ann@example.com");
        ASSERT_TRUE(other->Flush());
    }
    testsupport::TSettingsLockHolder stopped(path(), readAll(theirs));
    ASSERT_TRUE(stopped.Holding());

    auto ini = TXMLIni::Create(path());
    ini->SetWriteOnChange(true);
    int told = 0;
    ini->SetOnFlushPending([&] { ++told; });
    ASSERT_TRUE(ini->OpenKey("Desktop\\Main", true));
    ini->WriteString("Rect", "[5,6,7,8]");
    const QByteArray before = readAll(path());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(ini->Flush());
    EXPECT_LT(clock.elapsed(), 4000) << "the window waits only a moment";
    EXPECT_TRUE(ini->FlushPending());
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(ini->FlushWithin(300));
    EXPECT_EQ(told, 2);
    EXPECT_EQ(readAll(path()), before);

    // The stopped copy goes on while this one waits for the lock.
    std::thread goOn([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(stopped.Release());
    });
    EXPECT_TRUE(ini->FlushWithin(60000));
    goOn.join();
    EXPECT_FALSE(ini->FlushPending());
    auto file = TXMLIni::Create(path());
    EXPECT_TRUE(file->LoadError().isEmpty());
    ASSERT_TRUE(file->OpenKey("Services\\EMail", false));
    EXPECT_EQ(file->ReadString("email", ""), "ann@example.com");
    ASSERT_TRUE(file->OpenKey("Desktop\\Main", false));
    EXPECT_EQ(file->ReadString("Rect", ""), "[5,6,7,8]");
    EXPECT_FALSE(ini->Flush()); // all written
}

// The kernel frees the lock of a copy that died: it is taken at once.
TEST_F(XmlIniTest, TheLockOfACopyThatDiedIsTakenAtOnce)
{
    QDir().mkpath(dir.filePath("sub"));
    testsupport::TSettingsLockHolder crashed(path());
    ASSERT_TRUE(crashed.Holding());
    crashed.Kill();
    auto ini = TXMLIni::Create(path());
    ini->SetWriteOnChange(true);
    ASSERT_TRUE(ini->OpenKey("Desktop\\Main", true));
    ini->WriteString("Rect", "[5,6,7,8]");
    EXPECT_TRUE(ini->Flush());
    EXPECT_FALSE(ini->FlushPending());
    EXPECT_TRUE(readAll(path()).contains("[5,6,7,8]"));
}

// A copy killed while it wrote the file leaves its new file (a whole copy of
// the settings) beside it; the next start or save removes it, unless a live
// copy holds the lock and may be writing it right now. Nothing else goes.
TEST_F(XmlIniTest, WhatACopyKilledWhileWritingLeftIsRemoved)
{
    const QString folder = dir.filePath("sub");
    QDir().mkpath(folder);
    // A real one: a process killed in the middle of a write.
    const pid_t writer = ::fork();
    if (writer == 0) {
        TReplaceFile half(path(), 0600);
        half.Write("<?xml version=\"1.0\"?>\r\n<Desktop>");
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    const auto leftovers = [&] {
        QStringList found;
        for (const QString &f : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (f.startsWith(".desktop.xml."))
                found << f;
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return leftovers().size() == 1; }, 20000));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    const QString killed = folder + "/" + leftovers().at(0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(killed).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Names that are not a write's leftovers stay.
    const QStringList others{".desktop.xml.my-notes", ".other.xml.abc12", "desktop.xml.ab12"};
    for (const QString &name : others)
        writeAll(folder + "/" + name, "kept");
    writeAll(dir.filePath("mine.txt"), "the user's");
    ASSERT_TRUE(QFile::link(dir.filePath("mine.txt"), folder + "/.desktop.xml.zz9"));

    {
        // While a live copy holds the lock, the start leaves it.
        testsupport::TSettingsLockHolder writing(path());
        ASSERT_TRUE(writing.Holding());
        auto ini = TXMLIni::Create(path());
        ini->SetWriteOnChange(true);
        EXPECT_TRUE(QFileInfo::exists(killed));
    }
    {
        // The next start removes it.
        auto ini = TXMLIni::Create(path());
        ini->SetWriteOnChange(true);
        EXPECT_FALSE(QFileInfo::exists(killed));
    }
    // And so does a save, when the start left it.
    writeAll(killed, "left");
    std::shared_ptr<TXMLIni> ini;
    {
        testsupport::TSettingsLockHolder writing(path());
        ASSERT_TRUE(writing.Holding());
        ini = TXMLIni::Create(path());
        ini->SetWriteOnChange(true);
    }
    EXPECT_TRUE(QFileInfo::exists(killed));
    ASSERT_TRUE(ini->OpenKey("Desktop\\Main", true));
    ini->WriteString("Rect", "[5,6,7,8]");
    EXPECT_TRUE(ini->Flush());
    EXPECT_FALSE(QFileInfo::exists(killed));
    for (const QString &name : others)
        EXPECT_EQ(readAll(folder + "/" + name), "kept") << name.toStdString();
    EXPECT_TRUE(QFileInfo(folder + "/.desktop.xml.zz9").isSymLink());
    EXPECT_EQ(readAll(dir.filePath("mine.txt")), "the user's");
}

TEST_F(XmlIniTest, FailedFindKeyLeavesTheKeyWhereItWas)
{
    auto ini = TXMLIni::Create(path());
    ASSERT_TRUE(ini->OpenKey("A\\B", true));
    ASSERT_TRUE(ini->OpenKey("Other", true));
    EXPECT_FALSE(ini->FindKey("A\\B\\C"));
    EXPECT_EQ(ini->GetKeyNode()->GetPath(), "Root\\Other");
    EXPECT_TRUE(ini->FindKey("a\\b"));
    EXPECT_EQ(ini->GetKeyNode()->GetPath(), "Root\\A\\B");
    EXPECT_TRUE(ini->FindKey(""));
    EXPECT_EQ(XMLNodeOf(ini->GetKeyNode()), ini->RootNode());
}

TEST_F(XmlIniTest, OpenKeyWithAttributesFindsWhatItCreated)
{
    auto ini = TXMLIni::Create(path());
    bool opened = false;
    ini->OpenKey("Sets\\Set", "Name=first\r\nKind=pdf\r\n", false, opened);
    EXPECT_FALSE(opened);
    for (int i = 0; i < 3; ++i) {
        ini->OpenKey("Sets\\Set", "Name=first\r\nKind=pdf\r\n", true, opened);
        EXPECT_TRUE(opened);
    }
    TxmlNode *sets = ini->RootNode()->FindNode("Sets");
    ASSERT_EQ(sets->Count(), 1);
    EXPECT_EQ(sets->GetNodes(0)->GetValues("Name"), "first");
    EXPECT_EQ(sets->GetNodes(0)->GetValues("Kind"), "pdf");
    ini->OpenKey("Sets\\Set", "Name=second", true, opened);
    EXPECT_EQ(sets->Count(), 2);
    ini->OpenKey("Sets", true);
    ini->OpenKey("\\Set", "Name=third", true, opened);
    EXPECT_EQ(sets->Count(), 3);
    ini->OpenKey("\\", "Name=x", true, opened);
    EXPECT_FALSE(opened) << "a key needs a name";
}

TEST_F(XmlIniTest, SectionsBookmarksAndMoveKey)
{
    auto ini = TXMLIni::Create(path());
    ASSERT_TRUE(ini->OpenKey("A", true));
    ini->WriteString("v", "1");
    ini->OpenKey("\\Sub", true);
    const auto mark = ini->GetBookmark();
    ini->OpenKey("A", false);
    ini->SectionClear();
    EXPECT_EQ(ini->SectionCount(), 0);
    EXPECT_EQ(ini->GetKeyNode()->Count(), 0);
    EXPECT_THROW(ini->SetBookmark(mark), IniException); // Sub is gone
    ini->SectionDelete();
    EXPECT_EQ(ini->GetKeyNode(), nullptr);
    EXPECT_THROW(ini->SectionDelete(), IniException);
    EXPECT_THROW(ini->AddItem(), IniException);

    ini->OpenKey("S", true);
    ini->WriteString("s", "1");
    ini->OpenKey("D", true);
    ini->WriteString("d", "2");
    ini->OpenKey("Other", true);
    IXMLNodePtr moved = ini->MoveKey("S", "D");
    EXPECT_EQ(moved->GetName(), "S");
    EXPECT_EQ(moved->GetAttr()->Count(), 0);
    TxmlNode *root = ini->RootNode();
    EXPECT_EQ(root->GetNodes(root->Count() - 1), XMLNodeOf(moved));
    EXPECT_EQ(root->FindNode("D")->GetValues("s"), "1");
    const auto here = ini->GetBookmark();
    ini->OpenKey("Other", false);
    ini->SetBookmark(here);
    EXPECT_EQ(ini->GetKeyNode()->GetName(), "S");
}

TEST_F(XmlIniTest, StoresOnStreamsNodesAndOtherStores)
{
    QBuffer buffer;
    buffer.setData("<K v=\"1\"/>");
    buffer.open(QIODevice::ReadWrite);
    auto onStream = TXMLIni::CreateOnStream(&buffer);
    ASSERT_TRUE(onStream->OpenKey("K", false));
    EXPECT_EQ(onStream->ReadInteger("v", 0), 1);
    buffer.seek(0);
    EXPECT_TRUE(onStream->Flush());
    EXPECT_TRUE(buffer.data().startsWith("<?xml version=\"1.0\"?>\r\n"));

    TxmlNode tree("Root");
    auto onNode = TXMLIni::CreateOnNode(&tree);
    EXPECT_EQ(onNode->GetKeyNode(), nullptr);
    EXPECT_TRUE(onNode->OpenKey("X", true));
    onNode->WriteString("a", "b");
    EXPECT_FALSE(onNode->Flush());
    auto second = TXMLIni::CreateOnIni(onNode);
    EXPECT_EQ(second->ReadString("a", ""), "b");
    second->OpenKey("Y", true);
    EXPECT_EQ(onNode->GetKeyNode()->GetName(), "X");
    onNode.reset();
    second.reset();
    EXPECT_EQ(tree.Count(), 2); // the tree belongs to its maker
}

TEST_F(XmlIniTest, ReloadAndSwitchingFiles)
{
    auto ini = TXMLIni::Create(path());
    ini->OpenKey("A", true);
    ini->WriteString("v", "1");
    ini->Reload(); // never flushed: the change is gone
    EXPECT_FALSE(ini->FindKey("A"));
    ini->OpenKey("A", true);
    ini->WriteString("v", "2");
    const QString other = dir.filePath("other.xml");
    ini->SetFileName(other); // flushes the first file
    EXPECT_TRUE(readAll(path()).contains("v=\"2\""));
    EXPECT_EQ(ini->GetFileName(), other);
    EXPECT_EQ(XMLNodeOf(ini->GetKeyNode()), ini->RootNode());
}
