#pragma once
// Macro templates: literal text with macros in brackets, such as
// "[Name]_[page:3].pdf". The caller walks the macros, recognises the names it
// knows and sets their values; the engine itself knows no macro name.
#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

namespace foundation {

struct TMacro
{
    QString Name;
    QString Format; // empty when the macro has none
    QString Value;  // empty until the caller sets it

    // The name with its first "#" removed equals s, without regard to case.
    bool IsName(const QString &s) const;
    // Decimal, padded on the left with "0" to the width the format gives.
    QString Get(qint64 value) const;
    // A part of the text as the format selects it ("2-4", "3", "*c", "xy").
    QString Get(const QString &value) const;
    // By the format's date-time picture (yyyy, mm, dd, hh, nn, ss, ...);
    // without one the locale's short date, or "hhnnss" for a pure time (a
    // date-time whose date is 1899-12-30, the zero day, or invalid).
    QString Get(const QDateTime &value) const;
    // "[name:format]" or "[name]", whatever the template's brackets.
    QString Source() const;
};
using PMacro = TMacro *;

enum TTemplateOptionsType : unsigned {
    toFileName = 1u << 0,     // the result is a file name
    toAllowFolders = 1u << 1, // with toFileName: "/" and "\" stay, naming subfolders
};
using TTemplateOptions = unsigned;

// A date-time written by a Delphi-style picture (y, m, d, h, n, s, z, t, c,
// am/pm, a/p, ampm, "/" and ":" separators, quoted literals).
QString FormatDelphiDateTime(const QString &picture, const QDateTime &value);

class TTemplate
{
public:
    // delimiters: opening bracket, closing bracket, format divider ("[]:").
    TTemplate(const QString &templateText, TTemplateOptions options,
              const QString &delimiters = QStringLiteral("[]:"));

    int Count() const { return int(FMacro.size()); }
    PMacro GetMacro(int index) const { return FMacro.at(size_t(index)).get(); }
    void ClearValues();

    // The pieces joined, each macro replaced by its value. With toFileName
    // the result is a safe file name: characters below 32 and
    // " * / : < > ? \ | become "_" ("/" and "\" stay with toAllowFolders),
    // and since a value may come from a document (a title, a bookmark), the
    // result can never leave the folder it is put in: a "." or ".." path
    // component becomes "_" or "__", and leading separators are dropped.
    QString Value() const;

    // Walks the macros in order of appearance.
    class Iterator
    {
    public:
        using Inner = std::vector<std::unique_ptr<TMacro>>::const_iterator;
        explicit Iterator(Inner it) : m_it(it) {}
        TMacro &operator*() const { return **m_it; }
        Iterator &operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator!=(const Iterator &o) const { return m_it != o.m_it; }

    private:
        Inner m_it;
    };
    Iterator begin() const { return Iterator(FMacro.begin()); }
    Iterator end() const { return Iterator(FMacro.end()); }

private:
    struct Piece
    {
        QString text;
        int macro = -1; // index into FMacro, or -1 for a literal
    };
    void endPiece(const QString &piece, bool isMacro);

    std::vector<std::unique_ptr<TMacro>> FMacro;
    std::vector<Piece> FTemplate;
    TTemplateOptions FOptions = 0;
    QChar FOpen, FClose;
    QChar FormatDivider;
};

} // namespace foundation
