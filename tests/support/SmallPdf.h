#pragma once
// Small PDFs written byte by byte, for the tests and the benchmarks alike.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>

namespace testsupport {

// A PDF of Objects (numbered from 1, the first the catalog), with a
// cross-reference table; the trailer's /Size is Size (at least the number
// of objects and one), followed by TrailerExtra.
inline QByteArray PdfBytes(const QList<QByteArray> &Objects, qint64 Size = 0, const QByteArray &TrailerExtra = {})
{
    QByteArray out = "%PDF-1.4\n";
    QList<qint64> offsets;
    for (int i = 0; i < Objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj " + Objects[i] + " endobj\n";
    }
    const qint64 xref = out.size();
    const QByteArray entries = QByteArray::number(Objects.size() + 1);
    out += "xref\n0 " + entries + "\n0000000000 65535 f \n";
    for (const qint64 o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer << /Size " + QByteArray::number(std::max<qint64>(Size, Objects.size() + 1)) + " /Root 1 0 R "
           + TrailerExtra + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A PDF of about a kilobyte that has 10^Levels pages: a page tree of ten
// kids per level, the ten kids of a level all one node, down to a single
// page (a green square on a letter sheet). Every page is real and draws; the
// trailer makes room for as many objects as there are pages, against which
// a reader checks the page count. Answers Path.
inline QString WriteManyPagesPdf(const QString &Path, int Levels)
{
    qint64 pages = 1;
    for (int i = 0; i < Levels; ++i)
        pages *= 10;
    // 1 the catalog, 2 .. Levels + 1 the tree's nodes, then the page and its content.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (qint64 count = pages; count > 1; count /= 10) {
        const QByteArray kid = QByteArray::number(objects.size() + 2) + " 0 R ";
        objects << "<< /Type /Pages /Kids [" + kid.repeated(10).trimmed() + "] /Count " + QByteArray::number(count)
                       + " >>";
    }
    const QByteArray square = "0 0.5 0 rg 72 72 300 300 re f";
    objects << "<< /Type /Page /Parent " + QByteArray::number(objects.size())
                   + " 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(objects.size() + 2) + " 0 R >>";
    objects << "<< /Length " + QByteArray::number(square.size()) + " >>\nstream\n" + square + "\nendstream";
    QFile f(Path);
    if (f.open(QIODevice::WriteOnly))
        f.write(PdfBytes(objects, pages + objects.size() + 1));
    return Path;
}

} // namespace testsupport
