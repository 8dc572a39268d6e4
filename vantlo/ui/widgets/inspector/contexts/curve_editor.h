#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/cubic_bezier_curve.h"
#include "quorvane_engine/state/file_curve_library.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vantlo {

class InspectorFlowLayout;
class CurveEditor;

// The graph with its two draggable handles.
class CurveGraph : public QWidget {
    Q_OBJECT
public:
    explicit CurveGraph(CurveEditor* editor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CurveEditor* editor_;
};

// A library chip: a tap picks its curve; a long press deletes a saved one.
class CurveChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    CurveChip(const QString& label, std::function<void()> onTap, std::function<void()> onLongPress,
              QWidget* parent = nullptr);

    QString label() const { return label_; }
    // What holding the press for the long-press time does.
    void longPress();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString label_;
    std::function<void()> onTap_;
    std::function<void()> onLongPress_;
    QTimer* timer_;
    bool pressed_ = false;
    bool longPressed_ = false;
};

// Edits a ramp curve: graph with handles and a running demo dot, four numeric fields, the
// built-in and saved curves, and saving under a name. Every edit goes to onChanged; the
// owner sets the new curve back.
class CurveEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHandleReach = 16;
    static constexpr int kDemoPeriodMs = 1400;

    CurveEditor(quorvane::CubicBezierCurve curve, std::function<void(quorvane::CubicBezierCurve)> onChanged,
                std::shared_ptr<quorvane::FileCurveLibrary> library, QWidget* parent = nullptr);
    ~CurveEditor() override;

    // A new curve from the owner: fields without focus follow it.
    void setCurve(const quorvane::CubicBezierCurve& curve);
    const quorvane::CubicBezierCurve& curve() const { return curve_; }

    static const std::vector<quorvane::NamedCurve>& builtInCurves();

    // Handle dragging in graph pixels (also what the mouse does).
    void pressAt(QPointF q);
    void dragTo(QPointF q);
    void release();
    int dragging() const { return dragging_; }

    bool naming() const { return naming_; }
    const std::vector<quorvane::NamedCurve>& saved() const { return saved_; }
    QLineEdit* field(int index) const { return fields_.at(std::size_t(index)); }
    CurveGraph* graph() const { return graph_; }
    std::vector<CurveChip*> chips() const;
    double demoProgress() const;
    bool demoRunning() const;

    // Reads the library again.
    QCoro::Task<void> refreshLibrary();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class CurveGraph;

    void commitField(int index);
    void emitCurve(const quorvane::CubicBezierCurve& curve);
    void rebuildChips();
    void setNaming(bool naming);
    void saveTyped();
    QCoro::Task<void> saveNamed(QString name);
    QCoro::Task<void> deleteSaved(std::string id);
    static void reportLibraryFailure(const QString& what, std::exception_ptr error);
    void layoutGraph();

    quorvane::CubicBezierCurve curve_;
    std::function<void(quorvane::CubicBezierCurve)> onChanged_;
    std::shared_ptr<quorvane::FileCurveLibrary> library_;
    int dragging_ = 0;
    std::vector<quorvane::NamedCurve> saved_;
    bool naming_ = false;
    CurveGraph* graph_;
    std::array<QLineEdit*, 4> fields_{};
    QWidget* chipHost_;
    InspectorFlowLayout* chipFlow_;
    QPushButton* saveButton_;
    QWidget* nameRow_;
    QLineEdit* nameField_;
    QPushButton* saveConfirm_;
    QTimer* demoTimer_;
    QElapsedTimer demoClock_;
};

}  // namespace vantlo
