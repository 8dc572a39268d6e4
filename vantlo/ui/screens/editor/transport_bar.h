#pragma once

#include <functional>

#include <QWidget>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/duration.h"

class QLabel;
class QVariantAnimation;

namespace vantlo::editor {

class EditorIconButton;
class TimelineScaleSlider;

// The transport's play button: a 36-px circle whose outline brightens under the pointer.
class TransportPlayButton : public QWidget {
    Q_OBJECT
public:
    TransportPlayButton(std::function<void()> onPressed, QWidget* parent = nullptr);
    void setPlaying(bool playing);
    bool playing() const { return playing_; }
    bool hovered() const { return hovered_; }
    void press();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::function<void()> onPressed_;
    bool playing_ = false;
    bool hovered_ = false;
    double outline_ = 0;  // 0 dimmed .. 1 white
    QVariantAnimation* fade_ = nullptr;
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
    EditorIconButton* startButton() const { return start_; }
    EditorIconButton* endButton() const { return end_; }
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
    EditorIconButton* start_ = nullptr;
    EditorIconButton* end_ = nullptr;
    TransportPlayButton* play_ = nullptr;
    EditorIconButton* cut_ = nullptr;
    TimelineScaleSlider* slider_ = nullptr;
};

}  // namespace vantlo::editor
