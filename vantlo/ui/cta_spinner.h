#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

class QTimer;

namespace vantlo {

// Three bars stretching in turn: the busy mark inside a primary button.
class CtaSpinner : public QWidget {
    Q_OBJECT
public:
    struct Metrics {
        double barWidth;
        double gap;
        double barHeight;
        QSizeF box;
    };
    static Metrics metrics(double size);
    // Vertical stretch of bar `index` (0..2) at `ms` after it was shown: 0.35 .. 1.
    static double barStretch(int index, double ms);

    CtaSpinner(double size, QColor colour, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // Draws as at `ms` after showing, instead of the running time (pictures and tests).
    void freezeAt(double ms);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double size_;
    QColor colour_;
    QTimer* ticker_;
    QElapsedTimer shown_;
    double frozenMs_ = -1;
};

}  // namespace vantlo
