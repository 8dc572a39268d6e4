/*
 * Runs the onboarding flow of four pages: welcome, feature tour, permissions and ready. The pages
 * are built once and kept; next() asks the store which page follows, then slides pictures of the
 * old and new page while the real ones are hidden. position_ is the fractional place of that slide
 * and page_ the nearest whole page, and setPage() starts and stops what belongs to a page: the
 * tour's clock, its clip and the success check. In the tour, a timer feeds elapsed time to
 * TourProgress, the tabs paint from it, and showFeature() replaces the feature block when the
 * selection changes. The coroutines check a weak pointer after waiting, since the screen may be
 * gone by then.
 */
#include "vantlo/ui/onboarding/onboarding_screen.h"

#include <QElapsedTimer>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "quorvane_engine/services/asset_bundle.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/permissions/permission_guidance.h"

namespace vantlo {

// The time is reset on the change from inactive to active, so repeating setActive(true) does not
// restart a running feature.
void TourProgress::setActive(bool active) {
    if (active && !active_) {
        value_ = 0;  // coming back starts the feature's time again
    }
    active_ = active;
}

// Choosing the current feature again leaves its time alone. While inactive the old time may stay,
// because setActive(true) clears it.
void TourProgress::select(int index) {
    if (index == selected_) {
        return;
    }
    selected_ = index;
    if (active_) {
        value_ = 0;
    }
}

void TourProgress::advance(double ms) {
    if (!active_) {
        return;
    }
    // value_ is the elapsed share of one feature's time, from 0 up to but not including 1 once
    // this method returns.
    value_ += ms / durationMs;
    while (value_ >= 1.0) {
        // The surplus is saved before select() zeroes the value, then put back, so no time is lost
        // at a change. The loop handles long gaps: a value of 2.3 moves on two features and leaves
        // 0.3.
        const double rest = (value_ - 1.0) * durationMs;
        select((selected_ + 1) % 5);
        value_ = rest / durationMs;
    }
}

namespace {

const QColor kPrimary(0x8B, 0x5C, 0xF6);

// Fast at first, slow at the end: 0.5 gives 0.875.
double easeOutCubic(double t) { return 1 - std::pow(1 - t, 3); }

// A widget's picture on a clear ground, so the screen's background shows through it.
QPixmap pictureOf(QWidget* w) {
    // The pixmap is sized in device pixels and then told its ratio, so it stays sharp on scaled
    // displays: a 400 by 300 widget at ratio 2 gives 800 by 600 pixels that still draw as 400 by
    // 300.
    QPixmap pm(w->size() * w->devicePixelRatioF());
    pm.setDevicePixelRatio(w->devicePixelRatioF());
    pm.fill(Qt::transparent);
    w->render(&pm, QPoint(), QRegion(), QWidget::DrawChildren);
    return pm;
}

// Measuring and painting the chips both use this font; with two different ones the labels would
// not match their chips.
QFont chipFont(const QWidget* w) {
    QFont f = w->font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    return f;
}

// The label has no parent, so the caller must put it in a layout or set one. alpha becomes a 0 to
// 255 value, for instance 0.75 gives 191.
QLabel* text(const QString& s, int px, bool bold, double alpha = 1.0, bool wrap = false) {
    auto* label = new QLabel(s);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(wrap);
    label->setStyleSheet(QStringLiteral("color:rgba(255,255,255,%1);font-size:%2px;%3background:transparent;")
                             .arg(int(alpha * 255))
                             .arg(px)
                             .arg(bold ? QStringLiteral("font-weight:700;") : QString()));
    return label;
}

QPushButton* primary(const QString& s, int width) {
    auto* b = new QPushButton(s);
    // The 44 px height is twice the border radius of 22 in the style, which makes the ends half
    // circles; change them together. Like text(), the result has no parent yet.
    b->setFixedSize(width, 44);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:22px;"
                                    "font-size:14px;font-weight:600;} QPushButton:disabled{background:"
                                    "rgba(255,255,255,28);color:rgba(255,255,255,90);}")
                         .arg(kPrimary.name()));
    return b;
}

// A page that paints its own background.
class PaintedPage : public QWidget {
public:
    explicit PaintedPage(std::function<void(QPainter&, const QRect&)> painter) : painter_(std::move(painter)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // An empty function is allowed here and paints nothing. Painted below calls its function
        // unchecked, so that one must be set.
        if (painter_) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            painter_(p, rect());
        }
    }

private:
    std::function<void(QPainter&, const QRect&)> painter_;
};

// The four pages, by the names a reader looks for: each is built by its build function below.
class WelcomePage : public QWidget {};
class FeaturesPage : public QWidget {};
class PermissionsPage : public QWidget {};
class ReadyPage : public PaintedPage {
public:
    using PaintedPage::PaintedPage;
};

// A fixed-size picture painted on demand.
class Painted : public QWidget {
public:
    Painted(QSize size, std::function<void(QPainter&, const QRect&)> painter) : painter_(std::move(painter)) {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        painter_(p, rect());
    }

private:
    std::function<void(QPainter&, const QRect&)> painter_;
};

QWidget* keyCap(const QString& label) {
    auto* cap = text(label, 12, true);
    cap->setAlignment(Qt::AlignCenter);
    cap->setMinimumSize(26, 26);
    cap->setContentsMargins(2, 0, 2, 0);
    // This replaces the style sheet that text() set, so colour, size and weight must all be given
    // again.
    cap->setStyleSheet(QStringLiteral("color:white;font-size:12px;font-weight:600;background:rgba(255,255,255,22);"
                                      "border:1px solid rgba(255,255,255,40);border-radius:6px;"));
    return cap;
}

QWidget* shortcutRow(const QStringList& keys, const QString& description) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caps = new QWidget;
    caps->setFixedWidth(140);  // room for the words Ctrl and Shift
    auto* capsLayout = new QHBoxLayout(caps);
    capsLayout->setContentsMargins(0, 0, 0, 0);
    capsLayout->setSpacing(4);
    for (const QString& k : keys) {
        capsLayout->addWidget(keyCap(k));
    }
    // The stretch packs the caps to the left of their fixed column, so the descriptions of all
    // rows start at the same x.
    capsLayout->addStretch(1);
    layout->addWidget(caps);
    auto* d = text(description, 13, false, 0.85, true);
    d->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(d, 1);
    return row;
}

}  // namespace

// progress is kept by reference and must outlive the painting. The tabs read it without being told
// of changes, so whoever alters it has to call update(), as tick() and the chip handler do.
FeatureTabs::FeatureTabs(TourProgress& progress, QWidget* parent) : QWidget(parent), progress_(progress) {
    setMinimumHeight(36);
}

QSize FeatureTabs::sizeHint() const {
    const QFontMetrics m(chipFont(this));
    int w = 0;
    for (const auto& f : onboardingFeatures()) {
        // Text plus 32 px of padding and a 14 px gap. A gap is counted for each chip, so the hint
        // is 14 px wider than the row that measure() lays out.
        w += m.horizontalAdvance(f.tab) + 32 + 14;
    }
    return {w, 36};
}

// Empty until measure() has run, which happens at the first resize.
QVariantList FeatureTabs::chipCentres() const {
    QVariantList out;
    for (const QRectF& c : chips_) {
        out.push_back(QVariantList{c.center().x(), c.center().y()});
    }
    return out;
}

void FeatureTabs::measure() {
    chips_.clear();
    const QFontMetrics m(chipFont(this));
    std::vector<double> widths;
    double total = 0;
    for (const auto& f : onboardingFeatures()) {
        widths.push_back(m.horizontalAdvance(f.tab) + 32);
        total += widths.back();
    }
    // Gaps lie between chips, so there is one fewer than chips. With five chips of 100 px the
    // total is 556: a 600 px widget starts them at x = 22, while a 278 px one halves chips and
    // gaps and starts at 0.
    total += 14 * (widths.size() - 1);
    // A row wider than the page shrinks its chips to fit.
    const double scale = total > width() ? width() / total : 1.0;
    double x = (width() - total * scale) / 2;
    for (double w : widths) {
        chips_.emplace_back(x, 3, w * scale, 30);
        x += (w + 14) * scale;
    }
    measuredWidth_ = width();
}

void FeatureTabs::resizeEvent(QResizeEvent*) {
    // The chips' vertical place is fixed (3 + 30 + 3 = 36), so a change of height alone needs no
    // new measurement.
    if (width() != measuredWidth_) {
        measure();
    }
}

// A click in a gap emits nothing. The selection is not changed here; the screen does that on the
// signal.
void FeatureTabs::mousePressEvent(QMouseEvent* event) {
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        if (chips_[i].contains(event->position())) {
            Q_EMIT chipClicked(int(i));
        }
    }
}

void FeatureTabs::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int s = progress_.selected();
    const double t = progress_.value();
    // Before the chips are measured this is -1, and neither loop below runs.
    const int last = int(chips_.size()) - 1;
    for (int i = 0; i <= last && i <= s; ++i) {
        double fill = 1, connector = 1;
        if (i == s) {
            // The first 72% of the feature's time fills the chip and the rest draws the line to
            // the next one: t = 0.36 gives half a fill and no line, t = 0.86 a full chip and half
            // a line. The last chip has no successor, so its fill takes the whole time.
            fill = s == last ? t : std::clamp(t / 0.72, 0.0, 1.0);
            connector = s == last ? 0 : std::clamp((t - 0.72) / 0.28, 0.0, 1.0);
        }
        const QRectF c = chips_[std::size_t(i)];
        if (fill > 0) {
            QPainterPath clip;
            clip.addRoundedRect(c, 14, 14);
            p.save();
            p.setClipPath(clip);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(kPrimary.red(), kPrimary.green(), kPrimary.blue(), int(0.22 * 255)));
            if (fill >= 1) {
                p.drawRect(c);
            } else {
                // The circle grows from the middle of the left edge. Its full radius is the
                // distance to the right-hand corners, about 101 for a chip of 100 by 30, so the
                // chip is covered by the time fill reaches 1.
                const double r = fill * std::sqrt(c.width() * c.width() + c.height() * c.height() / 4);
                p.drawEllipse(QPointF(c.left(), c.center().y()), r, r);
            }
            p.restore();
        }
        if (i < last && connector > 0) {
            const QRectF n = chips_[std::size_t(i + 1)];
            p.setPen(QPen(QColor(kPrimary.red(), kPrimary.green(), kPrimary.blue(), int(0.55 * 255)), 2.4,
                          Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(c.right(), c.center().y()),
                       QPointF(c.right() + (n.left() - c.right()) * connector, c.center().y()));
        }
    }
    p.setFont(chipFont(this));
    for (int i = 0; i <= last; ++i) {
        const QRectF c = chips_[std::size_t(i)];
        const bool selected = i == s, done = i < s;
        QColor border = selected ? kPrimary : done ? QColor(kPrimary.red(), kPrimary.green(), kPrimary.blue(), 217)
                                                   : QColor(255, 255, 255, 31);
        p.setPen(QPen(border, 1.6));
        p.setBrush(Qt::NoBrush);
        // Inset by half the 1.6 px pen, so the stroke stays inside the chip. Outlines and labels
        // come in a second pass to lie above the fills and lines.
        p.drawRoundedRect(c.adjusted(0.8, 0.8, -0.8, -0.8), 14, 14);
        p.setPen(selected || done ? QColor(Qt::white) : QColor(255, 255, 255, 138));
        p.drawText(c, Qt::AlignCenter, onboardingFeatures()[std::size_t(i)].tab);
    }
}

OnboardingScreen::OnboardingScreen(Deps deps, OnboardingStep step, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("onboardingScreen"));
    // A missing or unreadable wallpaper gives a null image, which paintEvent() skips, leaving the
    // shade on the dark ground.
    wallpaper_ = [] {
        try {
            return QImage(quorvane::AssetBundle::standard().pathOf("assets/wallpapers/abstract/01_purple_glow.jpg"));
        } catch (const std::exception&) {
            return QImage();
        }
    }();
    // The order sets the page numbers used throughout: 0 welcome, 1 tour, 2 permissions, 3 ready.
    // setPage() tests for 1 and 3 by number.
    pages_ = {buildWelcome(), buildFeatures(), buildPermissions(), buildReady()};
    for (QWidget* page : pages_) {
        page->setParent(this);
    }
    page_ = static_cast<int>(step);  // steps are in page order
    position_ = page_;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        pages_[i]->setVisible(int(i) == page_);
    }
    ticker_ = new QTimer(this);
    // Timer ticks can come late, so tick() is handed the milliseconds the clock measured, not an
    // assumed 16.
    ticker_->setInterval(16);
    auto clock = std::make_shared<QElapsedTimer>();
    connect(ticker_, &QTimer::timeout, this, [this, clock] {
        const double ms = clock->isValid() ? double(clock->restart()) : 0;
        if (!clock->isValid()) clock->start();
        tick(ms);
    });
    clock->start();
    // Called although page_ already has this value, for its side effects: a flow that opens on the
    // tour needs its clip, and one that opens on the last page needs its check.
    setPage(page_);
    deps_.analytics->capture(QStringLiteral("screen_viewed"), {{QStringLiteral("screen"), QStringLiteral("onboarding")}});
    // After the first frame, when still shown: the flow lives in the panel.
    QTimer::singleShot(0, this, [self = QPointer<OnboardingScreen>(this)] {
        if (self && self->deps_.modes) {
            startUnawaited(self->deps_.modes->showPanel(), loggingErrorSink());
        }
    });
}

OnboardingScreen::~OnboardingScreen() = default;

QPushButton* OnboardingScreen::primaryButton(int page) const {
    // The build functions give their main button this object name, which is how it is found. page
    // is not range checked.
    const auto buttons = pages_[std::size_t(page)]->findChildren<QPushButton*>(QStringLiteral("primaryButton"));
    return buttons.isEmpty() ? nullptr : buttons.front();
}

void OnboardingScreen::setTickerRunning(bool running) {
    if (running) {
        ticker_->start();
    } else {
        ticker_->stop();
    }
}

void OnboardingScreen::tick(double ms) {
    const int before = tour_.selected();
    tour_.advance(ms);
    // A long gap can pass several features in one call; comparing before and after builds just the
    // one it ends on.
    if (tour_.selected() != before) {
        showFeature(tour_.selected(), true);
    }
    if (tabs_) {
        tabs_->update();
    }
}

void OnboardingScreen::showEvent(QShowEvent*) {
    // setPage() does not start the ticker while the screen is hidden, as it is in the constructor,
    // so a tour already selected gets its clock here.
    if (page_ == 1) setTickerRunning(true);
}

// Called by the constructor and from the slide, where it runs about halfway and not at the end. It
// must therefore work while the pages are hidden.
void OnboardingScreen::setPage(int page) {
    page_ = page;
    tour_.setActive(page_ == 1);
    // Stopping is allowed at any time, starting only when visible. A hidden screen on page 1
    // leaves the ticker alone until showEvent().
    if (ticker_->isActive() != (page_ == 1) && (page_ != 1 || isVisible())) {
        setTickerRunning(page_ == 1);
    }
    if (page_ == 3) {
        playSuccessCheck();
    }
    // Coming to the tour starts the selected clip; leaving it lets the player go.
    if (featureHost_ && videoPlays_ != (page_ == 1 && static_cast<bool>(deps_.players))) {
        // Rebuilds the same feature with or without its player. During a slide the real pages are
        // hidden, so this swap needs no animation.
        showFeature(tour_.selected(), false);
    }
    update();
}

QWidget* OnboardingScreen::buildWelcome() {
    auto* page = new WelcomePage;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 28);
    // The stretches of 2 here and 3 below set the content above the middle: of 500 spare pixels,
    // 200 go above and 300 below.
    layout->addStretch(2);
    // The icon is made once and captured by value, so repaints do not load or draw it again.
    const QImage icon = onboardingAppIcon(104);
    auto* tile = new Painted(QSize(140, 140), [icon](QPainter& p, const QRect& r) {
        QRadialGradient glow(r.center(), 70);
        glow.setColorAt(0, QColor(kPrimary.red(), kPrimary.green(), kPrimary.blue(), 110));
        glow.setColorAt(1, Qt::transparent);
        p.fillRect(r, glow);
        const QRectF box(r.center().x() - 52 + 0.5, r.center().y() - 52 + 0.5, 104, 104);
        QPainterPath clip;
        clip.addRoundedRect(box, 24, 24);
        p.setClipPath(clip);
        p.drawImage(box, icon);
    });
    layout->addWidget(tile, 0, Qt::AlignHCenter);
    layout->addSpacing(18);
    layout->addWidget(text(QStringLiteral("Welcome to Quorvane"), 30, true));
    layout->addSpacing(8);
    layout->addWidget(text(QStringLiteral("Polished screen recordings with smart defaults."), 15, false, 0.75));
    layout->addStretch(3);
    auto* start = primary(QStringLiteral("Get started"), 240);
    start->setObjectName(QStringLiteral("primaryButton"));
    // The button asks for the next page but does not choose it; next() may also leave the flow
    // where it is.
    connect(start, &QPushButton::clicked, this, [this] { startUnawaited(next(), loggingErrorSink()); });
    layout->addWidget(start, 0, Qt::AlignHCenter);
    return page;
}

QWidget* OnboardingScreen::buildFeatures() {
    auto* page = new FeaturesPage;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(0);
    layout->addWidget(text(QStringLiteral("Built-in polish"), 26, true));
    layout->addSpacing(6);
    layout->addWidget(text(QStringLiteral("Every recording gets these automatically."), 14, false, 0.7));
    layout->addSpacing(18);
    featureHost_ = new QWidget;
    featureHost_->setMinimumHeight(300);
    // The host has no layout of its own: placeFeatureBlock() positions its content by hand, and
    // the filter is how its size changes are noticed.
    featureHost_->installEventFilter(this);
    layout->addWidget(featureHost_, 1);
    layout->addSpacing(14);
    tabs_ = new FeatureTabs(tour_);
    tabs_->setObjectName(QStringLiteral("featureTabs"));
    connect(tabs_, &FeatureTabs::chipClicked, this, [this](int i) {
        // Without this test, clicking the current chip would rebuild the block and restart its
        // clip.
        if (i != tour_.selected()) {
            tour_.select(i);
            showFeature(i, true);
        }
        tabs_->update();
    });
    layout->addWidget(tabs_);
    layout->addSpacing(16);
    auto* go = primary(QStringLiteral("Continue"), 240);
    go->setObjectName(QStringLiteral("primaryButton"));
    connect(go, &QPushButton::clicked, this, [this] { startUnawaited(next(), loggingErrorSink()); });
    layout->addWidget(go, 0, Qt::AlignHCenter);
    showFeature(0, false);
    return page;
}

// Replaces the whole feature block instead of updating it. The old block must be pictured before
// it is deleted and the new one after it is placed. Without animate, or with a hidden host, no
// picture is taken and the swap is immediate. If a switch is interrupted, its new block, still
// hidden, supplies the next outgoing picture.
void OnboardingScreen::showFeature(int index, bool animate) {
    QPixmap outgoing;
    if (featureBlock_) {
        if (animate && featureHost_->isVisible()) {
            outgoing = pictureOf(featureBlock_);
        }
        delete featureBlock_;  // its clip's player goes with it
        featureBlock_ = nullptr;
        video_ = nullptr;
    }
    // Earlier switches' pictures go, with their animations.
    for (QWidget* old : featureHost_->findChildren<QWidget*>(QStringLiteral("featureSwitch"), Qt::FindDirectChildrenOnly)) {
        delete old;
    }
    // The overlay has just been deleted and the animation was its child, so both pointers would
    // dangle; settle() tests switch_.
    switchOverlay_ = nullptr;
    switch_ = nullptr;
    const OnboardingFeature& f = onboardingFeatures()[std::size_t(index)];
    auto* block = new QWidget(featureHost_);
    featureBlock_ = block;
    // Only the tour's own page plays a clip; elsewhere its poster stands in.
    videoPlays_ = page_ == 1 && static_cast<bool>(deps_.players);
    // An empty factory marks the video as failed at once, which also keeps the spinner off the
    // poster.
    video_ = new OnboardingVideo(index, videoPlays_ ? deps_.players : ClipPlayerFactory{}, block);
    featureTitle_ = text(f.title, 17, true);
    featureTitle_->setParent(block);
    featureText_ = text(f.description, 13, false, 0.7, true);
    featureText_->setParent(block);
    // Must come before the picture is taken, since pictureOf() uses the block's current size.
    placeFeatureBlock();
    block->show();
    if (outgoing.isNull()) {
        return;
    }
    // The switch paints the two pictures; nothing is laid out again while it runs.
    const QPixmap incoming = pictureOf(block);
    block->hide();
    // Shared between the animation, which writes it, and the overlay's painter, which reads it.
    auto progress = std::make_shared<double>(0);
    auto* overlay = new Painted(featureHost_->size(), [outgoing, incoming, progress](QPainter& p, const QRect& r) {
        const double t = *progress;
        const QEasingCurve back(QEasingCurve::OutBack), out(QEasingCurve::OutQuad), inCubic(QEasingCurve::InCubic),
            in(QEasingCurve::InQuad);
        const double w = r.width();
        // One after the other: two titles and descriptions faded over each other read as
        // one smudge. The old block goes in the first part, the new one comes in the rest.
        constexpr double split = 0.45;
        const double tOut = std::min(1.0, t / split);
        const double tIn = std::clamp((t - split) / (1 - split), 0.0, 1.0);
        if (tOut < 1) {
            // At t = 0.225 the old block is halfway out: opacity 0.75 and, in a 600 px host, 4.5
            // px to the left. At t = 0.45 neither picture is drawn.
            p.setOpacity(1 - in.valueForProgress(tOut));
            p.drawPixmap(QPointF(-0.06 * w * inCubic.valueForProgress(tOut), 0), outgoing);
        }
        if (tIn > 0) {
            p.setOpacity(out.valueForProgress(tIn));
            // The OutBack curve goes beyond 1 before it settles, so the new block slides in from
            // the right, passes its place slightly and returns.
            p.drawPixmap(QPointF(0.06 * w * (1 - back.valueForProgress(tIn)), 0), incoming);
        }
    });
    overlay->setObjectName(QStringLiteral("featureSwitch"));
    switchOverlay_ = overlay;
    overlay->setParent(featureHost_);
    overlay->show();
    // Owned by the overlay, so deleting the overlay also ends the animation, and the finished
    // handler below does not run for an abandoned switch.
    switch_ = new QVariantAnimation(overlay);
    switch_->setDuration(460);
    switch_->setStartValue(0.0);
    switch_->setEndValue(1.0);
    connect(switch_, &QVariantAnimation::valueChanged, overlay, [overlay, progress](const QVariant& v) {
        *progress = v.toDouble();
        overlay->update();
    });
    connect(switch_, &QVariantAnimation::finished, this, [this, block = QPointer<QWidget>(block)] {
        if (block) block->show();
        switchOverlay_->hide();
        // Deleted later because the animation emitting this signal is a child of the overlay.
        switchOverlay_->deleteLater();
        switchOverlay_ = nullptr;
        switch_ = nullptr;
    });
    switch_->start();
}

QWidget* OnboardingScreen::buildPermissions() {
    auto* page = new PermissionsPage;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 32, 40, 20);
    layout->setSpacing(0);
    auto* title = text(QStringLiteral("Permissions"), 26, true);
    layout->addWidget(title);
    layout->addSpacing(20);
    rows_ = new PermissionRowsView(deps_.permissions);
    layout->addWidget(rows_);
    layout->addStretch(1);
    confirm_ = primary(QStringLiteral("Confirm"), 240);
    confirm_->setObjectName(QStringLiteral("primaryButton"));
    connect(confirm_, &QPushButton::clicked, this, [this] { startUnawaited(next(), loggingErrorSink()); });
    // The button follows the rows from now on; the direct call below sets its first state.
    connect(rows_, &PermissionRowsView::statusesChanged, this, [this] { updateConfirm(); });
    layout->addWidget(confirm_, 0, Qt::AlignHCenter);
    updateConfirm();
    return page;
}

void OnboardingScreen::updateConfirm() {
    if (confirm_) {
        // Screen recording alone decides; other permissions may be missing and the user can still
        // go on.
        confirm_->setEnabled(deps_.permissions->status(seam::PermissionKind::screenRecording) ==
                             seam::PermissionStatus::granted);
    }
}

QWidget* OnboardingScreen::buildReady() {
    auto* page = new ReadyPage([](QPainter& p, const QRect& r) {
        QRadialGradient glow(QPointF(r.center().x(), r.height() * 0.3), r.width() * 0.45);
        glow.setColorAt(0, QColor(0x22, 0xC5, 0x5E, 60));
        glow.setColorAt(1, Qt::transparent);
        p.fillRect(r, glow);
    });
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 24, 40, 16);
    layout->setSpacing(0);
    layout->addStretch(1);
    checkWidget_ = new Painted(QSize(120, 120), [this](QPainter& p, const QRect& r) {
        const double t = check_;
        // The scale starts at 0.4 and the elastic curve carries it past 1 before it settles. The
        // disc's radius of 46 in a 120 px widget leaves about 14 px around it for that.
        const double scale = 0.4 + 0.6 * QEasingCurve(QEasingCurve::OutElastic).valueForProgress(t);
        // Fully opaque at t = 0.45, which is 324 of the 720 ms.
        p.setOpacity(QEasingCurve(QEasingCurve::OutQuad).valueForProgress(std::min(1.0, t / 0.45)));
        p.translate(r.center());
        p.scale(scale, scale);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x22, 0xC5, 0x5E));
        p.drawEllipse(QPointF(0, 0), 46, 46);
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(-18, 1), QPointF(-5, 14), QPointF(20, -12)}));
    });
    layout->addWidget(checkWidget_, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(text(QStringLiteral("You're ready to record"), 26, true));
    layout->addSpacing(8);
    layout->addWidget(text(QStringLiteral("On the recording bar, choose Screen, Window, or Area, then pick a source "
                                          "to begin recording."),
                           14, false, 0.75, true));
    layout->addSpacing(18);
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("shortcutCard"));
    // The caps column is 32 px wider than one of glyphs would be (Ctrl and Shift are words):
    // the card grows by as much so that no description is cut.
    card->setMaximumWidth(472);
    card->setStyleSheet(QStringLiteral("#shortcutCard{background:rgba(255,255,255,14);border:1px solid "
                                       "rgba(255,255,255,26);border-radius:14px;}"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(18, 16, 18, 16);
    cardLayout->setSpacing(12);
    cardLayout->addWidget(shortcutRow({"Ctrl", "Shift", "1"}, QStringLiteral("Start recording with your selected source")));
    cardLayout->addWidget(shortcutRow({"Ctrl", "Shift", "2"}, QStringLiteral("Stop")));
    cardLayout->addWidget(shortcutRow({"Ctrl", "Shift", "P"}, QStringLiteral("Pause / Resume")));
    layout->addWidget(card, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    auto* open = primary(QStringLiteral("Open recording bar"), 280);
    open->setObjectName(QStringLiteral("primaryButton"));
    // The last page ends the flow through finish(), not next().
    connect(open, &QPushButton::clicked, this, [this] { startUnawaited(finish(), loggingErrorSink()); });
    layout->addWidget(open, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(text(QStringLiteral("Quorvane sends anonymous feature usage — never your recordings or what "
                                          "is on your screen. Turn it off in Settings under Privacy."),
                           11, false, 0.45, true));
    layout->addStretch(1);
    return page;
}

void OnboardingScreen::playSuccessCheck() {
    if (!checkWidget_) return;
    // The animation is made on the first visit and reused later, so its handler is connected once.
    if (!checkAnimation_) {
        checkAnimation_ = new QVariantAnimation(this);
        checkAnimation_->setDuration(720);
        checkAnimation_->setStartValue(0.0);
        checkAnimation_->setEndValue(1.0);
        connect(checkAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            check_ = v.toDouble();
            checkWidget_->update();
        });
    }
    // Starting a running animation has no effect, so it is stopped first; the check then plays
    // from the beginning each time.
    checkAnimation_->stop();
    check_ = 0;
    checkAnimation_->start();
}

// Brings running animations to their end by moving their time, so the usual handlers fire and
// leave the same state as playing them out. The slide goes first because its arrival on the last
// page can start the check, which is then finished too.
void OnboardingScreen::settle() {
    if (move_) move_->setCurrentTime(move_->duration());
    if (switch_) switch_->setCurrentTime(switch_->duration());
    if (checkAnimation_ && checkAnimation_->state() == QAbstractAnimation::Running) {
        checkAnimation_->setCurrentTime(checkAnimation_->duration());
    }
}

QCoro::Task<void> OnboardingScreen::next() {
    // busy_ covers the wait for the store and move_ the slide after it, so a second click in
    // either phase is ignored.
    if (busy_ || move_) co_return;
    busy_ = true;
    QPointer<OnboardingScreen> self(this);
    auto store = deps_.store;
    const int from = page_;
    const OnboardingMove move = co_await advanceOnboarding(*store, from);
    // Reported before the check on self: the user learns of the problem even if the screen closed
    // meanwhile.
    if (move.alert) {
        AppAlerts::error(*move.alert);
    }
    if (!self) co_return;
    busy_ = false;
    // No page means the flow stays where it is. busy_ is already clear, so the user can try again.
    if (!move.page) co_return;
    const int to = *move.page;
    // The pictures are taken at the pages' current size, so the geometry must be right first.
    layoutPages();
    fromPage_ = from;
    fromPicture_ = pictureOf(pages_[std::size_t(from)]);
    toPicture_ = pictureOf(pages_[std::size_t(to)]);
    // The screen paints beneath its children, so a visible page would cover the moving pictures.
    for (QWidget* page : pages_) page->hide();
    move_ = new QVariantAnimation(this);
    move_->setDuration(560);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.05, 0.7), QPointF(0.1, 1.0), QPointF(1, 1));
    move_->setEasingCurve(curve);
    move_->setStartValue(double(from));
    move_->setEndValue(double(to));
    connect(move_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        position_ = v.toDouble();
        // The page counts as changed once the slide passes the middle: going from 1 to 2, position
        // 1.49 still reports 1 and 1.5 reports 2. The dots and the page's own activity switch at
        // that point.
        const int reported = int(std::lround(position_));
        if (reported != page_) setPage(reported);
        update();
    });
    connect(move_, &QVariantAnimation::finished, this, [this, to] {
        position_ = to;
        if (page_ != to) setPage(to);
        pages_[std::size_t(to)]->show();
        fromPicture_ = toPicture_ = QPixmap();
        // Deleted later because this handler runs inside the animation's own signal. Clearing
        // move_ lets next() work again and stops paintEvent() drawing the pictures.
        move_->deleteLater();
        move_ = nullptr;
        update();
    });
    move_->start();
}

QCoro::Task<void> OnboardingScreen::finish() {
    if (busy_) co_return;
    // Not cleared afterwards, so neither finish() nor next() can run again on this screen.
    busy_ = true;
    QPointer<OnboardingScreen> self(this);
    auto store = deps_.store;
    // Copied out of the screen, since the callback may close it. It is called last, and also after
    // an alert.
    auto finished = deps_.finished;
    const std::optional<QString> alert = co_await finishOnboarding(*store);
    if (alert) {
        AppAlerts::error(*alert);
    }
    if (self && finished) {
        finished();
    }
}

void OnboardingScreen::layoutPages() {
    // The lowest 36 px are kept for the page dots; paintEvent() uses the same figure for the
    // sliding pictures.
    const QRect area(0, 0, width(), height() - 36);
    for (QWidget* page : pages_) page->setGeometry(area);
}

void OnboardingScreen::resizeEvent(QResizeEvent*) { layoutPages(); }

void OnboardingScreen::placeFeatureBlock() {
    if (!featureBlock_ || !featureHost_) return;
    const QRect host = featureHost_->rect();
    featureBlock_->setGeometry(host);
    // Title and description take 26 + 40 = 66 px. The video is 1.6 times as wide as high and at
    // most 560 wide. A 700 by 500 host gives 560 by 350; at 700 by 300 the height limit is 300 -
    // 66 - 12 = 222, so the video becomes 355 by 222. Height does not go below 60.
    const int textH = 26 + 40;
    int w = std::min(560, host.width());
    int h = int(w / 1.6);
    if (h > host.height() - textH - 12) {
        h = std::max(60, host.height() - textH - 12);
        w = int(h * 1.6);
    }
    video_->setGeometry((host.width() - w) / 2, 0, w, h);
    featureTitle_->setGeometry(0, h + 10, host.width(), 24);
    featureText_->setGeometry((host.width() - 520) / 2, h + 36, 520, 40);
}

bool OnboardingScreen::eventFilter(QObject* watched, QEvent* event) {
    // The host takes its size from the page's layout, which may come after this screen's
    // resize (a page hidden while the window changed gets it when shown): follow the host.
    if (watched == featureHost_ && event->type() == QEvent::Resize) {
        placeFeatureBlock();
    }
    // The event is passed on, so the host still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void OnboardingScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), QColor(0x0D, 0x0D, 0x14));
    // The wallpaper belongs to the first page and fades as the slide leaves it: 0.75 at position
    // 0.25, gone from position 1 onwards.
    const double welcome = std::clamp(1 - position_, 0.0, 1.0);
    if (welcome > 0) {
        p.save();
        p.setOpacity(welcome);
        if (!wallpaper_.isNull()) {
            // Scaled to cover and centred, so the overhang is cropped: 1920 by 1080 in a 1000 by
            // 800 window becomes 1422 by 800, drawn from x = -211.
            const QSize scaled = wallpaper_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                        wallpaper_);
        }
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0, QColor(0, 0, 0, 115));
        shade.setColorAt(0.45, QColor(0, 0, 0, 51));
        shade.setColorAt(1, QColor(0, 0, 0, 140));
        p.fillRect(rect(), shade);
        p.restore();
    }
    if (move_) {
        const QRect area(0, 0, width(), height() - 36);
        // toPicture_ is placed at fromPage_ + 1, so the slide relies on moves leading to the very
        // next page.
        for (int i : {fromPage_, fromPage_ + 1}) {
            const QPixmap& picture = i == fromPage_ ? fromPicture_ : toPicture_;
            // Distance from the centre in pages. At position 0.25 of the first slide, 1000 px
            // wide, the old page has d = -0.25, opacity 0.98 and offset -257; the new one has d =
            // 0.75, opacity 0.58 and offset 771. The 28 px keeps a gap between them.
            const double d = i - position_;
            const double t = easeOutCubic(1 - std::clamp(std::abs(d), 0.0, 1.0));
            p.save();
            p.setOpacity(t);
            // The origin moves to the picture's centre before scaling, so a page shrinks around
            // its middle and not towards a corner.
            p.translate(area.center() + QPointF(d * area.width() + 28 * d, 0));
            const double s = 0.9 + 0.1 * t;
            p.scale(s, s);
            p.drawPixmap(QPointF(-area.width() / 2.0, -area.height() / 2.0), picture);
            p.restore();
        }
    }
    // The page dots.
    const double y = height() - 22;
    // One wide dot of 24, three of 8 and 4 px on both sides of each: 80 px whichever page is
    // current, so the row stays centred.
    double total = 24 + 3 * 8 + 4 * 8;
    double x = (width() - total) / 2;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const double w = i == page_ ? 24 : 8;
        p.setBrush(i == page_ ? QColor(Qt::white) : QColor(255, 255, 255, 61));
        p.drawRoundedRect(QRectF(x + 4, y - 4, w, 8), 4, 4);
        x += w + 8;
    }
}

}  // namespace vantlo
