/*
 * Applies command-line keys to the published properties of an owner object and renders help for
 * them. ProcessCommandLine builds the key table from the records made with Add, lets TCmdParser
 * turn the text into pairs, then hands each pair to SetKey after the Start hook. SetKey finds the
 * record, follows its dotted path to a target object and writes the value according to the
 * property's kind, using the record's TPropertyFormat, if any, to translate names. Records must
 * therefore be added before a command line is processed. The help methods and GetOptions read the
 * same records, while KeyExists reads the pairs kept from the last run.
 */
#include "foundation/CommandKeys.h"

#include "foundation/CmdParser.h"
#include "foundation/Reflection.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

namespace foundation {

namespace {

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString programFileName()
{
    const QStringList args = QCoreApplication::arguments();
    return args.isEmpty() ? QString() : QFileInfo(args.first()).fileName();
}

// Drops the whole run of leading marks, so --x and /x both give x; the help methods then put their
// own prefix in front.
QString stripKeyPrefix(const QString &shortName)
{
    int i = 0;
    while (i < shortName.size() && (shortName[i] == u'-' || shortName[i] == u'/' || shortName[i] == u'\\'))
        ++i;
    return shortName.mid(i);
}

// The two-argument form of arg fills both places in one pass, so a %2 inside the typed value stays
// as typed.
[[noreturn]] void invalidValue(const QString &key, const QString &value)
{
    throw EInvalidCommandKeyValue(
        QStringLiteral("invalid value \"%1\" for key %2").arg(value, key).toStdString());
}

// A float typed by a user in the locale's habits: blanks and group
// separators dropped, "," and "." both taken as the decimal separator.
bool readUserFloat(const QString &text, double &value)
{
    // The group test spares comma and point, since both become the decimal separator: in an
    // English locale 1,5 reads as 1.5, and 1,234.5 is refused for having two separators.
    const QLocale locale;
    const QString group = locale.groupSeparator();
    const QString decimal = locale.decimalPoint();
    QString t;
    for (QChar c : text) {
        if (c.isSpace() || (!group.isEmpty() && QString(c) == group && group != QStringLiteral(",")
                            && group != QStringLiteral(".")))
            continue;
        if (c == u',' || c == u'.')
            t += decimal;
        else
            t += c;
    }
    bool ok = false;
    value = locale.toDouble(t, &ok);
    return ok;
}

} // namespace

// The text itself is the key for the translation lookup. Braces are replaced before escaping, so
// {file} shows as file in literal angle brackets and is not taken for a tag.
QString CommandHelpText(const QString &text)
{
    QString t = QCoreApplication::translate("CommandKeys", text.toUtf8().constData());
    t.replace(u'{', u'<').replace(u'}', u'>');
    return t.toHtmlEscaped();
}

// What follows the word is a hint for the help: "-o {file}" gives -o. ProcessCommandLine and
// SetKey both use this word, so the parser's keys and the record lookup agree.
QString CommandKeyWord(const QString &shortName)
{
    const QString t = shortName.trimmed();
    int end = 0;
    while (end < t.size() && t[end] != u' ' && t[end] != u'<' && t[end] != u'\t')
        ++end;
    return t.left(end);
}

// --- TPropertyFormat

QString TPropertyFormat::GetItemHelp(const TPropertyRecord &record) const
{
    return CommandHelpText(record.Description.isEmpty() ? record.ShortName : record.Description);
}

void TPropertyFormat::Add(const QVariant &value, const QString &longName, const QString &shortName,
                          const QString &description)
{
    FList.push_back({value, longName, shortName, description});
}

// The result has the type of the record's value, or is a string on a miss; SetKey chooses how to
// write the property by that type.
QVariant TPropertyFormat::Convert(const QString &name) const
{
    for (const TPropertyRecord &r : FList) {
        if (sameText(r.LongName, name) || sameText(r.ShortName, name))
            return r.Value;
    }
    return name;
}

// Removes the first equal record only. Leaving at once is needed because erase invalidates the
// iterator.
void TPropertyFormat::Remove(const QVariant &value)
{
    for (auto it = FList.begin(); it != FList.end(); ++it) {
        if (it->Value == value) {
            FList.erase(it);
            return;
        }
    }
}

bool TPropertyFormat::CanConvert(const QString &name) const
{
    for (const TPropertyRecord &r : FList) {
        if (sameText(r.LongName, name) || sameText(r.ShortName, name))
            return true;
    }
    return false;
}

// The reverse of Convert. Two strings compare without case, other values by QVariant equality; a
// value outside the table gives an empty name.
QString TPropertyFormat::GetName(const QVariant &value, bool bLong) const
{
    for (const TPropertyRecord &r : FList) {
        const bool textual = r.Value.metaType().id() == QMetaType::QString && value.metaType().id() == QMetaType::QString;
        const bool same = textual ? sameText(r.Value.toString(), value.toString()) : r.Value == value;
        if (same)
            return bLong ? r.LongName : r.ShortName;
    }
    return {};
}

QString TPropertyFormat::GetHelp() const
{
    QString out = QStringLiteral("<UL>");
    for (const TPropertyRecord &r : FList)
        out += QStringLiteral("<li><font color=Navy><b>  ") + r.ShortName + QStringLiteral("</b></font> - ")
               + GetItemHelp(r);
    return out + QStringLiteral("</UL>");
}

QString TPropertyFormat::GetTextHelp() const
{
    QStringList names;
    for (const TPropertyRecord &r : FList)
        names.append(r.ShortName);
    return QStringLiteral("{ ") + names.join(QStringLiteral(", ")) + QStringLiteral(" }\r");
}

// --- TCommandKeys

TCommandKeys::TCommandKeys(QObject *owner)
    : Usage(QStringLiteral("\"&lt;source&gt;\" \"&lt;destination&gt;\" &lt;options&gt;"))
    , FOwner(owner)
{
}

TCommandKeys::~TCommandKeys() = default;

// The list owns the record. Each is allocated separately, so the returned pointer stays valid
// while the list grows. userData is only stored and is not freed here.
PCommandRecord TCommandKeys::Add(const QString &longName, const QString &shortName, const QString &description,
                                 std::unique_ptr<TPropertyFormat> format, void *userData)
{
    auto rec = std::make_unique<TCommandRecord>();
    rec->LongName = longName;
    rec->ShortName = shortName;
    rec->Description = description;
    rec->Format = std::move(format);
    rec->UserData = userData;
    FList.push_back(std::move(rec));
    return FList.back().get();
}

// Parsing finishes before Start and the first SetKey, so a parser error changes no property and,
// with the base Clear, leaves Params empty.
bool TCommandKeys::ProcessCommandLine(const QString &cmd)
{
    Clear();
    QStringList keys;
    for (const auto &rec : FList) {
        const QString word = CommandKeyWord(rec->ShortName);
        keys.append(word);
        // A flag also accepts :off and :on as part of its name. Both extra words keep the leading
        // dash, so the parser treats them as flags too: -o:off becomes the pair "-o:off=".
        if (rec->ShortName.startsWith(u'-')) {
            keys.append(word + QStringLiteral(":off"));
            keys.append(word + QStringLiteral(":on"));
        }
    }
    AddKeys(keys);
    TCmdParser parser(keys.join(u'\n'), cmd);
    parser.Execute();
    FParams = parser.Params();
    UnknowParams = parser.UnknowParams;
    const bool any = !FParams.isEmpty();
    Start();
    for (int i = 0; i < FParams.size(); ++i) {
        ParamNumber = i;
        const QString &pair = FParams.at(i);
        // Splitting at the first "=" lets a value hold more of them. Positional pairs such as
        // %1=a.txt go to SetKey too; with an owner set, the base version throws for them unless a
        // record has that name, so a class that accepts files has to override it.
        const qsizetype eq = pair.indexOf(u'=');
        SetKey(eq < 0 ? pair : pair.left(eq), eq < 0 ? QString() : pair.mid(eq + 1));
    }
    // A single pair is not committed; kept as the established rule.
    if (FParams.size() > 1)
        Commit();
    return any;
}

QObject *TCommandKeys::GetPropertyObject(const QString &longName)
{
    return WalkObjectPath(FOwner, longName);
}

// An unknown key or a refused value throws, while a missing owner, target object or property ends
// the call silently, so a record may name something the owner lacks.
void TCommandKeys::SetKey(const QString &key, const QString &value)
{
    if (key.isEmpty() || !FOwner)
        return;
    // Handled ahead of the records, so it needs none; the value is ignored, and an owner without a
    // NoGUI property is left alone.
    if (sameText(key, QStringLiteral("-nogui"))) {
        const int idx = FindPublished(FOwner->metaObject(), QStringLiteral("NoGUI"));
        if (idx >= 0)
            FOwner->metaObject()->property(idx).write(FOwner, true);
        return;
    }
    TCommandRecord *rec = nullptr;
    for (const auto &r : FList) {
        const QString sn = CommandKeyWord(r->ShortName);
        if (sameText(key, r->LongName) || sameText(key, sn) || sameText(key, sn + QStringLiteral(":off"))
            || sameText(key, sn + QStringLiteral(":on"))) {
            rec = r.get();
            break;
        }
    }
    if (!rec)
        throw EInvalidCommandKey(("Invalid command key name " + key).toStdString());

    QObject *target = rec->LongName.contains(u'.') ? GetPropertyObject(rec->LongName) : FOwner;
    if (!target)
        return;
    // Without a dot lastIndexOf gives -1, so mid(0) keeps the whole name; Page.Left gives Left.
    const QString propName = rec->LongName.mid(rec->LongName.lastIndexOf(u'.') + 1);
    const int idx = FindPublished(target->metaObject(), propName);
    if (idx < 0)
        return;
    const QMetaProperty prop = target->metaObject()->property(idx);
    const TPropKind kind = PropertyKind(prop);

    // An empty value counts as on, so the pair "-o=" writes true to a Bool. "-o:off=" has an empty
    // value too and is off through its name.
    const bool onOffValue = value.isEmpty() || sameText(value, QStringLiteral("on")) || sameText(value, QStringLiteral("off"));
    if (onOffValue && (kind == TPropKind::Bool || kind == TPropKind::Enum)) {
        // The suffix counts only when the key is not the record's own word, so a record whose word
        // itself ends in :off can still be switched on.
        const bool off = sameText(value, QStringLiteral("off"))
                         || (!sameText(key, CommandKeyWord(rec->ShortName)) && key.endsWith(QStringLiteral(":off"), Qt::CaseInsensitive));
        // With more than two values, on and off pick nothing definite, so the pair is dropped
        // without an error.
        if (EnumValueCount(prop) > 2)
            return;
        bool done = false;
        if (kind == TPropKind::Bool) {
            done = prop.write(target, !off);
        } else {
            // Off is the first declared key and on the second, by position and not by numeric
            // value. If the write fails, the general conversion below gets its turn and may throw.
            const QMetaEnum e = prop.enumerator();
            done = TextToValue(target, prop, QString::fromLatin1(e.key(off ? 0 : 1)));
        }
        if (done)
            return;
    }

    if (kind == TPropKind::Set) {
        QString list = value;
        if (list.startsWith(u'[')) {
            list = list.mid(1);
            if (list.endsWith(u']'))
                list.chop(1);
        }
        const QMetaEnum e = prop.enumerator();
        QStringList members;
        for (const QString &item : list.split(u',')) {
            QString name = item.trimmed();
            if (rec->Format)
                name = rec->Format->Convert(name).toString();
            for (int i = 0; i < e.keyCount(); ++i) {
                const int bit = e.value(i);
                // Only single-bit keys count as members: 4 & 3 is 0, so 4 passes; 6 & 5 is 4, so
                // the combined mask 6 is skipped, and so is 0. A name matching no such key is left
                // out of the list, not refused.
                const bool ordinalInRange = bit > 0 && (bit & (bit - 1)) == 0; // 1 << 0 .. 1 << 30
                if (ordinalInRange && sameText(QString::fromLatin1(e.key(i)), name))
                    members.append(name);
            }
        }
        if (!TextToValue(target, prop, members.join(u',')))
            invalidValue(key, value);
        return;
    }

    // From here the type of the converted value decides the route: text is parsed, while a typed
    // value from the format table is written directly or through its key name.
    const QVariant converted = rec->Format ? rec->Format->Convert(value) : QVariant(value);
    bool ok = false;
    if (kind == TPropKind::Float) {
        double d = 0;
        ok = converted.metaType().id() == QMetaType::QString ? readUserFloat(converted.toString(), d)
                                                             : (d = converted.toDouble(&ok), ok);
        ok = ok && prop.write(target, d);
    } else if (converted.metaType().id() == QMetaType::QString || converted.metaType().id() == QMetaType::QByteArray) {
        ok = TextToValue(target, prop, converted.toString());
    } else if ((kind == TPropKind::Enum || kind == TPropKind::Set) && converted.canConvert<int>()) {
        // valueToKey returns null for a number that has no key, and the pair is then refused.
        const char *name = prop.enumerator().valueToKey(converted.toInt());
        ok = name && TextToValue(target, prop, QString::fromLatin1(name));
    } else if (kind == TPropKind::Bool) {
        ok = prop.write(target, converted.toBool());
    } else {
        QVariant v = converted;
        ok = v.convert(prop.metaType()) && prop.write(target, v);
    }
    if (!ok)
        invalidValue(key, value);
}

// Compares names as the parser wrote them: a flag given as -o is found by "-o" but not by "o", and
// one given as -o:off only by "-o:off".
bool TCommandKeys::KeyExists(const QString &shortName, const QString &longName) const
{
    for (const QString &pair : FParams) {
        const QString name = pair.left(pair.indexOf(u'='));
        if (sameText(name, shortName) || (!longName.isEmpty() && sameText(name, longName)))
            return true;
    }
    return false;
}

// Compares the full short name, not just its key word, so a hint after the word has to be
// included. The record stays owned by the list.
PCommandRecord TCommandKeys::FindCommand(const QString &key) const
{
    for (const auto &r : FList) {
        if (sameText(r->LongName, key) || sameText(r->ShortName, key))
            return r.get();
    }
    return nullptr;
}

void TCommandKeys::AddExample(const QString &example, int customData)
{
    FExamples.emplace_back(example, customData);
}

// customData is there for overrides. An override that returns an empty text drops the example from
// GetHelp.
QString TCommandKeys::FormatExample(const QString &example, int customData) const
{
    Q_UNUSED(customData);
    return u' ' + programFileName() + u' ' + CommandHelpText(example);
}

// Both characters of a pair are consumed together, so a doubled backslash before n gives a
// backslash and n, not a line break. Other escapes and a lone backslash at the end stay unchanged.
QString TCommandKeys::ExpandValue(const QString &value)
{
    if (!value.contains(u'\\'))
        return value;
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            if (value[i + 1] == u'\\') {
                out += u'\\';
                ++i;
                continue;
            }
            if (value[i + 1] == u'n') {
                out += u'\n';
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

QString TCommandKeys::GetHelp(bool clipboard) const
{
    QString h = QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />");
    h += QStringLiteral("<STYLE type=\"text/css\">body {font-family: Calibri; font-size: 12pt} "
                        ".key {color: black; font-weight: bold} .key_desc {color: black} .key_off {color: gray} "
                        ".key_img {position: relative; left: -18px} "
                        ".cmd {color: DeepSkyBlue; font-weight: bold; font-size: 120%} .cmd_comment {font-weight: bold} "
                        ".macro {font-weight: bold} .macro_sample {color: Goldenrod; font-weight: bold}</STYLE>");
    h += QStringLiteral("<basefont face=\"Calibri\">");
    h += CommandHelpText(QStringLiteral("Usage of the command line prompt is follows:")) + QStringLiteral("<p class=\"cmd\">")
         + programFileName() + u' ' + CommandHelpText(Usage) + QStringLiteral("</p>");
    h += QStringLiteral("<p class=\"cmd_comment\">")
         + CommandHelpText(QStringLiteral("Be sure to use quotations for any folders or file names with spaces."))
         + QStringLiteral("</p>\r");
    h += GetHelpHeader();
    h += QStringLiteral("<P><b>") + CommandHelpText(QStringLiteral("Options:")) + QStringLiteral("</b>\r<UL>\r");
    for (const auto &r : FList) {
        if (!IsVisible(*r))
            continue;
        QString keyText = stripKeyPrefix(r->ShortName);
        if (IsSwitch(*r))
            keyText += QStringLiteral("<span class=\"key_off\">:off</span>");
        QString link;
        // The link carries the address of the format object as its number, so it identifies that
        // object only while the record exists.
        if (r->Format && !clipboard)
            link = QStringLiteral("<a href=prop%1 class=\"key_img\">").arg(quintptr(r->Format.get()))
                   + (r->Format->FVisible ? QStringLiteral("<img src=\"minus.gif\">") : QStringLiteral("<img src=\"plus.gif\">"))
                   + QStringLiteral("</a>");
        h += QStringLiteral("<li>") + link + QStringLiteral("<span class=\"key\"> -") + keyText
             + QStringLiteral("</span><span class=\"key_desc\"> - ") + CommandHelpText(r->Description)
             + QStringLiteral("</span>\r");
        if (!r->Comment.isEmpty())
            h += QStringLiteral("<br><font color=gray>")
                 + QCoreApplication::translate("CommandKeys", r->Comment.toUtf8().constData()) + QStringLiteral("</font>\r");
        if (r->Format && r->Format->FVisible)
            h += r->Format->GetHelp();
    }
    h += QStringLiteral("</UL>\r");
    QStringList examples;
    for (const auto &[example, data] : FExamples) {
        const QString line = FormatExample(example, data);
        if (!line.isEmpty())
            examples.append(QStringLiteral("<li>") + line);
    }
    if (!examples.isEmpty())
        h += QStringLiteral("<p><b>") + CommandHelpText(QStringLiteral("Examples:")) + QStringLiteral("</b><UL>")
             + examples.join(QStringLiteral("\r\n")) + QStringLiteral("</UL>\r");
    return h;
}

QString TCommandKeys::GetTextHelp() const
{
    QString out = QStringLiteral("Options:\r\n");
    int width = 0;
    for (const auto &r : FList) {
        if (r->Visible)
            width = std::max(width, int(stripKeyPrefix(r->ShortName).size()));
    }
    for (const auto &r : FList) {
        if (!r->Visible)
            continue;
        const QString keyText = stripKeyPrefix(r->ShortName);
        // One tab, plus one for each full 8 characters the key is shorter than the longest: with a
        // longest key of 10, a key of 2 gets 2 tabs and one of 10 gets 1.
        out += QStringLiteral("  /") + keyText + QString((width - int(keyText.size())) / 8 + 1, u'\t') + r->Description;
        if (!r->Comment.isEmpty())
            out += QStringLiteral("\r\n") + r->Comment + QStringLiteral("\r\n");
        if (r->Format)
            out += r->Format->GetTextHelp();
        out += QStringLiteral("\r\n");
    }
    // Descriptions and comments may hold HTML entities for angle brackets; plain text needs the
    // characters themselves.
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    return out;
}

// Shows the values the properties hold now, not what was typed. Records whose object or property
// cannot be found are skipped.
QString TCommandKeys::GetOptions() const
{
    QString out = QStringLiteral("<UL>");
    for (const auto &r : FList) {
        QObject *target = r->LongName.contains(u'.') ? WalkObjectPath(FOwner, r->LongName) : FOwner;
        if (!target)
            continue;
        const int idx = FindPublished(target->metaObject(), r->LongName.mid(r->LongName.lastIndexOf(u'.') + 1));
        if (idx < 0)
            continue;
        const QMetaProperty p = target->metaObject()->property(idx);
        QString text = ValueToText(target, p);
        // A value missing from the format table shows as empty, because GetName then finds no
        // record.
        if (r->Format)
            text = r->Format->GetName(p.read(target), true);
        out += QStringLiteral("<li>  ") + r->LongName + u'=' + text + u'\n';
    }
    return out + QStringLiteral("</UL>");
}

} // namespace foundation
