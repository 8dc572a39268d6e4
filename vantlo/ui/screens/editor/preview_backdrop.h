#pragma once

#include <QWidget>

namespace vantlo::editor {

// The editor's preview backdrop: a vertical gradient behind the preview; the exit pill of
// the preview mode floats at its top right.
class PreviewBackdrop : public QWidget {
public:
    explicit PreviewBackdrop(QWidget* parent);
    void setPill(QWidget* pill) { pill_ = pill; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* pill_ = nullptr;
};

}  // namespace vantlo::editor
