#include "vantlo/ui/onboarding/movie_clip_player.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <stdexcept>

#include "quorvane_engine/services/asset_bundle.h"
#include "toolkit/movie_player.h"
#include "toolkit/texture_registry.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/screens/playback/movie_player_adapter.h"

namespace vantlo {

ClipCoverView::ClipCoverView(toolkit::TextureRegistry& textures, std::int64_t textureId, QWidget* parent)
    : QWidget(parent), textures_(textures), textureId_(textureId) {
    setObjectName(QStringLiteral("clipView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    listener_ = textures_.addFrameListener(textureId_, [this] { update(); });
}

ClipCoverView::~ClipCoverView() { textures_.removeFrameListener(listener_); }

QRectF ClipCoverView::coverRect(QSizeF frame, QRectF box) {
    if (frame.isEmpty() || box.isEmpty()) {
        return box;
    }
    const double scale = std::max(box.width() / frame.width(), box.height() / frame.height());
    const QSizeF size = frame * scale;
    return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void ClipCoverView::paintEvent(QPaintEvent*) {
    const QImage frame = textures_.frame(textureId_);
    if (frame.isNull()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 14, 14);
    p.setClipPath(clip);
    p.drawImage(coverRect(QSizeF(frame.size()), QRectF(rect())), frame);
    ++framesPainted_;
}

MovieClipPlayer::MovieClipPlayer(toolkit::BinaryMessenger& messenger, QString file, toolkit::TextureRegistry* textures)
    : messenger_(messenger), file_(std::move(file)), textures_(textures) {}

// Dropping the movie player disposes the host's player.
MovieClipPlayer::~MovieClipPlayer() { release(); }

ClipPlayerFactory MovieClipPlayer::factory(toolkit::BinaryMessenger& messenger) {
    return [&messenger](const QString& key) -> std::shared_ptr<ClipPlayer> {
        QString file;
        try {
            file = quorvane::AssetBundle::standard().pathOf(key.toStdString());
        } catch (const std::exception&) {
            // An unusable key leaves the file empty: the clip fails and its poster stays.
        }
        return std::make_shared<MovieClipPlayer>(messenger, file, movieTexturesKey.current());
    };
}

QCoro::Task<void> MovieClipPlayer::initialise() {
    if (disposed_) {
        throw std::logic_error("clip player disposed");
    }
    if (file_.isEmpty() || !QFileInfo(file_).isFile()) {
        throw std::runtime_error("no clip at " + file_.toStdString());
    }
    player_ = std::make_shared<toolkit::MoviePlayer>(messenger_, file_);
    initialising_ = true;
    try {
        co_await player_->initialize();
    } catch (...) {
        initialising_ = false;
        if (disposed_) release();
        throw;
    }
    initialising_ = false;
    if (disposed_) {
        // Disposed while the host made the player: it goes now that it has an id.
        release();
        co_return;
    }
}

void MovieClipPlayer::setLooping(bool looping) {
    if (player_ && !disposed_) startUnawaited(player_->setLooping(looping), loggingErrorSink());
}

void MovieClipPlayer::setVolume(double volume) {
    if (player_ && !disposed_) startUnawaited(player_->setVolume(volume), loggingErrorSink());
}

void MovieClipPlayer::play() {
    if (player_ && !disposed_) startUnawaited(player_->play(), loggingErrorSink());
}

void MovieClipPlayer::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    // While the host is still making the player its id is unknown; initialise() lets go
    // of it once the answer is in.
    if (!initialising_) {
        release();
    }
}

namespace {

// A movie player on its way out. Dropped by the event loop; when the loop has already ended
// (the program is going), the messenger it would tell is gone too, so it is let go without
// a word: the host disposes every player as it quits.
struct Doomed {
    std::shared_ptr<toolkit::MoviePlayer> player;
    bool dropped = false;
    ~Doomed() {
        if (!dropped && player) {
            new std::shared_ptr<toolkit::MoviePlayer>(std::move(player));  // deliberately kept
        }
    }
};

}  // namespace

void MovieClipPlayer::release() {
    // initialise() resumes inside the movie player's own event handler, which goes on using
    // the player after the resumption: dropping it there would pull it from under itself.
    if (player_) {
        auto doomed = std::make_shared<Doomed>();
        doomed->player = std::move(player_);
        QTimer::singleShot(0, [doomed] {
            doomed->dropped = true;
            doomed->player.reset();
        });
    }
}

QWidget* MovieClipPlayer::takeView() {
    if (!player_ || disposed_ || !textures_ || !player_->textureId()) {
        return nullptr;
    }
    return new ClipCoverView(*textures_, *player_->textureId());
}

}  // namespace vantlo
