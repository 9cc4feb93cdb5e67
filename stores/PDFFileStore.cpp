/*
 * Reads the document information of PDF files and writes it into the fields of the store.
 * LoadFileInfo builds a TPDFInfo from the path alone and touches no field, which lets it run in a
 * background task; ApplyInfo then copies the result into the record being edited. The end of the
 * code keeps the replaceable function that makes file stores, which by default makes this one.
 */
#include "stores/PDFFileStore.h"

#include "pdf/PdfEngine.h"

#include <QFile>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stores {

namespace {

// Only a regular file that says it is a PDF is given to the PDF library: a
// large print file of another kind would otherwise be scanned whole while
// the library looks for a PDF in it, and a FIFO would block the reader.
bool looksLikePdf(const QString &Path)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; the regular-file test
    // below then turns it down. O_NOCTTY keeps a terminal device from becoming the controlling
    // terminal.
    const int fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    char head[1024];
    ssize_t n = 0;
    // The test uses the open descriptor, not the path, so the file tested is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = ::read(fd, head, sizeof head);
    ::close(fd);
    // A failed read (-1) and an empty file (0) both count as no PDF. The byte array only borrows
    // head, so it must not outlive this expression.
    return n > 0 && QByteArray::fromRawData(head, int(n)).contains("%PDF-");
}

} // namespace

TPDFInfo::TPDFInfo(const QString &Path)
{
    if (!looksLikePdf(Path))
        return;
    pdf::TxPDF pdf;
    const int handle = pdf.DAOpenFileReadOnly(Path, QString());
    // Empty is still true here, so ApplyInfo will leave the record's fields as they are.
    if (handle <= 0)
        return;
    Empty = false;
    Title = pdf.DAGetInformation(handle, QStringLiteral("Title"));
    Author = pdf.DAGetInformation(handle, QStringLiteral("Author"));
    Subject = pdf.DAGetInformation(handle, QStringLiteral("Subject"));
    PageCount = pdf.DAGetPageCount(handle);
    // When page 1 is not found, PageSize stays empty and the other information is still kept.
    if (const int page = pdf.DAFindPage(handle, 1)) {
        // Rounded before the name is looked up, so a width of 594.96 is passed as 595.
        double width = std::round(pdf.DAGetPageWidth(handle, page));
        double height = std::round(pdf.DAGetPageHeight(handle, page));
        if (pdf.DAPageRotation(handle, page) == 90)
            std::swap(width, height);
        PageSize = pdf::TxPDF::PageName(width, height, pdf::pdfUnitInch);
    }
    pdf.DACloseFile(handle);
}

TPDFFileStore::TPDFFileStore(const QString &Name) : TFileStore(Name) {}

TPDFFileStore::~TPDFFileStore()
{
    // The tasks call this class's LoadFileInfo: they end before it goes.
    StopUpdate(-1);
}

void TPDFFileStore::CreateFields()
{
    TFileStore::CreateFields();
    FfieldAuthor = CreateField(QStringLiteral("Author"), TFieldType::ftWideString, true, 255);
    FfieldSubject = CreateField(QStringLiteral("Subject"), TFieldType::ftWideString, true, 255);
    FfieldTitle = CreateField(QStringLiteral("Title"), TFieldType::ftWideString, true, 255);
    FfieldPageSize = CreateField(QStringLiteral("PageSize"), TFieldType::ftWideString, true, 64, QStringLiteral("Page size"));
    FfieldPageCount = CreateField(QStringLiteral("PageCount"), TFieldType::ftInteger, true, 0, QStringLiteral("Page count"));
}

std::unique_ptr<TDataInfo> TPDFFileStore::LoadFileInfo(const QString &Path, int Level)
{
    (void)Level;
    return std::make_unique<TPDFInfo>(Path);
}

void TPDFFileStore::ApplyInfo(TDataInfo &Info, int Level)
{
    (void)Level;
    const auto *info = dynamic_cast<const TPDFInfo *>(&Info);
    // Information of another class or of an unreadable file changes nothing. The SetValue calls
    // below throw unless the store is in edit or insert state.
    if (!info || info->Empty)
        return;
    FfieldTitle->SetValue(info->Title);
    FfieldAuthor->SetValue(info->Author);
    FfieldSubject->SetValue(info->Subject);
    FfieldPageCount->SetValue(info->PageCount);
    // An unknown page size leaves the field's present value instead of emptying it.
    if (!info->PageSize.isEmpty())
        FfieldPageSize->SetValue(info->PageSize);
}

namespace {
// A static inside the function is built on first use, so a SetFileStoreClass call made during
// static initialisation elsewhere is not overwritten later by the default.
TFileStoreClass &storeClass()
{
    static TFileStoreClass value = [](const QString &Name) -> TStorePtr<TFileStore> {
        return MakeStore<TPDFFileStore>(Name);
    };
    return value;
}
} // namespace

TFileStoreClass FileStoreClass()
{
    // Returns a copy: a caller that keeps it is not affected by a later SetFileStoreClass.
    return storeClass();
}

void SetFileStoreClass(TFileStoreClass Value)
{
    storeClass() = std::move(Value);
}

} // namespace stores
