/*
 * Paints the player's current picture centred on a dark ground and lays the camera bubble over the
 * rectangle of the picture size it was told. The view owns neither player nor bubble: it fetches
 * the frame at each paint, and whoever sets the player must call update when a new picture waits
 * and set null before the player goes.
 */
#pragma once

#include <QPainter>
#include <QWidget>

#include "vantlo/ui/screens/playback/editor_player.h"
#include "vantlo/ui/widgets/camera_bubble.h"

namespace vantlo {

// The player's picture, fitted and centred; the camera bubble sits over the picture.
class PlayerFrameView : public QWidget {
public:
    // With this attribute Qt does not clear the widget first, so paintEvent has to fill the whole
    // rectangle itself.
    explicit PlayerFrameView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

    void setPlayer(EditorPlayer* player) {
        player_ = player;
        update();
    }
    void setBubble(AnimatedCameraBubble* bubble) {
        bubble_ = bubble;
        placeBubble();
    }
    // The picture's rectangle in the view for a picture of the given size.
    QRectF pictureRect(QSizeF picture) const {
        if (picture.isEmpty()) return QRectF(rect());
        // A 1920x1080 picture in an 800x600 view becomes 800x450, placed at (0, 75).
        const QSizeF fitted = picture.scaled(size(), Qt::KeepAspectRatio);
        return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    }
    void setPictureSize(QSizeF size) {
        pictureSize_ = size;
        placeBubble();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x10, 0x10, 0x14));
        if (!player_) return;
        const QImage frame = player_->currentFrame();
        if (frame.isNull()) return;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(pictureRect(frame.size()), frame);
    }
    void resizeEvent(QResizeEvent*) override { placeBubble(); }

private:
    void placeBubble() {
        if (bubble_) bubble_->setGeometry(pictureRect(pictureSize_).toAlignedRect());
    }

    EditorPlayer* player_ = nullptr;
    AnimatedCameraBubble* bubble_ = nullptr;
    QSizeF pictureSize_;
};

}  // namespace vantlo
