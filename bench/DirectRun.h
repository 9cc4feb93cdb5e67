#pragma once
// One conversion as one would run the interpreter by hand, for the benchmarks
// that compare the conversion with the interpreters themselves.
#include "conversion/PDFConvertImageGhost.h"
#include "interpreters/InterpreterPackages.h"
#include "interpreters/InterpreterRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace benchdirect {

using interpreters::BoxedApp;
using interpreters::GhostOutputName;
using conversion::TPDFConvertImageGhost;
using Props = options::TPDFConvertProperties;

struct Direct {
    QString program;
    QStringList args;
    QString fonts;
    // A second step: the XPS route draws JPEG pages from the interpreter's PDF.
    QStringList render;
};

// What the conversion runs for this kind, as one would run it by hand.
inline Direct DirectRun(const QString &kind, const QString &source, const QString &output, Props::TPDFConvertType type)
{
    Props set;
    set.SetConvertType(type);
    QString route = kind;
    if (kind == QLatin1String("prn")) {
        QFile f(source);
        f.open(QIODevice::ReadOnly);
        route = f.read(2) == "%!" ? QStringLiteral("ps") : QStringLiteral("pcl");
    }
    Direct d;
    const QString out = QStringLiteral("-sOutputFile=") + GhostOutputName(output);
    if (route == QLatin1String("pcl") || route == QLatin1String("pxl")) {
        d.program = BoxedApp::ResolveProgram(QStringLiteral("gpcl6"));
        d.fonts = QFileInfo(d.program).absolutePath() + QStringLiteral("/pclfonts/");
        d.args = TPDFConvertImageGhost::PclOptions(set) << out << source;
    } else if (route == QLatin1String("xps") || route == QLatin1String("oxps")) {
        // GhostXPS writes a PDF; for a picture target its page 1 is then drawn
        // at 96 dpi (by pdftoppm here, in-process by the conversion).
        d.program = BoxedApp::ResolveProgram(QStringLiteral("gxps"));
        const QString pdf = type == Props::pdtPDF ? output : output + QStringLiteral(".pdf");
        d.args = QStringList{QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-r150"),
                             QStringLiteral("-sDEVICE=pdfwrite"),
                             QStringLiteral("-sOutputFile=") + GhostOutputName(pdf), source};
        if (type != Props::pdtPDF)
            d.render = QStringList{QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-f"), QStringLiteral("1"),
                                   QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-jpeg"),
                                   QStringLiteral("-singlefile"), pdf, QFileInfo(output).path() + QLatin1Char('/')
                                   + QFileInfo(output).completeBaseName()};
    } else {
        d.program = BoxedApp::ResolveInterpreter(QStringLiteral("gs"));
        d.args = QStringList{QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                             QStringLiteral("-sDEVICE=") + TPDFConvertImageGhost::ConsoleDevice(set),
                             QStringLiteral("-r%1").arg(set.Picture()->DPI())};
        if (type == Props::pdtJPG)
            d.args << QStringLiteral("-dFirstPage=1") << QStringLiteral("-dLastPage=1");
        d.args << out << source;
    }
    return d;
}

// The middle of the figures (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double RunDirect(const Direct &d)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!d.fonts.isEmpty())
        env.insert(QStringLiteral("PCLFONTSOURCE"), d.fonts);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(d.program, d.args);
    p.waitForFinished(-1);
    p.readAll();
    if (!d.render.isEmpty()) {
        QProcess r;
        r.start(QStringLiteral("pdftoppm"), d.render);
        r.waitForFinished(-1);
        QFile::remove(d.render.at(d.render.size() - 2));
    }
    return t.nsecsElapsed() / 1e6;
}

// The interpreters of the build (bin/ beside the benchmark's folder).
inline void UseBuildPrograms()
{
    BoxedApp::SetProgramFolder(
        QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absoluteFilePath());
}

// TOLVRETH_SAMPLES, else the samples of the machine cache.
inline QString SamplesFolder()
{
    const QString samples = qEnvironmentVariable("TOLVRETH_SAMPLES");
    if (!samples.isEmpty())
        return samples;
    return qEnvironmentVariable("TOLVRETH_CACHE", QStringLiteral("/var/cache/tolvreth")) + QStringLiteral("/samples");
}

// The first sample of a kind (by name) in the samples folder; empty, said on
// stderr, when there is none.
inline QString FirstSample(const QString &samples, const char *kind)
{
    const QDir dir(samples + QLatin1Char('/') + QLatin1String(kind));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no %s samples in %s\n", kind, qPrintable(dir.path()));
        return QString();
    }
    return dir.filePath(files.first());
}

} // namespace benchdirect
