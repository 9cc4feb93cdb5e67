/*
 * Splits a command line into name=value pairs by walking it token by token against a table of
 * known keys. JoinCommandLine can build that text from an argument vector, quoting what must not
 * be read as a switch, and TCmdParser::Execute reads it from the program path onward. Key pairs
 * and numbered positional pairs (%1=, %2=) go into one list in the order met, and a later
 * hyphenated piece may still extend the last pair.
 */
#include "foundation/CmdParser.h"

#include "foundation/Token.h"

#include <QRegularExpression>

namespace foundation {

namespace {

const QString kUnknownParam = QStringLiteral("Unknown param ");

// The dash counts as a blank, so a switch is recognised by what was skipped before its token, not
// by the token itself.
bool isSwitchBlank(const QString &blanks)
{
    return blanks.contains(u'-') || blanks.contains(QChar(EnDash));
}

} // namespace

EInvalidParam::EInvalidParam(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

TCmdParser::TCmdParser(const QString &keys, const QString &cmd)
    : FCmd(cmd), FKeyText(keys)
{
}

void TCmdParser::Execute()
{
    FPos = 1;
    FParams.clear();
    FKeys.clear();
    FKeyIsFlag.clear();

    // 1. The key table; a leading "-" marks a flag.
    for (QString line : FKeyText.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        bool flag = false;
        if (line.startsWith(u'-')) {
            line.remove(0, 1);
            flag = true;
        }
        if (line.isEmpty())
            continue;
        FKeys.append(line);
        FKeyIsFlag.push_back(flag);
    }
    auto findKey = [this](const QString &token) -> int {
        for (int i = 0; i < FKeys.size(); ++i)
            if (FKeys.at(i).compare(token, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };

    // 2. The crash reporter's own switch is not ours.
    QString cmd = FCmd;
    // The 10 characters removed below are the length of this text; only its first occurrence goes.
    const qsizetype debugAt = cmd.indexOf(QStringLiteral("--el_debug"));
    if (debugAt >= 0)
        cmd.remove(debugAt, 10);
    // The program path takes number 0, which yields no pair, so the first argument is %1.
    // UnknowParams starts at -1 for the same reason: the path lifts it to 0, and each positional
    // argument ahead of the first key adds one.
    int counter = 0;
    bool keySeen = false;
    UnknowParams = -1;

    // 3. Tokenize.
    const CharSet blanks{u' ', u'"', u'-', EnDash};
    TToken tk(cmd, blanks);
    const QChar quote(u'"');
    while (!tk.Eof()) {
        const QString skipped = tk.SkipBlanks();
        // Quoted text is never a switch, so a quoted "/home/u" keeps its "/".
        if (skipped.contains(quote)) {
            bool found = false;
            const QString text = tk.SkipToToken(QString(quote), found, false);
            if (found)
                tk.SkipChar();
            // An empty quoted argument yields no pair but still uses up its number.
            if (counter > 0 && !text.isEmpty())
                FParams.append(u'%' + QString::number(counter) + u'=' + text);
            ++counter;
            if (!keySeen)
                ++UnknowParams;
            continue;
        }

        bool isSwitch = isSwitchBlank(skipped);
        if (tk.CurrentChar() == u'/') {
            tk.SkipChar();
            isSwitch = true;
        }
        const QString token = tk.SkipToken();
        if (tk.Eof() && token.isEmpty())
            break;

        // An exact key is looked up first, whether or not a dash came before, so a bare word can
        // name a key.
        const int key = findKey(token);
        if (key >= 0) {
            keySeen = true;
            if (FKeyIsFlag[key]) {
                // A flag takes no value. The blanks after it are left to the
                // next round, so a switch or a quoted argument that follows is
                // still read as one (-o -zz glues to -o, -o "a b" is one
                // argument).
                FParams.append(QStringLiteral("-") + token + u'=');
            } else {
                const QString lead = tk.SkipBlanks(quote).trimmed();
                QString value;
                if (lead.startsWith(quote)) {
                    bool found = false;
                    value = tk.SkipToToken(QString(quote), found, false);
                    if (found)
                        tk.SkipChar();
                } else if (tk.CurrentChar() == u'[') {
                    bool found = false;
                    value = tk.SkipToToken(QStringLiteral("]"), found, true);
                } else if (lead == QStringLiteral("-")) {
                    // The dash was skipped as a blank; it is put back so that -r -5 gives r=-5.
                    value = QStringLiteral("-") + tk.SkipToken();
                } else {
                    value = tk.SkipToken();
                }
                FParams.append(token + u'=' + value);
            }
            // After list or l, the words that follow count as leading positional arguments again,
            // and the key itself takes up a number.
            if (token.compare(QStringLiteral("list"), Qt::CaseInsensitive) == 0
                || token.compare(QStringLiteral("l"), Qt::CaseInsensitive) == 0) {
                keySeen = false;
                ++UnknowParams;
                ++counter;
            }
            continue;
        }

        if (isSwitch) {
            // A value glued to its key: the longest key that begins the token wins, so with keys r
            // and re, -re5 gives re=5 and not r=e5.
            int best = -1;
            for (int i = 0; i < FKeys.size(); ++i) {
                const QString &k = FKeys.at(i);
                if (k.size() < token.size() && token.startsWith(k, Qt::CaseInsensitive)
                    && (best < 0 || k.size() > FKeys.at(best).size()))
                    best = i;
            }
            if (best < 0) {
                // No key fits, so the hyphen belongs to the text before it: an unquoted a-b
                // arrives as a and b and ends as %1=a-b.
                if (FParams.isEmpty())
                    throw EInvalidParam(kUnknownParam + token);
                FParams.last() += u'-' + token;
            } else {
                const QString &k = FKeys.at(best);
                FParams.append(k + u'=' + token.mid(k.size()));
            }
            continue;
        }

        if (!keySeen)
            ++UnknowParams;
        if (counter > 0)
            FParams.append(u'%' + QString::number(counter) + u'=' + token);
        ++counter;
    }
}

QString JoinCommandLine(const QStringList &arguments)
{
    QString cmd;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg.contains(u'"'))
            throw EInvalidParam(kUnknownParam + arg);
        // Index 0 is the program path, so a switch stands at 1 or later and its value at 2 or
        // later.
        const bool afterSwitch = i > 1 && (arguments.at(i - 1).startsWith(u'-')
                                           || arguments.at(i - 1).startsWith(QChar(EnDash)));
        if (i > 0 && arg.isEmpty() && !afterSwitch)
            continue;
        if (!cmd.isEmpty())
            cmd += u' ';
        // A switch holds a hyphen itself, so this test has to override needsQuotes, or the switch
        // would be quoted and read as positional. The arguments /bin/v, -o, a-b become "/bin/v" -o
        // "a-b".
        const bool isSwitch = i > 0 && (arg.startsWith(u'-') || arg.startsWith(QChar(EnDash)));
        const bool needsQuotes = i == 0 || arg.isEmpty() || arg.startsWith(u'/') || arg.contains(u' ')
                                 || arg.contains(u'-') || arg.contains(QChar(EnDash));
        if (isSwitch || !needsQuotes)
            cmd += arg;
        else
            cmd += u'"' + arg + u'"';
    }
    return cmd;
}

} // namespace foundation
