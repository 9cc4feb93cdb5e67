/*
 * Turns the calls of a QPainter into a flat list of commands and replays that list onto another
 * painter at another scale. While recording, the engine appends each state change and drawing to
 * one command list, with larger data in a separate list per kind, and notes the page area a
 * drawing touches from the transform and pen in force. On playback the commands run in order:
 * states are only remembered by the player, and a drawing whose area meets the visible part first
 * flushes the remembered states to the painter. The device class around the engine supplies the
 * page's size and resolution.
 */
#include "browsing/PageRecording.h"

#include <QBrush>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

namespace browsing {

namespace {

enum class TKind : quint8 {
    Transform,
    Pen,
    Brush,
    BrushOrigin,
    Background,
    BackgroundMode,
    Hints,
    Composition,
    Opacity,
    Clip,
    ClipEnabled,
    Path,
    Polygon,
    Image,
    TiledImage,
};

struct TCommand
{
    TKind Kind;
    // The lists only grow while recording, so an index stays valid for the life of the recording.
    // Kinds whose value fits an int, such as render hints or the clip switch, keep it here and
    // have no list.
    int Index;     // into the list of its kind; a plain value for the small states
    QRectF Bounds; // drawings only: the area touched, in page pixels
};

struct TClipOp
{
    QPainterPath Path;
    // Kept with the clip because the transform may change before the next drawing, while the clip
    // must stay where it was set.
    QTransform Transform; // the one in force when the clip was set
    Qt::ClipOperation Op;
};

struct TPolygon
{
    QPolygonF Points;
    QPaintEngine::PolygonDrawMode Mode;
};

struct TImage
{
    QImage Image;
    QRectF Target;
    QRectF Source; // for a tiled image: its offset in the top left corner
};

// The widest a stroke can reach beyond its path, in page pixels.
qreal strokeReach(const QPen &pen, const QTransform &t)
{
    if (pen.style() == Qt::NoPen)
        return 0;
    qreal w = std::max<qreal>(1, pen.widthF());
    // The larger sum bounds how far the transform can stretch a width in x or y. A width of 2
    // under a scale of 3 gives 6; a rotation by 45 degrees gives a factor of about 1.41. A
    // cosmetic pen ignores the transform.
    if (!pen.isCosmetic())
        w *= std::max(std::abs(t.m11()) + std::abs(t.m21()), std::abs(t.m12()) + std::abs(t.m22()));
    const qreal miter = pen.joinStyle() == Qt::MiterJoin ? std::max<qreal>(1, pen.miterLimit()) : 1;
    // The full width rather than half of it leaves room for square caps, and one more pixel for
    // soft edges. A width of 6 with a miter limit of 2 gives 13.
    return w * miter + 1;
}

} // namespace

// Records through the QPaintEngine interface: QPainter reports changed states through updateState
// before the drawings they affect, so replaying the commands in order restores the state each
// drawing was made with.
class TPageRecordingEngine : public QPaintEngine
{
public:
    // With all features claimed, QPainter passes transforms and clips on rather than emulating
    // them, so drawings arrive in untransformed coordinates and their bounds must be mapped here.
    TPageRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }

    void updateState(const QPaintEngineState &s) override
    {
        const DirtyFlags f = s.state();
        // The transform first: a clip is set in the coordinates in force with it.
        if (f & DirtyTransform) {
            FTransform = s.transform();
            add(TKind::Transform, push(FTransforms, FTransform));
        }
        if (f & DirtyPen) {
            FPen = s.pen();
            add(TKind::Pen, push(FPens, FPen));
        }
        if (f & DirtyBrush)
            add(TKind::Brush, push(FBrushes, s.brush()));
        if (f & DirtyBrushOrigin)
            add(TKind::BrushOrigin, push(FPoints, s.brushOrigin()));
        if (f & DirtyBackground)
            add(TKind::Background, push(FBrushes, s.backgroundBrush()));
        if (f & DirtyBackgroundMode)
            add(TKind::BackgroundMode, int(s.backgroundMode()));
        if (f & DirtyHints)
            add(TKind::Hints, int(s.renderHints()));
        if (f & DirtyCompositionMode)
            add(TKind::Composition, int(s.compositionMode()));
        if (f & DirtyOpacity)
            add(TKind::Opacity, push(FReals, s.opacity()));
        if (f & DirtyClipRegion) {
            QPainterPath p;
            p.addRegion(s.clipRegion());
            add(TKind::Clip, push(FClips, TClipOp{p, FTransform, s.clipOperation()}));
        }
        if (f & DirtyClipPath)
            add(TKind::Clip, push(FClips, TClipOp{s.clipPath(), FTransform, s.clipOperation()}));
        if (f & DirtyClipEnabled)
            add(TKind::ClipEnabled, s.isClipEnabled() ? 1 : 0);
    }

    void drawPath(const QPainterPath &path) override
    {
        const qreal r = strokeReach(FPen, FTransform);
        // The control point rectangle is cheap to get and encloses the curves, so the bounds may
        // be larger than what is drawn but not smaller.
        draw(TKind::Path, push(FPaths, path), FTransform.mapRect(path.controlPointRect()).adjusted(-r, -r, r, r));
    }

    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override
    {
        TPolygon p{QPolygonF(count), mode};
        std::copy(points, points + count, p.Points.begin());
        const qreal r = strokeReach(FPen, FTransform);
        const QRectF b = FTransform.mapRect(p.Points.boundingRect()).adjusted(-r, -r, r, r);
        draw(TKind::Polygon, push(FPolygons, std::move(p)), b);
    }

    void drawImage(const QRectF &r, const QImage &image, const QRectF &sr, Qt::ImageConversionFlags) override
    {
        // The formats the raster engine draws without converting each time.
        QImage img = image;
        if (img.format() != QImage::Format_ARGB32_Premultiplied && img.format() != QImage::Format_RGB32)
            img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                            : QImage::Format_RGB32);
        FImageBytes += img.sizeInBytes();
        draw(TKind::Image, push(FImages, TImage{img, r, sr}), FTransform.mapRect(r));
    }

    void drawPixmap(const QRectF &r, const QPixmap &pm, const QRectF &sr) override
    {
        drawImage(r, pm.toImage(), sr, Qt::AutoColor);
    }

    void drawTiledPixmap(const QRectF &r, const QPixmap &pm, const QPointF &offset) override
    {
        const QImage img = pm.toImage();
        FImageBytes += img.sizeInBytes();
        draw(TKind::TiledImage, push(FImages, TImage{img, r, QRectF(offset, QSizeF())}), FTransform.mapRect(r));
    }

    // Text goes through the base class, which turns the glyphs into a path
    // and fills it through the painter, so it arrives here as drawPath.

    void play(QPainter &painter, const QRectF &target, const QRectF &visible, const QSize &size) const;

    bool isEmpty() const { return FDrawings == 0; }
    int commandCount() const { return int(FCommands.size()); }
    qint64 byteSize() const
    {
        qint64 n = qint64(FCommands.size()) * qint64(sizeof(TCommand)) + FImageBytes;
        for (const QPainterPath &p : FPaths)
            n += qint64(p.elementCount()) * 24 + 32;
        for (const TPolygon &p : FPolygons)
            n += qint64(p.Points.size()) * qint64(sizeof(QPointF)) + 32;
        for (const TClipOp &c : FClips)
            n += qint64(c.Path.elementCount()) * 24 + 96;
        n += qint64(FTransforms.size() * sizeof(QTransform) + FPens.size() * 32 + FBrushes.size() * 32);
        return n;
    }

private:
    template <class T, class V>
    static int push(std::vector<T> &list, V &&value)
    {
        list.push_back(std::forward<V>(value));
        return int(list.size()) - 1;
    }
    void add(TKind k, int index) { FCommands.push_back(TCommand{k, index, QRectF()}); }
    void draw(TKind k, int index, const QRectF &bounds)
    {
        FCommands.push_back(TCommand{k, index, bounds});
        ++FDrawings;
    }

    std::vector<TCommand> FCommands;
    std::vector<QTransform> FTransforms;
    std::vector<QPen> FPens;
    std::vector<QBrush> FBrushes;
    std::vector<QPointF> FPoints;
    std::vector<qreal> FReals;
    std::vector<TClipOp> FClips;
    std::vector<QPainterPath> FPaths;
    std::vector<TPolygon> FPolygons;
    std::vector<TImage> FImages;
    qint64 FImageBytes = 0;
    int FDrawings = 0;

    // While recording: the state in force.
    QTransform FTransform;
    QPen FPen;
};

namespace {

// Plays commands onto a painter, handing it a state only when a drawing that
// is seen needs it: most of a page lies outside the window when zoomed, and
// setting a clip on the raster engine is not free.
class TPlayer
{
public:
    TPlayer(QPainter &p, const QTransform &world, const QTransform &base, const QRectF &target)
        : P(p), World(world), Base(base), Target(target)
    {
    }

    QPainter &P;
    QTransform World; // the painter's own
    QTransform Base;  // page pixels to the painter's device
    QRectF Target;    // in the painter's coordinates

    QTransform Transform;
    // Both dirty flags start set, so the first visible drawing gets the target clip and the page
    // transform even if the recording set neither.
    bool TransformDirty = true;
    // Points into the recording's own list, which must outlive the player and not grow while it
    // plays.
    std::vector<const TClipOp *> Clips; // in force since the last replace
    bool ClipOn = true;
    bool ClipDirty = true;
    // The other states, handed over when dirty.
    QPen Pen;
    QBrush Brush, Background;
    QPointF Origin;
    Qt::BGMode BackgroundMode = Qt::TransparentMode;
    QPainter::RenderHints Hints;
    QPainter::CompositionMode Composition = QPainter::CompositionMode_SourceOver;
    qreal Opacity = 1;
    // Bits of the states changed since the last flush. A state set five times between two visible
    // drawings reaches the painter once, with its last value.
    unsigned Dirty = 0;
    enum : unsigned { dPen = 1, dBrush = 2, dOrigin = 4, dBackground = 8, dMode = 16, dHints = 32, dComp = 64, dOpacity = 128 };

    void clip(const TClipOp &c)
    {
        // Replacing with A and then intersecting with B gives two entries to apply in turn; a
        // later replace with C leaves C alone, so earlier clips aren't applied for nothing.
        switch (c.Op) {
        case Qt::NoClip: Clips.clear(); break;
        case Qt::ReplaceClip: Clips.assign(1, &c); break;
        case Qt::IntersectClip: Clips.push_back(&c); break;
        }
        ClipDirty = true;
    }

    // The clip goes first because building it moves the painter's transform, which must then be
    // set again for the drawing.
    void flush()
    {
        if (ClipDirty) {
            // The target is in the painter's own coordinates, so its clip is set under the
            // painter's own transform; replacing drops the clips of the previous flush.
            P.setTransform(World);
            P.setClipRect(Target, Qt::ReplaceClip);
            // With clipping off, the recorded clips are passed over but kept in the list, ready
            // for when it is switched on again, and the target clip still holds.
            if (ClipOn)
                for (const TClipOp *c : Clips) {
                    P.setTransform(c->Transform * Base);
                    P.setClipPath(c->Path, Qt::IntersectClip);
                }
            ClipDirty = false;
            TransformDirty = true;
        }
        if (TransformDirty) {
            P.setTransform(Transform * Base);
            TransformDirty = false;
        }
        if (!Dirty)
            return;
        if (Dirty & dPen)
            P.setPen(Pen);
        if (Dirty & dBrush)
            P.setBrush(Brush);
        if (Dirty & dOrigin)
            P.setBrushOrigin(Origin);
        if (Dirty & dBackground)
            P.setBackground(Background);
        if (Dirty & dMode)
            P.setBackgroundMode(BackgroundMode);
        if (Dirty & dHints) {
            // Turning hints on only adds to those already set, so all are turned off first;
            // otherwise a hint the recording dropped would stay on.
            P.setRenderHints(~QPainter::RenderHints(), false);
            P.setRenderHints(Hints, true);
        }
        if (Dirty & dComp)
            P.setCompositionMode(Composition);
        if (Dirty & dOpacity)
            P.setOpacity(Opacity);
        Dirty = 0;
    }
};

} // namespace

void TPageRecordingEngine::play(QPainter &painter, const QRectF &target, const QRectF &visible, const QSize &size) const
{
    // Rules out a division by zero in the scale and a page mapping that can't be inverted.
    if (size.isEmpty() || target.isEmpty())
        return;
    const qreal sx = target.width() / size.width();
    const qreal sy = target.height() / size.height();
    const QTransform world = painter.worldTransform();
    // Qt applies the left matrix first: page pixels go to the target, then through the painter's
    // own transform. An 800 pixel wide page on a target 400 wide at x 20 has sx 0.5, so page x 100
    // lands at 70.
    const QTransform base = QTransform(sx, 0, 0, sy, target.x(), target.y()) * world;
    // The seen area in page pixels, widened by two painter pixels for the
    // strokes whose width does not scale.
    QRectF seen = QTransform(sx, 0, 0, sy, target.x(), target.y()).inverted().mapRect(visible & target);
    if (seen.isEmpty())
        return;
    seen.adjust(-2 / sx, -2 / sy, 2 / sx, 2 / sy);

    painter.save();
    TPlayer pl(painter, world, base, target);
    pl.Hints = painter.renderHints();
    for (const TCommand &c : FCommands) {
        switch (c.Kind) {
        case TKind::Transform:
            pl.Transform = FTransforms[std::size_t(c.Index)];
            pl.TransformDirty = true;
            break;
        case TKind::Pen: pl.Pen = FPens[std::size_t(c.Index)]; pl.Dirty |= TPlayer::dPen; break;
        case TKind::Brush: pl.Brush = FBrushes[std::size_t(c.Index)]; pl.Dirty |= TPlayer::dBrush; break;
        case TKind::BrushOrigin: pl.Origin = FPoints[std::size_t(c.Index)]; pl.Dirty |= TPlayer::dOrigin; break;
        case TKind::Background:
            pl.Background = FBrushes[std::size_t(c.Index)];
            pl.Dirty |= TPlayer::dBackground;
            break;
        case TKind::BackgroundMode:
            pl.BackgroundMode = Qt::BGMode(c.Index);
            pl.Dirty |= TPlayer::dMode;
            break;
        case TKind::Hints:
            pl.Hints = QPainter::RenderHints(c.Index);
            pl.Dirty |= TPlayer::dHints;
            break;
        case TKind::Composition:
            pl.Composition = QPainter::CompositionMode(c.Index);
            pl.Dirty |= TPlayer::dComp;
            break;
        case TKind::Opacity: pl.Opacity = FReals[std::size_t(c.Index)]; pl.Dirty |= TPlayer::dOpacity; break;
        case TKind::Clip: pl.clip(FClips[std::size_t(c.Index)]); break;
        case TKind::ClipEnabled:
            pl.ClipOn = c.Index != 0;
            pl.ClipDirty = true;
            break;
        default:
            // The test comes before flush, so a drawing out of sight costs one rectangle
            // comparison and no painter call.
            if (!c.Bounds.intersects(seen))
                break;
            pl.flush();
            switch (c.Kind) {
            case TKind::Path: painter.drawPath(FPaths[std::size_t(c.Index)]); break;
            case TKind::Polygon: {
                const TPolygon &p = FPolygons[std::size_t(c.Index)];
                switch (p.Mode) {
                case QPaintEngine::PolylineMode: painter.drawPolyline(p.Points); break;
                case QPaintEngine::WindingMode: painter.drawPolygon(p.Points, Qt::WindingFill); break;
                case QPaintEngine::ConvexMode:
                    painter.drawConvexPolygon(p.Points);
                    break;
                default: painter.drawPolygon(p.Points, Qt::OddEvenFill); break;
                }
                break;
            }
            case TKind::Image: {
                const TImage &i = FImages[std::size_t(c.Index)];
                painter.drawImage(i.Target, i.Image, i.Source);
                break;
            }
            case TKind::TiledImage: {
                const TImage &i = FImages[std::size_t(c.Index)];
                QBrush tiles(i.Image);
                // Shifts the tile grid so that the tile pixel at the offset falls on the target's
                // corner: a target at x 100 with offset 10 puts the grid's start at 90, and column
                // 10 of the tile appears at 100.
                tiles.setTransform(QTransform::fromTranslate(i.Target.x() - i.Source.x(), i.Target.y() - i.Source.y()));
                painter.fillRect(i.Target, tiles);
                break;
            }
            default: break;
            }
        }
    }
    painter.restore();
}

// A resolution of zero or less falls back to 96, so metric divides by a positive number.
TPageRecording::TPageRecording(const QSize &size, int dpi)
    : FSize(size), FDpi(dpi > 0 ? dpi : 96), FEngine(std::make_unique<TPageRecordingEngine>())
{
}

TPageRecording::~TPageRecording() = default;

bool TPageRecording::IsEmpty() const
{
    return FEngine->isEmpty();
}

int TPageRecording::CommandCount() const
{
    return FEngine->commandCount();
}

qint64 TPageRecording::ByteSize() const
{
    return FEngine->byteSize();
}

void TPageRecording::Play(QPainter &painter, const QRectF &target, const QRectF &visible) const
{
    FEngine->play(painter, target, visible, FSize);
}

// QPainter asks for the engine when it begins on this device; ownership stays here, so the
// recording must outlive that painter.
QPaintEngine *TPageRecording::paintEngine() const
{
    return FEngine.get();
}

int TPageRecording::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return FSize.width();
    case PdmHeight: return FSize.height();
    // Millimetres follow from pixels and resolution: 816 pixels at 96 dpi are 8.5 inches or 215.9
    // mm, reported as 216.
    case PdmWidthMM: return int(std::lround(FSize.width() * 25.4 / FDpi));
    case PdmHeightMM: return int(std::lround(FSize.height() * 25.4 / FDpi));
    case PdmNumColors: return INT_MAX;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return FDpi;
    // A fixed ratio of 1 makes one logical unit one page pixel, whatever the screen; scaling is
    // left to playback.
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
    default: return 0;
    }
}

} // namespace browsing
