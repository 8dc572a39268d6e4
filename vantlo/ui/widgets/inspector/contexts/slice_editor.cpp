/*
 * Lets the user change one timeline slice's speed, audio, cursor and fades, or remove it, through
 * widgets bound to a shared project controller. build() creates the widgets once, with callbacks
 * that send new values to the controller through edit(); refresh() goes the other way and copies
 * the slice's stored values into the widgets. The page keeps the slice's index, not the slice, so
 * refresh() looks it up again and shows a "No slice selected" view when the index is out of range.
 * Closing and removing also call functions supplied by the owner.
 */
#include "vantlo/ui/widgets/inspector/contexts/slice_editor.h"

#include <charconv>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "quorvane_engine/editor/speed_scale.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/widgets/inspector/inspector_page_parts.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_flow_layout.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using quorvane::ClipSlice;
using quorvane::Duration;
using quorvane::SpeedScale;

namespace {

const QColor kRed(0xFF, 0x6B, 0x6B);

// A borderless text button.
SpringHoverButton* textButton(const QString& text, std::function<void()> onTap, QWidget* parent) {
    const QFont f = textFont(13, QFont::Medium);
    // The paint lambda runs long after this function has returned, so it holds its own copies of
    // the text and font.
    auto* button = new SpringHoverButton(
        [text, f](QPainter& p, const QRectF& box) {
            p.setFont(f);
            p.setPen(colour(kAccent));
            p.drawText(box, Qt::AlignCenter, text);
        },
        std::move(onTap), 8, parent);
    // The width is measured with the same font the lambda paints with, which leaves 16 pixels on
    // either side of the centred text.
    button->setFixedSize(QFontMetrics(f).horizontalAdvance(text) + 32, 32);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    return button;
}

}  // namespace

// Builds the row without values: the label shows no text until set() is called. The gain and mute
// callbacks are separate, so moving the slider and flipping the switch reach the owner as
// independent edits.
SliceGainRow::SliceGainRow(const QString& label, std::function<void(int)> onGain, std::function<void(bool)> onMuted,
                           QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* name = new QLabel(label, this);
    name->setFont(textFont(14, QFont::Medium));
    setTextColour(name, Qt::white);
    name->setFixedWidth(64);
    row->addWidget(name);
    // Whole percent steps: the slider reports the rounded value.
    slider_ = new InspectorSliderTrack(
        0, 200,
        [onGain = std::move(onGain)](double v) {
            // Calling an empty std::function throws, so a row built without a gain callback has to
            // be checked for here.
            if (onGain) {
                onGain(int(std::lround(v)));
            }
        },
        this);
    row->addWidget(slider_, 1);
    value_ = new QLabel(this);
    value_->setFont(textFont(12, QFont::Medium));
    setTextColour(value_, colour(kSecondaryGrey));
    // A fixed width keeps the slider from changing length when the text switches between a
    // percentage and "Muted".
    value_->setFixedWidth(QFontMetrics(value_->font()).horizontalAdvance(QStringLiteral("Muted")) + 6);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    switch_ = new InspectorSwitch(this);
    switch_->setOnChanged(std::move(onMuted));
    row->addWidget(switch_);
}

// Muting replaces the text but not the slider position: set(80, true) leaves the slider at 80 and
// shows "Muted", so the gain that returns on unmuting stays visible.
void SliceGainRow::set(int gainPercent, bool muted) {
    slider_->setValue(gainPercent);
    value_->setText(muted ? QStringLiteral("Muted") : QStringLiteral("%1%").arg(gainPercent));
    switch_->setValue(muted);
}

SliceEditor::SliceEditor(int index, std::function<void()> onClose, std::function<void(int)> onRemoved,
                         std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent)
    : InspectorContextPage(parent),
      index_(index),
      onClose_(std::move(onClose)),
      onRemoved_(std::move(onRemoved)),
      controller_(std::move(controller)) {
    setObjectName(QStringLiteral("inspector.sliceContext"));
    // The order matters: refresh() dereferences widgets that build() creates, and the watch comes
    // last so that its callback finds a finished page. Without a controller the page is still
    // valid and shows the missing view.
    build();
    refresh();
    if (controller_) {
        watchProjectWhileAlive(controller_, this, [this] { refresh(); });
    }
}

SliceEditor::~SliceEditor() = default;

// Takes over the owner's current callbacks and redraws. index_ and controller_ are left as they
// are, so this call does not move the page to another slice, even if the context carries a
// different index.
void SliceEditor::updateContext(const InspectorPageContext& context) {
    onClose_ = context.onClose;
    onRemoved_ = context.args.onSliceRemoved;
    refresh();
}

QString SliceEditor::speedLabel(double speed) {
    // The finite and size tests come before the cast because converting an infinite or too large
    // double to an integer is undefined. Whole speeds take this branch to stay in plain digits:
    // 2.0 gives "2x", and 100000 does not turn into the shorter "1e+05".
    if (std::isfinite(speed) && speed == std::trunc(speed) && std::abs(speed) < 1e15) {
        return QString::number(static_cast<long long>(speed)) + QLatin1Char('x');
    }
    // The shortest text that reads back as the same double: 1.5, not 1.5000000000000002.
    char buffer[64];
    // The result is not null-terminated, so the length has to come from result.ptr. 64 bytes is
    // ample for the shortest form of a double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, speed);
    return QString::fromLatin1(buffer, int(result.ptr - buffer)) + QLatin1Char('x');
}

// Durations count microseconds, and anything below a millisecond is dropped first. 3000000 gives
// "3", while 2500000 becomes 2500 ms, which is not a whole second, and gives "2.5". The caller
// adds the unit.
QString SliceEditor::trimmedSecondsLabel(Duration d) {
    const std::int64_t ms = d.count() / 1000;
    if (ms % 1000 == 0) {
        return QString::number(ms / 1000);
    }
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

QString SliceEditor::subtitleFor(const ClipSlice& slice) {
    QString text = minutesSeconds(slice.trimStart().count()) + QStringLiteral(" \u2013 ") + minutesSeconds(slice.trimEnd().count());
    // The trimmed part is added when the slice's cut span differs from the distance between its
    // trim points. A trimmed duration of 2500000 then adds "trimmed 2.5s" after the time range.
    if (slice.cutSpan() != slice.trimEnd() - slice.trimStart()) {
        text += QStringLiteral("  \u00b7  trimmed ") + trimmedSecondsLabel(slice.trimmedDuration()) +
                QLatin1Char('s');
    }
    return text;
}

// Returns a reference, so the fallback must be an object that outlives the call; a local state
// would leave the caller with a dangling reference.
const quorvane::EditorProjectState& SliceEditor::project() const {
    // Without a controller there is no slice to show (a new project has none).
    static const quorvane::EditorProjectState none;
    return controller_ ? controller_->state() : none;
}

// The index can go stale when the timeline shrinks, so it is compared with the current clip count.
// With three clips, 0 to 2 pass; 3 and negative values fail. Call this before indexing into the
// clips.
bool SliceEditor::showsSlice() const {
    const auto& clips = project().timeline().clips();
    return index_ >= 0 && index_ < int(clips.size());
}

// The single route from the value controls to the controller. It is a template so that callers can
// pass generic lambdas taking the controller and index; without a controller the edit is dropped.
// It does not update the widgets itself: that is left to the refresh() registered with the project
// watch.
template <typename F>
void SliceEditor::edit(F&& operation) {
    // The controller stays alive through the call even if the page goes meanwhile.
    if (auto controller = controller_) {
        operation(*controller, index_);
    }
}

// Creates two alternative views in one layout, the missing view and the scaffold, and leaves it to
// refresh() to show one and hide the other. Controls get their callbacks here but no slice values,
// so refresh() must follow before the page is shown. A control added here usually needs a matching
// line there.
void SliceEditor::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The page of a stale index.
    missing_ = new QWidget(this);
    missing_->setObjectName(QStringLiteral("slice.missing"));
    {
        auto* v = new QVBoxLayout(missing_);
        v->setContentsMargins(20, 20, 20, 20);
        v->addStretch(1);
        auto* text = new QLabel(QStringLiteral("No slice selected"), missing_);
        text->setFont(textFont(14, QFont::Medium));
        text->setAlignment(Qt::AlignHCenter);
        setTextColour(text, colour(kSecondaryGrey));
        v->addWidget(text);
        v->addSpacing(8);
        missingClose_ = textButton(QStringLiteral("Close"), [this] { close(); }, missing_);
        missingClose_->setObjectName(QStringLiteral("slice.missingClose"));
        v->addWidget(missingClose_, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    outer->addWidget(missing_, 1);

    scaffold_ = new QWidget(this);
    scaffold_->setObjectName(QStringLiteral("slice.scaffold"));
    outer->addWidget(scaffold_, 1);
    auto* frame = new QVBoxLayout(scaffold_);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);

    // 1. Header.
    auto* header = new QWidget(scaffold_);
    header->setObjectName(QStringLiteral("slice.header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(new ContextIconTile(InspectorIcon::scissors, header));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Slice"), header);
    title->setObjectName(QStringLiteral("inspector.pageTitle"));
    title->setFont(textFont(16, QFont::DemiBold));
    setTextColour(title, Qt::white);
    subtitle_ = new QLabel(header);
    subtitle_->setObjectName(QStringLiteral("slice.subtitle"));
    subtitle_->setFont(textFont(12));
    setTextColour(subtitle_, colour(kSecondaryGrey));
    titles->addWidget(title);
    titles->addWidget(subtitle_);
    headerRow->addLayout(titles, 1);
    close_ = new InspectorIconButton(InspectorIcon::close, QStringLiteral("Close slice editor"), [this] { close(); },
                                     header, 32, 16, SpringyTooltipPlacement::bottom);
    close_->setObjectName(QStringLiteral("slice.close"));
    headerRow->addWidget(close_, 0, Qt::AlignVCenter);
    frame->addWidget(header);
    frame->addSpacing(14);
    auto* line = new FadingDivider(scaffold_);
    separator_ = line;
    frame->addWidget(separator_);
    // handleScroll() sets the start and end values before each run; here the animation gets its
    // length and its link to the divider's opacity.
    separatorFade_ = new QVariantAnimation(this);
    separatorFade_->setDuration(150);
    connect(separatorFade_, &QVariantAnimation::valueChanged, this,
            [line](const QVariant& v) { line->setOpacity(v.toDouble()); });

    scroll_ = new QScrollArea(scaffold_);
    scroll_->setObjectName(QStringLiteral("slice.scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is why the horizontal scroll bar can be off,
    // and fills spare height, which goes to the stretch at the end of the column.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll_);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("slice.content"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 14, 20, 24);
    column->setSpacing(12);
    // The content widget was created without a parent; the scroll area takes ownership of it here.
    scroll_->setWidget(content);
    // The panel's surface shows through.
    content->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    frame->addWidget(scroll_, 1);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &SliceEditor::handleScroll);

    // 2. Speed.
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Speed"), content));
    auto* chipHost = new QWidget(content);
    chipHost->setObjectName(QStringLiteral("slice.speedChips"));
    auto* flow = new InspectorFlowLayout(chipHost, 8, 8);
    for (std::size_t i = 0; i < chipSpeeds.size(); ++i) {
        // Copied into a local so that the chip's callback captures the number itself and not the
        // loop index. The chip starts unselected because refresh() decides the selection from the
        // slice's stored speed.
        const double speed = chipSpeeds[i];
        chips_[i] = new InspectorChip(
            speedLabel(speed), false,
            [this, speed] { edit([speed](auto& c, int index) { c.setSliceSpeed(index, speed); }); }, std::nullopt,
            false, chipHost);
        chips_[i]->setObjectName(QStringLiteral("slice.speed.") + speedLabel(speed));
        flow->addWidget(chips_[i]);
    }
    column->addWidget(chipHost);
    fineTune_ = new InspectorSlider(
        QStringLiteral("Fine-tune"), 0, 1,
        [this](double pos) {
            // The slider works in positions from 0 to 1, which SpeedScale turns into a speed and
            // then snaps. The result goes to the same setter as the chips, so both controls edit
            // one value; refresh() uses posFromSpeed() to place the slider again.
            const double speed = SpeedScale::snap(SpeedScale::speedFromPos(pos));
            edit([speed](auto& c, int index) { c.setSliceSpeed(index, speed); });
        },
        [this] { edit([](auto& c, int index) { c.setSliceSpeed(index, 1.0); }); }, content);
    fineTune_->setObjectName(QStringLiteral("slice.fineTune"));
    column->addWidget(fineTune_);

    // 3. Audio.
    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Audio"), content));
    // The cast drops any fraction of the limit from the note. The text is set once, since the
    // limit does not depend on the slice; refresh() just shows or hides it.
    mutedNote_ = new InspectorSubLabel(
        QStringLiteral("Muted above %1x").arg(static_cast<int>(audibleSpeedLimit)), content);
    mutedNote_->setObjectName(QStringLiteral("slice.mutedNote"));
    column->addWidget(mutedNote_);
    gainRows_ = new QWidget(content);
    {
        auto* v = new QVBoxLayout(gainRows_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        mic_ = new SliceGainRow(
            QStringLiteral("Mic"),
            [this](int percent) { edit([percent](auto& c, int index) { c.setSliceMicGain(index, percent); }); },
            [this](bool muted) { edit([muted](auto& c, int index) { c.setSliceMicMuted(index, muted); }); },
            gainRows_);
        mic_->setObjectName(QStringLiteral("slice.mic"));
        mic_->slider()->setObjectName(QStringLiteral("slice.micGain"));
        system_ = new SliceGainRow(
            QStringLiteral("System"),
            [this](int percent) { edit([percent](auto& c, int index) { c.setSliceSystemGain(index, percent); }); },
            [this](bool muted) { edit([muted](auto& c, int index) { c.setSliceSystemMuted(index, muted); }); },
            gainRows_);
        system_->setObjectName(QStringLiteral("slice.system"));
        system_->slider()->setObjectName(QStringLiteral("slice.systemGain"));
        v->addWidget(mic_);
        v->addWidget(system_);
    }
    column->addWidget(gainRows_);

    // 4. Cursor.
    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Cursor"), content));
    hideCursor_ = new InspectorToggle(
        QStringLiteral("Hide cursor"), std::nullopt, std::nullopt,
        [this](bool on) { edit([on](auto& c, int index) { c.setSliceHideCursor(index, on); }); }, content);
    hideCursor_->setObjectName(QStringLiteral("slice.hideCursor"));
    column->addWidget(hideCursor_);
    // The switch is on when smoothing is disabled, so its value is passed on and read back without
    // inversion.
    smoothMouse_ = new InspectorToggle(
        QStringLiteral("Disable smooth mouse"), std::nullopt, std::nullopt,
        [this](bool on) { edit([on](auto& c, int index) { c.setSliceDisableSmoothMouse(index, on); }); }, content);
    smoothMouse_->setObjectName(QStringLiteral("slice.disableSmoothMouse"));
    column->addWidget(smoothMouse_);

    // 5. Fades.
    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Fades"), content));
    // Sliders give seconds, the project stores microseconds: 0.75 becomes 750000. Rounding matters
    // because a product just below a whole number would lose a microsecond if it were truncated.
    const auto micros = [](double seconds) { return Duration(std::llround(seconds * 1'000'000)); };
    fadeIn_ = new InspectorSlider(
        QStringLiteral("Fade in"), 0, 2,
        [this, micros](double v) { edit([d = micros(v)](auto& c, int index) { c.setSliceFadeIn(index, d); }); },
        [this] { edit([](auto& c, int index) { c.setSliceFadeIn(index, Duration(0)); }); }, content);
    fadeIn_->setObjectName(QStringLiteral("slice.fadeIn"));
    column->addWidget(fadeIn_);
    fadeOut_ = new InspectorSlider(
        QStringLiteral("Fade out"), 0, 2,
        [this, micros](double v) { edit([d = micros(v)](auto& c, int index) { c.setSliceFadeOut(index, d); }); },
        [this] { edit([](auto& c, int index) { c.setSliceFadeOut(index, Duration(0)); }); }, content);
    fadeOut_->setObjectName(QStringLiteral("slice.fadeOut"));
    column->addWidget(fadeOut_);
    column->addStretch(1);

    // 6. Remove, below the list so that it never scrolls away.
    removeHost_ = new QWidget(scaffold_);
    auto* removeRow = new QVBoxLayout(removeHost_);
    removeRow->setContentsMargins(20, 12, 20, 20);
    remove_ = wideIconButton(InspectorIcon::trash, QStringLiteral("Remove slice"), Qt::transparent, colour(0x99FF6B6B), kRed, [this] { removeSlice(); },
                             removeHost_);
    remove_->setObjectName(QStringLiteral("slice.remove"));
    removeRow->addWidget(remove_);
    frame->addWidget(removeHost_);
}

// Copies the project's current state into the widgets and can be run again at any time after
// build(). It looks the slice up afresh, so edits made elsewhere show up here too.
void SliceEditor::refresh() {
    const auto& clips = project().timeline().clips();
    const bool present = showsSlice();
    missing_->setVisible(!present);
    scaffold_->setVisible(present);
    // Returning here protects the lookup below, which would read past the end of the clips with a
    // stale index. The hidden controls keep their previous values until a slice is present again.
    if (!present) {
        return;
    }
    const ClipSlice& slice = clips[std::size_t(index_)];
    subtitle_->setText(subtitleFor(slice));

    const double speed = slice.playbackSpeed();
    for (std::size_t i = 0; i < chipSpeeds.size(); ++i) {
        // A tolerance is used because a speed computed from a slider position may miss a preset by
        // a rounding error: 1.9996 counts as 2, but 1.998 does not. A speed between presets leaves
        // the chips unselected.
        chips_[i]->setSelected(std::abs(speed - chipSpeeds[i]) < 0.001);
    }
    // A speed of 1.25 reads "Final speed: 125%". The last argument tells the slider whether the
    // speed differs from 1.0, the value its second callback restores.
    fineTune_->set(SpeedScale::posFromSpeed(speed),
                   QStringLiteral("Final speed: %1%").arg(std::llround(speed * 100)), speed != 1.0);

    // The comparison is strict, so a slice exactly at the limit still shows its gain rows. Above
    // it the note takes their place, but the rows are filled in anyway and are correct when the
    // speed drops again.
    const bool silent = speed > audibleSpeedLimit;
    mutedNote_->setVisible(silent);
    gainRows_->setVisible(!silent);
    mic_->set(slice.micGainPercent(), slice.micMuted());
    system_->set(slice.systemGainPercent(), slice.systemMuted());

    hideCursor_->setValue(slice.hideCursor());
    smoothMouse_->setValue(slice.disableSmoothMouse());

    const auto fade = [](InspectorSlider* slider, Duration d) {
        // The position is in seconds and the text in milliseconds: 750000 microseconds gives 0.75
        // and "750 ms". The last argument is false for a zero fade, which is what the slider's
        // second callback sets.
        slider->set(double(d.count()) / 1'000'000, QStringLiteral("%1 ms").arg(d.count() / 1000), d.count() != 0);
    };
    fade(fadeIn_, slice.fadeIn());
    fade(fadeOut_, slice.fadeOut());

    // The button is hidden for the last remaining slice, so it cannot be used to empty the
    // timeline.
    removeHost_->setVisible(clips.size() > 1);
}

void SliceEditor::close() {
    // Calls a local copy, because the callback may replace onClose_ or destroy this page, and a
    // std::function must not be destroyed while it runs.
    if (auto onClose = onClose_) {
        onClose();
    }
}

void SliceEditor::removeSlice() {
    // Copies first: each step may rebuild the panel and replace this page's callbacks.
    const int index = index_;
    auto onRemoved = onRemoved_;
    auto onClose = onClose_;
    auto controller = controller_;
    // The owner hears of the removal while the slice is still in the timeline, so the index still
    // refers to it. After removeSlice() the same number could mean the next slice. From here on
    // the locals are used and no member is read, since the page may already be gone.
    if (onRemoved) {
        onRemoved(index);
    }
    if (controller) {
        controller->removeSlice(index);
    }
    if (onClose) {
        onClose();
    }
}

void SliceEditor::handleScroll() {
    // Offsets of 0 and 1 count as the top, so a one-pixel shift does not bring up the divider; 2
    // does.
    const bool scrolled = scroll_->verticalScrollBar()->value() > 1;
    // The scroll bar reports every change of value, but the fade should run just when the state
    // flips. Without this return it would restart on each step of a scroll.
    if (scrolled == scrolled_) {
        return;
    }
    scrolled_ = scrolled;
    // Stops a fade that is still running before its end points are swapped, for example when the
    // user scrolls down and back up within 150 ms.
    separatorFade_->stop();
    separatorFade_->setStartValue(scrolled ? 0.0 : 1.0);
    separatorFade_->setEndValue(scrolled ? 1.0 : 0.0);
    separatorFade_->start();
}

// Picks the index, callbacks and controller out of the general page context. The returned page
// belongs to the parent in the usual Qt way; with a null parent the caller has to delete it.
InspectorContextPage* makeSliceContextPage(const InspectorPageContext& context, QWidget* parent) {
    return new SliceEditor(context.index, context.onClose, context.args.onSliceRemoved, context.services.controller,
                           parent);
}

}  // namespace vantlo
