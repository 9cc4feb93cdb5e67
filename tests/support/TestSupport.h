#pragma once
// Paths the tests share: sample print files and the interpreters' bin folder.
#include <QString>
#include <QByteArray>
#include <QList>
#include <QStringList>

namespace testsupport {

// The folder of sample print files (subfolders pcl, pxl, ps, eps, pdf, xps, oxps, prn).
QString samplesDir();
// All sample files of one kind, e.g. samples("pcl").
QStringList samples(const QString &kind);
// bin/ beside the built executable: gpcl6, gxps, gs and pclfonts/.
QString binDir();
// Writes a small PDF whose objects are Objects (numbered from 1, the first
// the catalogue) with a correct cross-reference table; TrailerExtra goes into
// the trailer (e.g. "/Info 5 0 R"). Answers Path.
QString WritePdf(const QString &Path, const QList<QByteArray> &Objects, const QByteArray &TrailerExtra = {});
// Live child processes of this process (from /proc), to prove none is left.
int ChildCount();

} // namespace testsupport
