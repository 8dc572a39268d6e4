#pragma once

#include <functional>

#include <QWidget>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/duration.h"

class QLabel;
class QVariantAnimation;

namespace vantlo {
class SpringHoverButton;
}

namespace vantlo::editor {

class EditorIconButton;
enum class EditorIcon;
class TimelineScaleSlider;

// A 40-px transport button: a 22-px white icon that leans toward the pointer over a hover
// plate that follows it (a spring hover button with corner radius 10).
class TransportButton : public QWidget {
    Q_OBJECT
public:
    TransportButton(EditorIcon icon, const QString& tooltip, std::function<void()> onPressed, QWidget* parent = nullptr);
    void press();
    SpringHoverButton* spring() const { return spring_; }

private:
    std::function<void()> onPressed_;
    SpringHoverButton* spring_ = nullptr;
};

// The transport's play button: a 36-px circle whose outline brightens under the pointer,
// leaning toward it like the other transport buttons.
class TransportPlayButton : public QWidget {
    Q_OBJECT
    // Read by the end-to-end tests through the test driver.
    Q_PROPERTY(bool playing READ playing)
public:
    TransportPlayButton(std::function<void()> onPressed, QWidget* parent = nullptr);
    void setPlaying(bool playing);
    bool playing() const { return playing_; }
    bool hovered() const { return hovered_; }
    void press();
    SpringHoverButton* spring() const { return spring_; }

private:
    void setHovered(bool hovered);
    void paintFace(QPainter& p, const QRectF& box) const;

    std::function<void()> onPressed_;
    bool playing_ = false;
    bool hovered_ = false;
    double outline_ = 0;  // 0 dimmed .. 1 white
    QVariantAnimation* fade_ = nullptr;
    SpringHoverButton* spring_ = nullptr;
};

// The row above the timeline: current time, first frame, play, last frame, total, and at
// the right the cut tool toggle and the timeline scale slider.
class TransportBar : public QWidget {
    Q_OBJECT
public:
    struct Model {
        quorvane::Duration current{0};
        quorvane::Duration total{0};
        bool playing = false;
        bool cutMode = false;
        double timelineScale = 1;
        quorvane::Duration anchor{0};
        double previewRate = 1;
    };
    struct Callbacks {
        std::function<void()> toStart;
        std::function<void()> togglePlay;
        std::function<void()> toEnd;
        std::function<void()> toggleCut;
        std::function<void(double, quorvane::Duration)> setScale;
        std::function<void(double)> setPreviewRate;
    };

    // The times shown: while hovering the committed position, else the playhead; edited
    // times over the clips, source times and the player's duration without clips.
    static std::pair<quorvane::Duration, quorvane::Duration> times(const quorvane::SourceOrderedClipList& clips,
                                                                   quorvane::Duration sourcePosition,
                                                                   quorvane::Duration playerDuration);

    TransportBar(Callbacks callbacks, QWidget* parent = nullptr);
    void setModel(const Model& model);
    const Model& model() const { return model_; }

    QLabel* currentLabel() const { return current_; }
    QLabel* totalLabel() const { return total_; }
    TransportButton* startButton() const { return start_; }
    TransportButton* endButton() const { return end_; }
    TransportPlayButton* playButton() const { return play_; }
    EditorIconButton* cutButton() const { return cut_; }
    TimelineScaleSlider* scaleSlider() const { return slider_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void place();

    Callbacks cb_;
    Model model_;
    QWidget* centre_ = nullptr;
    QWidget* right_ = nullptr;
    QLabel* current_ = nullptr;
    QLabel* total_ = nullptr;
    TransportButton* start_ = nullptr;
    TransportButton* end_ = nullptr;
    TransportPlayButton* play_ = nullptr;
    EditorIconButton* cut_ = nullptr;
    TimelineScaleSlider* slider_ = nullptr;
};

}  // namespace vantlo::editor
