/*
 * Paints a small copy of the canvas with the zoom viewport marked on it, and turns a pointer drag
 * into a rectangle in source pixels. Pointer movement is divided by the picker's scale to reach
 * canvas pixels, ZoomFraming clamps the viewport centre and converts it to a focal point, and the
 * rectangle is built around that point. beginDrag must succeed before dragBy or endDrag has an
 * effect, and dragStartCenter_ marks that a drag is active. Wallpaper photos are decoded on
 * another thread, and wallpaperKey_ decides whether a finished photo still belongs to the current
 * inputs.
 */
#include "vantlo/ui/widgets/inspector/contexts/zoom_placement_picker.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/rendering/wallpaper_painter.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/models/wallpaper_catalogue.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

using quorvane::Rect;
using quorvane::ZoomFraming;

namespace {

const QColor kPickerFill(0x14, 0x14, 0x1c);
const QColor kPickerBorder(0x35, 0x35, 0x4A);
const QColor kScreenPlaceholder(0x0c, 0x0c, 0x10);
const QColor kOutline(0xB9, 0xB3, 0xFF);

// The part of the image with the target's aspect, centred (cover fit).
void drawCover(QPainter& p, const QImage& image, const QRectF& target) {
    // Save and restore keep the smooth-scaling hint from leaking into the caller's later drawing.
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image, quorvane::WallpaperPainter::coverSourceRect(QSizeF(image.size()), target.size()));
    p.restore();
}

// Written as a negated test so that NaN counts as empty too, along with zero and the -1 by -1 of a
// default QSizeF.
bool isEmpty(QSizeF s) { return !(s.width() > 0 && s.height() > 0); }

}  // namespace

ZoomPlacementPicker::ZoomPlacementPicker(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
    setObjectName(QStringLiteral("zoom-placement-mini-frame"));
    // A click has to give the widget keyboard focus, or Escape would not reach keyPressEvent
    // during a drag.
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    syncWallpaper();
}

// Leaves the drag members alone, so the owner can push new values from inside a preview callback.
// The height is fitted again because a new canvas shape can change it without any resize event.
void ZoomPlacementPicker::setInputs(Inputs inputs) {
    in_ = std::move(inputs);
    syncWallpaper();
    fitHeight();
    update();
}

// The width is held between 0 and kMaxWidth, and an empty canvas counts as 16:9. A widget 400 wide
// with a 1920 by 1080 canvas gives 280 by 157.5.
QSizeF ZoomPlacementPicker::pickerSize() const {
    const double w = std::clamp(double(width()), 0.0, kMaxWidth);
    const double aspect = isEmpty(in_.canvasSize) ? 16.0 / 9.0 : in_.canvasSize.width() / in_.canvasSize.height();
    return {w, w / aspect};
}

// Rounds up so the last partial row of pixels is not cut off: 157.5 becomes 158.
int ZoomPlacementPicker::heightForWidth(int width) const {
    const double w = std::clamp(double(width), 0.0, kMaxWidth);
    const double aspect = isEmpty(in_.canvasSize) ? 16.0 / 9.0 : in_.canvasSize.width() / in_.canvasSize.height();
    return int(std::ceil(w / aspect));
}

QSize ZoomPlacementPicker::sizeHint() const { return {int(kMaxWidth), heightForWidth(int(kMaxWidth))}; }

void ZoomPlacementPicker::fitHeight() {
    const int h = heightForWidth(width());
    // Setting the height can cause another resizeEvent, which calls back here; the comparison ends
    // that loop once the height already matches.
    if (minimumHeight() != h || maximumHeight() != h) {
        setFixedHeight(h);
    }
}

void ZoomPlacementPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

// Picker pixels per canvas pixel, for example 280 / 1920, about 0.146. Zero stands for a canvas
// without width, and dragBy refuses to divide by it.
double ZoomPlacementPicker::scale() const {
    return in_.canvasSize.width() > 0 ? pickerSize().width() / in_.canvasSize.width() : 0.0;
}

ZoomFraming ZoomPlacementPicker::framing() const {
    return ZoomFraming::device(in_.canvasSize, in_.screenRect, in_.sourceSize);
}

// At level 1 the viewport is as large as the canvas, so 1 - 1/1 is 0 and there is nowhere to move
// it. At level 2 the result is 0.5 and dragging is allowed.
bool ZoomPlacementPicker::dragDisabled() const { return std::abs(1.0 - 1.0 / in_.zoomLevel) < 0.000001; }

// At level 1 the given rectangle is ignored and the canvas centre is used, in step with
// viewportBox.
QPointF ZoomPlacementPicker::viewportCenter(const Rect& r) const {
    if (dragDisabled()) {
        const ZoomFraming f = framing();
        return {f.canvasSize().width() / 2, f.canvasSize().height() / 2};
    }
    return framing().manualViewportRect(r.center(), in_.zoomLevel).center();
}

QRectF ZoomPlacementPicker::viewportBox() const {
    const ZoomFraming f = framing();
    if (dragDisabled()) {
        const QSizeF size = f.canvasSize() / in_.zoomLevel;
        const QPointF c(f.canvasSize().width() / 2, f.canvasSize().height() / 2);
        return {c.x() - size.width() / 2, c.y() - size.height() / 2, size.width(), size.height()};
    }
    return f.manualViewportRect(currentRect().center(), in_.zoomLevel);
}

QRectF ZoomPlacementPicker::scaledViewportBox() const {
    const double s = scale();
    const QRectF box = viewportBox();
    return {box.left() * s, box.top() * s, box.width() * s, box.height() * s};
}

// Repeats the branch conditions of paintEvent and paintComposition, so a change to what is painted
// has to be made here as well.
QStringList ZoomPlacementPicker::layerKeys() const {
    QStringList keys;
    if (in_.wallpaperCategory) {
        keys << QStringLiteral("zoom-placement-wallpaper");
    }
    if (in_.deviceFrameLayout && !in_.deviceFrameImage.isNull()) {
        keys << QStringLiteral("zoom-placement-device");
    } else if (!in_.frame.isNull()) {
        keys << QStringLiteral("zoom-placement-screen");
    } else {
        keys << QStringLiteral("zoom-placement-screen-placeholder");
    }
    keys << QStringLiteral("zoom-placement-spotlight") << QStringLiteral("zoom-placement-inner-rect");
    return keys;
}

// Returns false, with no state changed, when the zoom leaves no room to move or the press misses
// the box.
bool ZoomPlacementPicker::beginDrag(QPointF at) {
    if (dragDisabled() || !scaledViewportBox().contains(at)) {
        return false;
    }
    // Starts from the centre of the box as it is drawn, which need not be the centre of the
    // rectangle, since that one is built around the focal point.
    dragStartCenter_ = viewportCenter(in_.rect);
    // The scale is frozen for the whole drag, so a resize midway does not reinterpret the movement
    // already added up.
    dragScale_ = scale();
    dragOffset_ = QPointF(0, 0);
    dragRect_ = in_.rect;
    update();
    return true;
}

void ZoomPlacementPicker::dragBy(QPointF delta) {
    if (!dragStartCenter_ || dragScale_ <= 0) {
        return;
    }
    dragOffset_ += delta;
    const ZoomFraming f = framing();
    // The offset is accumulated from the start, so the box follows the pointer exactly
    // and stops at the canvas edges without drifting.
    const QPointF centre = f.clampManualViewportCenter(*dragStartCenter_ + dragOffset_ / dragScale_, in_.zoomLevel);
    // The viewport centre and the focal point are different positions, so the clamped centre is
    // converted before the rectangle is built. A 1920 by 1080 source at level 2 gives a 960 by 540
    // rectangle around the focal point.
    const QPointF focal = f.manualFocalForViewportCenter(centre, in_.zoomLevel);
    const double w = in_.sourceSize.width() / in_.zoomLevel;
    const double h = in_.sourceSize.height() / in_.zoomLevel;
    dragRect_ = Rect::fromLTWH(focal.x() - w / 2, focal.y() - h / 2, w, h);
    update();
    if (in_.onPreview) {
        // The callback may lead to setInputs, which replaces in_ and the function stored there, so
        // a local copy is what runs.
        auto preview = in_.onPreview;
        preview(*dragRect_);
    }
}

void ZoomPlacementPicker::endDrag() {
    if (!dragStartCenter_) {
        return;
    }
    // Copied out before the reset below, because dragRect_ no longer holds a value afterwards. A
    // press without movement commits the rectangle the drag started with.
    const Rect committed = dragRect_ ? *dragRect_ : in_.rect;
    dragRect_.reset();
    dragStartCenter_.reset();
    dragOffset_ = QPointF(0, 0);
    update();
    // Called after the drag state is cleared, so an owner that calls setInputs here finds
    // dragging() false and its new rectangle shown.
    if (in_.onCommit) {
        auto commit = in_.onCommit;
        commit(committed);
    }
}

// Drops the drag's rectangle, so the box goes back to in_.rect, and does not call onCommit.
void ZoomPlacementPicker::cancelDrag() {
    if (!dragStartCenter_) {
        return;
    }
    dragRect_.reset();
    dragStartCenter_.reset();
    dragOffset_ = QPointF(0, 0);
    update();
}

void ZoomPlacementPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && beginDrag(event->position())) {
        lastPointer_ = event->position();
        return;
    }
    // An ignored press is offered to the parent widget, so clicks outside the box are not
    // swallowed here.
    event->ignore();
}

void ZoomPlacementPicker::mouseMoveEvent(QMouseEvent* event) {
    if (dragging()) {
        // Passes the step since the last event, which dragBy adds to its running offset. With the
        // scale at 280 / 1920, steps adding up to 28 picker pixels move the centre by 192 canvas
        // pixels before clamping.
        dragBy(event->position() - lastPointer_);
        lastPointer_ = event->position();
    }
}

void ZoomPlacementPicker::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging()) {
        endDrag();
    }
}

void ZoomPlacementPicker::keyPressEvent(QKeyEvent* event) {
    // Escape is consumed only during a drag; otherwise it goes to the base class like other keys.
    // After a cancel, further moves and the release do nothing because dragging() is false.
    if (event->key() == Qt::Key_Escape && dragging()) {
        cancelDrag();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ZoomPlacementPicker::syncWallpaper() {
    if (!in_.wallpaperCategory) {
        wallpaperKey_.reset();
        wallpaperPhoto_ = QImage();
        return;
    }
    auto key = std::make_tuple(*in_.wallpaperCategory, in_.wallpaperIndex, in_.solidColor);
    // setInputs comes through here on each update, so an unchanged wallpaper must not be loaded
    // again.
    if (wallpaperKey_ == key) {
        return;
    }
    // The key has to be stored before the load starts, since loadWallpaper copies it to recognise
    // its own request. Clearing the photo keeps the previous picture from being painted for the
    // new choice.
    wallpaperKey_ = key;
    wallpaperPhoto_ = QImage();
    const quorvane::WallpaperDecoration decoration =
        quorvane::wallpaperDecoration(*in_.wallpaperCategory, in_.wallpaperIndex, in_.solidColor);
    if (decoration.assetPath) {
        // Decodes at twice the widest picker, 2 * 280 = 560 pixels, which leaves detail for
        // high-density screens.
        startUnawaited(loadWallpaper(*decoration.assetPath, int(kMaxWidth) * 2), loggingErrorSink());
    }
}

QCoro::Task<void> ZoomPlacementPicker::loadWallpaper(std::string assetPath, int decodeWidth) {
    // Taken before the first suspension, while the widget is certain to exist; it becomes null if
    // the widget is destroyed during the wait.
    QPointer<ZoomPlacementPicker> self(this);
    const auto key = wallpaperKey_;
    // The worker captures copies and does not touch the widget. A failed load is logged and
    // becomes a null image, for which paintEvent falls back to a plain colour.
    const QImage photo = co_await QtConcurrent::run([assetPath, decodeWidth]() -> QImage {
        try {
            const QByteArray bytes = quorvane::AssetBundle::standard().load(assetPath);
            return quorvane::WallpaperPainter::decodePhotoToCover(bytes, QSize(decodeWidth, decodeWidth));
        } catch (const std::exception& e) {
            quorvane::AppLogger::ui().warning(QStringLiteral("Placement wallpaper unavailable"),
                                              QString::fromUtf8(e.what()));
            return {};
        }
    });
    // The pointer is tested first because the key can be read only from a living widget. A
    // different key means the wallpaper was changed or removed meanwhile, so this photo is
    // dropped.
    if (!self || self->wallpaperKey_ != key) {
        co_return;
    }
    wallpaperPhoto_ = photo;
    update();
}

void ZoomPlacementPicker::paintComposition(QPainter& p) const {
    const double s = scale();
    if (in_.deviceFrameLayout && !in_.deviceFrameImage.isNull()) {
        const quorvane::DeviceFrameLayout& layout = *in_.deviceFrameLayout;
        p.save();
        // The layout is in canvas pixels, so this branch scales the painter, while the plain
        // screen branch below scales its rectangle instead.
        p.scale(s, s);
        QPainterPath clip;
        clip.addRoundedRect(layout.videoRect, layout.videoCornerRadius, layout.videoCornerRadius);
        // The inner save limits the rounded clip to the video; the device image is drawn after the
        // restore, unclipped and on top.
        p.save();
        p.setClipPath(clip);
        if (in_.frame.isNull()) {
            p.fillRect(layout.videoRect, kScreenPlaceholder);
        } else {
            drawCover(p, in_.frame, layout.videoRect);
        }
        p.restore();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(layout.deviceRect, in_.deviceFrameImage);
        p.restore();
        return;
    }
    const QRectF screen(in_.screenRect.left() * s, in_.screenRect.top() * s, in_.screenRect.width() * s,
                        in_.screenRect.height() * s);
    if (in_.frame.isNull()) {
        p.fillRect(screen, kScreenPlaceholder);
    } else {
        drawCover(p, in_.frame, screen);
    }
}

void ZoomPlacementPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = pickerSize();
    const QRectF area(QPointF(0, 0), size);
    QPainterPath frame;
    // The half-pixel inset centres the one-pixel border on whole pixels, so it looks sharp.
    frame.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(frame, kPickerFill);
    p.save();
    p.setClipPath(frame);
    if (in_.wallpaperCategory) {
        const quorvane::WallpaperDecoration decoration =
            quorvane::wallpaperDecoration(*in_.wallpaperCategory, in_.wallpaperIndex, in_.solidColor);
        // A plain colour comes first, then the decoded photo, then a representative colour while
        // the photo is loading or unavailable.
        if (decoration.color) {
            p.fillRect(area, QColor::fromRgba(*decoration.color));
        } else if (!wallpaperPhoto_.isNull()) {
            drawCover(p, wallpaperPhoto_, area);
        } else {
            p.fillRect(area, QColor::fromRgba(
                                 quorvane::wallpaperRepresentativeColor(*in_.wallpaperCategory, in_.wallpaperIndex)));
        }
    }
    paintComposition(p);
    // Spotlight: everything but the viewport darkened.
    const QRectF box = scaledViewportBox();
    QPainterPath dim;
    // With the odd-even rule, the area covered by both rectangles is left unfilled, which makes
    // the hole for the viewport.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(area);
    dim.addRect(box);
    p.fillPath(dim, QColor(0, 0, 0, int(0.54 * 255 + 0.5)));
    p.setPen(QPen(kOutline, 1.5));
    p.setBrush(QColor(0x6C, 0x63, 0xFF, int(0.2 * 255 + 0.5)));
    // The inset is half of the 1.5 pen width, so the outline stays inside the box.
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    // Removing the clip first lets the border be drawn at full width instead of being cut along
    // its own path.
    p.restore();
    p.setPen(QPen(kPickerBorder, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
}

}  // namespace vantlo
