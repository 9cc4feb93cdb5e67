// Pictures of the file view over the real sample files with their real
// thumbnails, in every style, for a person to look at. Runs only when
// TOLVRETH_SHOTS names a folder to write them to (it renders every sample
// through the interpreters, which takes a while).
#include "stores/PDFFileStore.h"
#include "files/FileList.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/View.h"
#include "widgets/ViewPainter.h"
#include "interpreters/InterpreterPackages.h"
#include "foundation/Geometry.h"
#include "thumbnails/PrintFileThumbnailLoader.h"
#include "widgets/VisualStyle.h"
#include "support/Shots.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace files;
using namespace thumbnails;
using namespace stores;
using namespace widgets;

namespace {

// The check boxes as the browse frame draws them.
QPixmap checkImage(bool Checked)
{
    const int size = foundation::ScaleDPI(16);
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    CreateAntialiasedGraphics(p);
    const QColor c = Checked ? QColor(0xD3, 0xD3, 0xD3) : QColor(0x80, 0x80, 0x80);
    p.setPen(QPen(c, 2));
    // The pen is 2 wide and centred on its path. At size 16 the path runs from 1 to 14 and the ink
    // from 0 to 15, so no edge is cut off.
    p.drawRect(QRectF(1, 1, size - 3, size - 3));
    if (Checked) {
        p.drawLine(QPointF(4, size - 5), QPointF(size - 5, 4));
        p.drawLine(QPointF(size - 5, size - 5), QPointF(4, 4));
    }
    return pm;
}

// Each file lives in four places: the list, a thumbnail in the engine, a record in the store and
// an item in the view. The item's Data points to the thumbnail, the thumbnail's Data points back
// to the item, and RecNo names the record.
TEST(ViewShots, EveryStyleOverTheSampleFiles)
{
    const QString out = testsupport::ShotsFolder();
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());


    QStringList files;
    for (const char *kind : {"pdf", "pcl", "ps", "eps", "pxl", "prn", "xps"})
        files << testsupport::samples(QLatin1String(kind));
    // Declared before the database, so the folder is removed after the database object in it is
    // gone.
    QTemporaryDir dir;
    // Two folders to show the folder group.
    QDir().mkpath(dir.filePath(QStringLiteral("Invoices")));
    QDir().mkpath(dir.filePath(QStringLiteral("Archive 2023")));
    TFileList list;
    list.Add(dir.filePath(QStringLiteral("Archive 2023/")));
    list.Add(dir.filePath(QStringLiteral("Invoices/")));
    // Spread the samples over a few days so the date groups show.
    const QDateTime now = QDateTime::currentDateTime();
    // File i is (i % 4) * 2 days and i minutes old: file 5 is 2 days and 5 minutes old. The dates
    // are set on copies, which leaves the samples as they were, and setFileTime needs the file to
    // be open.
    for (int i = 0; i < files.size(); ++i) {
        const QString copy = dir.filePath(QFileInfo(files[i]).fileName());
        QFile::copy(files[i], copy);
        QFile f(copy);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(now.addDays(-(i % 4) * 2).addSecs(-i * 60), QFileDevice::FileModificationTime);
        list.Add(copy);
    }

    TThumbnailDatabase db;
    db.Open(dir.filePath(QStringLiteral("xThumbnails.sqb")));
    // One attribute gives the engine its thumbnail class and the view its ratio, so the images and
    // the cells have the same shape.
    const ThumbnailAttribute attr = thumbnails::PCLThumbnailAttribute();
    TxThumbnails engine(attr.ThumbnailClass, &db);
    auto store = FileStoreClass()(QStringLiteral("store"));

    TxView view;
    view.resize(1280, 820);
    view.SetRatio(attr.Ratio);
    view.SetThumbnailSize(foundation::ScaleDPI(192));
    view.SetStore(store.get());
    view.ViewColors().CheckImage[0] = checkImage(false);
    view.ViewColors().CheckImage[1] = checkImage(true);
    view.SetGroupStyle(vgsDate);
    // Must follow SetRatio and SetThumbnailSize, because the engine's image size is read from the
    // view's cells.
    engine.Options().Width = view.CellImageSize().width();
    engine.Options().Height = view.CellImageSize().height();
    view.OnDrawImage = [](TxView *, QPainter &p, const QRect &r, TxViewInfo &info) {
        if (info.Data)
            DrawThumbnailImage(p, r, *static_cast<TxThumbnail *>(info.Data));
    };
    // The way back from a finished thumbnail to its cell. A thumbnail whose Data is still null has
    // no item yet and is passed over.
    engine.OnUpdate = [&](TxThumbnails *, std::shared_ptr<IThumbnailList> batch) {
        for (TxThumbnail *t : *batch)
            if (auto *info = static_cast<TxViewInfo *>(t->Data()))
                view.RepaintItem(info->Item());
    };

    engine.Load(list);
    LoadFileStoreFromFileList(*store, list);
    view.BeginUpdate();
    for (int i = 0; i < engine.Count(); ++i) {
        TxThumbnail *t = engine.Images(i);
        QString caption = t->FileName();
        const bool folder = caption.endsWith(QLatin1Char('/'));
        // The end slash must go before the cut at the last slash, or the name would come out
        // empty. It is then put back, so ".../Invoices/" becomes "Invoices/" and Add still sees a
        // folder.
        if (folder)
            caption.chop(1);
        caption = caption.mid(caption.lastIndexOf(QLatin1Char('/')) + 1) + (folder ? QStringLiteral("/") : QString());
        TxViewInfo *info = view.Add(caption, folder ? 0 : DateTimeToDays(t->GetDate()));
        info->Data = t;
        const int at = list.IndexOF(t->FileName());
        // The record number is kept in a pointer-sized value, so it is cast back to a number and
        // never followed as a pointer.
        info->RecNo = int(reinterpret_cast<quintptr>(list.GetInfo(at, QStringLiteral("recno"))));
        // daysTo counts calendar days, so a date 2 days back gets the mark and one 4 days back
        // does not.
        if (!folder && t->GetDate().daysTo(now) < 3)
            info->State |= fsNew;
        t->SetData(info);
    }
    view.SetSortDirection(esdDescending);
    view.EndUpdate();
    view.show();
    engine.ReadImages();
    // Waits until both the engine and the store are done, but three minutes at most. After that
    // the pictures show whatever has arrived. The event loop has to run here for queued work to be
    // delivered.
    QDeadlineTimer deadline(180000);
    while ((engine.Running() || store->Updating()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // A few states to look at: focus, selection, checks, a hot item.
    const std::vector<int> order = view.DisplayOrder();
    // Folders sort first, so order[0] and order[1] are the two folders and order[3] is the second
    // file. The indexes go up to 7, which takes at least six sample files.
    view.SetFocusedItem(order[3]);
    view.selectionModel()->select(view.IndexOf(order[4]), QItemSelectionModel::Select);
    view.SetChecked(order[5], true);
    view.SetChecked(order[6], true);
    QTest::mouseMove(view.viewport(), view.ItemRect(order[7]).center());

    const std::pair<TEasyListStyle, const char *> styles[] = {{elsThumbnail, "thumbnails"}, {elsReport, "report"},
                                                             {elsFilmStrip, "filmstrip"}, {elsTile, "tile"},
                                                             {elsGrid, "grid"}};
    for (const auto &[style, name] : styles) {
        view.SetViewStyle(style);
        // The scroll bars show or hide once the event loop runs.
        QCoreApplication::processEvents();
        view.grab().save(out + QStringLiteral("/view-%1.png").arg(QLatin1String(name)));
    }
}

} // namespace
