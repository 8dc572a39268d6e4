/*
 * Builds and drives the inspector page for recorded sound and background music, along with its
 * small custom widgets. Data runs in a loop: a control reports a user's change through a callback,
 * the tab passes it to the project controller, and the project watch calls the refresh methods,
 * which write the stored values back into the widgets. Picking a file and choosing a preset both
 * go through load, which lets one import run at a time and uses busy_ and error_ to drive the
 * status lines. The widgets are built once and afterwards only filled, shown or hidden, so build
 * has to come before any listener or refresh.
 */
#include "vantlo/ui/widgets/inspector/tabs/audio_tab.h"

#include <algorithm>
#include <cmath>

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "quorvane_engine/audio/music_library.h"
#include "quorvane_engine/audio/music_preview.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_flow_layout.h"
#include "vantlo/ui/widgets/inspector/inspector_icons.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_project_watch.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using quorvane::MusicTrack;

namespace {

constexpr std::uint32_t kWarning = 0xFFF5A623;

// Fixed notation with one digit after the point, so 3.14159 becomes "3.1" and 10 becomes "10.0".
QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

QLabel* smallGrey(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(12));
    label->setWordWrap(true);
    setTextColour(label, colour(kSecondaryGrey));
    return label;
}

// Dims a disabled slider; Qt already keeps pointer events from a disabled widget.
void setSliderEnabled(QWidget* track, bool enabled) {
    // The second half of the test matters for a track that is already disabled but has no dimming
    // effect yet: it falls through and gets one. A repeated call with the same state returns here,
    // so refreshes do not keep creating effects.
    if (track->isEnabled() == enabled && (enabled || track->graphicsEffect())) {
        return;
    }
    track->setEnabled(enabled);
    if (enabled) {
        // The widget owns its effect, and clearing it also deletes the QGraphicsOpacityEffect made
        // below.
        track->setGraphicsEffect(nullptr);
    } else {
        auto* dim = new QGraphicsOpacityEffect(track);
        dim->setOpacity(0.38);
        track->setGraphicsEffect(dim);
    }
}

// A thin bar whose highlight sweeps across while it is shown.
class IndeterminateBar : public QWidget {
public:
    explicit IndeterminateBar(QWidget* parent) : QWidget(parent) {
        setFixedHeight(3);
        timer_ = new QTimer(this);
        timer_->setInterval(16);
        // Each tick moves the phase by 0.012 and wraps at 1. A full sweep takes about 84 ticks,
        // roughly 1.3 seconds at 16 ms each. The speed follows the tick count, not the elapsed
        // time.
        connect(timer_, &QTimer::timeout, this, [this] {
            phase_ = std::fmod(phase_ + 0.012, 1.0);
            update();
        });
    }

protected:
    // The timer runs just while the bar is visible, so a hidden bar causes no wakeups or repaints.
    void showEvent(QShowEvent*) override { timer_->start(); }
    void hideEvent(QHideEvent*) override { timer_->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour(kAccent, 0.2));
        p.drawRoundedRect(QRectF(rect()), 1.5, 1.5);
        const double w = width() * 0.35;
        // The highlight starts wholly left of the bar and ends wholly right of it. With a width of
        // 200, w is 70 and x runs from -70 to 200; at phase 0.5 the highlight covers 65 to 135.
        const double x = -w + phase_ * (width() + w);
        p.setBrush(colour(kAccent));
        // Both ends are cut to the widget. At width 200 and phase 0.1, x is -43, so the visible
        // piece runs from 0 to 27.
        p.drawRoundedRect(QRectF(std::max(0.0, x), 0, std::min(x + w, double(width())) - std::max(0.0, x), height()),
                          1.5, 1.5);
    }

private:
    QTimer* timer_;
    double phase_ = 0;
};

// A full-width outlined button with an icon and a text that can be dimmed.
class OutlinedButton : public SpringHoverButton {
public:
    OutlinedButton(InspectorIcon icon, QWidget* parent)
        : SpringHoverButton(nullptr, nullptr, 10, parent), icon_(icon) {
        // The painter reads text_ and enabled_ at paint time, so set() only has to change them and
        // ask for an update.
        setContent([this](QPainter& p, const QRectF& box) {
            p.setRenderHint(QPainter::Antialiasing);
            const double o = enabled_ ? 1.0 : 0.38;
            p.setPen(QPen(colour(kGreyBorder, o), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            const QFont f = textFont(13, QFont::Medium);
            const double textWidth = QFontMetricsF(f).horizontalAdvance(text_);
            // Centres icon and text as one group; 24 is the 16 pixel icon plus a gap of 8. For a
            // text 100 wide in a box centred at 200, the icon starts at 138 and the text at 162.
            const double x = box.center().x() - (24 + textWidth) / 2;
            paintInspectorIcon(p, icon_, QRectF(x, box.center().y() - 8, 16, 16), white(0.9 * o));
            p.setFont(f);
            p.setPen(white(0.92 * o));
            p.drawText(QRectF(x + 24, box.top(), textWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       text_);
        });
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(const QString& text, bool enabled, std::function<void()> onTap) {
        // Only the text and the enabled state are compared. A call that brings nothing but a
        // different onTap is dropped and the earlier callback stays, so callers must pass an
        // equivalent callback while those two are unchanged.
        if (text == text_ && enabled == enabled_) {
            return;
        }
        text_ = text;
        enabled_ = enabled;
        setAccessibleName(text);
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // A disabled button gets an empty callback. It stays an enabled widget as far as Qt is
        // concerned, so this is what stops a tap from doing anything.
        setOnTap(enabled ? std::move(onTap) : std::function<void()>());
        update();
    }

private:
    InspectorIcon icon_;
    QString text_;
    bool enabled_ = false;
};

// "Artist · CC0" with an open-in-new icon, as a small text button.
class CreditButton : public SpringHoverButton {
public:
    CreditButton(std::function<void()> onTap, QWidget* parent) : SpringHoverButton(nullptr, std::move(onTap), 6, parent) {
        setContent([this](QPainter& p, const QRectF& box) {
            paintInspectorIcon(p, InspectorIcon::openInNew, QRectF(box.left() + 6, box.center().y() - 7, 14, 14),
                               colour(kAccent));
            p.setFont(textFont(12, QFont::Medium));
            p.setPen(colour(kAccent));
            p.drawText(box.adjusted(26, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
        });
        setFixedHeight(28);
        setCursor(Qt::PointingHandCursor);
    }
    void setText(const QString& text) {
        text_ = text;
        setAccessibleName(text);
        // The 36 extra pixels are the 26 pixel inset before the text, which holds the icon, and 10
        // after it. A text 80 wide gives a button 116 wide.
        setFixedWidth(QFontMetrics(textFont(12, QFont::Medium)).horizontalAdvance(text) + 36);
        update();
    }
    const QString& text() const { return text_; }

private:
    QString text_;
};

// One line, cut with an ellipsis at whatever width it gets.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the uncut text apart from the label's own text, because text() returns the shortened
    // form once the label is too narrow. The tooltip shows the whole of it.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        elide();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts from full_ each time, never from the text already shown, so the label regains its
    // letters when it grows. The lower bound of 1 covers a label that has no width yet.
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(1, width()))); }
    QString full_;
};

// The file dialog runs its own event loop and blocks until it closes, so this coroutine finishes
// without suspending. Other events are still handled meanwhile. An empty path means the user
// cancelled and becomes nullopt.
QCoro::Task<std::optional<QString>> pickWithFileDialog(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(
        parent, QStringLiteral("Add background audio"), QString(),
        QStringLiteral("Audio (*.mp3 *.wav *.m4a *.aac *.flac *.ogg *.aiff *.aif)"));
    co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

}  // namespace

// The services used when the page context brings no provider container. Each one is a replaceable
// function, so the tab never calls the dialog, the importer or the browser directly.
AudioTabServices AudioTabServices::standard() {
    AudioTabServices s;
    s.pickAudioFile = &pickWithFileDialog;
    s.importMusic = [](QString path) { return quorvane::importMusic(std::move(path)); };
    s.loadPreset = [](QString id) { return quorvane::loadMusicPreset(std::move(id)); };
    s.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return s;
}

// ---- AudioVolumeRow ----

AudioVolumeRow::AudioVolumeRow(const QString& label, std::function<void(int)> onChanged,
                               std::function<void()> onToggleMute, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    mute_ = new InspectorIconButton(InspectorIcon::speaker, QStringLiteral("Mute"), std::move(onToggleMute), this, 32,
                                    18, SpringyTooltipPlacement::bottom);
    row->addWidget(mute_);
    auto* title = new QLabel(label, this);
    title->setFont(textFont(14, QFont::Medium));
    setTextColour(title, Qt::white);
    row->addWidget(title, 1);
    percentText_ = new QLabel(this);
    percentText_->setFont(textFont(12));
    setTextColour(percentText_, colour(kSecondaryGrey));
    row->addWidget(percentText_);
    column->addLayout(row);
    // The callback reports the rounded percent and does not touch percent_ or the text. Those
    // follow when the owner calls set() with the stored value. A raw position of 83 gives 16.6
    // steps, rounds to 17 and is reported as 85.
    track_ = new InspectorSliderTrack(0, 200, [changed = std::move(onChanged)](double v) {
        // 40 divisions: the slider moves in steps of 5 %.
        const int percent = int(std::lround(v / 5.0) * 5);
        if (changed) {
            changed(percent);
        }
    }, this);
    track_->setObjectName(QStringLiteral("audio.volume.") + label);
    column->addWidget(track_);
}

void AudioVolumeRow::set(int percent, bool muted) {
    // The track is moved and the text rewritten only when the stored percent differs from the last
    // one, so a refresh caused by some other setting leaves the slider alone.
    if (percent != percent_) {
        percent_ = percent;
        percentText_->setText(QString::number(percent) + QStringLiteral("%"));
        track_->setValue(percent);
    }
    muted_ = muted;
    if (muted) {
        mute_->setIcon(InspectorIcon::speakerOff, QStringLiteral("Unmute"));
    } else {
        mute_->setIcon(InspectorIcon::speaker, QStringLiteral("Mute"));
    }
    // Muting disables the slider alone. The mute button stays usable, and the percent stays
    // visible for when the sound comes back.
    setSliderEnabled(track_, !muted);
}

// ---- AudioSecondsRow ----

AudioSecondsRow::AudioSecondsRow(const QString& label, std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), label_(label) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    text_ = smallGrey(QString(), this);
    column->addWidget(text_);
    // The track runs over 0..1; the bound can change without a new track.
    track_ = new InspectorSliderTrack(0, 1, [this, changed = std::move(onChanged)](double t) {
        // upper_ is read when the slider moves, so it is the bound from the latest set(). With a
        // bound of 10, a position of 0.25 reports 2.5 seconds. Without a positive bound nothing is
        // reported.
        if (upper_ > 0 && changed) {
            changed(t * upper_);
        }
    }, this);
    column->addWidget(track_);
}

// The text shows the value as given, while the thumb is held inside the track. A value of 12 with
// a bound of 8 reads "12.0 s" with the thumb at the right end.
void AudioSecondsRow::set(double value, double upper) {
    upper_ = upper;
    text_->setText(label_ + QStringLiteral(" \u00b7 ") + oneDecimal(value) + QStringLiteral(" s"));
    if (upper > 0) {
        track_->setValue(std::clamp(value / upper, 0.0, 1.0));
    } else {
        // With no positive bound there is nothing to divide by; the thumb still gets a position
        // within 0..1 and the slider is disabled below.
        track_->setValue(std::clamp(value, 0.0, 1.0));
    }
    setSliderEnabled(track_, upper > 0);
}

// ---- AudioRangeSlider ----

AudioRangeSlider::AudioRangeSlider(std::function<void(double, double)> onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)) {
    setFixedHeight(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Takes the stored values without calling onChanged_, so filling the slider from a refresh cannot
// start another edit.
void AudioRangeSlider::set(double start, double end, double max) {
    start_ = start;
    end_ = end;
    // A length of zero or less is replaced by 1, because xFor divides by max_.
    max_ = max > 0 ? max : 1;
    update();
}

// Maps a value to the thumb's centre. The track is inset by one thumb radius on both sides, so a
// thumb at either end is still drawn inside the widget. Values outside 0..max_ land on the nearer
// end.
double AudioRangeSlider::xFor(double value) const {
    const double t = std::clamp(value / max_, 0.0, 1.0);
    return kThumbRadius + t * std::max(0.0, width() - 2 * kThumbRadius);
}

// The inverse of xFor, with positions beyond the track held to its ends. In a widget 200 wide with
// a max_ of 60, x = 100 gives 30 for any thumb radius that leaves a usable track.
double AudioRangeSlider::valueAt(double x) const {
    const double usable = width() - 2 * kThumbRadius;
    // A widget no wider than the two radii has no usable track; every position then means 0 and
    // the division is avoided.
    const double t = usable > 0 ? std::clamp((x - kThumbRadius) / usable, 0.0, 1.0) : 0.0;
    return t * max_;
}

void AudioRangeSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    const double h = 3;
    p.setPen(Qt::NoPen);
    p.setBrush(colour(kAccent, 0.24));
    p.drawRoundedRect(QRectF(kThumbRadius, cy - h / 2, std::max(0.0, width() - 2 * kThumbRadius), h), 1.5, 1.5);
    const double a = xFor(start_);
    const double b = xFor(end_);
    p.setBrush(colour(kAccent));
    p.drawRect(QRectF(a, cy - h / 2, std::max(0.0, b - a), h));
    p.drawEllipse(QPointF(a, cy), kThumbRadius, kThumbRadius);
    p.drawEllipse(QPointF(b, cy), kThumbRadius, kThumbRadius);
}

void AudioRangeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // An ignored press goes on to the parent widget, and dragging_ stays as it was.
        event->ignore();
        return;
    }
    const double x = event->position().x();
    // dragging_ is 0 for the start thumb, 1 for the end thumb and -1 when nothing is held. The
    // nearer thumb is taken, and the start thumb wins a tie.
    dragging_ = std::abs(x - xFor(start_)) <= std::abs(x - xFor(end_)) ? 0 : 1;
    // Two thumbs on one spot: the one that can move toward the pointer.
    if (xFor(start_) == xFor(end_)) {
        dragging_ = x > xFor(end_) ? 1 : 0;
    }
    // The press itself already moves the chosen thumb, so a plain click on the track makes it jump
    // there.
    dragTo(x);
}

void AudioRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ >= 0) {
        dragTo(event->position().x());
    }
}

void AudioRangeSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = -1;
    }
}

// Works out the new range and offers it to the callback without storing it; start_ and end_ change
// only through set(). The owner can therefore refuse a change simply by not storing it.
void AudioRangeSlider::dragTo(double x) {
    const double v = valueAt(x);
    double s = start_;
    double e = end_;
    if (dragging_ == 0) {
        // A thumb stops at the other one instead of passing it. With a range of 10 to 20, dragging
        // the start to 25 gives 20 to 20.
        s = std::min(v, e);
    } else {
        e = std::max(v, s);
    }
    // Pointer moves that leave the range as it is, such as dragging on past the end of the track,
    // cause no edit.
    if (s == start_ && e == end_) {
        return;
    }
    if (onChanged_) {
        // Calls a copy, so the function object outlives the call even if the callback replaces or
        // destroys this slider. No member is used afterwards.
        auto changed = onChanged_;
        changed(s, e);
    }
}

// ---- AudioTab ----

AudioTab::AudioTab(const InspectorPageContext& context, QWidget* parent)
    : QWidget(parent), controller_(context.services.controller) {
    setObjectName(QStringLiteral("inspector.tab.audio"));
    const toolkit::ProviderContainer* container = context.services.container;
    // The streams and the preview status exist only with a container. Without one both stay unset,
    // the recording section counts as having no audio, and the preview line stays hidden.
    if (container) {
        streams_ = container->read(recordingAudioStreamsProvider);
        previewStatus_ = container->read(musicPreviewStatusProvider);
        services_ = *container->read(audioTabServicesProvider);
    } else {
        services_ = AudioTabServices::standard();
    }
    // Has to run before the listeners are added, since their callbacks write straight into the
    // widgets made here.
    build();
    if (streams_) {
        streamsListener_ = streams_->addListener([this](const auto&) { refreshRecording(); });
    }
    if (previewStatus_) {
        statusListener_ = previewStatus_->addListener([this](const auto&) { refreshLoadLine(); });
    }
    if (controller_) {
        watchProjectWhileAlive(controller_, this, [this] { refresh(); });
    }
    // Gives the freshly built widgets their first values and visibility; build leaves the status
    // texts, values and section visibility unset.
    refresh();
}

// The listeners capture a bare this, so both have to be removed before the tab is gone, or a later
// change would call into a destroyed object.
AudioTab::~AudioTab() {
    if (streams_) {
        streams_->removeListener(streamsListener_);
    }
    if (previewStatus_) {
        previewStatus_->removeListener(statusListener_);
    }
}

void AudioTab::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("audio.scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is what makes the long labels wrap instead
    // of running out to the side.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.18); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto* content = new QWidget();
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 24);
    column->setSpacing(12);
    scroll_->setWidget(content);
    // Must come after setWidget, because QScrollArea turns on background filling for the widget it
    // is given. Moved above that call, it would be undone and the panel behind would be covered.
    content->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    // 1. Recording audio.
    {
        auto* heading = new InspectorSectionLabel(QStringLiteral("Recording audio"), content);
        heading->setContentsMargins(0, 0, 0, 0);
        column->addWidget(heading);
        micRow_ = new AudioVolumeRow(
            QStringLiteral("Microphone"),
            [this](int percent) {
                if (controller_) controller_->setAllMicGain(percent);
            },
            [this] {
                if (!controller_) return;
                const auto& clips = controller_->state().timeline().clips();
                // The first clip stands for all of them: its opposite is applied to every clip. If
                // the first is unmuted and the second muted, one tap mutes both. With no clips the
                // current state counts as unmuted.
                controller_->setAllMicMuted(!(clips.empty() ? false : clips.first().micMuted()));
            },
            content);
        systemRow_ = new AudioVolumeRow(
            QStringLiteral("System audio"),
            [this](int percent) {
                if (controller_) controller_->setAllSystemGain(percent);
            },
            [this] {
                if (!controller_) return;
                const auto& clips = controller_->state().timeline().clips();
                controller_->setAllSystemMuted(!(clips.empty() ? false : clips.first().systemMuted()));
            },
            content);
        noAudio_ = smallGrey(QStringLiteral("No audio in this recording"), content);
        column->addWidget(micRow_);
        column->addWidget(systemRow_);
        column->addWidget(noAudio_);
    }

    // 2. Presets.
    column->addWidget(new InspectorSectionDivider(content));
    {
        auto* heading = new InspectorSectionLabel(QStringLiteral("Background audio"), content);
        heading->setContentsMargins(0, 0, 0, 0);
        column->addWidget(heading);
        auto* row = new QWidget(content);
        auto* flow = new InspectorFlowLayout(row, 8, 8);
        for (const quorvane::MusicPreset& preset : quorvane::kMusicPresets) {
            // The id is both the chip's label and the key handed to loadPreset. refreshMusic
            // compares the label with the track's preset, so a prettier label would break the
            // selection mark.
            const QString id = QString::fromUtf8(preset.id.data(), int(preset.id.size()));
            auto* chip = new InspectorChip(id, false, [this, id] { choosePreset(id); }, std::nullopt, false, row);
            chip->setObjectName(QStringLiteral("audio.preset.") + id);
            flow->addWidget(chip);
            presetChips_.push_back(chip);
        }
        column->addWidget(row);
    }

    // 3.-6. Add / replace, progress, preview status, error.
    add_ = new OutlinedButton(InspectorIcon::musicLibrary, content);
    add_->setObjectName(QStringLiteral("audio.add"));
    column->addWidget(add_);
    progress_ = new IndeterminateBar(content);
    progress_->setObjectName(QStringLiteral("audio.progress"));
    column->addWidget(progress_);
    status_ = smallGrey(QString(), content);
    column->addWidget(status_);
    errorLabel_ = new QLabel(content);
    errorLabel_->setFont(textFont(12));
    errorLabel_->setWordWrap(true);
    setTextColour(errorLabel_, colour(kWarning));
    column->addWidget(errorLabel_);

    // 7. The music.
    musicSection_ = new QWidget(content);
    musicSection_->setObjectName(QStringLiteral("audio.music"));
    {
        auto* v = new QVBoxLayout(musicSection_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        v->addWidget(new InspectorSectionDivider(musicSection_));
        auto* nameRow = new QHBoxLayout();
        nameRow->setSpacing(8);
        name_ = new ElidedLabel(musicSection_);
        name_->setFont(textFont(14, QFont::Medium));
        setTextColour(name_, Qt::white);
        name_->setMinimumWidth(1);
        // The name must not claim its text's width: a long file name would otherwise widen the
        // whole page. The label takes what the row leaves over and ElidedLabel cuts the text to
        // fit.
        name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        nameRow->addWidget(name_, 1);
        // No check for a controller is needed here: refreshMusic hides this whole section unless a
        // controller holds music.
        remove_ = new InspectorIconButton(
            InspectorIcon::trash, QStringLiteral("Remove music"), [this] { controller_->setMusic(std::nullopt); },
            musicSection_, 32, 18, SpringyTooltipPlacement::bottom);
        remove_->setObjectName(QStringLiteral("audio.remove"));
        nameRow->addWidget(remove_);
        v->addLayout(nameRow);
        auto* credit = new CreditButton([this] { openCredit(); }, musicSection_);
        credit_ = credit;
        credit_->setObjectName(QStringLiteral("audio.credit"));
        v->addWidget(credit_, 0, Qt::AlignLeft);
        missing_ = new QLabel(QString::fromUtf8(kMissingFile), musicSection_);
        missing_->setFont(textFont(12));
        missing_->setWordWrap(true);
        setTextColour(missing_, colour(kWarning));
        v->addWidget(missing_);
        // The row works in whole percent and the track stores a factor, so 85 is saved as 0.85.
        // refreshMusic converts it back.
        musicRow_ = new AudioVolumeRow(
            QStringLiteral("Music"), [this](int percent) { editMusic({.volume = percent / 100.0}); },
            [this] {
                if (!controller_) return;
                if (const auto& m = controller_->state().timeline().music()) {
                    editMusic({.muted = !m->muted()});
                }
            },
            musicSection_);
        v->addWidget(musicRow_);
        startRow_ = new AudioSecondsRow(
            QStringLiteral("Start in video"), [this](double s) { editMusic({.start = s}); }, musicSection_);
        startRow_->track()->setObjectName(QStringLiteral("audio.start"));
        v->addWidget(startRow_);
        use_ = smallGrey(QString(), musicSection_);
        v->addWidget(use_);
        trim_ = new AudioRangeSlider(
            [this](double start, double end) {
                // The thumbs may not come closer than 0.1 s: such a change leaves the trim.
                if (end - start < 0.1) {
                    // Fills the slider again from the stored trim. With a trim of 5.0 to 5.3,
                    // dragging the end to 5.05 leaves a gap of 0.05 and the stored end stays 5.3.
                    refreshMusic();
                    return;
                }
                // Both ends go in one change, so the project never holds a new start next to an
                // old end.
                editMusic({.trimStart = start, .trimEnd = end});
            },
            musicSection_);
        trim_->setObjectName(QStringLiteral("audio.trim"));
        v->addWidget(trim_);
        loop_ = new InspectorToggle(QStringLiteral("Loop to video end"), std::nullopt, std::nullopt,
                                    [this](bool on) { editMusic({.loop = on}); }, musicSection_);
        v->addWidget(loop_);
        fadeIn_ = new AudioSecondsRow(QStringLiteral("Fade in"), [this](double s) { editMusic({.fadeIn = s}); },
                                      musicSection_);
        fadeIn_->track()->setObjectName(QStringLiteral("audio.fadeIn"));
        v->addWidget(fadeIn_);
        fadeOut_ = new AudioSecondsRow(QStringLiteral("Fade out"), [this](double s) { editMusic({.fadeOut = s}); },
                                       musicSection_);
        fadeOut_->track()->setObjectName(QStringLiteral("audio.fadeOut"));
        v->addWidget(fadeOut_);
        duck_ = new InspectorToggle(QStringLiteral("Lower music during speech"),
                                    QStringLiteral("Follows recorded microphone audio"), std::nullopt,
                                    [this](bool on) { editMusic({.duck = on}); }, musicSection_);
        v->addWidget(duck_);
        v->addWidget(smallGrey(QStringLiteral("Play the video to hear your mix. Music follows the edited timeline."),
                               musicSection_));
    }
    column->addWidget(musicSection_);
    column->addStretch(1);
}

void AudioTab::refresh() {
    refreshRecording();
    refreshLoadLine();
    refreshMusic();
}

// Shows a volume row only for a role found among the recording's streams, and the notice when
// neither role is found. It also runs when the stream list changes, without touching the rest of
// the page.
void AudioTab::refreshRecording() {
    const std::vector<quorvane::AudioStreamInfo> none;
    const auto roles = quorvane::inferAudioRoles(streams_ ? streams_->state() : none);
    const bool mic = roles.contains(quorvane::AudioRole::microphone);
    const bool system = roles.contains(quorvane::AudioRole::system);
    const quorvane::SourceOrderedClipList* clips = controller_ ? &controller_->state().timeline().clips() : nullptr;
    const bool anySlice = clips && !clips->empty();
    micRow_->setVisible(mic);
    systemRow_->setVisible(system);
    noAudio_->setVisible(!mic && !system);
    // The first clip supplies the values shown for the whole recording, matching the setters that
    // write to all clips. Without clips the row reads 100 % and unmuted.
    micRow_->set(anySlice ? clips->first().micGainPercent() : 100, anySlice && clips->first().micMuted());
    systemRow_->set(anySlice ? clips->first().systemGainPercent() : 100, anySlice && clips->first().systemMuted());
}

// Redraws everything that depends on busy_, error_ and the preview status. Code that changes busy_
// or error_ has to call this itself, as nothing watches them.
void AudioTab::refreshLoadLine() {
    const std::optional<QString> preview = previewStatus_ ? previewStatus_->state() : std::nullopt;
    const bool hasMusic = controller_ && controller_->state().timeline().music().has_value();
    addText_ = hasMusic ? QStringLiteral("Replace audio") : QStringLiteral("Add background audio");
    // The button is held as its base type in the class, hence the cast. It is disabled while a
    // load runs.
    static_cast<OutlinedButton*>(add_)->set(addText_, !busy_, [this] { pickFile(); });
    // The bar has two causes: a load started here, or a preview that reports it is being prepared.
    // An absent preview status compares unequal and does not show it.
    progress_->setVisible(busy_ || preview == QString::fromUtf8(quorvane::kMusicPreviewPreparing));
    status_->setVisible(preview.has_value());
    status_->setText(preview.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
}

// The result points into services_.credits and is valid only as long as that list is. It is null
// for a track without a preset and for a preset that has no credit entry.
const MusicCredit* AudioTab::creditFor(const MusicTrack& track) const {
    if (!track.preset()) {
        return nullptr;
    }
    for (const MusicCredit& credit : services_.credits) {
        if (credit.presetId == *track.preset()) {
            return &credit;
        }
    }
    return nullptr;
}

void AudioTab::refreshMusic() {
    const std::optional<MusicTrack> music = controller_ ? controller_->state().timeline().music() : std::nullopt;
    // The chips are updated before the early return below, so removing the music or replacing it
    // with a file also clears the old selection.
    for (InspectorChip* chip : presetChips_) {
        chip->setSelected(music && music->preset() && QString::fromStdString(*music->preset()) == chip->label());
    }
    musicSection_->setVisible(music.has_value());
    if (!music) {
        return;
    }
    const QString name = QString::fromStdString(music->name());
    static_cast<ElidedLabel*>(name_)->setFullText(name);
    const MusicCredit* credit = creditFor(*music);
    credit_->setVisible(credit != nullptr);
    if (credit) {
        static_cast<CreditButton*>(credit_)->setText(credit->artist + QStringLiteral(" \u00b7 CC0"));
    }
    // Looks at the disk on each refresh. A missing file only adds this notice; the settings stay
    // visible and can still be edited.
    missing_->setVisible(!QFileInfo::exists(QString::fromStdString(music->path())));
    // Rounding is needed because a stored factor may fall just short: 1.15 * 100 gives
    // 114.99999999999999 in a double, which a plain cast would turn into 114.
    musicRow_->set(int(std::lround(music->volume() * 100)), music->muted());
    // The start slider is bounded by the length after editing, converted to seconds: a count of
    // 12500000 gives 12.5. With no clips the bound is 0 and the row disables itself.
    const double edited = controller_ ? double(quorvane::totalEditedDuration(controller_->state().timeline().clips()).count()) / 1e6 : 0.0;
    startRow_->set(music->start(), edited);
    use_->setText(QStringLiteral("Use ") + oneDecimal(music->trimStart()) + QStringLiteral("\u2013") +
                  oneDecimal(music->end()) + QStringLiteral(" s of the track"));
    // A track of 0.1 s or less leaves no room for the smallest gap the trim callback accepts, so
    // the slider is hidden.
    trim_->setVisible(music->sourceDuration() > 0.1);
    trim_->set(music->trimStart(), music->end(), music->sourceDuration());
    loop_->setValue(music->loop());
    fadeIn_->set(music->fadeIn(), 10);
    fadeOut_->set(music->fadeOut(), 10);
    duck_->setValue(music->duck());
}

// Applies the given fields to a copy of the current track and stores that copy as a whole. Callers
// name only the fields they change. Without a controller or music the edit is dropped. No refresh
// is called here; that is left to the project watch.
void AudioTab::editMusic(const MusicTrack::Changes& changes) {
    if (!controller_) {
        return;
    }
    if (const auto& m = controller_->state().timeline().music()) {
        controller_->setMusic(m->copyWith(changes));
    }
}

void AudioTab::pickFile() {
    QWidget* parent = window();
    // The functions are copied into the loader, so the coroutine does not reach into the tab after
    // a suspension, when the tab may already be gone.
    auto pick = services_.pickAudioFile;
    auto import = services_.importMusic;
    startUnawaited(load([parent = QPointer<QWidget>(parent), pick,
                         import]() -> QCoro::Task<std::optional<MusicTrack>> {
                       QCoro::Task<std::optional<QString>> picking = pick(parent.data());
                       const std::optional<QString> path = co_await std::move(picking);
                       if (!path) {
                           // A cancelled dialog gives neither a track nor an error, so load just
                           // returns to idle and the current music stays.
                           co_return std::nullopt;
                       }
                       QCoro::Task<MusicTrack> importing = import(*path);
                       co_return co_await std::move(importing);
                   }),
                   loggingErrorSink());
}

void AudioTab::choosePreset(const QString& id) {
    auto loadPreset = services_.loadPreset;
    // The preset chips stay clickable during a load; a tap then reaches load, which ignores it.
    startUnawaited(load([loadPreset, id]() -> QCoro::Task<std::optional<MusicTrack>> {
                       QCoro::Task<MusicTrack> loading = loadPreset(id);
                       co_return co_await std::move(loading);
                   }),
                   loggingErrorSink());
}

void AudioTab::openCredit() {
    if (!controller_) {
        return;
    }
    const auto& music = controller_->state().timeline().music();
    const MusicCredit* credit = music ? creditFor(*music) : nullptr;
    if (!credit || !services_.openUrl) {
        return;
    }
    // The address is copied and the tab tracked by a QPointer, because opening a link is outside
    // code during which the tab might be destroyed. Members are used again only after self has
    // been checked.
    const QUrl url = credit->sourcePage;
    QPointer<AudioTab> self(this);
    const bool opened = services_.openUrl(url);
    if (!opened && self) {
        // The message stays until a load starts or another error replaces it.
        error_ = QString::fromUtf8(kLinkFailed);
        refreshLoadLine();
    }
}

// Runs a loader and installs its track. The loader is taken by value, so it lives in this
// coroutine's frame along with its captures, which the loader's own coroutine still uses after it
// suspends.
QCoro::Task<void> AudioTab::load(Loader loader) {
    if (busy_) {
        co_return;
    }
    // Set before the first suspension, so a second request made while this one waits is turned
    // away above.
    busy_ = true;
    error_.reset();
    // This shared pointer keeps the controller alive across the wait, independently of the tab.
    const std::shared_ptr<quorvane::EditorProjectController> controller = controller_;
    refreshLoadLine();
    QPointer<AudioTab> self(this);
    std::optional<MusicTrack> track;
    std::optional<QString> failure;
    try {
        // Both the call and the wait are inside the try, so a failure in picking, importing or
        // loading ends up in the same error line.
        QCoro::Task<std::optional<MusicTrack>> loading = loader();
        track = co_await std::move(loading);
    } catch (...) {
        // The reason is kept as text because members may be touched only after the check below
        // that the tab still exists.
        failure = describeError(std::current_exception());
    }
    // A tab that went meanwhile installs and shows nothing.
    if (!self) {
        co_return;
    }
    if (track && controller) {
        controller->setMusic(*track);
    }
    if (failure) {
        error_ = QStringLiteral("Could not add audio: ") + *failure;
    }
    // Reached after success, cancellation and failure alike, so the add button works again in each
    // case. The line is refreshed after this, when the music is stored too, so the button can
    // already read "Replace audio".
    busy_ = false;
    refreshLoadLine();
}

// The context is read only during construction; the tab keeps its own controller, streams and
// services and holds no reference to it.
QWidget* makeAudioTabPage(const InspectorPageContext& context) { return new AudioTab(context); }

}  // namespace vantlo
