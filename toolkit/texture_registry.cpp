/*
 * Gives textures ids, holds them weakly, and calls the listeners of an id when a frame is
 * announced or the texture is unregistered. No picture is stored: frame() locks the texture and
 * asks it for one. Callbacks may call back into the registry, so its containers are changed or
 * copied before a callback runs.
 */
#include "toolkit/texture_registry.h"

#include <algorithm>

namespace toolkit {

TextureRegistry::~TextureRegistry() {
    const auto textures = std::move(textures_);
    // A moved-from map has no promised content; clearing it makes a reentrant unregisterTexture
    // find nothing.
    textures_.clear();
    for (const auto& [id, weak] : textures) {
        if (const auto texture = weak.lock()) {
            texture->onTextureUnregistered();
        }
    }
}

std::int64_t TextureRegistry::registerTexture(std::weak_ptr<Texture> texture) {
    const std::int64_t id = nextId_++;
    textures_[id] = std::move(texture);
    return id;
}

bool TextureRegistry::unregisterTexture(std::int64_t id) {
    const auto it = textures_.find(id);
    if (it == textures_.end()) {
        return false;
    }
    const std::shared_ptr<Texture> texture = it->second.lock();
    textures_.erase(it);
    if (texture) {
        texture->onTextureUnregistered();
    }
    // A painter of this id shows nothing from now on.
    textureFrameAvailable(id);
    return true;
}

void TextureRegistry::textureFrameAvailable(std::int64_t id) {
    // Shared copies keep a callback alive while it removes itself and keep the loop valid. A
    // listener removed during the round is still called in it.
    std::vector<std::shared_ptr<FrameListener>> due;
    for (const auto& l : listeners_) {
        if (l.textureId == id) {
            due.push_back(l.callback);
        }
    }
    for (const auto& callback : due) {
        (*callback)();
    }
}

QImage TextureRegistry::frame(std::int64_t id) {
    const auto it = textures_.find(id);
    if (it == textures_.end()) {
        return {};
    }
    const std::shared_ptr<Texture> texture = it->second.lock();
    return texture ? texture->copyPixelBuffer() : QImage();
}

std::uint64_t TextureRegistry::addFrameListener(std::int64_t id, FrameListener listener) {
    const std::uint64_t handle = nextHandle_++;
    listeners_.push_back({handle, id, std::make_shared<FrameListener>(std::move(listener))});
    return handle;
}

void TextureRegistry::removeFrameListener(std::uint64_t handle) {
    std::erase_if(listeners_, [handle](const Listener& l) { return l.handle == handle; });
}

}  // namespace toolkit
