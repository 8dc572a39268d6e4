/*
 * Keeps a frame listener registered for the texture being shown; its callback only schedules a
 * repaint, and paintEvent later fetches the frame and stretches it over the widget. The callback
 * captures this, so the listener must be removed before the view dies or switches textures.
 */
#include "toolkit/movie_view.h"

#include <QPainter>

#include "toolkit/movie_player.h"
#include "toolkit/texture_registry.h"

namespace toolkit {

MovieView::MovieView(TextureRegistry& textures, QWidget* parent) : QWidget(parent), textures_(textures) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

MovieView::MovieView(TextureRegistry& textures, const MoviePlayer& player, QWidget* parent)
    : MovieView(textures, parent) {
    setTextureId(player.textureId());
}

MovieView::~MovieView() {
    if (listener_ != 0) {
        textures_.removeFrameListener(listener_);
    }
}

void MovieView::setTextureId(std::optional<std::int64_t> id) {
    if (listener_ != 0) {
        textures_.removeFrameListener(listener_);
        listener_ = 0;
    }
    textureId_ = id;
    // Without an id no listener is added and listener_ stays 0, which the destructor reads as
    // nothing to remove.
    if (id) {
        listener_ = textures_.addFrameListener(*id, [this] { update(); });
    }
    update();
}

void MovieView::paintEvent(QPaintEvent*) {
    if (!textureId_) {
        return;
    }
    const QImage frame = textures_.frame(*textureId_);
    if (frame.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), frame);
}

}  // namespace toolkit
