#pragma once
// Paths the tests share: sample print files and the interpreters' bin folder.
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

} // namespace testsupport
