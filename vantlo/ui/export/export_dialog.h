#pragma once

#include <QMenu>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/export_estimator.h"
#include "quorvane_engine/export/export_settings.h"
#include "quorvane_engine/utils/duration.h"

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QVariantAnimation;

namespace vantlo {

class ExportSegmentedButton;
class SpringyIconButton;

// What the editor hands the export dialog.
struct ExportDialogInputs {
    quorvane::ExportSettings initialSettings;
    QSizeF canvasSize;                    // the project's output canvas
    quorvane::Duration editedDuration{0};  // the output duration of the edit
    std::optional<int> audioKbps;          // none when nothing audible is exported
    quorvane::ExportEstimator estimator;
    // Given once this editor has exported: shows that export in the file manager.
    std::function<void()> reveal;
};

// The closed field of the frame-rate choice: the current rate and a drop-down mark; a
// click opens the list of rates.
class FrameRateField : public QWidget {
    Q_OBJECT
public:
    explicit FrameRateField(std::function<void()> onOpen, QWidget* parent = nullptr);
    void setRate(int fps);
    QAbstractButton* button() const { return button_; }

private:
    QAbstractButton* button_;
    QLabel* label_;
};

// Chooses how to export: destination, format, resolution, quality and frame rate, with a
// live estimate of time and size. Completes with the chosen settings or nothing; it stores
// nothing itself.
class ExportDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;
    static constexpr int kWideFrom = 520;
    static constexpr int kHeightAnimationMs = 240;
    static constexpr int kPadding = 24;

    explicit ExportDialog(ExportDialogInputs inputs, QWidget* parent = nullptr);
    ~ExportDialog() override;

    const quorvane::ExportSettings& settings() const { return settings_; }
    bool wide() const { return wide_; }

    // Called once with the outcome, besides closing the dialog's route.
    void setOnFinished(std::function<void(std::optional<quorvane::ExportSettings>)> onFinished) {
        onFinished_ = std::move(onFinished);
    }

    // The frame-rate list, opened as a click on the field opens it; null while closed.
    void openFrameRateMenu();
    QMenu* frameRateMenu() const { return menu_; }
    // The heading's close button and the folder button (null without a reveal callback).
    SpringyIconButton* closeButton() const { return close_; }
    SpringyIconButton* revealButton() const { return reveal_; }

    // Jumps to the end of a running height animation.
    void settleHeight();
    int shownHeight() const { return shownHeight_; }
    int naturalHeight() const;
    bool heightAnimating() const;

    QSize sizeHint() const override;

    // The rules behind the controls.
    static std::vector<int> frameRateOptions(quorvane::ExportFormat format);
    static quorvane::ExportSettings withFormat(const quorvane::ExportSettings& settings, quorvane::ExportFormat format);
    static quorvane::ExportSettings initialState(const quorvane::ExportSettings& stored);
    static bool fourKAvailable(QSizeF canvas);
    static QString primaryLabel(quorvane::ExportDestination destination);
    static QString qualityDescription(quorvane::CompressionTier tier);
    static QString resolutionLabel(quorvane::ExportResolution resolution, QSizeF canvas);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Colours of the labels and buttons from the theme above the dialog.
    void applyTheme();
    void change(const quorvane::ExportSettings& next);
    void refresh();
    void applyWidth(int width);
    void retargetHeight(bool animate);
    void placeInRoute();
    void finish(std::optional<quorvane::ExportSettings> result);
    QString estimateLine() const;

    ExportDialogInputs inputs_;
    quorvane::ExportSettings settings_;
    bool wide_ = true;
    bool finished_ = false;
    std::function<void(std::optional<quorvane::ExportSettings>)> onFinished_;

    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    ExportSegmentedButton* destination_ = nullptr;
    ExportSegmentedButton* format_ = nullptr;
    ExportSegmentedButton* resolution_ = nullptr;
    ExportSegmentedButton* compression_ = nullptr;
    FrameRateField* frameRate_ = nullptr;
    SpringyIconButton* reveal_ = nullptr;
    SpringyIconButton* close_ = nullptr;
    QLabel* resolutionLabel_ = nullptr;
    QLabel* description_ = nullptr;
    QLabel* estimate_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
    QWidget* frameRateSection_ = nullptr;
    QWidget* buttons_ = nullptr;
    QBoxLayout* firstPair_ = nullptr;
    QBoxLayout* secondPair_ = nullptr;
    QBoxLayout* footer_ = nullptr;
    QPointer<QMenu> menu_;

    int shownHeight_ = 0;
    int targetHeight_ = 0;
    QVariantAnimation* heightAnimation_ = nullptr;
};

// Shows the dialog over the navigator of `context`; the chosen settings, or nothing when
// it was cancelled or dismissed.
QCoro::Task<std::optional<quorvane::ExportSettings>> showExportDialog(QWidget* context, ExportDialogInputs inputs);

}  // namespace vantlo
