#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QEasingCurve>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include "quorvane_engine/models/camera_settings.h"
#include "quorvane_engine/models/rect.h"
#include "quorvane_engine/rendering/camera_overlay_placement.h"
#include "vantlo/state/ui_clock.h"

namespace vantlo {

// One 0..1 value animated over a fixed time on the interface clock.
class BubbleAnimation {
public:
    BubbleAnimation(std::chrono::milliseconds duration, QEasingCurve forward, QEasingCurve reverse, double start);

    // Runs from the present value to target over the matching share of the duration.
    void animateTo(double target, UiClock::TimePoint now);
    void jumpTo(double value);
    // Moves the value to the time given; false once it rests.
    bool advance(UiClock::TimePoint now);
    double raw() const { return value_; }
    // The value through the curve of the running direction.
    double curved() const;
    bool running() const { return running_; }

private:
    std::chrono::milliseconds duration_;
    QEasingCurve forward_;
    QEasingCurve reverse_;
    double value_;
    double from_ = 0;
    double to_ = 0;
    bool reversing_ = false;
    bool running_ = false;
    UiClock::TimePoint start_;
    std::chrono::microseconds span_{0};
};

// The camera picture over the preview: shown, animated in and out, dragged (snapping to
// nine anchors unless Alt is held) and resized by its corner handles. It covers the whole
// composed canvas, which it may be drawn at any scale of; every size here is in canvas
// pixels. Drags only preview: onPreview reports each step, onCommit the end.
class AnimatedCameraBubble : public QWidget {
    Q_OBJECT
public:
    struct Configuration {
        bool visible = false;
        QSizeF canvasSize;
        quorvane::CameraPlacement placement;
        quorvane::CameraSettings settings;
        double cameraAspect = 1.0;
        bool selected = false;
        bool animateMoves = false;
        std::function<void(quorvane::CameraPlacement)> onPreview;
        std::function<void()> onCommit;
        std::function<void()> onSelect;
    };

    static constexpr std::chrono::milliseconds revealDuration{280};
    static constexpr std::chrono::milliseconds moveDuration{250};
    static constexpr double handleMargin = 8.0;
    static constexpr double handleSize = 16.0;
    static constexpr double snapGuideSize = 10.0;
    static constexpr double minimumSize = 0.05;

    // The first configuration decides whether the bubble starts shown.
    AnimatedCameraBubble(Configuration first, std::shared_ptr<UiClock> clock = UiClock::system(),
                         QWidget* parent = nullptr);

    void setConfiguration(Configuration next);
    const Configuration& configuration() const { return config_; }
    // The camera's picture of the moment; asked at every paint.
    void setFrameSource(std::function<QImage()> source) { frameSource_ = std::move(source); }
    // Whether Alt is held, asked at every drag step (the default asks the keyboard).
    void setAltQuery(std::function<bool()> query) { altHeld_ = std::move(query); }

    // What is shown at this moment.
    double appear() const;
    quorvane::CameraPlacement shownPlacement() const;
    bool animating() const { return reveal_.running() || move_.running(); }
    // The bubble's box in canvas pixels, at its resting place.
    quorvane::Rect box() const;
    // Steps the animations to the clock's present time (the bubble's own timer does this).
    void tick();

    // Paints the bubble onto a painter already in canvas pixels: for a canvas that draws
    // the bubble itself rather than hosting this widget.
    void paintBubble(QPainter& painter);

    // The drag and resize steps in canvas pixels, as the mouse handlers apply them.
    enum class Grip { none, body, tl, tr, bl, br };
    void beginDrag(Grip grip);
    void dragBy(double dx, double dy);
    void endDrag();
    void tap();
    // The grip under a point in canvas pixels.
    Grip gripAt(QPointF canvasPoint) const;

    static double maximumSize(double pixelAspect, QSizeF canvas);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double canvasScale() const;
    QPointF toCanvas(QPointF widgetPoint) const;
    double pixelAspect() const;
    bool editable() const { return config_.visible && static_cast<bool>(config_.onPreview); }
    void ensureTicking();

    std::shared_ptr<UiClock> clock_;
    Configuration config_;
    BubbleAnimation reveal_;
    BubbleAnimation move_;
    quorvane::CameraPlacement moveFrom_;
    std::function<QImage()> frameSource_;
    std::function<bool()> altHeld_;
    QTimer ticker_;

    Grip grip_ = Grip::none;
    Grip pendingGrip_ = Grip::none;
    std::optional<QPointF> dragCentre_;
    quorvane::CameraPlacement dragPlacement_;
    QPointF pressAt_;
    QPointF lastAt_;
    bool moved_ = false;
};

}  // namespace vantlo
