#include "reports/HTMLOutput.h"

#include "foundation/FileUtils.h"
#include "foundation/Languages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

// Marks a pictures folder as one a report made: only such a folder is ever
// replaced. A folder of that name that is the user's own, or a link, is
// left alone and the pictures take the next free name.
constexpr const char *kMark = ".tolvreth-report";

struct TFolderId
{
    dev_t Dev = 0;
    ino_t Ino = 0;
};

// The folder a report made at Path: a real folder of this user (no link)
// holding the mark.
std::optional<TFolderId> reportFolder(const QString &Path)
{
    struct stat st {}, mark {};
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || ::lstat(QFile::encodeName(Path + u'/' + QLatin1String(kMark)).constData(), &mark) != 0
        || !S_ISREG(mark.st_mode))
        return std::nullopt;
    return TFolderId{st.st_dev, st.st_ino};
}

bool isFree(const QString &Path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) != 0 && errno == ENOENT;
}

// The pictures go into a new folder beside the final one, which takes the
// final name only once the report itself is in place: a failed report
// leaves the pictures of an earlier one as they were.
class TPictureFiles
{
public:
    explicit TPictureFiles(const QString &Folder) : FFolder(freeFolder(Folder)), FNew(FFolder + QStringLiteral(".XXXXXX")) {}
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
        QFile mark(FNew.filePath(QLatin1String(kMark)));
        if (!mark.open(QIODevice::WriteOnly))
            RaiseWriteError(FileName, mark.errorString());
        mark.close();
        QString old;
        if (!isFree(FFolder)) {
            // Taken meanwhile by something that is not a report's.
            const std::optional<TFolderId> before = reportFolder(FFolder);
            if (!before)
                RaiseWriteError(FileName, QStringLiteral("cannot replace ") + FFolder);
            old = FFolder + QStringLiteral(".old");
            for (int i = 1; !isFree(old); ++i)
                old = FFolder + QStringLiteral(".old%1").arg(i);
            if (!QDir().rename(FFolder, old))
                RaiseWriteError(FileName, QStringLiteral("cannot replace ") + FFolder);
            const std::optional<TFolderId> moved = reportFolder(old);
            if (!moved || moved->Dev != before->Dev || moved->Ino != before->Ino) {
                QDir().rename(old, FFolder);
                RaiseWriteError(FileName, QStringLiteral("cannot replace ") + FFolder);
            }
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
        // Never through a link: only what the old folder itself holds goes.
        if (!old.isEmpty())
            foundation::DeleteFolder(old, true, true);
    }

private:
    // Folder when it is free or a report's, else the first of Folder2,
    // Folder3, ... that is.
    static QString freeFolder(const QString &Folder)
    {
        for (int i = 1; i < 1000; ++i) {
            const QString name = i == 1 ? Folder : Folder + QString::number(i);
            if (isFree(name) || reportFolder(name))
                return name;
        }
        return Folder + QString::number(QCoreApplication::applicationPid());
    }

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
