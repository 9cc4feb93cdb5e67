// Builds the interpreter packages and the resource list that embeds them.
//   tolvreth-packer OUTDIR QRCFILE PREFIX --package NAME SOURCEDIR PATH... [--package ...]
// The pass phrase comes from TOLVRETH_PACKAGE_PASS, else the program's default.
#include "interpreters/InterpreterPackages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cstdio>

using interpreters::BoxedApp;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Six words are the three leading ones plus the flag, a name and a source folder. The size is
    // tested first so that at(3) stays in range.
    if (args.size() < 6 || args.at(3) != QLatin1String("--package")) {
        std::fprintf(stderr, "usage: tolvreth-packer OUTDIR QRCFILE PREFIX --package NAME SOURCEDIR PATH... [--package ...]\n");
        return 2;
    }
    const QString outDir = args.takeFirst();
    const QString qrcFile = args.takeFirst();
    const QString prefix = args.takeFirst();
    QByteArray pass = qgetenv("TOLVRETH_PACKAGE_PASS");
    if (pass.isEmpty())
        pass = BoxedApp::DefaultPassPhrase();

    // Old packages carry other guids: start from an empty folder.
    QDir(outDir).removeRecursively();
    QDir().mkpath(outDir);

    QStringList resources;
    try {
        while (!args.isEmpty()) {
            // The flag is taken before the size is tested, so three more words must follow it. A
            // bad later group ends the program with 1 before the resource list is opened, though
            // packages already written stay in the folder.
            if (args.takeFirst() != QLatin1String("--package") || args.size() < 3)
                throw interpreters::BoxedAppError(QStringLiteral("bad arguments"));
            const QString name = args.takeFirst();
            const QString source = args.takeFirst();
            QStringList paths;
            while (!args.isEmpty() && args.first() != QLatin1String("--package"))
                paths << args.takeFirst();
            const QStringList written = interpreters::WritePackage(outDir, name, source, paths, pass);
            resources << written;
            std::printf("packed %s (%lld files)\n", qPrintable(name), static_cast<long long>(written.size() - 1));
        }
    } catch (const interpreters::BoxedAppError &e) {
        std::fprintf(stderr, "tolvreth-packer: %s\n", e.what());
        return 1;
    }

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an earlier list intact.
    QSaveFile qrc(qrcFile);
    if (!qrc.open(QIODevice::WriteOnly))
        return 1;
    // The resource compiler resolves file paths against the folder of the list itself. With /b/out
    // as output folder and /b/r.qrc as list, a package file x is written as out/x, while its alias
    // stays x, so the build folder does not show in the resource name.
    const QDir qrcDir = QFileInfo(qrcFile).absoluteDir();
    QByteArray text = "<RCC>\n  <qresource prefix=\"" + prefix.toUtf8() + "\">\n";
    for (const QString &r : resources)
        text += "    <file alias=\"" + r.toUtf8() + "\">" + qrcDir.relativeFilePath(outDir + QLatin1Char('/') + r).toUtf8()
                + "</file>\n";
    text += "  </qresource>\n</RCC>\n";
    qrc.write(text);
    return qrc.commit() ? 0 : 1;
}
