#pragma once
// The product's file view: a borderless, maximized window titled with the
// application's name that shows one print file in the page preview.
//
// A file of the project file list that is no PDF (by its extension) and has
// no converted PDF yet is first converted to a temporary PDF, in the
// background: meanwhile the window shows that it is busy, and Esc (or its
// Cancel button) stops the conversion; the interpreter is killed, the
// temporary file removed and the window closes without a message. A
// conversion that fails says "Can not view file" and the file's name, and the
// window closes. Either way the viewing is aborted (Aborted()).
//
// The converted PDF is attached to the entry as its custom information "pdf",
// so that the preview finds it and a second viewing in the same folder visit
// converts nothing. The converted files of the process are removed when the
// program ends (RemoveConvertedFiles). A file that is not in the project file
// list is handed to the preview unconverted.
//
// Main thread only; the conversion's thread never touches the window.
#include "forms/ViewForm.h"

#include <QString>
#include <QStringList>

#include <memory>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace forms {
class TPDFViewFrame;
}
namespace options {
class TPDFConvertProperties;
}

namespace widgets {
class TxInfiniteProgress;
}

namespace app {


class TPCLViewForm : public forms::TViewForm
{
    Q_OBJECT
public:
    explicit TPCLViewForm(QWidget *owner = nullptr);
    // Stops a running conversion and waits for its thread.
    ~TPCLViewForm() override;

    void ViewFile(const QString &FileName) override;
    QString CurrentFile() override { return FOriginalFile; }

    bool IsConverting() const { return FConversion != nullptr; }
    // Stops the conversion as Esc does; nothing when none runs.
    void CancelConversion();
    // The conversion settings (a PDF of every page).
    options::TPDFConvertProperties *Properties() const { return FProperties.get(); }

    // The temporary PDFs this process made that still exist.
    static QStringList ConvertedFiles();
    // Removes them; at the end of the program.
    static void RemoveConvertedFiles();

    forms::TPDFViewFrame *PDFViewFrame = nullptr;
    QWidget *BusyPanel = nullptr;
    widgets::TxInfiniteProgress *BusyProgress = nullptr;
    QLabel *lbBusy = nullptr;
    QLabel *lbBusyHint = nullptr;
    QPushButton *btnCancel = nullptr;

signals:
    // The preview drew a page of the document for the first time since
    // ViewFile.
    void FirstPageDrawn();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class TConversion;

    void StartConversion(const QString &source);
    void ConversionDone(int result, const QString &error);
    void ShowPreview();
    void Abort(const QString &message);
    void StopConversion();

    QString FOriginalFile;
    std::unique_ptr<options::TPDFConvertProperties> FProperties;
    std::unique_ptr<TConversion> FConversion;
    QStackedLayout *FPages = nullptr;
    bool FPageDrawn = false;
    QString FNoticeShown; // the preview's notice last logged
};

} // namespace app
