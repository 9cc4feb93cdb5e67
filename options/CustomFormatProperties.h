#pragma once
// The base of the per-format option objects a conversion property set carries
// (PDF, Paper, Picture, JPEG, TIFF, Watermark). They are saved and loaded by
// the set as sub-sections named after the property that publishes them.
//
// The shared enumerations of the raster writers live here so that every
// option class names them the same way in stored files.
//
// Threading: an option object belongs to its set and to the set's thread.
#include <QObject>
#include <QString>

namespace options {

class TCustomProperties;

class TCustomFormatProperties : public QObject
{
    Q_OBJECT
public:
    // JPEG colour spaces of the raster writers.
    enum TioJPEGColorSpace { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };
    Q_ENUM(TioJPEGColorSpace)

    explicit TCustomFormatProperties(TCustomProperties *owner);

    TCustomProperties *Owner() const { return FOwner; }

    // Whether the wizard page of this object is shown for the owner set.
    Q_INVOKABLE virtual bool ShowWizardPage(const QString &page, QObject *properties);
    // Copies another object of the same kind by the text form of every
    // saved property (nested objects included); unpublished state stays.
    virtual void Assign(const TCustomFormatProperties &source);

protected:
    // True while the owner loads from the settings store or while a coupled
    // value (one DPI setting the others) is being spread.
    bool OwnerLoading() const;
    bool Coupling() const;
    void SetCoupling(bool on) const;
    // The owner's convert type without its prefix ("PDF", "TIF"); empty
    // without an owner.
    QString OwnerConvertType() const;
    bool OwnerConvertsTo(std::initializer_list<const char *> types) const;

    TCustomProperties *FOwner;
};

// Copies the published, saved properties of source into target by their text
// forms, recursing into nested objects; CmdIgnore and read-only properties are
// left out. Both must be of the same class.
void CopyPublishedProperties(const QObject &source, QObject &target);

} // namespace options
