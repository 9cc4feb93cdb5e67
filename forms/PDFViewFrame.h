#pragma once
// The full-screen page preview of the file view. Given a file of the project
// file list, it collects every PDF the list can show (the entries that are
// PDF files and the print files already converted to a temporary PDF), opens
// the chosen one read-only, fills the preview with one placeholder per page
// and draws a page when it comes into view, at the zoom shown. A toolbar, a
// popup menu and a status bar step through pages and files and zoom.
//
// Opening and drawing run in the background, in the sandboxed page renderer
// (TPageRenderer): the pages appear a moment after a document is chosen,
// and each shows as a blank sheet until it is drawn; after a zoom a page
// shows scaled until it is drawn sharp again. A document that cannot be
// shown, or a file that is not in the project file list, says why in the
// middle of the desk and in the status bar; a damaged document shows what
// can be read and says once that it is damaged, and a page that cannot be
// drawn says why.
//
// Main thread only.
#include "forms/CommonFrame.h"
#include "widgets/NicePreview.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QToolBar;

namespace files {
class TFileList;
}
namespace pdf {
class TPageRenderer;
struct TPageRendererOpenResult;
struct TPageRendererPicture;
}

namespace forms {


// The named custom information "pdf" of a project-file-list entry: the path
// of the PDF its print file was converted to.
struct TPDFCustomInfo
{
    QString FileName;
};
// Registers how "pdf" information is freed; done at start-up, and again
// harmlessly by the helpers below.
void RegisterPDFCustomInfo();
// Attaches fileName to entry i as its converted PDF (replacing any before).
void SetPDFCustomInfo(files::TFileList &list, int i, const QString &fileName);
// The converted PDF of entry i; empty when it has none.
QString GetPDFCustomInfo(files::TFileList &list, int i);

class TPDFViewFrame : public TCommonViewFrame
{
    Q_OBJECT
public:
    explicit TPDFViewFrame(QWidget *owner = nullptr);
    ~TPDFViewFrame() override;

    // Collects the showable PDFs of the project file list and shows the one
    // of fileName (a project-file-list entry).
    void Open(const QString &fileName) override;
    // The PDF shown.
    QString CurrentFile() const { return FileName(); }

    // The collected documents: each PDF's path and the index of its entry.
    struct TDocument
    {
        QString Path;
        int Entry = -1;
    };
    const std::vector<TDocument> &Documents() const { return FPDFFiles; }
    // The document shown, -1 when none.
    int CurrentDocument() const { return FCurrentFile; }
    // Shows document i of Documents(); nothing unless it exists.
    void SelectDocument(int i);
    // Goes to the 1-based page, kept within the document.
    void GoToPage(int n);
    // Why the document shows no or not all pages; empty when all is well.
    QString Notice() const { return FNotice; }

    widgets::TNicePreview *View = nullptr;

    // The commands, each one action wherever it appears.
    QAction *miPrevPage = nullptr;  // "Previous page", PgUp
    QAction *miNextPage = nullptr;  // "Next page", PgDn
    QAction *miUp = nullptr;        // "Up", Up arrow (no menu item)
    QAction *miDown = nullptr;      // "Down", Down arrow (no menu item)
    QAction *miZoomIn = nullptr;    // "Zoom In"
    QAction *miZoomOut = nullptr;   // "Zoom Out"
    QAction *miActualSize = nullptr;
    QAction *miFitToWidth = nullptr;
    QAction *miWholePage = nullptr;
    QAction *miPrevFile = nullptr;  // "Previous file", Ctrl+PgUp
    QAction *miNextFile = nullptr;  // "Next file", Ctrl+PgDn
    QAction *miClose = nullptr;     // "Close", Esc
    QToolBar *tb1 = nullptr;
    QLineEdit *edPage = nullptr;
    QLabel *liPages = nullptr;
    QMenu *pmView = nullptr;
    QStatusBar *StatusBar = nullptr;
    QLabel *liFileName = nullptr;
    QLabel *liNotice = nullptr;
    QLabel *liFileIndex = nullptr;

    // The toolbar's pictures, by index: "FitToWidth", "WholePage",
    // "ActualSize", "ZoomOut", "ZoomIn", "Up", "Down", "prev", "next".
    static QIcon PreviewImage(int index, const QColor &ink);
    static QIcon CloseImage(const QColor &ink);

private:
    void Opened(const pdf::TPageRendererOpenResult &result);
    void PageReady(int page, const pdf::TPageRendererPicture &picture);
    void PageRequest(int page);
    void PageChanged();
    void AcceptPageText();
    void UpdateFileControls();
    void ShowNotice(const QString &text);
    void ZoomBy(double step);
    void FitPageBox();

    std::vector<TDocument> FPDFFiles;
    int FCurrentFile = -1;
    QString FNotice;
    bool FDamageTold = false;
    std::unique_ptr<pdf::TPageRenderer> FRenderer;
};

} // namespace forms
