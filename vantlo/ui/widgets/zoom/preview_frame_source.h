#pragma once

#include <cstdint>
#include <functional>

#include <QImage>

namespace toolkit {
class TextureRegistry;
}

namespace vantlo {

// Where the preview canvas takes the recording's current picture from, at paint time.
class PreviewFrameSource {
public:
    virtual ~PreviewFrameSource() = default;
    // The picture to show now, as the player hands it over (RGB32, drawn without conversion);
    // null before the first one. Never waits.
    virtual QImage frame() = 0;
    // Called on the GUI thread whenever a new picture waits; replaces the previous listener.
    virtual void setFrameListener(std::function<void()> listener) = 0;
};

// The video player's texture: the registry hands out the frame due now and says when the
// next one waits.
class TexturePreviewFrameSource : public PreviewFrameSource {
public:
    TexturePreviewFrameSource(toolkit::TextureRegistry& textures, std::int64_t textureId);
    ~TexturePreviewFrameSource() override;
    TexturePreviewFrameSource(const TexturePreviewFrameSource&) = delete;
    TexturePreviewFrameSource& operator=(const TexturePreviewFrameSource&) = delete;

    QImage frame() override;
    void setFrameListener(std::function<void()> listener) override;

private:
    toolkit::TextureRegistry& textures_;
    std::int64_t textureId_;
    std::uint64_t handle_ = 0;
};

}  // namespace vantlo
