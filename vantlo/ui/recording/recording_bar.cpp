/*
 * Builds one row of buttons and paints everything between and around them, while a small spring
 * simulation drives the microphone strip. Device choices, camera presence and the menu flag live
 * in the bar; the toggles' paint lambdas read them at each repaint, so a setter stores the value
 * and calls update(). Levels enter at MicLevelMeter::onLevel(), become the spring's target and are
 * animated by a timer until everything has settled. A negative level travels further, through
 * problemChanged, and the bar then decides whether the warning sign shows. Button widths are fixed
 * in the constructor, and a resize places the row and records where paintEvent() draws the
 * dividers.
 */
#include "vantlo/ui/recording/recording_bar.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/easing.h"
#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/tips/tip_anchor.h"
#include "vantlo/ui/window_shape.h"

namespace vantlo {

namespace {

enum class Icon { screen, window, area, device, camera, microphone, speaker };

constexpr double kModeHeight = 48;
// layoutRow() steps by this constant and naturalWidth() counts it three times, so the toggles must
// really be this wide.
constexpr double kToggleWidth = 46;
constexpr double kDividerSpace = 13;  // 1 px and 6 on each side
const QColor kOnGreen(0x62, 0xD9, 0x85);
const QColor kOffGrey(0x62, 0x62, 0x6B);
const QColor kMissingAmber(0xF5, 0xA6, 0x23);

// Draws the icon as outlines placed in fractions of the box. With `on` false it adds a strike: a
// diagonal for the other icons, a small cross for the speaker. The painter's state is restored at
// the end, so the caller's pen and brush survive.
void paintIcon(QPainter& p, Icon icon, const QRectF& b, const QColor& ink, bool on = true) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double w = b.width();
    // Both axes scale by the width, so the box should be square. In a 20 px box, (0.5, 0.88) lies
    // 10 px right and 17.6 px down.
    const auto at = [&](double x, double y) { return QPointF(b.left() + x * w, b.top() + y * w); };
    switch (icon) {
        case Icon::screen:
            p.drawRoundedRect(QRectF(at(0.05, 0.12), at(0.95, 0.72)), 2, 2);
            p.drawLine(at(0.5, 0.72), at(0.5, 0.88));
            p.drawLine(at(0.3, 0.88), at(0.7, 0.88));
            break;
        case Icon::window:
            p.drawRoundedRect(QRectF(at(0.05, 0.15), at(0.95, 0.85)), 2, 2);
            p.drawLine(at(0.05, 0.33), at(0.95, 0.33));
            break;
        case Icon::area: {
            const double c = 0.28;
            // Each entry is a corner and the two directions that lead inwards. From (0.92, 0.08)
            // with -1 and 1, one stroke runs left to 0.64 and the other down to 0.36.
            for (auto [x, y, dx, dy] : {std::tuple{0.08, 0.08, 1, 1}, {0.92, 0.08, -1, 1}, {0.08, 0.92, 1, -1},
                                       {0.92, 0.92, -1, -1}}) {
                p.drawLine(at(x, y), at(x + dx * c, y));
                p.drawLine(at(x, y), at(x, y + dy * c));
            }
            break;
        }
        case Icon::device:
            p.drawRoundedRect(QRectF(at(0.28, 0.05), at(0.72, 0.95)), 3, 3);
            p.drawLine(at(0.44, 0.82), at(0.56, 0.82));
            break;
        case Icon::camera:
            p.drawRoundedRect(QRectF(at(0.05, 0.28), at(0.68, 0.75)), 3, 3);
            p.drawPolygon(QPolygonF({at(0.70, 0.45), at(0.95, 0.3), at(0.95, 0.72), at(0.70, 0.58)}));
            break;
        case Icon::microphone:
            p.drawRoundedRect(QRectF(at(0.36, 0.05), at(0.64, 0.6)), 0.14 * w, 0.14 * w);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. Starting at 180 and spanning 180 gives the lower half, the cradle under the
            // capsule.
            p.drawArc(QRectF(at(0.22, 0.3), at(0.78, 0.76)), 180 * 16, 180 * 16);
            p.drawLine(at(0.5, 0.76), at(0.5, 0.93));
            break;
        case Icon::speaker: {
            QPainterPath path;
            path.moveTo(at(0.08, 0.38));
            path.lineTo(at(0.28, 0.38));
            path.lineTo(at(0.5, 0.18));
            path.lineTo(at(0.5, 0.82));
            path.lineTo(at(0.28, 0.62));
            path.lineTo(at(0.08, 0.62));
            path.closeSubpath();
            p.drawPath(path);
            // The waves are left out when off because the cross below is drawn in the same space.
            if (on) {
                p.drawArc(QRectF(at(0.5, 0.32), at(0.76, 0.68)), -60 * 16, 120 * 16);
                p.drawArc(QRectF(at(0.5, 0.18), at(0.92, 0.82)), -60 * 16, 120 * 16);
            }
            break;
        }
    }
    if (!on && icon != Icon::speaker) {
        p.drawLine(at(0.1, 0.9), at(0.9, 0.1));
    } else if (!on) {
        p.drawLine(at(0.62, 0.38), at(0.88, 0.64));
        p.drawLine(at(0.88, 0.38), at(0.62, 0.64));
    }
    p.restore();
}

QFont labelFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    return f;
}

// `width` is a minimum: the constructor widens the button when the label needs more room in the
// current font.
struct ModeSpec {
    BarSourceMode mode;
    Icon icon;
    const char* label;
    double width;
};
// Keep the order of BarSourceMode: sourceButton() uses the enum's value as an index into the
// buttons made from this table. The first entry is also the one that gets the tip.
constexpr ModeSpec kModes[] = {{BarSourceMode::display, Icon::screen, "Screen", 84},
                               {BarSourceMode::window, Icon::window, "Window", 84},
                               {BarSourceMode::area, Icon::area, "Area", 70},
                               {BarSourceMode::device, Icon::device, "Device", 84}};

// Layout, natural width and painting all take the label's width from here, so the word and the
// buttons after it stay in step. An advance of 47.3 gives 48 + 8 = 56; the text starts 6 px in,
// which leaves 2 px after it.
double recordLabelWidth(const QFont& base) {
    QFont f = base;
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    return std::ceil(QFontMetricsF(f).horizontalAdvance(QStringLiteral("Record"))) + 8;
}

}  // namespace

// `connected` matters only when a camera is chosen; without one the label is "Camera off" either
// way.
QString cameraLabel(const std::optional<CameraConfig>& camera, bool connected) {
    if (!camera) {
        return QStringLiteral("Camera off");
    }
    return QStringLiteral("Camera: ") + QString::fromStdString(camera->deviceLabel()) +
           (connected ? QString() : QStringLiteral(" (not connected)"));
}

QString microphoneLabel(const std::optional<MicrophoneConfig>& microphone) {
    return microphone ? QStringLiteral("Microphone: ") + QString::fromStdString(microphone->deviceLabel())
                      : QStringLiteral("Microphone off");
}

QString systemAudioLabel(const std::optional<SystemAudioConfig>& systemAudio) {
    if (!systemAudio) {
        return QStringLiteral("System audio off");
    }
    if (systemAudio->mode() == SystemAudioMode::allApps) {
        return QStringLiteral("System audio");
    }
    // Modes other than allApps are described by the number of bundle ids. One id reads "1 app";
    // other counts, zero included, take the plural.
    const auto n = systemAudio->bundleIds().size();
    return n == 1 ? QStringLiteral("1 app") : QStringLiteral("%1 apps").arg(n);
}

MicLevelMeter::MicLevelMeter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("micLevelMeter"));
    // The strip lies over the microphone button, so the mouse has to pass through it to the
    // button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ticker_.setInterval(17);  // at most one step per 60 Hz frame
    connect(&ticker_, &QTimer::timeout, this, &MicLevelMeter::tick);
}

// Repeated reports of the same state end here: no repaint and no signal, however often a lost
// microphone reports.
void MicLevelMeter::setProblem(bool problem) {
    if (problem != problem_) {
        problem_ = problem;
        update();
        Q_EMIT problemChanged(problem);
    }
}

// Any level that is not negative also clears an earlier problem. -1 raises the warning, 1.7 counts
// as 1.0, and NaN fails the `< 0` test and so counts as silence.
void MicLevelMeter::onLevel(double level) {
    const bool problem = level < 0;
    setProblem(problem);
    if (problem) {
        // A running ticker carries on, so the spring and the peak sink to zero behind the warning
        // and the meter starts low when levels return.
        target_ = 0;
        return;
    }
    // The finite test has to come before the clamp, which would make a full meter of infinity and
    // let NaN through into the spring, where it would stay.
    target_ = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    // Silence over a meter at rest moves nothing: no ticker, no frames.
    if (!ticker_.isActive() && !atRest()) {
        // Forgets the time of the last frame, so the idle stretch is not counted as one long step.
        frame_.invalidate();
        ticker_.start();
    }
}

// All four values must be small. The strip can pass zero while still moving, and a held peak still
// has to drain. A steady level above zero is not rest, so the ticker keeps running under it.
bool MicLevelMeter::atRest() const {
    return target_ < 0.001 && shown_ < 0.001 && std::abs(velocity_) < 0.001 && peak_ < 0.001;
}

void MicLevelMeter::onError() { setProblem(true); }

void MicLevelMeter::tick() {
    // The first tick has no earlier frame to measure from: it starts the clock and takes 1/60 s.
    // Later ticks use the measured time, so 17 ms becomes 0.017.
    const double dt = frame_.isValid() ? frame_.restart() / 1000.0 : (frame_.start(), 1.0 / 60);
    step(dt);
}

// Advances the spring, then the held peak, then repaints, and stops the ticker once all is still.
// Velocity is updated before position in each sub-step, and the position uses the new velocity.
void MicLevelMeter::step(double dt) {
    // After a stall the animation moves on by at most 50 ms instead of leaping.
    dt = std::clamp(dt, 0.0, 0.05);
    // A stiff, slightly underdamped spring: quick to rise, settling without a bounce past full.
    constexpr double k = 900;
    // Twice the root of k would be critical damping; 0.85 of it gives 2 * 30 * 0.85 = 51.
    const double c = 2 * std::sqrt(k) * 0.85;
    // Small sub-steps keep the stiff spring stable however long the frame was.
    const int steps = std::max(1, static_cast<int>(std::ceil(dt * 240)));
    // 0.017 s makes ceil(4.08) = 5 sub-steps of 3.4 ms, and 0.05 s makes 12. The minimum of one
    // step keeps this division valid when dt is 0.
    const double h = dt / steps;
    for (int i = 0; i < steps; ++i) {
        velocity_ += (k * (target_ - shown_) - c * velocity_) * h;
        shown_ += velocity_ * h;
        // Dropping the velocity at either end keeps the strip from pushing on against the limit,
        // which would delay its way back.
        if (shown_ <= 0 || shown_ >= 1) {
            shown_ = std::clamp(shown_, 0.0, 1.0);
            velocity_ = 0;
        }
    }
    // A level that reaches the peak carries it along and restarts the hold.
    if (shown_ >= peak_) {
        peak_ = shown_;
        held_ = 0;
    } else {
        // The peak stands for 0.3 s, then falls by 0.6 per second, but not below the strip. From
        // 0.9 down to 0.3 takes one second after the hold.
        held_ += dt;
        if (held_ > 0.3) {
            peak_ = std::max(shown_, peak_ - 0.6 * dt);
        }
    }
    // Only the strip itself repaints.
    update();
    if (atRest()) {
        ticker_.stop();
    }
}

QColor MicLevelMeter::fillColour() const {
    // The highest threshold is tested first, since 0.98 would pass the 0.85 test as well.
    if (shown_ >= 0.97) return QColor(0xE5, 0x48, 0x4D);
    if (shown_ >= 0.85) return QColor(0xF5, 0xA6, 0x23);
    return QColor(0xB4, 0xB4, 0xBC);
}

void MicLevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (problem_) {
        return;  // the warning sign stands in its place
    }
    const QRectF r(rect());
    QPainterPath clip;
    clip.addRoundedRect(r, 1.5, 1.5);
    p.setClipPath(clip);
    p.fillRect(r, QColor(255, 255, 255, 20));
    // The peak goes under the level because both start at the left edge; only the part beyond the
    // level stays visible. At 30 px wide with shown 0.5 and peak 0.8, it shows from 15 to 24 px.
    p.fillRect(QRectF(0, 0, std::clamp(peak_, 0.0, 1.0) * width(), height()), QColor(0x56, 0x56, 0x60));
    p.fillRect(QRectF(0, 0, shown_ * width(), height()), fillColour());
}

MicWarning::MicWarning(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mic-warning"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Microphone unavailable"));
    ticker_.setInterval(17);  // at most one step per 60 Hz frame
    connect(&ticker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// A straight ramp: 125 ms gives 0.5, and from 250 ms on the sign is fully opaque.
double MicWarning::opacityAt(double ms) { return std::clamp(ms / kFadeMs, 0.0, 1.0); }

// The remainder folds time into one round trip of 2600 ms, and the second half is mirrored so that
// t runs back. At 1950 ms the phase is 1.5 and t is 0.5, on the way back.
double MicWarning::offsetAt(double ms) {
    // v runs 0 → 1 → 0, each way one swing with ease-in-out.
    const double phase = std::fmod(std::max(ms, 0.0), 2 * kSwingMs) / kSwingMs;
    const double t = phase <= 1 ? phase : 2 - phase;
    return (2 * easeInOut(t) - 1) * 4;
}

void MicWarning::setElapsedForTesting(double ms) {
    // From here on the fixed time wins over the clock; the ticker may still run but repaints the
    // same picture.
    fixedMs_ = ms;
    update();
}

double MicWarning::elapsedMs() const {
    if (fixedMs_) return *fixedMs_;
    // Reading a clock that was not started is undefined in Qt, so before the first show the time
    // is 0.
    return clock_.isValid() ? static_cast<double>(clock_.elapsed()) : 0.0;
}

void MicWarning::showEvent(QShowEvent*) {
    // Each show starts the clock anew, so a returning sign fades in again.
    clock_.start();
    ticker_.start();
}

// Qt sends this when a parent is hidden too, so no ticks run behind a hidden bar.
void MicWarning::hideEvent(QHideEvent*) { ticker_.stop(); }

void MicWarning::paintEvent(QPaintEvent*) {
    const double ms = elapsedMs();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacityAt(ms));
    // The sign is centred, then shifted. In a 46 px wide widget its left edge rests at 16.5 px and
    // stays inside for the whole 4 px sway each way.
    const QRectF g(width() / 2.0 - kGlyph / 2 + offsetAt(ms), (height() - kGlyph) / 2.0, kGlyph, kGlyph);
    paintGlyph(p, Glyph::warningTriangle, g, QColor(0xF5, 0xA6, 0x23));
}

// Creates the children, which belong to the bar or to the microphone button through Qt's parents,
// so lambdas holding `this` do not outlive it. setDevices() comes last because it uses the
// toggles, the meter and the warning.
RecordingBar::RecordingBar(Callbacks callbacks, QWidget* parent, const toolkit::ProviderContainer* tipContainer)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("recordingBar"));
    for (const ModeSpec& spec : kModes) {
        const QString label = QString::fromLatin1(spec.label);
        auto* b = new SpringHoverButton(
            [this, spec, label](QPainter& p, const QRectF& box) {
                const QFont f = labelFont(font());
                const double tw = QFontMetricsF(f).horizontalAdvance(label);
                const double total = 18 + 7 + tw;
                // Shrinks and never enlarges. Content 76 px wide fits an 84 px box at full size;
                // in a 60 px box it is drawn at 52 / 76, about 0.68.
                const double scale = std::min(1.0, (box.width() - 8) / total);
                p.save();
                // With the origin at the centre, scaling leaves the content centred; the
                // coordinates below are therefore relative to the middle.
                p.translate(box.center());
                p.scale(scale, scale);
                const QRectF icon(-total / 2, -9, 18, 18);
                paintIcon(p, spec.icon, icon, QColor(236, 236, 240));
                p.setFont(f);
                p.setPen(QColor(236, 236, 240));
                p.drawText(QRectF(icon.right() + 7, -12, tw + 2, 24), Qt::AlignVCenter | Qt::AlignLeft, label);
                p.restore();
            },
            [this, spec] {
                // A callback may be left unset; calling an empty std::function would throw.
                if (callbacks_.sourceMode) callbacks_.sourceMode(spec.mode);
            },
            9, this);
        b->setObjectName(QStringLiteral("bar-mode-") + label.toLower());
        b->setAccessibleName(label);
        // Wide enough for its label at full size: a label squeezed to fit would read smaller
        // than its neighbours.
        const double fit = std::ceil(18 + 7 + QFontMetricsF(labelFont(font())).horizontalAdvance(label)) + 8 + 10;
        // `fit` counts icon, gap and text, the 8 px the painter keeps free, and 10 spare. A 50.2
        // px label needs 76 + 18 = 94, which beats the table's 84.
        b->resize(static_cast<int>(std::max(spec.width, fit)), static_cast<int>(kModeHeight));
        modes_.push_back(b);
    }
    // missing: chosen but not there now; drawn dim, not struck through, with an amber dot.
    const auto toggle = [this](const char* key, Icon icon, std::function<bool()> on, std::function<void()> press,
                               std::function<bool()> missing = {}) {
        // `on` and `missing` are called at paint time, not stored as values, so the button follows
        // the bar's state with just an update().
        auto* b = new SpringHoverButton(
            [this, icon, on, missing](QPainter& p, const QRectF& box) {
                const bool isMissing = missing && missing();
                const bool isOn = on() && !isMissing;
                // The glyph's centre sits 2 px above the box's, which leaves more room below it
                // for the dot and the meter.
                const QRectF glyph(box.center().x() - 10, box.center().y() - 12, 20, 20);
                paintIcon(p, icon, glyph, isOn ? QColor(240, 240, 244) : QColor(140, 140, 150), isOn || isMissing);
                const bool spinner = icon == Icon::microphone && menuOpening_;
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                if (spinner) {
                    p.setPen(QPen(QColor(230, 230, 235), 1.5, Qt::SolidLine, Qt::RoundCap));
                    // A negative span runs clockwise: three quarters of a circle from the top. Its
                    // place and size are repeated in setMenuOpening(), so change both together.
                    p.drawArc(QRectF(box.right() - 5 - 9, box.top() + 5, 9, 9), 90 * 16, -270 * 16);
                } else {
                    const QPointF dot(box.right() - 6 - 3, box.bottom() - 7 - 3);
                    p.setPen(Qt::NoPen);
                    if (isOn) {
                        QColor glow = kOnGreen;
                        glow.setAlphaF(0.3);
                        p.setBrush(glow);
                        p.drawEllipse(dot, 5, 5);
                    }
                    p.setBrush(isOn ? kOnGreen : isMissing ? kMissingAmber : kOffGrey);
                    p.drawEllipse(dot, 3, 3);
                }
                p.restore();
            },
            std::move(press), 9, this);
        b->setObjectName(QString::fromLatin1(key));
        b->resize(static_cast<int>(kToggleWidth), static_cast<int>(kModeHeight));
        return b;
    };
    // A camera counts as missing only while one is chosen, and cameraConnected_ starts true, so
    // nothing looks missing until setCameraConnected(false).
    camera_button_ = toggle("bar-camera", Icon::camera, [this] { return camera_.has_value(); },
                            [this] { if (callbacks_.camera) callbacks_.camera(); },
                            [this] { return camera_.has_value() && !cameraConnected_; });
    mic_button_ = toggle("bar-mic", Icon::microphone, [this] { return microphone_.has_value(); },
                         [this] { if (callbacks_.microphone) callbacks_.microphone(); });
    system_button_ = toggle("bar-system-audio", Icon::speaker, [this] { return systemAudio_.has_value(); },
                            [this] { if (callbacks_.systemAudio) callbacks_.systemAudio(); });
    meter_ = new MicLevelMeter(mic_button_);
    // Coordinates are the button's own: 30 by 3 px at (8, 41), which leaves 4 px under the strip.
    meter_->setGeometry(8, static_cast<int>(kModeHeight) - 4 - 3, static_cast<int>(kToggleWidth) - 16, 3);
    meter_->hide();
    if (tipContainer != nullptr && !modes_.empty()) {
        QWidget* screen = modes_.front();
        // The size is taken from the finished button and given to the anchor, so the row can go on
        // counting by the button's width.
        const QSize size = screen->size();
        modeTip_ = new TipAnchor(TipId::barModePicker, screen, /*dimmedBackdrop=*/false, *tipContainer, this);
        modeTip_->setFixedSize(size);
    }
    warning_ = new MicWarning(mic_button_);
    warning_->setGeometry(0, static_cast<int>(kModeHeight) - 14, static_cast<int>(kToggleWidth), 14);
    warning_->hide();
    // A problem can be reported while no microphone is chosen; the sign then stays hidden, and
    // setDevices() looks at the flag again later.
    connect(meter_, &MicLevelMeter::problemChanged, this,
            [this](bool problem) { warning_->setVisible(problem && microphone_.has_value()); });
    // naturalWidth() and layoutRow() repeat 46 for this button and 40 for the next as plain
    // numbers, so all three places have to change together.
    gear_ = new SpringyIconButton(Glyph::gear, QStringLiteral("More options"),
                                  [this] { if (callbacks_.gear) callbacks_.gear(); }, this, 46, 21);
    gear_->setObjectName(QStringLiteral("gearButton"));
    hide_ = new SpringyIconButton(Glyph::minus, QStringLiteral("Hide recording bar"),
                                  [this] { if (callbacks_.dismiss) callbacks_.dismiss(); }, this, 40, 18);
    hide_->setObjectName(QStringLiteral("hideButton"));
    setDevices(std::nullopt, std::nullopt, std::nullopt);
}

// Stores all three choices before deriving labels, visibility and repaints from them. The meter's
// problem flag outlives a change of device: choosing a microphone shows the sign again until a
// level of 0 or more arrives.
void RecordingBar::setDevices(std::optional<MicrophoneConfig> microphone, std::optional<SystemAudioConfig> systemAudio,
                              std::optional<CameraConfig> camera) {
    microphone_ = std::move(microphone);
    systemAudio_ = std::move(systemAudio);
    camera_ = std::move(camera);
    camera_button_->setAccessibleName(cameraLabel(camera_, cameraConnected_));
    camera_button_->setToolTip(cameraLabel(camera_, cameraConnected_));
    mic_button_->setAccessibleName(microphoneLabel(microphone_));
    mic_button_->setToolTip(microphoneLabel(microphone_));
    system_button_->setAccessibleName(systemAudioLabel(systemAudio_));
    system_button_->setToolTip(systemAudioLabel(systemAudio_));
    meter_->setVisible(microphone_.has_value());
    warning_->setVisible(microphone_.has_value() && meter_->problem());
    camera_button_->update();
    mic_button_->update();
    system_button_->update();
}

// Independent of setDevices(): presence may be reported before or after the choice, since each of
// them rebuilds the label from both values.
void RecordingBar::setCameraConnected(bool connected) {
    if (connected != cameraConnected_) {
        cameraConnected_ = connected;
        camera_button_->setAccessibleName(cameraLabel(camera_, cameraConnected_));
        camera_button_->setToolTip(cameraLabel(camera_, cameraConnected_));
        camera_button_->update();
    }
}

void RecordingBar::setMenuOpening(bool opening) {
    if (opening != menuOpening_) {
        menuOpening_ = opening;
        // The spinner is painted by the button; this stand-in over it names it for assistive tools.
        auto* spinner = mic_button_->findChild<QWidget*>(QStringLiteral("bar-mic-spinner"), Qt::FindDirectChildrenOnly);
        // Made at the first change and found by name later, so there is at most one, owned by the
        // button.
        if (spinner == nullptr) {
            spinner = new QWidget(mic_button_);
            spinner->setObjectName(QStringLiteral("bar-mic-spinner"));
            spinner->setAccessibleName(QStringLiteral("Loading microphones"));
            spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        spinner->setGeometry(mic_button_->width() - 5 - 9, 5, 9, 9);
        spinner->setVisible(opening);
        mic_button_->update();
    }
}

// Works because the buttons were added in the enum's order; a value outside the list makes at()
// throw.
QWidget* RecordingBar::sourceButton(BarSourceMode mode) const { return modes_.at(static_cast<std::size_t>(mode)); }

// With the table's minimum widths this is 322 + 13 + 138 + 13 + 86 = 572 plus the "Record" label,
// so 628 for a label of 56.
double RecordingBar::naturalWidth() const {
    double w = recordLabelWidth(font());
    for (const auto* b : modes_) w += b->width();
    return w + kDividerSpace + 3 * kToggleWidth + kDividerSpace + 46 + 40;
}

// Walks x from left to right and must count the same parts as naturalWidth(), or the row would sit
// off centre. x stays fractional and is rounded per widget, so rounding errors do not add up.
void RecordingBar::layoutRow() {
    const double natural = naturalWidth();
    // Centred; wider than the window, it overflows on both sides until the window follows.
    double x = (width() - natural) / 2;
    const int y = (height() - static_cast<int>(kModeHeight)) / 2;
    x += recordLabelWidth(font());
    for (auto* b : modes_) {
        // The Screen button sits in its tip's anchor when it has one.
        QWidget* slot = (modeTip_ != nullptr && b == modes_.front()) ? static_cast<QWidget*>(modeTip_) : b;
        slot->move(static_cast<int>(std::lround(x)), y);
        x += b->width();
    }
    // Runs on every resize, so the old dividers have to go first. With x at 414 the line is drawn
    // at 420 and the next button starts at 427.
    dividers_.clear();
    dividers_.push_back(x + 6);
    x += kDividerSpace;
    for (auto* b : {camera_button_, mic_button_, system_button_}) {
        b->move(static_cast<int>(std::lround(x)), y);
        x += kToggleWidth;
    }
    dividers_.push_back(x + 6);
    x += kDividerSpace;
    gear_->move(static_cast<int>(std::lround(x)), y);
    x += 46;
    hide_->move(static_cast<int>(std::lround(x)), y);
}

void RecordingBar::resizeEvent(QResizeEvent*) {
    // The corner radius below has to match the one in paintEvent(), or the shape would cut into
    // the drawn body or reach past it.
    layoutRow();
    // What the bar paints of a window that may be taller (a tip below it) or shaped.
    setPaintedShape(this, roundedRegion(size(), std::min(18.0, height() / 2.0)));
}

void RecordingBar::showEvent(QShowEvent*) { reshapeWindow(this); }

void RecordingBar::hideEvent(QHideEvent*) { reshapeWindow(this); }

void RecordingBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor body(0x16, 0x16, 0x1A);
    try {
        body = QColor::fromRgba(AppPaletteContext::palette(this).surfaceElevated());
    } catch (const std::exception&) {
        // Outside the application's theme (a bare test view): the dark default.
    }
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.setBrush(body);
    const double r = std::min(18.0, height() / 2.0);
    // The half-pixel inset centres the 1 px border on whole pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 117));
    // The same start as in layoutRow(), so the painted word stays next to the first button, even
    // when it is negative in a narrow window.
    const double left = (width() - naturalWidth()) / 2;
    p.drawText(QRectF(left + 6, 0, recordLabelWidth(font()), height()), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Record"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 26));
    for (double d : dividers_) {
        p.drawRect(QRectF(d, (height() - 34) / 2.0, 1, 34));
    }
}

// Receives presses on the bare bar, such as the label or the dividers, and those a child leaves
// unaccepted. Other buttons, or a bar with no drag callback, fall through to Qt's default.
void RecordingBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && callbacks_.dragStarted) {
        callbacks_.dragStarted();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace vantlo
