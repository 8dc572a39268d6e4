#pragma once

#include <memory>

#include <QWidget>

class QLabel;

namespace quorvane {
class EditorProjectController;
class EditorProjectState;
}  // namespace quorvane

namespace vantlo {

class InspectorPlaceholder;
class InspectorSlider;
class InspectorToggle;
class SpringHoverButton;

// The keystroke overlay tab: whether shortcut labels show in the video, their size, which
// keys count, stacking, and whether the timeline shows the keystroke lane. Each control makes
// one controller edit that replaces one field of the overlay settings and keeps the rest
// (position, fade time and the keys hidden on the timeline).
class ShortcutsTab : public QWidget {
    Q_OBJECT
public:
    ShortcutsTab(bool hasKeystrokeData, bool isDeviceRecording,
                 std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent = nullptr);
    ~ShortcutsTab() override;

    // Parts, for tests and pictures (null on a device recording, except the placeholder).
    InspectorPlaceholder* placeholder() const { return placeholder_; }
    QLabel* heading() const { return heading_; }
    InspectorToggle* showToggle() const { return show_; }
    QWidget* optionsBlock() const { return options_; }
    InspectorSlider* sizeSlider() const { return size_; }
    InspectorToggle* singleKeyToggle() const { return singleKey_; }
    InspectorToggle* oneAtATimeToggle() const { return oneAtATime_; }
    SpringHoverButton* timelineButton() const { return timeline_; }
    // The timeline button's current text.
    QString timelineButtonText() const;

private:
    void build(QWidget* content);
    void refresh();
    const quorvane::EditorProjectState& project() const;
    template <typename F>
    void edit(F&& operation);

    std::shared_ptr<quorvane::EditorProjectController> controller_;
    bool showTimeline_ = true;

    InspectorPlaceholder* placeholder_ = nullptr;
    QLabel* heading_ = nullptr;
    InspectorToggle* show_ = nullptr;
    QWidget* options_ = nullptr;
    InspectorSlider* size_ = nullptr;
    InspectorToggle* singleKey_ = nullptr;
    InspectorToggle* oneAtATime_ = nullptr;
    SpringHoverButton* timeline_ = nullptr;
};

}  // namespace vantlo
