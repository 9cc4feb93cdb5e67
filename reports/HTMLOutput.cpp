#include "reports/HTMLOutput.h"

#include "foundation/Languages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

namespace reports {

namespace {

QString escaped(const QString &text)
{
    QString out = text.toHtmlEscaped();
    out.replace(QStringLiteral("\r\n"), QStringLiteral("<br/>"));
    out.replace(u'\r', QStringLiteral("<br/>"));
    out.replace(u'\n', QStringLiteral("<br/>"));
    return out;
}

const char *cellClass(TCellFormat f)
{
    switch (f) {
    case cfHeader: return "h";
    case cfFolder: return "f";
    case cfInteger:
    case cfThumbInteger: return "n";
    case cfThumbRow:
    case cfWrapped:
    case cfDate:
    case cfDuration: return "t";
    case cfThumbDate:
    case cfThumbDuration: return "m";
    default: return nullptr;
    }
}

// The pictures go into a new folder beside the final one, which takes the
// final name only once the report itself is in place: a failed report
// leaves the pictures of an earlier one as they were.
class TPictureFiles
{
public:
    explicit TPictureFiles(const QString &Folder) : FFolder(Folder), FNew(Folder + QStringLiteral(".XXXXXX")) {}
    // Answers the name relative to the report.
    QString Write(const QImage &Image, int Index, const QString &FileName)
    {
        if (!FNew.isValid())
            RaiseWriteError(FileName, QStringLiteral("cannot make a folder beside ") + FFolder);
        const QString name = QStringLiteral("image%1.png").arg(Index);
        QSaveFile out(FNew.filePath(name));
        if (!out.open(QIODevice::WriteOnly) || !Image.save(&out, "PNG") || !out.commit())
            RaiseWriteError(out.fileName(), out.errorString());
        FUsed = true;
        return QFileInfo(FFolder).fileName() + u'/' + name;
    }
    // Puts the new folder in the place of the old one.
    void Commit(const QString &FileName)
    {
        if (!FUsed)
            return;
        QString old;
        if (QFileInfo::exists(FFolder)) {
            old = FFolder + QStringLiteral(".old");
            for (int i = 1; QFileInfo::exists(old); ++i)
                old = FFolder + QStringLiteral(".old%1").arg(i);
            if (!QDir().rename(FFolder, old))
                RaiseWriteError(FileName, QStringLiteral("cannot replace ") + FFolder);
        }
        if (!QDir().rename(FNew.path(), FFolder)) {
            if (!old.isEmpty())
                QDir().rename(old, FFolder);
            RaiseWriteError(FileName, QStringLiteral("cannot make ") + FFolder);
        }
        FNew.setAutoRemove(false);
        // A private temporary folder is 0700; the pictures are as readable
        // as the report.
        QFile::setPermissions(FFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                       | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                       | QFileDevice::ExeOther);
        if (!old.isEmpty())
            QDir(old).removeRecursively();
    }

private:
    QString FFolder;
    QTemporaryDir FNew;
    bool FUsed = false;
};

} // namespace

QString THTMLOutput::ImagesFolder(const QString &FileName)
{
    const QFileInfo info(FileName);
    return info.absolutePath() + u'/' + info.completeBaseName() + QStringLiteral("_Images");
}

void THTMLOutput::SaveToFile(const QString &FileName)
{
    TPictureFiles pictures(ImagesFolder(FileName));
    // Pictures by cell.
    std::map<std::pair<int, int>, QString> images;
    int index = 0;
    for (const TSheetImage &image : XLS.Images) {
        // A relative address: "#" or "?" in the report's name stay part of the path.
        QUrl src;
        src.setPath(pictures.Write(image.Image, ++index, FileName), QUrl::DecodedMode);
        images[{image.Row, image.Col}] = QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\" alt=\"\"/>")
                                             .arg(QString::fromLatin1(src.toEncoded()).toHtmlEscaped())
                                             .arg(image.Image.width())
                                             .arg(image.Image.height());
    }

    QString html;
    html += QStringLiteral(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\"/>\n<title>%1</title>\n<style>\n"
        "table{border-collapse:collapse;font-family:Arial,sans-serif;font-size:10pt}\n"
        "td,th{padding:1px 4px;vertical-align:bottom;white-space:nowrap}\n"
        "th{font-size:12pt;font-weight:bold;color:#FFFFFF;background:#00008B;border:2px solid #000000}\n"
        "td.f{font-weight:bold}\ntd.n{text-align:right;vertical-align:top}\ntd.t{vertical-align:top}\n"
        "td.m{vertical-align:middle}\n</style>\n</head>\n<body>\n<table>\n")
                .arg(foundation::Translate("Report").toHtmlEscaped());
    for (int row = 0; row < XLS.RowCount(); ++row) {
        html += QStringLiteral("<tr>");
        for (int col = 0; col < XLS.ColCount(); ++col) {
            const TSheetCell *c = XLS.CellAt(row, col);
            const bool head = c && c->Format == cfHeader;
            const char *tag = head ? "th" : "td";
            const char *cls = c && !head ? cellClass(c->Format) : nullptr;
            html += u'<' + QLatin1String(tag);
            if (cls)
                html += QStringLiteral(" class=\"") + QLatin1String(cls) + u'"';
            html += u'>';
            auto picture = images.find({row, col});
            if (picture != images.end())
                html += picture->second;
            if (c) {
                const QString text = escaped(TReportSheet::DisplayText(*c));
                if (!c->Link.isEmpty())
                    html += QStringLiteral("<a href=\"%1\">%2</a>")
                                .arg(QString::fromLatin1(QUrl::fromLocalFile(c->Link).toEncoded()).toHtmlEscaped(), text);
                else
                    html += text;
            }
            html += QStringLiteral("</") + QLatin1String(tag) + u'>';
        }
        html += QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n</body>\n</html>\n");

    SaveReportFile(FileName, html.toUtf8());
    pictures.Commit(FileName);
}

} // namespace reports
