#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "vantlo/ui/widgets/zoom/preview_frame_source.h"

namespace vantlo {

class EditorPlayer;

namespace editor {

// The preview canvas's pictures come from the editor's player: the movie player hands over
// its texture's frame (and says when the next one waits), a test's player its scripted image.
class PlayerPreviewFrameSource final : public PreviewFrameSource {
public:
    explicit PlayerPreviewFrameSource(EditorPlayer& player) : player_(player) {}
    ~PlayerPreviewFrameSource() override;
    PlayerPreviewFrameSource(const PlayerPreviewFrameSource&) = delete;
    PlayerPreviewFrameSource& operator=(const PlayerPreviewFrameSource&) = delete;

    QImage frame() override;
    void setFrameListener(std::function<void()> listener) override;

private:
    EditorPlayer& player_;
    std::optional<std::uint64_t> listener_;
};

}  // namespace editor
}  // namespace vantlo
