#pragma once
// Files on the clipboard and in drags, in the forms file managers read and
// write: a URI list ("text/uri-list"), GNOME's "x-special/gnome-copied-files"
// ("copy" or "cut", then one file URI a line), KDE's cut marker
// ("application/x-kde-cutselection") and the product's own format (the
// same URI list under ClipboardFormat()).
//
// Main thread only (the clipboard is).
#include <QStringList>

class QMimeData;

namespace files {

// The product's own clipboard format ("application/x-tolvreth"), set by the
// project data module when it is made; empty before, and then not offered.
QString ClipboardFormat();
void SetClipboardFormat(const QString &Format);

class TDropFileSource {
public:
    // The files the next copy, cut or drag offers.
    QStringList Files;

    // New data holding Files, marked as cut when Cut (the caller owns it).
    QMimeData *MimeData(bool Cut) const;
    // Puts Files on the system clipboard as copied or cut files.
    void CopyToClipboard(bool Cut) const;

    // The local files Data holds (names as given, in order) and whether a
    // file manager cut them: absolute paths of this machine only. False
    // when it holds no local file.
    static bool ReadFiles(const QMimeData *Data, QStringList &Files, bool &Cut);
};

} // namespace files
