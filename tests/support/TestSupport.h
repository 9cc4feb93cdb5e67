#pragma once
// Paths the tests share: sample print files and the interpreters' bin folder.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace testsupport {

// The folder of sample print files (subfolders pcl, pxl, ps, eps, pdf, xps, oxps, prn).
QString samplesDir();
// All sample files of one kind, e.g. samples("pcl").
QStringList samples(const QString &kind);
// bin/ beside the built executable: gpcl6, gxps, gs and pclfonts/.
QString binDir();
// Live child processes of this process (from /proc), to prove none is left.
int ChildCount();

// Every file below Folder (hidden ones too; with Folders, the folders as
// well), sorted.
QStringList FilesIn(const QString &Folder, bool Folders = false);
// Writes Data to Name (a failure fails the test); the whole of Name, or
// nothing when it cannot be read.
void WriteFile(const QString &Name, const QByteArray &Data);
QByteArray ReadAll(const QString &Name);
// A ZIP package in memory of (name, content) items, in order.
QByteArray Zip(const QList<QPair<QByteArray, QByteArray>> &Items);

} // namespace testsupport
