#include "files/DropFileSource.h"

#include "files/FileEnum.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

namespace files {

namespace {

const QString kGnomeFormat = QStringLiteral("x-special/gnome-copied-files");
const QString kKdeCutFormat = QStringLiteral("application/x-kde-cutselection");
QString gClipboardFormat;

} // namespace

QString ClipboardFormat()
{
    return gClipboardFormat;
}

void SetClipboardFormat(const QString &Format)
{
    gClipboardFormat = Format;
}

QMimeData *TDropFileSource::MimeData(bool Cut) const
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    QByteArray gnome = Cut ? "cut" : "copy";
    QByteArray uriList;
    for (const QString &file : Files) {
        const QUrl url = QUrl::fromLocalFile(file);
        urls << url;
        const QByteArray encoded = url.toEncoded();
        gnome += '\n' + encoded;
        uriList += encoded + "\r\n";
    }
    data->setUrls(urls);
    data->setData(kGnomeFormat, gnome);
    data->setData(kKdeCutFormat, Cut ? "1" : "0");
    if (const QString own = ClipboardFormat(); !own.isEmpty())
        data->setData(own, uriList);
    return data;
}

void TDropFileSource::CopyToClipboard(bool Cut) const
{
    QApplication::clipboard()->setMimeData(MimeData(Cut));
}

bool TDropFileSource::ReadFiles(const QMimeData *Data, QStringList &Files, bool &Cut)
{
    Files.clear();
    Cut = false;
    if (!Data)
        return false;
    QList<QUrl> urls;
    if (Data->hasFormat(kGnomeFormat)) {
        const QList<QByteArray> lines = Data->data(kGnomeFormat).split('\n');
        Cut = !lines.isEmpty() && lines.first().trimmed() == "cut";
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (const QByteArray line = lines[i].trimmed(); !line.isEmpty())
                urls << QUrl::fromEncoded(line);
    } else {
        urls = Data->urls();
        Cut = Data->data(kKdeCutFormat).trimmed() == "1";
    }
    for (const QUrl &url : urls)
        if (const QString file = LocalFileOfUrl(url); !file.isEmpty())
            Files << file;
    return !Files.isEmpty();
}

} // namespace files
