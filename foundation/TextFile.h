#pragma once
// Loading the beginning of a file of unknown encoding as lines, and the
// plain-text printout test. Print files are bytes: the 8-bit ("ANSI") view
// used here is Latin-1, which maps every byte to one character and never
// fails, so a test that looks for byte values sees exactly those values.
#include <QString>
#include <QStringList>
#include <QStringConverter>
#include <cstdint>

namespace foundation {

class TxStringList : public QStringList {
public:
    enum class Encoding { Ansi, Utf8, Utf16LE, Utf16BE };

    TxStringList() = default;
    explicit TxStringList(bool AHTML) : HTML(AHTML) {}

    // When set, NUL characters in a text end a line instead of ending the text.
    bool IgnoreNull = false;
    // Enables the XML-declaration check ("<?xml ... encoding=UTF-8").
    bool HTML = false;
    // Line-break text; the standard one is CR LF.
    QString LineBreak = QStringLiteral("\r\n");

    // Replaces the lines with the decoded beginning of FileName: at most
    // MaxSize bytes when MaxSize is 1 or more. Throws std::runtime_error when
    // the file cannot be opened.
    void LoadFromFileEx(const QString &FileName, int64_t MaxSize);
    // Fills the list from Text (see IgnoreNull and LineBreak).
    void SetTextStr(const QString &Text);
    // The lines joined, each followed by LineBreak.
    QString Text() const;

    Encoding encoding() const { return FEncoding; }

private:
    Encoding FEncoding = Encoding::Ansi;
};

// Decodes 8-bit text the way print files are read (Latin-1).
QString AnsiToString(const QByteArray &Bytes);

// True for a plain-text printout: a ruler line (72 "_", 47 "-", 63 "=" or
// 47 "*" in a row) in the first 20,480 bytes and no more than 16 ESC-control
// pairs before the first other character. A missing file answers false.
bool IsPlainTextFile(const QString &FileName);
// The ruler test alone, on a text.
bool HasRulerLine(const QString &Text);

} // namespace foundation
