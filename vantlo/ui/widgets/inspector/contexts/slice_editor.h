#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QString>

#include "quorvane_engine/utils/duration.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"

class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace quorvane {
class ClipSlice;
class EditorProjectController;
class EditorProjectState;
}  // namespace quorvane

namespace vantlo {

class InspectorChip;
class InspectorIconButton;
class InspectorSlider;
class InspectorSliderTrack;
class InspectorSwitch;
class InspectorToggle;
class SpringHoverButton;

// One gain line of the slice page: label, a 0-200 % slider in whole steps, the value (or
// "Muted") and the mute switch. The slider stays usable while muted.
class SliceGainRow : public QWidget {
    Q_OBJECT
public:
    SliceGainRow(const QString& label, std::function<void(int)> onGain, std::function<void(bool)> onMuted,
                 QWidget* parent = nullptr);

    void set(int gainPercent, bool muted);

    InspectorSliderTrack* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }
    InspectorSwitch* muteSwitch() const { return switch_; }

private:
    InspectorSliderTrack* slider_;
    QLabel* value_;
    InspectorSwitch* switch_;
};

// The page of a selected clip slice: speed, per-slice audio, cursor flags, fades and
// removal. It keeps no copy of the slice: every value comes from the watched project and
// every change is one controller operation. Widgets are kept across project changes, so a
// drag is never cut short.
class SliceEditor : public InspectorContextPage {
    Q_OBJECT
public:
    static constexpr std::array<double, 8> chipSpeeds{0.5, 1, 1.5, 2, 4, 8, 16, 24};
    // Above this speed the slice plays silent (the export mutes it too).
    static constexpr double audibleSpeedLimit = 4.0;

    SliceEditor(int index, std::function<void()> onClose, std::function<void(int)> onRemoved,
                std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent = nullptr);
    ~SliceEditor() override;

    void updateContext(const InspectorPageContext& context) override;

    // "1.5x", "16x".
    static QString speedLabel(double speed);
    // Whole seconds without decimals, else one decimal: "2", "1.5".
    static QString trimmedSecondsLabel(quorvane::Duration d);
    // "0:05 – 0:12", with "  ·  trimmed 2s" when part of the cut span is trimmed away.
    static QString subtitleFor(const quorvane::ClipSlice& slice);

    int index() const { return index_; }
    bool showsSlice() const;

    // Parts, for tests and pictures.
    QWidget* scaffold() const { return scaffold_; }
    QWidget* missing() const { return missing_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    InspectorIconButton* closeButton() const { return close_; }
    InspectorChip* speedChip(int i) const { return chips_.at(std::size_t(i)); }
    InspectorSlider* fineTuneSlider() const { return fineTune_; }
    QLabel* mutedNote() const { return mutedNote_; }
    QWidget* gainRows() const { return gainRows_; }
    SliceGainRow* micRow() const { return mic_; }
    SliceGainRow* systemRow() const { return system_; }
    InspectorToggle* hideCursorToggle() const { return hideCursor_; }
    InspectorToggle* smoothMouseToggle() const { return smoothMouse_; }
    InspectorSlider* fadeInSlider() const { return fadeIn_; }
    InspectorSlider* fadeOutSlider() const { return fadeOut_; }
    SpringHoverButton* removeButton() const { return remove_; }
    SpringHoverButton* missingCloseButton() const { return missingClose_; }
    QScrollArea* scrollArea() const { return scroll_; }
    bool scrolled() const { return scrolled_; }

private:
    void build();
    void refresh();
    void close();
    void removeSlice();
    void handleScroll();
    const quorvane::EditorProjectState& project() const;
    template <typename F>
    void edit(F&& operation);

    int index_;
    std::function<void()> onClose_;
    std::function<void(int)> onRemoved_;
    std::shared_ptr<quorvane::EditorProjectController> controller_;
    bool scrolled_ = false;

    QWidget* scaffold_ = nullptr;
    QWidget* missing_ = nullptr;
    QLabel* subtitle_ = nullptr;
    InspectorIconButton* close_ = nullptr;
    QWidget* separator_ = nullptr;
    QVariantAnimation* separatorFade_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::array<InspectorChip*, chipSpeeds.size()> chips_{};
    InspectorSlider* fineTune_ = nullptr;
    QLabel* mutedNote_ = nullptr;
    QWidget* gainRows_ = nullptr;
    SliceGainRow* mic_ = nullptr;
    SliceGainRow* system_ = nullptr;
    InspectorToggle* hideCursor_ = nullptr;
    InspectorToggle* smoothMouse_ = nullptr;
    InspectorSlider* fadeIn_ = nullptr;
    InspectorSlider* fadeOut_ = nullptr;
    QWidget* removeHost_ = nullptr;
    SpringHoverButton* remove_ = nullptr;
    SpringHoverButton* missingClose_ = nullptr;
};

}  // namespace vantlo
