#pragma once
// The direct interpreter calls that make a print file's first-page
// thumbnail picture, as one would run them by hand with the arguments the
// product's thumbnail loader passes: the yardstick of the thumbnail
// benchmarks.
#include "conversion/PDFConvertImageGhost.h"
#include "interpreters/InterpreterRun.h"
#include "options/PDFConvertProperties.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdio>

namespace benchthumb {

using interpreters::GhostOutputName;
using conversion::TPDFConvertImageGhost;
using Props = options::TPDFConvertProperties;

// One child run as the product would start it.
struct DirectCall {
    QString program;
    QStringList args;
    QString workingFolder;
    QString fontFolder; // PCLFONTSOURCE when set
};

// The route the conversion takes for a print file: "pdf", "pcl", "ps" or
// "xps"; a .prn is sniffed as the conversion does.
inline QString Route(const QString &File)
{
    const QString ext = QFileInfo(File).suffix().toLower();
    if (ext == QLatin1String("pdf"))
        return QStringLiteral("pdf");
    if (ext == QLatin1String("pcl") || ext == QLatin1String("pxl"))
        return QStringLiteral("pcl");
    if (ext == QLatin1String("ps") || ext == QLatin1String("eps"))
        return QStringLiteral("ps");
    if (ext == QLatin1String("xps") || ext == QLatin1String("oxps"))
        return QStringLiteral("xps");
    QFile f(File);
    f.open(QIODevice::ReadOnly);
    const QByteArray head = f.read(20480);
    if (head.startsWith("PK"))
        return QStringLiteral("xps");
    if (head.startsWith("%PDF-"))
        return QStringLiteral("pdf");
    if (head.startsWith("%!") || head.contains("PostScript header") || head.contains("%!PS-Adobe"))
        return QStringLiteral("ps");
    return QStringLiteral("pcl");
}

// The direct calls that make File's first-page JPEG Out, with the arguments
// the conversion passes for the loader's settings.
inline QList<DirectCall> DirectCalls(const QString &File, const QString &Out, const QString &Bin, const Props &Set)
{
    const QString route = Route(File);
    const QString outArg = QStringLiteral("-sOutputFile=") + GhostOutputName(Out);
    auto pdftoppm = [&](const QString &Pdf, int Dpi) {
        return DirectCall{QStringLiteral("pdftoppm"),
                          {QStringLiteral("-r"), QString::number(Dpi), QStringLiteral("-f"), QStringLiteral("1"),
                           QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-jpeg"), Pdf, Out},
                          QString(), QString()};
    };
    if (route == QLatin1String("pdf"))
        return {pdftoppm(File, 36)};
    if (route == QLatin1String("pcl"))
        return {DirectCall{Bin + QStringLiteral("/gpcl6"), TPDFConvertImageGhost::PclOptions(Set) << outArg << File,
                           QString(), Bin + QStringLiteral("/pclfonts/")}};
    if (route == QLatin1String("ps")) {
        QStringList args;
        if (Set.SingleImage())
            args = TPDFConvertImageGhost::GhostArgs(Set);
        else
            args << QStringLiteral("-dNOPAUSE") << QStringLiteral("-dBATCH")
                 << QStringLiteral("-sDEVICE=") + TPDFConvertImageGhost::ConsoleDevice(Set)
                 << QStringLiteral("-r%1").arg(Set.Picture()->DPI());
        args << QStringLiteral("-dFirstPage=1") << QStringLiteral("-dLastPage=1") << outArg << File;
        return {DirectCall{Bin + QStringLiteral("/gs"), args, Bin, QString()}};
    }
    // XPS: the interpreter writes a PDF, whose page 1 is drawn at 96 dpi.
    const QString pdf = Out + QStringLiteral(".pdf");
    return {DirectCall{Bin + QStringLiteral("/gxps"),
                       {QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-r150"),
                        QStringLiteral("-sDEVICE=pdfwrite"),
                        QStringLiteral("-sOutputFile=") + GhostOutputName(pdf), File},
                       Bin, QString()},
            pdftoppm(pdf, 96)};
}

// True when the call ran and ended with code 0.
inline bool RunDirect(const DirectCall &Call)
{
    QProcess p;
    if (!Call.workingFolder.isEmpty())
        p.setWorkingDirectory(Call.workingFolder);
    if (!Call.fontFolder.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PCLFONTSOURCE"), Call.fontFolder);
        p.setProcessEnvironment(env);
    }
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Call.program, Call.args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return false;
    p.readAll();
    return p.exitCode() == 0;
}

// The loader's settings, for the conversion's own argument vectors.
inline void LoaderSettings(Props &set)
{
    set.FExtractPages = QStringLiteral("1");
    set.SetConvertType(Props::pdtJPG);
    set.FCheckFileMode = Props::cfmOverwrite;
}

// Every sample print file, kind by kind (TOLVRETH_SAMPLES, else the
// machine cache's samples); empty, with a message, when there are none.
inline QStringList SampleSources()
{
    QString samples = qEnvironmentVariable("TOLVRETH_SAMPLES");
    if (samples.isEmpty())
        samples = qEnvironmentVariable("TOLVRETH_CACHE", QStringLiteral("/var/cache/tolvreth")) + QStringLiteral("/samples");
    QStringList sources;
    for (const char *kind : {"pcl", "pxl", "ps", "eps", "pdf", "xps", "oxps", "prn"}) {
        const QDir dir(samples + QLatin1Char('/') + QLatin1String(kind));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            sources << dir.filePath(name);
    }
    if (sources.isEmpty())
        std::fprintf(stderr, "no samples in %s\n", qPrintable(samples));
    return sources;
}

// Count copies of the samples, in turn, into Folder ("f0000-name", ...).
inline QStringList Copies(const QStringList &Sources, const QString &Folder, int Count)
{
    QDir().mkpath(Folder);
    QStringList files;
    for (int i = 0; i < Count; ++i) {
        const QString source = Sources[i % Sources.size()];
        const QString dest =
            QStringLiteral("%1/f%2-%3").arg(Folder).arg(i, 4, 10, QLatin1Char('0')).arg(QFileInfo(source).fileName());
        QFile::copy(source, dest);
        files << dest;
    }
    return files;
}

} // namespace benchthumb
