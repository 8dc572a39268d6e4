/*
 * Shows the transport state and reports presses, without changing playback or the project itself.
 * Data comes in through setModel, which spreads one model over the labels, buttons and slider;
 * presses go out through the callbacks, and the display follows when the next model arrives. Both
 * button types wrap a spring hover button that fills them, does the painting through a supplied
 * function and calls press. The bar has two groups of children, which place positions by hand.
 */
#include "vantlo/ui/screens/editor/transport_bar.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "quorvane_engine/timeline/edited_time.h"
#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/screens/editor/canvas_toolbar.h"
#include "vantlo/ui/screens/editor/editor_rules.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"
#include "vantlo/ui/spring_hover_button.h"

namespace vantlo::editor {

using quorvane::Duration;

namespace {

// Both texts are escaped because the tooltip is rich text. The two-argument form of arg fills both
// places in one pass, so a "%2" inside the label would not be replaced by the keys.
QString tip(const QString& label, const QString& keys) {
    return QStringLiteral("<span style='color:#ffffff;font-size:12px'>%1</span>&nbsp;&nbsp;&nbsp;"
                          "<span style='color:#9a9aa6;font-size:12px'>%2</span>")
        .arg(label.toHtmlEscaped(), keys.toHtmlEscaped());
}

// The fixed width and monospace font keep the row from shifting as the digits change during
// playback.
QLabel* timeLabel(Qt::Alignment align, QWidget* parent) {
    auto* l = new QLabel(QStringLiteral("0:00.00"), parent);
    l->setFixedWidth(64);
    l->setAlignment(align | Qt::AlignVCenter);
    QFont f = l->font();
    f.setPixelSize(13);
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("monospace"));
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
    return l;
}

}  // namespace

TransportButton::TransportButton(EditorIcon icon, const QString& tooltip, std::function<void()> onPressed,
                                 QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)) {
    setFixedSize(40, 40);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip);
    spring_ = new SpringHoverButton(
        [icon](QPainter& p, const QRectF& box) {
            // The icon's corner lies 11 px up and left of the centre: in a 40-px box it runs from
            // 9 to 31 on both axes.
            paintEditorIcon(p, icon, QRectF(box.center() - QPointF(11, 11), QSizeF(22, 22)), Qt::white);
        },
        [this] { press(); }, 10, this);
    spring_->setFocusPolicy(Qt::NoFocus);
    spring_->setGeometry(rect());
}

// Pointer presses and calls from code share this path; an empty handler is ignored.
void TransportButton::press() {
    if (onPressed_) onPressed_();
}

TransportPlayButton::TransportPlayButton(std::function<void()> onPressed, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)) {
    setObjectName(QStringLiteral("transportPlayButton"));
    setFixedSize(36, 36);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tip(QStringLiteral("Play"), shortcutText(QKeySequence(Qt::Key_Space))));
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(140);
    // The spring button does not exist yet at this point. That is fine because the fade is started
    // from setHovered, which is connected at the end of the constructor.
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        outline_ = v.toDouble();
        spring_->update();
    });
    spring_ = new SpringHoverButton([this](QPainter& p, const QRectF& box) { paintFace(p, box); },
                                    [this] { press(); }, 18, this);
    spring_->setFocusPolicy(Qt::NoFocus);
    spring_->setGeometry(rect());
    spring_->setOnHoverChanged([this](bool hovered) { setHovered(hovered); });
}

void TransportPlayButton::setPlaying(bool playing) {
    // The bar passes the playing state with every model, so an unchanged value returns before the
    // tooltip is rebuilt and a repaint requested.
    if (playing_ == playing) return;
    playing_ = playing;
    setToolTip(
        tip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"), shortcutText(QKeySequence(Qt::Key_Space))));
    spring_->update();
}

void TransportPlayButton::press() {
    if (onPressed_) onPressed_();
}

void TransportPlayButton::paintFace(QPainter& p, const QRectF& box) const {
    p.setRenderHint(QPainter::Antialiasing);
    QColor outline(255, 255, 255);
    // The opacity runs from 0.45 at rest to 1.0 under the pointer; halfway through the fade it is
    // 0.725.
    outline.setAlphaF(0.45 + 0.55 * outline_);
    p.setPen(QPen(outline, 1.5));
    p.setBrush(Qt::NoBrush);
    // The 1.5-px pen reaches 0.75 px beyond the ellipse, so an inset of 1 keeps the ring inside
    // the box.
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    paintEditorIcon(p, playing_ ? EditorIcon::pause : EditorIcon::play,
                    QRectF(box.center() - QPointF(9, 9), QSizeF(18, 18)), Qt::white);
}

void TransportPlayButton::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    fade_->stop();
    // The fade starts from the present value, so reversing midway does not jump: leaving at 0.6
    // runs from 0.6 down to 0.
    fade_->setStartValue(outline_);
    fade_->setEndValue(hovered ? 1.0 : 0.0);
    fade_->start();
}

// Both values of the pair share one time base, so the current time can be read against the total.
// Mixing an edited position with the player's duration would break that once something is cut.
std::pair<Duration, Duration> TransportBar::times(const quorvane::SourceOrderedClipList& clips, Duration sourcePosition,
                                                  Duration playerDuration) {
    if (clips.empty()) return {sourcePosition, playerDuration};
    return {quorvane::sourceToEdited(clips, sourcePosition), quorvane::totalEditedDuration(clips)};
}

TransportBar::TransportBar(Callbacks callbacks, QWidget* parent) : QWidget(parent), cb_(std::move(callbacks)) {
    setObjectName(QStringLiteral("transportBar"));
    setFixedHeight(48);
    // Neither this group nor the right-hand one is in a layout of the bar; each has its own inner
    // layout, whose size hint place relies on.
    centre_ = new QWidget(this);
    auto* row = new QHBoxLayout(centre_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    current_ = timeLabel(Qt::AlignRight, centre_);
    current_->setObjectName(QStringLiteral("currentTime"));
    total_ = timeLabel(Qt::AlignLeft, centre_);
    total_->setObjectName(QStringLiteral("totalTime"));
    start_ = new TransportButton(EditorIcon::skipStart,
                                 tip(QStringLiteral("Go to first frame"), shortcutText(QKeySequence(Qt::CTRL | Qt::Key_Left))),
                                 [this] {
                                     // The callback is looked up at the press, and an unset one
                                     // makes the button do nothing.
                                     if (cb_.toStart) cb_.toStart();
                                 },
                                 centre_);
    start_->setObjectName(QStringLiteral("goToFirstFrame"));
    play_ = new TransportPlayButton([this] {
        if (cb_.togglePlay) cb_.togglePlay();
    }, centre_);
    end_ = new TransportButton(EditorIcon::skipEnd,
                               tip(QStringLiteral("Go to last frame"), shortcutText(QKeySequence(Qt::CTRL | Qt::Key_Right))),
                               [this] {
                                   if (cb_.toEnd) cb_.toEnd();
                               },
                               centre_);
    end_->setObjectName(QStringLiteral("goToLastFrame"));
    row->addWidget(current_);
    row->addSpacing(24);
    row->addWidget(start_);
    row->addSpacing(16);
    row->addWidget(play_);
    row->addSpacing(16);
    row->addWidget(end_);
    row->addSpacing(24);
    row->addWidget(total_);

    right_ = new QWidget(this);
    auto* rrow = new QHBoxLayout(right_);
    rrow->setContentsMargins(0, 0, 12, 0);
    rrow->setSpacing(8);
    cut_ = new EditorIconButton(EditorIcon::scissors, QStringLiteral("Cut tool (Esc to exit)"),
                                [this] {
                                    if (cb_.toggleCut) cb_.toggleCut();
                                },
                                right_, 32, 18, 8);
    cut_->setObjectName(QStringLiteral("cutToolToggle"));
    cut_->setIconColour(QColor(255, 255, 255, 150));
    slider_ = new TimelineScaleSlider(cb_.setScale, cb_.setPreviewRate, right_);
    rrow->addWidget(cut_);
    rrow->addWidget(slider_);
    // Applies the default model, so that the children agree with model_ before the first outside
    // call. The argument is model_ itself, which makes the assignment in setModel a harmless
    // self-assignment.
    setModel(model_);
}

void TransportBar::setModel(const Model& model) {
    model_ = model;
    current_->setText(preciseDuration(model.current));
    total_->setText(preciseDuration(model.total));
    play_->setPlaying(model.playing);
    cut_->setSelected(model.cutMode);
    // The icon's colour has to be set along with the selected state: accent while cutting, dimmed
    // white otherwise.
    cut_->setIconColour(model.cutMode ? QColor::fromRgba(kAccent) : QColor(255, 255, 255, 150));
    slider_->setValues(model.timelineScale, model.anchor, model.previewRate);
}

void TransportBar::resizeEvent(QResizeEvent*) { place(); }

// Centres the transport group on the bar's full width, ignoring the right group, so the play
// button does not move when that group's width changes. In a 1000-px bar, a 400-px centre starts
// at x = 300 and a 200-px right group at x = 800.
void TransportBar::place() {
    const QSize c = centre_->sizeHint();
    centre_->setGeometry((width() - c.width()) / 2, (height() - c.height()) / 2, c.width(), c.height());
    const QSize r = right_->sizeHint();
    right_->setGeometry(width() - r.width(), (height() - r.height()) / 2, r.width(), r.height());
}

}  // namespace vantlo::editor
