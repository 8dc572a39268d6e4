/*
 * Supplies what the feature tour shows: a table of five features, a poster for each, the
 * application icon and the widget that plays a clip over its poster. One feature index ties these
 * together, choosing the table row, the clip path and the effect drawn when a poster asset cannot
 * be loaded. Drawn posters measure in u, one hundredth of the picture's width, so they keep their
 * look at other sizes. The clip widget starts a coroutine from its constructor and paints the
 * poster until the player's view lies over it. A clip that fails leaves the poster in place,
 * without a spinner.
 */
#include "vantlo/ui/onboarding/onboarding_media.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

#include "quorvane_engine/services/asset_bundle.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

// The position in this table is the feature's index everywhere: drawFeaturePoster() switches on it
// and TourProgress wraps it with % 5. Reordering or adding a row means changing those places too.
// The array is built on the first call, and the reference stays valid after that.
const std::array<OnboardingFeature, 5>& onboardingFeatures() {
    static const std::array<OnboardingFeature, 5> features{{
        {"Zoom", "Automatic zoom", "Quorvane zooms into the action as you click, then eases smoothly back out.",
         "assets/onboarding/beat-zoom.mp4", "assets/onboarding/beat-zoom-poster.webp"},
        {"Cursor", "Polished cursor", "A smooth, size-adjustable cursor with click highlights — no jitter.",
         "assets/onboarding/beat-cursor.mp4", "assets/onboarding/beat-cursor-poster.webp"},
        {"Keystrokes", "Keystroke overlays", "Show the keys you press, styled to match your recording.",
         "assets/onboarding/beat-keystrokes.mp4", "assets/onboarding/beat-keystrokes-poster.webp"},
        {"Captions", "Auto captions", "On-device transcription burns in clean, readable captions.",
         "assets/onboarding/beat-captions.mp4", "assets/onboarding/beat-captions-poster.webp"},
        {"Frames", "Backdrops & frames", "Drop your recording onto gradients, wallpapers, and device frames.",
         "assets/onboarding/beat-frames.mp4", "assets/onboarding/beat-frames-poster.webp"},
    }};
    return features;
}

// Where the drawn window's button sits: the clicks land on it.
QRectF buttonRect(const QRectF& r);

namespace {

// Both ways of failing end in a null image: pathOf() may throw, and QImage is null when it cannot
// read the file. Callers test isNull() to choose their drawn fallback.
QImage loadAsset(const QString& key) {
    try {
        QImage image(quorvane::AssetBundle::standard().pathOf(key.toStdString()));
        return image;
    } catch (const std::exception&) {
        return {};
    }
}

// A desktop with one application window: sidebar, a document and a blue button.
void paintScreen(QPainter& p, const QRectF& r) {
    QLinearGradient desk(r.topLeft(), r.bottomRight());
    desk.setColorAt(0, QColor(0x1B, 0x24, 0x3A));
    desk.setColorAt(1, QColor(0x2E, 0x1B, 0x3F));
    p.fillRect(r, desk);
    // Offsets below are in hundredths of the width, vertical ones too. At 960 by 600, u is 9.6, so
    // the window starts 57.6 px in and measures 844.8 by 484.8.
    const double u = r.width() / 100.0;
    const QRectF win(r.left() + 6 * u, r.top() + 6 * u, 88 * u, r.height() - 12 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF4, 0xF5, 0xF8));
    p.drawRoundedRect(win, 1.2 * u, 1.2 * u);
    p.setBrush(QColor(0xE2, 0xE4, 0xEA));
    // The title strip ends 0.6 + 3.6 = 4.2 u below the window's top, exactly where the sidebar
    // starts; change the two together.
    p.drawRect(QRectF(win.left(), win.top() + 0.6 * u, win.width(), 3.6 * u));
    const QColor dots[] = {QColor(0xFF, 0x5F, 0x57), QColor(0xFE, 0xBC, 0x2E), QColor(0x28, 0xC8, 0x40)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(dots[i]);
        p.drawEllipse(QPointF(win.left() + (2.4 + 2.2 * i) * u, win.top() + 2.2 * u), 0.7 * u, 0.7 * u);
    }
    p.setBrush(QColor(0xE9, 0xEB, 0xF0));
    p.drawRect(QRectF(win.left(), win.top() + 4.2 * u, 18 * u, win.height() - 4.2 * u));
    p.setBrush(QColor(0xC5, 0xC9, 0xD3));
    for (int i = 0; i < 6; ++i) {
        p.drawRoundedRect(QRectF(win.left() + 2 * u, win.top() + (8 + 5 * i) * u, 12 * u, 1.6 * u), 0.8 * u, 0.8 * u);
    }
    p.setBrush(QColor(0x2B, 0x30, 0x3B));
    p.drawRoundedRect(QRectF(win.left() + 23 * u, win.top() + 9 * u, 34 * u, 3 * u), u, u);
    p.setBrush(QColor(0xB8, 0xBD, 0xC8));
    for (int i = 0; i < 7; ++i) {
        const double w = (i % 3 == 2) ? 40 : 58;
        p.drawRoundedRect(QRectF(win.left() + 23 * u, win.top() + (16 + 4 * i) * u, w * u, 1.6 * u), 0.8 * u, 0.8 * u);
    }
    p.setBrush(QColor(0x3B, 0x82, 0xF6));
    p.drawRoundedRect(buttonRect(r), 1.4 * u, 1.4 * u);
}

// The points are relative to the tip, so the arrow's hot spot lands exactly on the given position.
// The outline is 19.5 units tall: a scale of 2.112 (2.2 * u / 10 at 960 px) makes it about 41 px.
void paintCursor(QPainter& p, QPointF tip, double scale) {
    QPainterPath arrow;
    const QPointF pts[] = {{0, 0}, {0, 17}, {4.2, 13}, {7, 19.5}, {9.6, 18.4}, {6.9, 12}, {12.5, 12}};
    arrow.moveTo(tip + pts[0] * scale);
    for (int i = 1; i < 7; ++i) arrow.lineTo(tip + pts[i] * scale);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 1.4 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
}

// Pen widths follow the radius, so the rings keep their proportions. A radius of 48 gives an outer
// ring of 76.8.
void paintClickRings(QPainter& p, QPointF at, double radius) {
    p.setBrush(QColor(59, 130, 246, 70));
    p.setPen(QPen(QColor(59, 130, 246, 220), radius * 0.08));
    p.drawEllipse(at, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(59, 130, 246, 110), radius * 0.05));
    p.drawEllipse(at, radius * 1.6, radius * 1.6);
}

void paintKeyCap(QPainter& p, const QRectF& box, const QString& label) {
    p.setPen(QPen(QColor(255, 255, 255, 60), 1.2));
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(box, 6, 6);
    QFont f = p.font();
    // The size is truncated to whole pixels: a cap 72 px high gets 33 px text. The font set here
    // stays on the painter after the call.
    f.setPixelSize(int(box.height() * 0.46));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, label);
}

}  // namespace

// Shared by paintScreen(), which draws the button, and drawFeaturePoster(), which aims the cursor
// at its centre, so the two cannot drift apart. The left edge is the window's 6 u plus the
// document's 23 u; the top is 10 u above the window's bottom. At 960 by 600 the centre is (355.2,
// 467.52).
QRectF buttonRect(const QRectF& r) {
    const double u = r.width() / 100.0;
    return QRectF(r.left() + 29 * u, r.top() + 6 * u + r.height() - 12 * u - 10 * u, 16 * u, 4.4 * u);
}

QImage drawFeaturePoster(int index, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(QPointF(0, 0), QSizeF(size));
    const double u = r.width() / 100.0;
    const QPointF click = buttonRect(r).center();
    // An index outside 0 to 3 falls to the backdrop picture, which belongs to feature 4.
    switch (index) {
        case 0: {  // zoomed towards the clicked button, with the whole screen as an inset
            const double z = 2.2;
            p.save();
            // Painter transforms apply to a point in reverse order of the calls: the click moves
            // to the origin, is scaled there, then goes to the picture's centre. This is why the
            // rings below are drawn at r.center() and not at click.
            p.translate(r.center());
            p.scale(z, z);
            p.translate(-click);
            paintScreen(p, r);
            p.restore();
            paintClickRings(p, r.center(), 5 * u);
            paintCursor(p, r.center() + QPointF(u, u), 2.2 * u / 10);
            // The height is derived from r's own proportions, so the small screen is not
            // distorted: 220.8 by 138 for a 960 by 600 picture.
            const QRectF inset(r.right() - 26 * u, r.top() + 3 * u, 23 * u, 23 * u * r.height() / r.width());
            p.save();
            p.translate(inset.topLeft());
            p.scale(inset.width() / r.width(), inset.height() / r.height());
            paintScreen(p, r);
            p.restore();
            // The zoomed view covers 1/z of the screen each way, so its outline in the inset is
            // the inset's size divided by 2.2, about 100 by 63, centred on the click mapped into
            // the inset.
            const QSizeF seen(inset.width() / z, inset.height() / z);
            const QPointF c = inset.topLeft() + QPointF(click.x() / r.width() * inset.width(),
                                                        click.y() / r.height() * inset.height());
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(0xFA, 0xCC, 0x15), 0.35 * u));
            p.drawRect(QRectF(c - QPointF(seen.width() / 2, seen.height() / 2), seen));
            p.setPen(QPen(QColor(255, 255, 255, 140), 0.25 * u));
            p.drawRect(inset);
            break;
        }
        case 1: {  // a smoothed path with its fading trail and a click highlight
            paintScreen(p, r);
            QPainterPath path;
            const QPointF from(r.left() + 78 * u, r.top() + 14 * u);
            path.moveTo(from);
            path.cubicTo(from + QPointF(-10 * u, 26 * u), click + QPointF(30 * u, -20 * u), click);
            for (int i = 0; i < 40; ++i) {
                // t runs from 0 to 0.975, so the dots grow from 0.5 u to about 1.1 u and their
                // alpha from 20 to 156 towards the click.
                const double t = i / 40.0;
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(59, 130, 246, int(20 + 140 * t)));
                p.drawEllipse(path.pointAtPercent(t), 0.5 * u + 0.6 * u * t, 0.5 * u + 0.6 * u * t);
            }
            paintClickRings(p, click, 3.4 * u);
            paintCursor(p, click, 2.6 * u / 10);
            break;
        }
        case 2: {  // the pressed shortcut as key caps under the document
            paintScreen(p, r);
            p.fillRect(r, QColor(0, 0, 0, 50));
            const double h = 7.5 * u;
            const QStringList keys{QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("S")};
            const double w = 3 * h * 1.5 + 2 * u;
            QRectF pill(r.center().x() - w / 2 - 2 * u, r.bottom() - 16 * u, w + 4 * u, h + 3 * u);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(12, 14, 20, 225));
            p.drawRoundedRect(pill, 10, 10);
            double x = pill.left() + 2 * u;
            for (const QString& k : keys) {
                const double kw = k.size() > 1 ? h * 1.9 : h * 1.1;
                paintKeyCap(p, QRectF(x, pill.top() + 1.5 * u, kw, h), k);
                x += kw + u;
            }
            break;
        }
        case 3: {  // a burnt-in caption at the foot of the picture
            paintScreen(p, r);
            QFont f = p.font();
            f.setPixelSize(int(4.2 * u));
            f.setBold(true);
            p.setFont(f);
            const QString text = QStringLiteral("Now open the project settings");
            // Margins of 16 u on both sides of 68 u centre the box across the picture.
            const QRectF box(r.left() + 16 * u, r.bottom() - 17 * u, 68 * u, 9 * u);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 190));
            p.drawRoundedRect(box, 1.6 * u, 1.6 * u);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, text);
            break;
        }
        default: {  // the screen as a card on a gradient backdrop
            QLinearGradient back(r.topLeft(), r.bottomRight());
            back.setColorAt(0, QColor(0x7C, 0x3A, 0xED));
            back.setColorAt(0.55, QColor(0xDB, 0x27, 0x77));
            back.setColorAt(1, QColor(0xF5, 0x9E, 0x0B));
            p.fillRect(r, back);
            const QRectF card = r.adjusted(11 * u, 8 * u, -11 * u, -8 * u);
            // The layers go from largest to smallest and their faint alphas add up, so the shadow
            // darkens towards the card. It reaches further down (0.7 u a step) than up (0.2 u).
            for (int i = 6; i > 0; --i) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 14));
                p.drawRoundedRect(card.adjusted(-i * 0.4 * u, -i * 0.2 * u, i * 0.4 * u, i * 0.7 * u), 2 * u, 2 * u);
            }
            QPainterPath clip;
            clip.addRoundedRect(card, 1.8 * u, 1.8 * u);
            p.save();
            // The clip is set before the transform, so it is in the picture's coordinates; after
            // the scale its corners would shrink with the screen.
            p.setClipPath(clip);
            p.translate(card.topLeft());
            p.scale(card.width() / r.width(), card.height() / r.height());
            paintScreen(p, r);
            p.restore();
            break;
        }
    }
    return image;
}

// index must be 0 to 4, as the array access is unchecked. size applies to the drawn picture alone:
// a loaded asset comes back in its own size, and the caller scales it.
QImage featurePoster(int index, QSize size) {
    QImage asset = loadAsset(onboardingFeatures()[std::size_t(index)].poster);
    return asset.isNull() ? drawFeaturePoster(index, size) : asset;
}

QImage onboardingAppIcon(int size) {
    QImage asset = loadAsset(QStringLiteral("assets/onboarding/app_icon.png"));
    if (!asset.isNull()) {
        return asset.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size, size);
    g.setColorAt(0, QColor(0x8B, 0x5C, 0xF6));
    g.setColorAt(1, QColor(0x3B, 0x82, 0xF6));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.23, size * 0.23);
    // A camera body and lens.
    const double s = size / 104.0;
    // The glyph is laid out on a 104 unit grid and multiplied by s, so at size 52 the body is 21
    // by 18 px.
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(22 * s, 34 * s, 42 * s, 36 * s), 8 * s, 8 * s);
    QPainterPath lens;
    lens.moveTo(66 * s, 52 * s);
    lens.lineTo(84 * s, 38 * s);
    lens.lineTo(84 * s, 66 * s);
    lens.closeSubpath();
    p.drawPath(lens);
    p.setBrush(QColor(0xEF, 0x44, 0x44));
    p.drawEllipse(QPointF(34 * s, 46 * s), 5 * s, 5 * s);
    return icon;
}

OnboardingVideo::OnboardingVideo(int feature, ClipPlayerFactory players, QWidget* parent)
    : QWidget(parent), feature_(feature) {
    setObjectName(QStringLiteral("onboardingVideo"));
    std::shared_ptr<ClipPlayer> player = players ? players(onboardingFeatures()[std::size_t(feature)].video) : nullptr;
    if (!player) {
        failed_ = true;  // no player: the poster stays, without a spinner
        return;
    }
    // Stored before the coroutine starts, so the destructor can dispose of the player at whatever
    // point start() is waiting.
    player_ = player;
    startUnawaited(start(QPointer<OnboardingVideo>(this), player), loggingErrorSink());
}

// Disposing does not free the player while start() is suspended, because the coroutine holds its
// own shared pointer. view_ is a child and goes later, in the QWidget destructor.
OnboardingVideo::~OnboardingVideo() {
    if (player_) {
        player_->dispose();
    }
}

// Static, with its arguments by value: the coroutine frame then owns the player and a weak pointer
// to the widget, and no raw this is carried across the await.
QCoro::Task<void> OnboardingVideo::start(QPointer<OnboardingVideo> self, std::shared_ptr<ClipPlayer> player) {
    try {
        co_await player->initialise();
        if (!self) {
            co_return;  // the view disposed the player when it went
        }
        // These calls wait for initialise() because a MovieClipPlayer ignores them until its movie
        // player exists. Looping and silence are requested before play().
        player->setLooping(true);
        player->setVolume(0);
        player->play();
        self->view_ = player->takeView();
        if (self->view_) {
            // Reparenting hides a widget, hence the show() below. From here the view belongs to
            // this widget. If takeView() gave null, the clip still counts as ready and the poster
            // stays without a spinner.
            self->view_->setParent(self);
            self->view_->setGeometry(self->rect());
            self->view_->show();
        }
        self->ready_ = true;
        self->update();
    } catch (...) {
        // The exception ends here, so a failed clip shows up as failed_ and does not reach the
        // logging sink.
        if (self) {
            self->failed_ = true;
            self->update();
        }
    }
}

void OnboardingVideo::resizeEvent(QResizeEvent*) {
    if (view_) {
        view_->setGeometry(rect());
    }
}

void OnboardingVideo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 14, 14);
    p.setClipPath(clip);
    if (poster_.isNull()) {
        // Loaded at the first paint and kept. The size has the 1.6 proportion that the tour page
        // gives this widget, so a drawn poster is not stretched there.
        poster_ = featurePoster(feature_, QSize(960, 600));
    }
    if (poster_.isNull()) {
        p.fillRect(rect(), QColor(255, 255, 255, 10));
    } else {
        p.drawImage(QRectF(rect()), poster_);
    }
    if (spinnerShown()) {
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree, and a negative span runs clockwise: three
        // quarters of a circle from twelve o'clock.
        p.drawArc(QRectF(width() / 2.0 - 11, height() / 2.0 - 11, 22, 22), 90 * 16, -270 * 16);
    }
}

}  // namespace vantlo
