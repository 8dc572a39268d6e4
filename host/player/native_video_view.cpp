/*
 * Shows the picture of a shared LibavPlayer in a widget, and builds such widgets from encoded
 * creation arguments. The player's signals and a timer running at about the screen's refresh rate
 * only request repaints; the picture is chosen during painting, by turning host time into item
 * time and asking the player for the frame due then.
 */
#include "host/player/native_video_view.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "host/player/player_messages.h"
#include "host/player/video_player.h"

namespace host {

NativeVideoView::NativeVideoView(std::shared_ptr<LibavPlayer> player, QWidget* parent)
    : QWidget(parent), player_(std::move(player)) {
    // Without a player there is no timer and no connection, and currentImage() stays null.
    if (!player_) {
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double hz = screen && screen->refreshRate() > 1.0 ? screen->refreshRate() : 60.0;
    refresh_.setTimerType(Qt::PreciseTimer);
    // Whole milliseconds, rounded down: 60 Hz gives 16, 144 Hz gives 6. The floor of 1 keeps very
    // high rates from giving a zero interval.
    refresh_.setInterval(std::max(1, static_cast<int>(1000.0 / hz)));
    connect(&refresh_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    const auto follow = [this] {
        if (player_->rate() > 0 && player_->hasItem()) {
            refresh_.start();
        } else {
            // While paused, newFrameAvailable still triggers repaints, so a picture arriving after
            // a seek appears without the timer.
            refresh_.stop();
        }
        update();
    };
    connect(player_.get(), &LibavPlayer::rateChanged, this, follow);
    connect(player_.get(), &LibavPlayer::newFrameAvailable, this, qOverload<>(&QWidget::update));
    // The player may already be running when the view is created, in which case no rateChanged
    // would start the timer.
    follow();
}

QImage NativeVideoView::currentImage() {
    if (!player_ || !player_->hasItem()) {
        return {};
    }
    // This also moves the player's shown picture forward, so painting is not a pure read.
    return player_->frameForItemTime(player_->itemTimeForHostTime(player_->hostTimeNow())).image;
}

void NativeVideoView::paintEvent(QPaintEvent*) {
    const QImage image = currentImage();
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture fitted whole into the view, centred.
    const QSize fitted = image.size().scaled(size(), Qt::KeepAspectRatio);
    // A 1920x1080 picture in an 800x600 view becomes 800x450, drawn 75 pixels from the top.
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, image);
}

std::unique_ptr<QWidget> NativeVideoViewFactory::create(std::int64_t, const toolkit::EncodableValue& arguments) {
    std::int64_t playerId = 0;
    if (const auto* custom = arguments.getIf<toolkit::CustomEncodableValue>()) {
        if (const auto* params = custom->get<PlatformVideoViewCreationParams>()) {
            playerId = params->playerId;
        }
    }
    const std::shared_ptr<VideoPlayer> player = lookup_ ? lookup_(playerId) : nullptr;
    // An unknown id or missing lookup still yields a widget, one that paints nothing.
    return std::make_unique<NativeVideoView>(player ? player->player() : nullptr);
}

const toolkit::StandardMessageCodec& NativeVideoViewFactory::argumentsCodec() const {
    return VideoPlayerCodec::instance();
}

}  // namespace host
