/*
 * Holds the paper settings as a Qt object whose properties show the same state in several forms:
 * typed values, editable text and single switches. FSize, FOrientation and FMargins are private
 * and change through member functions that check values or adjust related flags, while the public
 * fields can be written directly. The margin texts share one reader and one writer, and the
 * switches are single bits of FOptions, two of them filtered by AvailableOptions. Measures are
 * computed at each call, so there is no cached size to refresh after a change.
 */
#pragma once
// The paper of a conversion's output (published by the set as "Paper"): a
// named size or a custom one, orientation, margins and fitting options.
// Sizes and margins are kept in inches.
#include "options/CustomFormatProperties.h"

#include <QString>
#include <array>

namespace options {

// Inches, width first. The default of 10 by 10 is what a custom paper has until other measures are
// set.
struct TPaperDimensions
{
    double Width = 10, Height = 10;
};

class TPaperProperties : public TCustomFormatProperties
{
    Q_OBJECT
    Q_CLASSINFO("CmdIgnore", "SizeStr;AutoSizeCmd;AutoRotateCmd;FitToPageCmd;ForceFitToPageCmd;FitToWidthCmd")
    Q_PROPERTY(QString CustomPaperSizeStr READ CustomPaperSizeStr WRITE SetCustomPaperSizeStr)
    Q_PROPERTY(TPaperSize Size READ Size WRITE SetSize)
    Q_PROPERTY(int WindowPaperSize READ WindowPaperSize)
    Q_PROPERTY(QString SizeStr READ SizeStr)
    Q_PROPERTY(TPrinterOrientation Orientation READ Orientation WRITE SetOrientation)
    Q_PROPERTY(TPaperOptions Options READ GetOptions WRITE SetOptions)
    Q_PROPERTY(TPaperUnit Units MEMBER FUnits)
    Q_PROPERTY(QString Pages MEMBER FPages)
    Q_PROPERTY(QString TopMarginStr READ TopMarginStr WRITE SetTopMarginStr)
    Q_PROPERTY(QString BottomMarginStr READ BottomMarginStr WRITE SetBottomMarginStr)
    Q_PROPERTY(QString LeftMarginStr READ LeftMarginStr WRITE SetLeftMarginStr)
    Q_PROPERTY(QString RightMarginStr READ RightMarginStr WRITE SetRightMarginStr)
    Q_PROPERTY(bool AutoSizeCmd READ AutoSizeCmd WRITE SetAutoSizeCmd)
    Q_PROPERTY(bool AutoRotateCmd READ AutoRotateCmd WRITE SetAutoRotateCmd)
    Q_PROPERTY(bool FitToPageCmd READ FitToPageCmd WRITE SetFitToPageCmd)
    Q_PROPERTY(bool ForceFitToPageCmd READ ForceFitToPageCmd WRITE SetForceFitToPageCmd)
    Q_PROPERTY(bool FitToWidthCmd READ FitToWidthCmd WRITE SetFitToWidthCmd)
public:
    // The order is the row order of the table in the source file, and the names after pap are what
    // SizeStr answers. Renaming a value therefore changes the command line text, and moving one
    // needs the same move in the table. papCustom is not the last value, so a loop over the sizes
    // has to skip it in the middle.
    enum TPaperSize {
        papLetter, papLetterSmall, papTabloid, papLedger, papLegal, papStatement, papExecutive, papA3, papA4,
        papA4Small, papA5, papB4, papB5, papFolio, papQuarto, pap10X14, pap11X17, papNote, papEnv10, papEnv11,
        papEnv12, papEnv14, papCSheet, papDSheet, papESheet, papEnvDL, papEnvC5, papEnvC3, papEnvC4, papEnvC6,
        papEnvC65, papEnvB4, papEnvB5, papEnvB6, papEnvItaly, papEnvMonarch, papEnvPersonal, papFanfoldUS,
        papFanfoldStdGerman, papISOB4, papCustom, papA0, papA1, papA2, papSuperB, papArchD, papArchE1, papAnsiD,
        papAnsiB
    };
    // SizeStr finds the names through the meta-object, so this registration is needed for it to
    // compile.
    Q_ENUM(TPaperSize)
    static constexpr int kPaperSizeCount = papAnsiB + 1;
    enum TPrinterOrientation { poPortrait, poLandscape };
    Q_ENUM(TPrinterOrientation)
    enum TPaperOption {
        // Separate bits, so that several options can be on at once; no setter here switches one
        // fitting option off when another goes on.
        ppoFitToPage = 1 << 0,
        ppoFitToWidth = 1 << 1,
        ppoAutosize = 1 << 2,
        ppoAutoRotate = 1 << 3,
        ppoForceFitToPage = 1 << 4
    };
    Q_DECLARE_FLAGS(TPaperOptions, TPaperOption)
    Q_FLAG(TPaperOptions)
    enum TPaperUnit { puPixels, puInches, puMM, puPoints };
    // GetMargin and SetMargin convert between these units and inches; FUnits itself plays no part
    // in the calculations.
    Q_ENUM(TPaperUnit)
    enum TPaperMargin { pmLeft, pmTop, pmRight, pmBottom };
    enum TPaperWizardOption { pwoCommentFormats = 1 << 0, pwoAllowSizeInPixels = 1 << 1 };
    Q_DECLARE_FLAGS(TPaperWizardOptions, TPaperWizardOption)

    explicit TPaperProperties(TCustomProperties *owner);

    // The table: portrait inches and the operating system's paper number.
    static TPaperDimensions TableSize(TPaperSize size);
    // Takes the same clamped row as TableSize, so a value outside the enum still gets a number.
    static int PaperNumber(TPaperSize size);
    static double InchToUnit(double inches, TPaperUnit units);
    static double UnitToInch(double value, TPaperUnit units);

    TPaperOptions GetOptions() const { return FOptions; }
    // Replaces all bits as given, without the AvailableOptions filter that SetAutoRotateCmd
    // applies.
    void SetOptions(TPaperOptions v) { FOptions = v; }
    QString CustomPaperSizeStr() const;
    // Makes the size custom; millimetres when a value is above 200 and the
    // text has no "i", or when it has an "m"; else inches. Refused
    // (foundation::EConvertError) without digits or with a size of 0.
    void SetCustomPaperSizeStr(const QString &value);
    TPaperSize Size() const { return FSize; }
    // Also refreshes the dimensions and drops ppoAutosize.
    void SetSize(TPaperSize value);
    int WindowPaperSize() const { return PaperNumber(FSize); }
    QString SizeStr() const;
    TPrinterOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TPrinterOrientation value);

    QString TopMarginStr() const { return marginText(pmTop); }
    void SetTopMarginStr(const QString &v) { setMarginText(pmTop, v); }
    QString BottomMarginStr() const { return marginText(pmBottom); }
    void SetBottomMarginStr(const QString &v) { setMarginText(pmBottom, v); }
    QString LeftMarginStr() const { return marginText(pmLeft); }
    void SetLeftMarginStr(const QString &v) { setMarginText(pmLeft, v); }
    QString RightMarginStr() const { return marginText(pmRight); }
    void SetRightMarginStr(const QString &v) { setMarginText(pmRight, v); }

    // Filtered when read: the bit can be on in FOptions and still answer false. With the defaults
    // ppoAutosize is on but not available, so this is false.
    bool AutoSizeCmd() const { return FOptions.testFlag(ppoAutosize) && AvailableOptions.testFlag(ppoAutosize); }
    void SetAutoSizeCmd(bool v) { FOptions.setFlag(ppoAutosize, v); }
    bool AutoRotateCmd() const { return FOptions.testFlag(ppoAutoRotate); }
    // Filtered when written: switching it on while ppoAutoRotate is not available clears the bit.
    // The default value of FOptions did not pass this filter, so the bit starts on.
    void SetAutoRotateCmd(bool v) { FOptions.setFlag(ppoAutoRotate, v && AvailableOptions.testFlag(ppoAutoRotate)); }
    bool FitToPageCmd() const { return FOptions.testFlag(ppoFitToPage); }
    void SetFitToPageCmd(bool v) { FOptions.setFlag(ppoFitToPage, v); }
    bool ForceFitToPageCmd() const { return FOptions.testFlag(ppoForceFitToPage); }
    void SetForceFitToPageCmd(bool v) { FOptions.setFlag(ppoForceFitToPage, v); }
    bool FitToWidthCmd() const { return FOptions.testFlag(ppoFitToWidth); }
    void SetFitToWidthCmd(bool v) { FOptions.setFlag(ppoFitToWidth, v); }

    // By orientation (landscape swaps the table's dimensions).
    double Width(TPaperUnit units) const;
    double Height(TPaperUnit units) const;
    // Rounded to whole units, which suits pixels; in inches an A4 width of 8.2677 would become 8.
    int WidthI(TPaperUnit units) const;
    int HeightI(TPaperUnit units) const;
    // The paper without its left and right margins. The margins stay at their sides when the
    // orientation changes; only the paper's sides swap.
    double RealWidth(TPaperUnit units) const;
    double RealHeight(TPaperUnit units) const;
    double GetMargin(TPaperMargin index, TPaperUnit units) const;
    // In inches, as stored, while GetMargin converts to the unit asked for.
    double GetMarginIdx(TPaperMargin index) const { return FMargins[index]; }
    // Refused (foundation::EConvertError) when negative or not finite.
    void SetMarginIdx(TPaperMargin index, double inches);
    void SetMargin(std::initializer_list<TPaperMargin> margins, double inches);
    // Converts the value once and hands it to the overload in inches, so the same refusals apply.
    void SetMargin(std::initializer_list<TPaperMargin> margins, TPaperUnit units, double value);

    // Compares the sides in the given order only and ignores the current orientation; papCustom
    // when no named size is near enough.
    TPaperSize FindPaperSize(double width, double height, TPaperUnit units) const;
    // Takes the nearest named size within the tolerance, else stores a custom one; the orientation
    // stays.
    void SetPaperSize(double width, double height, TPaperUnit units);
    // Also decides the orientation, by trying the sides swapped when they do not match as given.
    void InitFromPaperSize(double width, double height, TPaperUnit units);
    QString GetCommandLine() const;

    bool ShowWizardPage(const QString &page, QObject *properties) override;

    // The operators for these flags are declared after the class, so the OR gives a plain number
    // here and needs the explicit conversion.
    TPaperOptions FOptions = TPaperOptions(ppoAutosize | ppoAutoRotate);
    TPaperUnit FUnits = puInches;
    QString FPages;
    // What the output can do, as opposed to what is chosen in FOptions. Only the ppoAutosize and
    // ppoAutoRotate switches consult it.
    TPaperOptions AvailableOptions = ppoFitToPage;
    TPaperWizardOptions WizardOptions;
    // Counts only while FSize is papCustom and is kept while a named size is chosen. Writing it
    // directly skips the check for sizes above 0.
    TPaperDimensions CustomPaperSize;

private:
    QString marginText(TPaperMargin m) const;
    void setMarginText(TPaperMargin m, const QString &text);
    // Checks and stores the measures only; the caller sets FSize afterwards.
    void setCustom(double widthInch, double heightInch);

    TPaperSize FSize = papA4;
    TPrinterOrientation FOrientation = poPortrait;
    // Indexed by TPaperMargin, so the order is left, top, right, bottom, in inches.
    std::array<double, 4> FMargins{0.3, 0.3, 0.3, 0.3};
};

} // namespace options

Q_DECLARE_OPERATORS_FOR_FLAGS(options::TPaperProperties::TPaperOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(options::TPaperProperties::TPaperWizardOptions)
