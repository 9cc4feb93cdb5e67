/*
 * Keeps the checked files as a sorted list without duplicates and, when a file notification comes
 * over the bus, takes over its list and views its file. Lookups and insertions go through Find, a
 * binary search that depends on the list staying in nameLess order. Single changes are announced
 * on the bus, while replacing the whole list is silent.
 */
#include "forms/ViewForm.h"

#include <QApplication>
#include <QRegularExpression>

#include <algorithm>

namespace forms {

namespace {

bool nameLess(const QString &a, const QString &b)
{
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    // Case breaks the tie, so just identical names count as equal: "A.jpg" and "a.jpg" are both
    // kept, side by side.
    return c != 0 ? c < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace

// --- TCheckedFiles

qsizetype TCheckedFiles::Find(const QString &fileName, bool &found) const
{
    const auto it = std::lower_bound(FList.begin(), FList.end(), fileName, nameLess);
    // lower_bound gives the first name not less than fileName, which may be a different one, hence
    // the comparison. When it is absent, the result is the place to insert it.
    found = it != FList.end() && *it == fileName;
    return it - FList.begin();
}

int TCheckedFiles::IndexOf(const QString &fileName) const
{
    bool found = false;
    const qsizetype i = Find(fileName, found);
    return found ? int(i) : -1;
}

void TCheckedFiles::Add(const QString &fileName)
{
    bool found = false;
    const qsizetype i = Find(fileName, found);
    if (!found)
        FList.insert(i, fileName);
    TSelectFileNotify::Send(fileName, sfmSelect);
}

void TCheckedFiles::Remove(const QString &fileName)
{
    bool found = false;
    const qsizetype i = Find(fileName, found);
    if (!found)
        return;
    FList.removeAt(i);
    // Sent after the removal, so a handler that reads the list finds it already changed.
    TSelectFileNotify::Send(fileName, sfmUnselect);
}

void TCheckedFiles::Invert(const QString &fileName)
{
    if (IndexOf(fileName) >= 0)
        Remove(fileName);
    else
        Add(fileName);
}

QString TCheckedFiles::Text() const
{
    QString text;
    for (const QString &s : FList)
        text += s + QStringLiteral("\r\n");
    return text;
}

void TCheckedFiles::SetText(const QString &text)
{
    FList.clear();
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts)) {
        bool found = false;
        const qsizetype i = Find(line, found);
        if (!found)
            FList.insert(i, line);
    }
}

// --- TViewForm

TViewForm::TViewForm(QWidget *owner) : TCommonForm(owner)
{
    foundation::GlobalMessageBus().AddHandler(this, &TViewForm::RequestFileNotify);
    setWindowIcon(QApplication::windowIcon());
    setWindowTitle(QApplication::applicationDisplayName());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowState(Qt::WindowMaximized);
    // Freed once control is back in the event loop, not inside exec(): whoever
    // showed it modally still reads CurrentFile() after exec() returns.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

void TViewForm::RequestFileNotify(foundation::TMessageBus2 *, TFileNotify &msg)
{
    // The list is set first, so ViewFile already sees the checked files that belong to its file.
    FCheckedFiles.SetText(msg.CheckedFiles);
    ViewFile(msg.ViewFile);
}

} // namespace forms
