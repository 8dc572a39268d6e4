#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "quorvane_engine/models/output_aspect.h"
#include "quorvane_engine/utils/duration.h"

class QMenu;
class QSlider;

namespace vantlo::editor {

class EditorTextButton;

// The row between the top bar and the preview: its children in one centred row, 40 px high.
class CanvasToolbar : public QWidget {
public:
    explicit CanvasToolbar(std::vector<QWidget*> children, QWidget* parent = nullptr);
};

// A button showing the current output aspect; its menu lists the seven aspects.
class AspectRatioPicker : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        quorvane::OutputAspect aspect;
        QString label;
    };
    static const std::vector<Entry>& entries();
    static QString labelOf(quorvane::OutputAspect aspect);

    AspectRatioPicker(quorvane::OutputAspect value, std::function<void(quorvane::OutputAspect)> onChanged,
                      QWidget* parent = nullptr);
    void setValue(quorvane::OutputAspect value);
    quorvane::OutputAspect value() const { return value_; }
    // The menu as it would open now (tests choose from it).
    QMenu* buildMenu();
    void choose(quorvane::OutputAspect aspect);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    QSize sizeHint() const override;

private:
    quorvane::OutputAspect value_;
    std::function<void(quorvane::OutputAspect)> onChanged_;
    bool hovered_ = false;
};

// The timeline scale (1..8, logarithmic) and the preview-rate menu, 180 x 32 px.
class TimelineScaleSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSteps = 1000;
    static const std::vector<double>& rates();

    TimelineScaleSlider(std::function<void(double scale, quorvane::Duration anchor)> onScale,
                        std::function<void(double rate)> onPreviewRateChanged, QWidget* parent = nullptr);

    // The project's scale, the anchor kept in place and the preview rate.
    void setValues(double scale, quorvane::Duration anchor, double previewRate);
    double scale() const { return scale_; }
    double previewRate() const { return rate_; }
    // 0..1 where the thumb sits.
    double position() const;
    // Moves the thumb as a drag would.
    void dragTo(double position);
    QMenu* buildRateMenu();
    void chooseRate(double rate);
    QString tooltipText() const;
    EditorTextButton* rateButton() const { return rateButton_; }
    QSlider* slider() const { return slider_; }

private:
    std::function<void(double, quorvane::Duration)> onScale_;
    std::function<void(double)> onRate_;
    double scale_ = 1;
    double rate_ = 1;
    quorvane::Duration anchor_{0};
    bool syncing_ = false;
    EditorTextButton* rateButton_ = nullptr;
    QSlider* slider_ = nullptr;
};

}  // namespace vantlo::editor
