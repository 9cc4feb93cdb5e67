#pragma once
// The base of the file-view form: a borderless, maximized window titled with
// the application's name that shows one file, and the list of the files the
// user had checked when it was opened.
//
// Every file-view form answers the file-to-view message (TFileNotify, by
// reference): it takes the record's checked files and views its file. A form
// made while such a message is being sent is first reached by the next send.
// Closing the form (or ending its exec()) frees it when control is back in
// the event loop, so the code that showed it modally can still ask it for
// CurrentFile() when exec() returns.
//
// Main thread only.
#include "forms/BusMessages.h"
#include "forms/CommonForm.h"

#include <QString>
#include <QStringList>

namespace forms {

// The checked files: sorted (without regard to case, then with it), each
// name once. Add, Remove and Invert announce the change on the bus
// (TSelectFileNotify); SetText does not.
class TCheckedFiles
{
public:
    // Adds the name unless present, and sends sfmSelect either way.
    void Add(const QString &fileName);
    // When present: deletes the name and sends sfmUnselect.
    void Remove(const QString &fileName);
    // Remove when present, Add otherwise.
    void Invert(const QString &fileName);

    int IndexOf(const QString &fileName) const;
    int Count() const { return int(FList.size()); }
    const QString &operator[](int i) const { return FList.at(i); }
    const QStringList &Strings() const { return FList; }
    // One name per line, each followed by CR LF.
    QString Text() const;
    // Replaces the list by the lines of text (CR, LF or CR LF; empty lines
    // skipped).
    void SetText(const QString &text);
    void Clear() { FList.clear(); }

private:
    // Where the name is or would go.
    qsizetype Find(const QString &fileName, bool &found) const;
    QStringList FList;
};

class TViewForm : public TCommonForm
{
    Q_OBJECT
public:
    explicit TViewForm(QWidget *owner = nullptr);

    TCheckedFiles &CheckedFiles() { return FCheckedFiles; }
    // Shows the file; a product's file view provides it.
    virtual void ViewFile(const QString &fileName) = 0;
    // The file the form was asked to view.
    virtual QString CurrentFile() = 0;
    // True once the viewing ended without the file being shown (it could not
    // be converted, or the user stopped that): whoever showed the form skips
    // what would follow a viewing.
    bool Aborted() const { return FAborted; }

protected:
    void SetAborted() { FAborted = true; }

private:
    void RequestFileNotify(foundation::TMessageBus2 *sender, TFileNotify &msg);

    TCheckedFiles FCheckedFiles;
    bool FAborted = false;
};

} // namespace forms
