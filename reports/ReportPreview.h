#pragma once
// The report preview: the prepared pages of a report data module as the PDF
// writer draws them, on a desk of their own, with print, page setup, zoom,
// find, the outline (when the report has groups), the page navigator and
// the export menu with its e-mail submenu.
//
// Keys: Ctrl+P print, Ctrl+F find, F3 / Shift+F3 next / previous match,
// Ctrl++ / Ctrl+- zoom, Ctrl+0 actual size, Ctrl+1 whole page, Ctrl+2 page
// width, PgUp / PgDn and Ctrl+Home / Ctrl+End the pages, Ctrl+G the page
// box, F7 the outline, Esc closes the find bar or else the preview. The
// menus reach every command with the Alt key.
//
// Threading: the GUI thread. The pages are the module's own drawing
// (QPainter); no document is parsed here.
#include "reports/ReportSource.h"

#include <QMainWindow>
#include <QPageLayout>
#include <QPointer>

class QAbstractScrollArea;
class QAction;
class QCheckBox;
class QComboBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QProgressDialog;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace reports {

class TFRXData;
class TReportExportFilter;
class TReportPageView;

class TReportPreview : public QMainWindow
{
    Q_OBJECT
public:
    // Over Module's prepared pages (the module must outlive the window).
    explicit TReportPreview(TFRXData &Module, QWidget *Parent = nullptr);
    ~TReportPreview() override;

    // Shows the window (modal to Parent, else to the application) and
    // returns when it is closed.
    void Exec();

    // --- navigator
    int CurrentPage() const;
    int PageCount() const;
    void GoToPage(int Page);

    // --- zoom: a factor (1 = the paper's real size on the screen), or one
    // of the fitting modes, which follow the window's size.
    enum TZoomMode { zmFactor, zmPageWidth, zmWholePage };
    double Zoom() const;
    TZoomMode ZoomMode() const;
    void SetZoom(double Factor);
    void SetZoomMode(TZoomMode Mode);

    // --- find: the next (or previous) text of the pages holding Text,
    // after the last match, round to the start; it is shown and marked.
    // False with "Text not found" in the status bar when none holds it.
    bool Find(const QString &Text, bool Backward = false, bool MatchCase = false);
    // The page and the rectangle (report pixels on the printable area) of
    // the last match; page 0 when there is none.
    int MatchPage() const { return FMatchPage; }
    QRectF MatchRect() const { return FMatchRect; }

    // --- outline
    bool HasOutline() const;
    // Goes to outline entry Index (top to bottom).
    void GoToOutline(int Index);

    // --- printing and page setup
    // Prints the pages Printer's range names (all when none), each drawn
    // at its own size, shrunk to the printer's paper when larger. False
    // when the printer could not be started.
    bool Print(QPrinter &Printer);
    // Lays the report out again on Layout (see TFRXData::SetPageLayout) and
    // shows the new pages from the first.
    bool ApplyPageSetup(const QPageLayout &Layout);

    // --- export
    // Writes the report through Filter as FileName behind a progress window
    // that can cancel; errors are shown. True when written.
    bool ExportTo(TReportExportFilter &Filter, const QString &FileName);
    // Sends the report in Format's kind of file through the e-mail dialog.
    bool MailAs(TReportExportFilter &Format);

    QAction *actPrint = nullptr, *actPageSetup = nullptr, *actClose = nullptr;
    QAction *actFind = nullptr, *actFindNext = nullptr, *actFindPrevious = nullptr;
    QAction *actZoomIn = nullptr, *actZoomOut = nullptr, *actActualSize = nullptr, *actWholePage = nullptr,
            *actPageWidth = nullptr;
    QAction *actFirst = nullptr, *actPrior = nullptr, *actNext = nullptr, *actLast = nullptr, *actGoTo = nullptr;
    QAction *actOutline = nullptr;
    QMenu *pmExport = nullptr, *pmMail = nullptr;
    QComboBox *cbZoom = nullptr;
    QSpinBox *sbPage = nullptr;
    QLabel *liPages = nullptr, *liStatus = nullptr;
    QWidget *pnFind = nullptr;
    QLineEdit *edFind = nullptr;
    QCheckBox *chkMatchCase = nullptr;
    QTreeWidget *tvOutline = nullptr;
    QAbstractScrollArea *View = nullptr; // the pages

protected:
    // The file to export to, asked with a file dialog; empty when cancelled.
    virtual QString AskFileName(const TReportExportFilter &Filter);
    // How an error reaches the user (a message box).
    virtual void ShowError(const QString &Text);

    void closeEvent(QCloseEvent *Event) override;

private:
    void buildActions();
    void buildWidgets();
    void pagesChanged();
    void pageShown(int Page);
    void fillOutline();
    void showFindBar();
    void exportClicked(TReportExportFilter *Filter);
    void printClicked();
    void pageSetupClicked();
    void zoomChosen(int Index);
    void zoomStep(int Direction);
    QString reportName() const;
    bool runWithProgress(const std::function<bool(const TReportProgressEvent &)> &Work);

    TFRXData &FModule;
    TReportPageView *FView = nullptr;
    QEventLoop *FLoop = nullptr;
    int FMatchPage = 0, FMatchIndex = -1;
    QRectF FMatchRect;
    QString FLastFolder;
};

} // namespace reports
