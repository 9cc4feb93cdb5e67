#include "foundation/TextFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using foundation::TxStringList;

namespace {

QString writeFile(const QTemporaryDir &Dir, const QString &Name, const QByteArray &Bytes)
{
    const QString path = Dir.filePath(Name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(Bytes);
    return path;
}

QByteArray utf16le(const QString &S, bool Bom)
{
    QByteArray out = Bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (QChar c : S) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QByteArray utf16be(const QString &S)
{
    QByteArray out("\xFE\xFF", 2);
    for (QChar c : S) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

struct EncodingCase {
    const char *name;
    QByteArray bytes;
    bool html;
    QStringList lines;
    TxStringList::Encoding encoding;
};

} // namespace

TEST(TxStringList, DecodesEveryEncodingItLoads)
{
    const QString longAscii = QString(200, u'x') + QStringLiteral("\r\nend");
    const QList<EncodingCase> cases = {
        {"utf8 bom", QByteArray("\xEF\xBB\xBF\xC3\xA4", 5), false, {QStringLiteral("ä")}, TxStringList::Encoding::Utf8},
        {"utf8 bom lines", QByteArray("\xEF\xBB\xBFone\r\ntwo\nthree", 17), false,
         {"one", "two", "three"}, TxStringList::Encoding::Utf8},
        // Many zero bytes: UTF-16 little-endian; its mark stays as first character.
        {"utf16le bom, many zeros", utf16le(longAscii, true), false,
         {QChar(0xFEFF) + QString(200, u'x'), "end"}, TxStringList::Encoding::Utf16LE},
        {"utf16le no bom", utf16le(longAscii, false), false, {QString(200, u'x'), "end"},
         TxStringList::Encoding::Utf16LE},
        {"utf16le bom, few zeros", utf16le(QStringLiteral("ab\r\ncd"), true), false, {"ab", "cd"},
         TxStringList::Encoding::Utf16LE},
        {"utf16be bom", utf16be(QStringLiteral("ab\r\ncd")), false, {"ab", "cd"}, TxStringList::Encoding::Utf16BE},
        {"latin-1 bytes", QByteArray("caf\xE9\r\n\x1B*", 8), false, {QStringLiteral("café"), "\x1b*"},
         TxStringList::Encoding::Ansi},
        {"xml declaration utf-8", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xC3\xA4</a>"), true,
         {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", QStringLiteral("<a>ä</a>")}, TxStringList::Encoding::Utf8},
        {"xml declaration without html flag", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xC3\xA4</a>"),
         false, {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", QStringLiteral("<a>Ã¤</a>")},
         TxStringList::Encoding::Ansi},
        {"short file", QByteArray("ab"), false, {"ab"}, TxStringList::Encoding::Ansi},
    };
    QTemporaryDir dir;
    for (const EncodingCase &c : cases) {
        SCOPED_TRACE(c.name);
        TxStringList list(c.html);
        list.LoadFromFileEx(writeFile(dir, QStringLiteral("f.txt"), c.bytes), 0);
        EXPECT_EQ(list, c.lines);
        EXPECT_EQ(list.encoding(), c.encoding);
    }
}

TEST(TxStringList, LimitLeavesOutLastFourBytes)
{
    QTemporaryDir dir;
    QByteArray big(1024 * 1024, 'a');
    TxStringList list;
    list.LoadFromFileEx(writeFile(dir, QStringLiteral("big.txt"), big), 20480);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().size(), 20476);
    // Without a cut by the limit nothing is left out.
    list.LoadFromFileEx(writeFile(dir, QStringLiteral("small.txt"), QByteArray(100, 'b')), 20480);
    EXPECT_EQ(list.first().size(), 100);
}

TEST(TxStringList, MissingFileThrows)
{
    TxStringList list;
    EXPECT_THROW(list.LoadFromFileEx(QStringLiteral("/nonexistent/x.txt"), 0), std::runtime_error);
}

TEST(TxStringList, TextSetterLineEnds)
{
    struct Case {
        QString text;
        bool ignoreNull;
        QStringList lines;
    };
    const QList<Case> cases = {
        {QString::fromLatin1("a\0b", 3), true, {"a", "b"}},
        {QString::fromLatin1("a\0b", 3), false, {"a"}},
        {QString::fromLatin1("a\r\n\0b\rc\nd", 10), true, {"a", "b", "c", "d"}},
        {QStringLiteral("a\r\n\r\nb"), false, {"a", "", "b"}},
    };
    for (const Case &c : cases) {
        TxStringList list;
        list.IgnoreNull = c.ignoreNull;
        list.SetTextStr(c.text);
        EXPECT_EQ(list, c.lines);
    }
    TxStringList custom;
    custom.LineBreak = QStringLiteral("|");
    custom.SetTextStr(QStringLiteral("x|y|"));
    EXPECT_EQ(custom, QStringList({"x", "y"}));
}

TEST(IsPlainTextFile, RulerLinesAndEscapeSequences)
{
    QTemporaryDir dir;
    const QByteArray ruler = QByteArray(72, '_') + "\r\n";
    QByteArray escPairs;
    for (int i = 0; i < 17; ++i)
        escPairs += QByteArray("\x1B\x01", 2);
    struct Case {
        const char *name;
        QByteArray bytes;
        bool plain;
    };
    const QList<Case> cases = {
        {"underscore ruler", "Report\r\n" + ruler + "line\r\n", true},
        {"dash ruler", "x\r\n" + QByteArray(47, '-') + "\r\n", true},
        {"equals ruler", QByteArray(63, '='), true},
        {"star ruler", QByteArray(47, '*'), true},
        {"ruler too short", QByteArray(46, '-'), false},
        {"17 escape pairs before the ruler", "x" + escPairs + "text" + ruler, false},
        {"16 escape pairs before the ruler", "x" + escPairs.mid(2) + "text" + ruler, true},
        {"no ruler", "plain words only", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foundation::IsPlainTextFile(writeFile(dir, QStringLiteral("t.prn"), c.bytes)), c.plain);
    }
    EXPECT_FALSE(foundation::IsPlainTextFile(QStringLiteral("/nonexistent/file.prn")));
}
