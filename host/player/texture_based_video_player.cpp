/*
 * Paces a video player to the display and hands its pictures to a texture. Each display link tick
 * goes through FrameUpdater to textureFrameAvailable(), and the pull that follows lands in
 * copyPixelBuffer(), which picks the picture due at the next refresh. The link runs while the
 * player plays or while waitingForFrame_ is set; expectFrame() sets that flag and a new picture
 * clears it. Link and updater hold raw pointers to each other, so the link has to go before the
 * updater.
 */
#include "host/player/texture_based_video_player.h"

#include <cmath>

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QtDebug>

namespace host {

TimerDisplayLink::TimerDisplayLink(std::function<void()> callback) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A missing screen or a rate of 1 Hz or less falls back to 60 Hz, which also keeps the
    // divisions below away from zero.
    const double hz = screen && screen->refreshRate() > 1.0 ? screen->refreshRate() : 60.0;
    duration_ = 1.0 / hz;
    timer_.setTimerType(Qt::PreciseTimer);
    // The timer takes whole milliseconds, at least 1: 60 Hz gives 16.67, rounded to 17, while
    // duration_ keeps the exact 1/60 s.
    timer_.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / hz))));
    QObject::connect(&timer_, &QTimer::timeout, std::move(callback));
}

void TimerDisplayLink::setRunning(bool running) {
    // Starting an active QTimer restarts its interval, so repeated calls with true would keep
    // pushing the next tick back.
    if (running == timer_.isActive()) {
        return;
    }
    if (running) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

DisplayLinkFactory defaultDisplayLinkFactory() {
    return [](std::function<void()> callback) { return std::make_unique<TimerDisplayLink>(std::move(callback)); };
}

void FrameUpdater::displayLinkFired() {
    if (displayLink_) {
        frameDuration_ = displayLink_->duration();
    }
    if (registry_) {
        registry_->textureFrameAvailable(textureIdentifier_);
    }
}

TextureBasedVideoPlayer::TextureBasedVideoPlayer(const QString& url, const PlayerFactory& factory,
                                                 std::unique_ptr<FrameUpdater> updater,
                                                 const DisplayLinkFactory& displayLinkFactory)
    : VideoPlayer(url, factory), frameUpdater_(std::move(updater)) {
    // The callback captures the updater, whose heap address stays fixed, and not the player.
    FrameUpdater* u = frameUpdater_.get();
    displayLink_ = displayLinkFactory([u] { u->displayLinkFired(); });
    frameUpdater_->setDisplayLink(displayLink_.get());
    // A newly decoded picture wakes a link that has stopped, for a player that owes one.
    connect(player().get(), &LibavPlayer::newFrameAvailable, this, [this] {
        if (waitingForFrame_ && displayLink_ && frameUpdater_->registry()) {
            frameUpdater_->registry()->textureFrameAvailable(frameUpdater_->textureIdentifier());
        }
    });
}

TextureBasedVideoPlayer::~TextureBasedVideoPlayer() {
    // The display link goes first: its callback reaches the frame updater.
    displayLink_.reset();
}

void TextureBasedVideoPlayer::setTextureIdentifier(std::int64_t id) {
    // The id is set before the link starts, so that ticks announce the right texture. Waiting for
    // a frame then brings up a first picture even if play is never called.
    frameUpdater_->setTextureIdentifier(id);
    expectFrame();
}

void TextureBasedVideoPlayer::expectFrame() {
    waitingForFrame_ = true;
    if (displayLink_) {
        displayLink_->setRunning(true);
    }
}

void TextureBasedVideoPlayer::updatePlayingState() {
    VideoPlayer::updatePlayingState();
    if (displayLink_) {
        // Pausing must not stop a link that still owes a picture, such as one after a seek.
        displayLink_->setRunning(isPlaying() || waitingForFrame_);
    }
}

void TextureBasedVideoPlayer::seekTo(std::int64_t ms, std::function<void()> completion) {
    const std::int64_t before = player()->currentTime();
    QPointer<QObject> self(this);
    VideoPlayer::seekTo(ms, [this, self, before, completion = std::move(completion)] {
        // The completion may run after the player is gone, so self is tested before any member is
        // touched. An unchanged position starts no wait, because only a picture with a new
        // sequence number would end it.
        if (self && !disposed() && player()->currentTime() != before) {
            // A paused player fetches and shows the picture at the new position.
            expectFrame();
        }
        if (completion) {
            completion();
        }
    });
}

void TextureBasedVideoPlayer::dispose() {
    if (!layerTornDown_) {
        layerTornDown_ = true;
        // Ends the link's ticks, and with them the cycle between link and updater.
        displayLink_.reset();
        // Clears the updater's raw pointer, which would otherwise dangle and be read by
        // displayLinkFired().
        frameUpdater_->setDisplayLink(nullptr);
    }
    VideoPlayer::dispose();
}

void TextureBasedVideoPlayer::onTextureUnregistered() {
    QPointer<QObject> self(this);
    // Queued, so the player isn't torn down inside the registry's own call; by the time it runs,
    // dispose() may already have happened.
    QMetaObject::invokeMethod(
        this,
        [this, self] {
            if (self && !disposed()) {
                dispose();
            }
        },
        Qt::QueuedConnection);
}

QImage TextureBasedVideoPlayer::copyPixelBuffer() {
    const double now = static_cast<double>(player()->hostTimeNow()) / 1e6;
    const double d = frameUpdater_->frameDuration();
    // Steps the target by whole frames to even out jitter, and resyncs when it is over half a
    // frame off. With d = 16.7 ms and a target of 1000 ms, a pull at 1005 moves on to 1016.7; a
    // pull at 1020 restarts from there and gives 1036.7.
    if (std::abs(targetTime_ - now) > 0.5 * d) {
        targetTime_ = now;
    }
    targetTime_ += d;

    bool fresh = false;
    if (player()->hasItem()) {
        const std::int64_t itemTime = player()->itemTimeForHostTime(static_cast<std::int64_t>(std::llround(targetTime_ * 1e6)));
        const LibavPlayer::Frame frame = player()->frameForItemTime(itemTime);
        // An unchanged sequence number means the same picture again, which neither ends a wait nor
        // changes the presented time.
        if (!frame.image.isNull() && frame.sequence != latestSequence_) {
            latestSequence_ = frame.sequence;
            latestPixelBuffer_ = frame.image;
            lastPresentedItemTime_.store(frame.pts);
            fresh = true;
        }
    }
    if (waitingForFrame_ && fresh) {
        waitingForFrame_ = false;
        if (!isPlaying() && displayLink_) {
            displayLink_->setRunning(false);
        }
    }
    if (displayLink_ && displayLink_->running() && selfRefresh_) {
        // Measuring starts over when the frame duration shifts by 1% or more; the initial 0 makes
        // the first pull do so too.
        if (std::abs(d - latestDuration_) >= latestDuration_ * static_cast<double>(0.01f)) {
            startTime_ = now;
            framesCount_ = 0;
            latestDuration_ = d;
        }
        if (framesCount_ == 10) {
            const double average = (now - startTime_) / 10.0;
            // Ten intervals are averaged. At 60 Hz, ten pulls within 50 ms average 5 ms, under
            // half of 16.7, so self-refresh goes off and stays off.
            if (0.5 * d > average) {
                qWarning("Warning: measured average duration between frames is unexpectedly short (%f/%f). "
                         "Please report this to the Quorvane developers, with the display's refresh rate.",
                         average, d);
                selfRefresh_ = false;
            }
            startTime_ = now;
            framesCount_ = 0;
        }
        ++framesCount_;
        QPointer<QObject> self(this);
        FrameUpdater* updater = frameUpdater_.get();
        // Asks for the next pull from the event loop, not from inside this one. The raw updater
        // pointer is valid while self is, since the player owns it.
        QMetaObject::invokeMethod(
            this,
            [self, updater] {
                if (self && updater->registry()) {
                    updater->registry()->textureFrameAvailable(updater->textureIdentifier());
                }
            },
            Qt::QueuedConnection);
    }
    // Without a new picture the previous one is repeated; before the first it is a null image.
    return latestPixelBuffer_;
}

std::optional<std::int64_t> TextureBasedVideoPlayer::latencyMicros(std::int64_t current, std::int64_t presented) {
    if (current == kNoTime || presented == kNoTime) {
        return std::nullopt;
    }
    // A clock at 1,040,000 with a picture from 1,000,000 gives 40,000. Pictures are fetched for
    // the coming refresh and can be ahead of the clock, which gives 0.
    return std::max<std::int64_t>(0, current - presented);
}

std::optional<std::int64_t> TextureBasedVideoPlayer::displayLatencyMicros() const {
    const std::int64_t current = player()->hasItem() ? player()->currentTime() : kNoTime;
    return latencyMicros(current, lastPresentedItemTime_.load());
}

}  // namespace host
