#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

class QLabel;

namespace vantlo {

class SpringHoverButton;

// A continuous slider over doubles, painted here: no steps, and nothing reported when the
// value is set from outside or lies outside the range (it is drawn at that end).
class InspectorSliderTrack : public QWidget {
    Q_OBJECT
public:
    static constexpr double kThumbRadius = 8;
    static constexpr double kTrackHeight = 3;

    InspectorSliderTrack(double min, double max, std::function<void(double)> onChanged, QWidget* parent = nullptr);

    void setValue(double value);
    double value() const { return value_; }
    double minimum() const { return min_; }
    double maximum() const { return max_; }
    bool dragging() const { return dragging_; }
    // The thumb's centre for the value (clamped into the range).
    double xForValue(double value) const;
    double valueAtX(double x) const;

    QSize sizeHint() const override { return {200, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void moveTo(double value);

    double min_;
    double max_;
    double value_;
    std::function<void(double)> onChanged_;
    bool dragging_ = false;
};

// "Reset": calls its action when enabled; dimmed and inert otherwise.
class InspectorResetButton : public QWidget {
    Q_OBJECT
public:
    explicit InspectorResetButton(std::function<void()> onPressed, QWidget* parent = nullptr);

    void setResetEnabled(bool enabled);
    bool resetEnabled() const { return enabled_; }
    SpringHoverButton& button() const { return *button_; }

private:
    std::function<void()> onPressed_;
    bool enabled_ = false;
    SpringHoverButton* button_;
};

// Title, optional value text, and the slider with its Reset button.
class InspectorSlider : public QWidget {
    Q_OBJECT
public:
    InspectorSlider(const QString& label, double min, double max, std::function<void(double)> onChanged,
                    std::function<void()> onReset, QWidget* parent = nullptr);

    // Shows the values; reports nothing.
    void set(double value, const std::optional<QString>& valueText, bool canReset);

    double value() const;
    QString labelText() const;
    std::optional<QString> valueText() const;
    InspectorSliderTrack* track() const { return track_; }
    // The title, for pages whose long titles must wrap.
    QLabel* labelWidget() const { return label_; }
    InspectorResetButton* resetButton() const { return reset_; }

private:
    QLabel* label_;
    QLabel* valueText_;
    InspectorSliderTrack* track_;
    InspectorResetButton* reset_;
};

}  // namespace vantlo
