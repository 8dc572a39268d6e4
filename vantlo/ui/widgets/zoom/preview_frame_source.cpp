/*
 * Hands the canvas one texture's current picture and keeps at most one frame listener in the
 * registry, its handle being 0 when there is none; the destructor may still call the registry,
 * which must therefore outlive this object.
 */
#include "vantlo/ui/widgets/zoom/preview_frame_source.h"

#include "toolkit/texture_registry.h"

namespace vantlo {

TexturePreviewFrameSource::TexturePreviewFrameSource(toolkit::TextureRegistry& textures, std::int64_t textureId)
    : textures_(textures), textureId_(textureId) {}

TexturePreviewFrameSource::~TexturePreviewFrameSource() {
    if (handle_ != 0) textures_.removeFrameListener(handle_);
}

QImage TexturePreviewFrameSource::frame() { return textures_.frame(textureId_); }

void TexturePreviewFrameSource::setFrameListener(std::function<void()> listener) {
    if (handle_ != 0) {
        textures_.removeFrameListener(handle_);
        handle_ = 0;
    }
    if (listener) handle_ = textures_.addFrameListener(textureId_, std::move(listener));
}

}  // namespace vantlo
