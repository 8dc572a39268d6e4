#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "vantlo/ui/onboarding/clip_player.h"

namespace toolkit {
class BinaryMessenger;
class MoviePlayer;
class TextureRegistry;
}  // namespace toolkit

namespace vantlo {

// Paints a texture's frames scaled to cover the widget, centred and cropped, inside rounded
// corners; paints nothing before the first frame, so what lies under it stays visible.
class ClipCoverView : public QWidget {
    Q_OBJECT
    // Paints that showed a frame: the end-to-end test waits for the clip to be seen.
    Q_PROPERTY(int framesPainted READ framesPainted)
public:
    ClipCoverView(toolkit::TextureRegistry& textures, std::int64_t textureId, QWidget* parent = nullptr);
    ~ClipCoverView() override;
    // The rectangle of the frame drawn into `box`: `frame` grown to cover it, centred.
    static QRectF coverRect(QSizeF frame, QRectF box);
    int framesPainted() const { return framesPainted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    toolkit::TextureRegistry& textures_;
    std::int64_t textureId_;
    std::uint64_t listener_ = 0;
    int framesPainted_ = 0;
};

// A tour clip played by the host's video player through its channels; frames arrive in the
// texture registry the host attached (movieTexturesKey).
class MovieClipPlayer final : public ClipPlayer {
public:
    // file: the clip's file; an empty or missing one fails initialise().
    MovieClipPlayer(toolkit::BinaryMessenger& messenger, QString file, toolkit::TextureRegistry* textures);
    ~MovieClipPlayer() override;

    // Clips of the running program: asset keys resolved in the program's asset bundle.
    static ClipPlayerFactory factory(toolkit::BinaryMessenger& messenger);

    QCoro::Task<void> initialise() override;
    void setLooping(bool looping) override;
    void setVolume(double volume) override;
    void play() override;
    void dispose() override;
    QWidget* takeView() override;

private:
    toolkit::BinaryMessenger& messenger_;
    QString file_;
    toolkit::TextureRegistry* textures_;
    std::shared_ptr<toolkit::MoviePlayer> player_;
    // Lets go of the movie player from the event loop, never inside one of its callbacks.
    void release();
    bool initialising_ = false;
    bool disposed_ = false;
};

}  // namespace vantlo
