#pragma once
// Turns a command line into name=value pairs against a table of known keys.
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace foundation {

// A parse error; the message is "Unknown param " followed by the token.
class EInvalidParam : public std::runtime_error
{
public:
    explicit EInvalidParam(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// Keys: one key per line; a line beginning with "-" is a flag (a key without
// a value). Cmd: the command line, the program's own path first.
// The grammar is forgiving: a switch starts with "-", an en dash or "/", a key
// may be glued to its value (r300), and a hyphen inside a value that is not
// followed by a known key stays part of the value.
class TCmdParser
{
public:
    TCmdParser(const QString &keys, const QString &cmd);

    // Fills FParams and UnknowParams; throws EInvalidParam on an unknown
    // switch before any parameter.
    void Execute();

    const QStringList &Params() const { return FParams; }

    QString FCmd;
    int FPos = 1;
    QStringList FKeys;
    std::vector<bool> FKeyIsFlag; // parallel to FKeys
    QStringList FParams;
    int UnknowParams = -1;

private:
    QString FKeyText;
};

// Joins a program's argument vector (argv[0] first) into one command text for
// TCmdParser, so that each argument is read as the user meant it:
// - an argument that begins with "-" or an en dash stays bare: a switch;
// - the program path, an empty argument, one that begins with "/" (an
//   absolute path) and one holding a blank of the grammar (space, hyphen,
//   en dash) is put in double quotes: a positional argument or a key's value,
//   never a switch, and never split at its hyphens;
// - any other word stays bare, so "LOG file.txt" still names the key log.
// An empty argument is "" right after a switch (the empty value of a key) and
// left out elsewhere, where "" would swallow the text that follows.
// The grammar has no escape for a double quote, so an argument holding one
// throws EInvalidParam rather than let the rest of it be read as switches.
QString JoinCommandLine(const QStringList &arguments);

} // namespace foundation
