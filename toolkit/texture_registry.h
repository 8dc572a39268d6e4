#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QImage>

namespace toolkit {

// Something that hands out pictures to whoever paints it: a video player, a camera.
class Texture {
public:
    virtual ~Texture() = default;
    // The picture to show now; a null image when there is none yet. Called by the painter
    // for every frame it paints, so it must never wait.
    virtual QImage copyPixelBuffer() = 0;
    // The registry let go of the texture (unregistered by anyone, or the registry died).
    virtual void onTextureUnregistered() {}
};

// The textures of the host, by id, and the painters watching them. The host registers a
// texture and says when it has a new frame; a painter (MovieView) listens for that and
// pulls the frame while it paints. Used on the GUI thread only.
class TextureRegistry {
public:
    TextureRegistry() = default;
    ~TextureRegistry();
    TextureRegistry(const TextureRegistry&) = delete;
    TextureRegistry& operator=(const TextureRegistry&) = delete;

    // Ids start at 1 and are never reused. The registry does not keep the texture alive.
    std::int64_t registerTexture(std::weak_ptr<Texture> texture);
    // Tells the texture (after removing it, so that it may unregister itself again
    // harmlessly). False for an id that is not registered.
    bool unregisterTexture(std::int64_t id);
    bool contains(std::int64_t id) const { return textures_.contains(id); }

    // Tells the painters of id that a new frame waits; nothing for an unknown id.
    void textureFrameAvailable(std::int64_t id);
    // The texture's current picture; a null image for an unknown or gone texture.
    QImage frame(std::int64_t id);

    using FrameListener = std::function<void()>;
    std::uint64_t addFrameListener(std::int64_t id, FrameListener listener);
    void removeFrameListener(std::uint64_t handle);

private:
    struct Listener {
        std::uint64_t handle;
        std::int64_t textureId;
        std::shared_ptr<FrameListener> callback;
    };
    std::map<std::int64_t, std::weak_ptr<Texture>> textures_;
    std::vector<Listener> listeners_;
    std::int64_t nextId_ = 1;
    std::uint64_t nextHandle_ = 1;
};

}  // namespace toolkit
