#pragma once

#include <cstdint>
#include <optional>

#include <QWidget>

namespace toolkit {

class MoviePlayer;
class TextureRegistry;

// Paints a texture's current frame over the whole widget (size it to the picture's
// aspect ratio) and repaints whenever the texture says a new frame waits. Shows nothing
// without a texture or before its first frame.
class MovieView : public QWidget {
    Q_OBJECT
public:
    explicit MovieView(TextureRegistry& textures, QWidget* parent = nullptr);
    // Shows the player's texture (as it is now: call after initialize).
    MovieView(TextureRegistry& textures, const MoviePlayer& player, QWidget* parent = nullptr);
    ~MovieView() override;

    void setTextureId(std::optional<std::int64_t> id);
    std::optional<std::int64_t> textureId() const { return textureId_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextureRegistry& textures_;
    std::optional<std::int64_t> textureId_;
    std::uint64_t listener_ = 0;
};

}  // namespace toolkit
