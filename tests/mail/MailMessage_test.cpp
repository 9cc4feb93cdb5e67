/*
 * Checks how the header side of a mail is built: address texts are parsed or refused, header texts
 * become plain ASCII or encoded words, and a TMailMessage becomes header lines and body bytes.
 * Encoded results are tested by round trip: decodeWords reads the words back and the test compares
 * them with the text that went in. Refusals arrive as EMailError, above all for line breaks, which
 * would end a header line early. The tests share no state, and the last one breaks copies of one
 * valid message.
 */
#include "mail/MailMessage.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace mail;

namespace {

// Decodes the encoded words of a header text the way a mail reader does.
QString decodeWords(const QByteArray &encoded)
{
    QString out;
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="));
    // The bytes of all words are joined and read as UTF-8 once, and text outside the words is
    // dropped. A character cut between two words would therefore still decode here, which is why
    // the encoding test also decodes each word on its own.
    QByteArray bytes;
    for (auto it = word.globalMatch(QString::fromLatin1(encoded)); it.hasNext();)
        bytes += QByteArray::fromBase64(it.next().captured(1).toLatin1());
    return QString::fromUtf8(bytes);
}

} // namespace

TEST(MailMessage, AddressesAreParsedOrRefused)
{
    // An empty Name means an accepted address without a name, which is not the same as nullptr.
    struct Case {
        const char *Text;
        const char *Name;    // nullptr: refused
        const char *Address;
    };
    const Case cases[] = {
        {"ann@example.org", "", "ann@example.org"},
        {"  ann@example.org  ", "", "ann@example.org"},
        {"<ann@example.org>", "", "ann@example.org"},
        {"Ann Lee <ann@example.org>", "Ann Lee", "ann@example.org"},
        {"\"Lee, Ann \\\"A\\\"\" <ann@example.org>", "Lee, Ann \"A\"", "ann@example.org"},
        {"Åsa <åsa@exämple.org>", "Åsa", "åsa@exämple.org"},
        // A quoted name is a name, whatever it holds.
        {"\"alice@example.test, Bob\" <bob@example.test>", "alice@example.test, Bob", "bob@example.test"},
        {"Ann \"The Boss\" Lee <ann@example.org>", "Ann \"The Boss\" Lee", "ann@example.org"},
        {"", nullptr, nullptr},
        {"ann", nullptr, nullptr},
        {"ann@", nullptr, nullptr},
        {"@example.org", nullptr, nullptr},
        {"ann@example..org", nullptr, nullptr},
        {"ann@@example.org", nullptr, nullptr},
        {"ann@example.org, bob@example.org", nullptr, nullptr},
        {"ann@example.org; bob@example.org", nullptr, nullptr},
        {"Ann <ann@example.org> <bob@example.org>", nullptr, nullptr},
        // A second address where the name stands: a mail reader sees two.
        {"alice@example.test, Bob Example <bob@example.test>", nullptr, nullptr},
        {"alice@example.test; Bob <bob@example.test>", nullptr, nullptr},
        {"\"alice@example.test\", \"Bob\" <bob@example.test>", nullptr, nullptr},
        {"Ann@Home <ann@example.org>", nullptr, nullptr},
        {"Ann \"Lee <ann@example.org>", nullptr, nullptr},
        {"Ann <ann@example.org", nullptr, nullptr},
        {"ann lee@example.org", nullptr, nullptr},
        // What would add a header line or an SMTP command.
        {"ann@example.org\r\nBcc: eve@example.org", nullptr, nullptr},
        {"ann@example.org\nRCPT TO:<eve@example.org>", nullptr, nullptr},
        {"Ann\r\n <ann@example.org>", nullptr, nullptr},
        {"ann@example.org\x7f", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.Text);
        // A refused row ends here: parsing it again below would throw out of the test and skip the
        // remaining rows.
        if (!c.Name) {
            EXPECT_THROW(ParseMailAddress(text), EMailError) << c.Text;
            continue;
        }
        const TMailAddress a = ParseMailAddress(text);
        EXPECT_EQ(a.Name, QString::fromUtf8(c.Name)) << c.Text;
        EXPECT_EQ(a.Address, QString::fromUtf8(c.Address)) << c.Text;
    }
    // The wording is part of the contract, so the exception is caught and compared. The refused
    // input is quoted in it unchanged.
    try {
        ParseMailAddress(QStringLiteral("alice@example.test, Bob Example <bob@example.test>"));
        ADD_FAILURE() << "two addresses taken for one";
    } catch (const EMailError &e) {
        EXPECT_STREQ(e.what(), "\"alice@example.test, Bob Example <bob@example.test>\" is not one e-mail address.");
    }
}

TEST(MailMessage, HeaderTextsAreEncodedForMail)
{
    EXPECT_EQ(EncodeHeaderText(QStringLiteral("3 files")), QByteArray("3 files"));
    // A plain text that looks like an encoded word is encoded itself.
    EXPECT_TRUE(EncodeHeaderText(QStringLiteral("=?x?=")).startsWith("=?UTF-8?B?"));
    // Inside the quotes each quote and each backslash gets a backslash of its own, so the text's
    // final backslash cannot escape the closing quote.
    EXPECT_EQ(EncodeDisplayName(QStringLiteral("Lee, \"Ann\" \\")), QByteArray("\"Lee, \\\"Ann\\\" \\\\\""));

    // Long non-ASCII texts: encoded words of at most 75 characters on folded
    // lines, never splitting a character, decoding to the text.
    const QString subject = QStringLiteral("Rechnungen für März – ") + QString(40, QChar(0x00E4))
                          + QString::fromUtf8("\xF0\x9F\x93\x84 Ende");
    // A word spends 10 characters on its prefix and 2 on its suffix. Of 75 that leaves 63, enough
    // for 60 characters of Base64, or 45 bytes. The 40 two-byte letters alone need 80 bytes, so
    // the text must be split, and a cut at a fixed 45 bytes could fall inside a letter.
    const QByteArray encoded = EncodeHeaderText(subject);
    for (const QByteArray &line : encoded.split('\n')) {
        // Splitting at the line feed leaves a carriage return at the end and the folding space at
        // the start, and trimming takes off both.
        const QByteArray word = line.trimmed();
        EXPECT_LE(word.size(), 75) << word.constData();
        EXPECT_TRUE(word.startsWith("=?UTF-8?B?") && word.endsWith("?=")) << word.constData();
        // Removes the 10 characters before and the 2 after the Base64 part. Half a character would
        // decode to the replacement character.
        EXPECT_FALSE(QString::fromUtf8(QByteArray::fromBase64(word.mid(10, word.size() - 12))).contains(QChar::ReplacementCharacter));
    }
    EXPECT_TRUE(encoded.contains("\r\n "));
    EXPECT_EQ(decodeWords(encoded), subject);

    // A very long ASCII subject is folded too, so no line passes the limit.
    const QString longAscii(2000, u'x');
    // decodeWords drops plain text, so equality also proves that all 2000 letters travelled in
    // encoded words.
    EXPECT_EQ(decodeWords(EncodeHeaderText(longAscii)), longAscii);

    EXPECT_THROW(EncodeHeaderText(QStringLiteral("a\r\nBcc: eve@example.org")), EMailError);
    EXPECT_THROW(EncodeHeaderText(QStringLiteral("a\tb")), EMailError);
    // U+2028 is a line separator outside ASCII. It is refused like a line feed, although Base64
    // could carry it.
    EXPECT_THROW(EncodeHeaderText(QString(QChar(0x2028))), EMailError);
}

TEST(MailMessage, HeadersAndTextOfAMessage)
{
    TMailMessage m;
    m.FromName = QStringLiteral("Jörg Brandt");
    m.FromAddress = QStringLiteral("jb@example.org");
    m.To = QStringLiteral("Ann <ann@example.com>");
    m.Subject = QStringLiteral("3 files");
    // One of each line ending: all three must become CRLF, and the existing CRLF must not be
    // doubled.
    m.Body = QStringLiteral("one\ntwo\r\nthree\rfour");
    // A fixed offset in seconds keeps the expected date text independent of the machine's time
    // zone.
    const QDateTime date(QDate(2025, 12, 15), QTime(10, 20, 30), QTimeZone(2 * 3600));
    const QList<QByteArray> h = m.Headers(date);
    // The order is fixed as well as the count, since the checks below go by index.
    ASSERT_EQ(h.size(), 5);
    EXPECT_TRUE(h[0].startsWith("From: =?UTF-8?B?")) << h[0].constData();
    EXPECT_TRUE(h[0].endsWith(" <jb@example.org>"));
    EXPECT_EQ(decodeWords(h[0]), m.FromName);
    EXPECT_EQ(h[1], QByteArray("To: \"Ann\" <ann@example.com>"));
    EXPECT_EQ(h[2], QByteArray("Subject: 3 files"));
    EXPECT_EQ(h[3], QByteArray("Date: Mon, 15 Dec 2025 10:20:30 +0200"));
    // The part before the @ has the form of a UUID, and the domain is taken from the sender's
    // address.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Message-ID: <[0-9a-f-]{36}@example\\.org>$"))
                    .match(QString::fromLatin1(h[4])).hasMatch()) << h[4].constData();
    EXPECT_EQ(m.Recipient(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(m.BodyBytes(), QByteArray("one\r\ntwo\r\nthree\r\nfour"));

    // A negative offset with half an hour: 12600 seconds are 3 hours 30 minutes, written -0330.
    // The day has no leading zero.
    EXPECT_EQ(MailDate(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone(-(3 * 3600 + 1800)))),
              QByteArray("Tue, 2 Jan 2024 03:04:05 -0330"));

    TMailMessage bad = m;
    bad.Subject = QStringLiteral("x\nBcc: eve@example.org");
    EXPECT_THROW(bad.Validate(), EMailError);
    bad = m;
    bad.FromName = QStringLiteral("x\r");
    EXPECT_THROW(bad.Validate(), EMailError);
    bad = m;
    bad.To = QStringLiteral("ann@example.com, eve@example.org");
    // Headers refuses bad input itself, without a call of Validate before it.
    EXPECT_THROW(bad.Headers(), EMailError);
    bad = m;
    bad.FromAddress = QStringLiteral("jb");
    EXPECT_THROW(bad.Validate(), EMailError);
    // An attachment's name goes into a header of its part; its folder does not.
    for (const char *name : {"a\r\nX-Injected: yes.zip", "a\nb.zip", "a\tb.zip"}) {
        bad = m;
        bad.Attachments << QStringLiteral("/tmp/") + QString::fromLatin1(name);
        EXPECT_THROW(bad.Validate(), EMailError) << name;
    }
    TMailMessage good = m;
    good.Attachments << QStringLiteral("/tmp/odd\nfolder/Files000.zip");
    EXPECT_NO_THROW(good.Validate());
}
