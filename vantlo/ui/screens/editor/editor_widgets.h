#pragma once

#include <QIcon>
#include <functional>
#include <optional>

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

namespace vantlo::editor {

// The editor's line icons, drawn as paths so that they stay sharp at any size.
enum class EditorIcon {
    newRecording, trash, commands, undo, redo, viewOptions, settings, exportArrow, warning, exit,
    skipStart, skipEnd, play, pause, scissors, check, expand,
    aspectAuto, landscape, square, portrait
};

void paintEditorIcon(QPainter& p, EditorIcon icon, const QRectF& box, const QColor& colour);
// The icon of a menu entry, size px square at twice the pixels; none gives an empty one
// so that entries stay aligned.
QIcon editorMenuIcon(std::optional<EditorIcon> icon, int size);

inline constexpr QRgb kAccent = 0xFF6C63FF;

// A square icon button with a hover plate and a tooltip. It never takes the keyboard focus,
// so Space after a click still reaches the editor.
class EditorIconButton : public QWidget {
    Q_OBJECT
public:
    EditorIconButton(EditorIcon icon, QString tooltip, std::function<void()> onPressed, QWidget* parent = nullptr,
                     int size = 36, int iconSize = 18, double radius = 10);

    void setIcon(EditorIcon icon);
    EditorIcon icon() const { return icon_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    void setIconColour(QColor colour);
    void setOnPressed(std::function<void()> onPressed) { onPressed_ = std::move(onPressed); }
    // Presses as a click would (tests).
    void press();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;

private:
    EditorIcon icon_;
    std::function<void()> onPressed_;
    int iconSize_;
    double radius_;
    bool hovered_ = false;
    bool pressed_ = false;
    bool selected_ = false;
    QColor colour_{255, 255, 255};
};

// A button with an optional icon and a label; filled in the accent colour or plain.
class EditorTextButton : public QWidget {
    Q_OBJECT
public:
    EditorTextButton(std::optional<EditorIcon> icon, QString label, std::function<void()> onPressed, bool filled,
                     QWidget* parent = nullptr);

    void setLabel(QString label);
    const QString& label() const { return label_; }
    void setIcon(std::optional<EditorIcon> icon);
    // A small spinner in place of the icon.
    void setBusy(bool busy);
    void setOnPressed(std::function<void()> onPressed) { onPressed_ = std::move(onPressed); }
    bool busy() const { return busy_; }
    void press();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;

private:
    std::optional<EditorIcon> icon_;
    QString label_;
    std::function<void()> onPressed_;
    bool filled_;
    bool hovered_ = false;
    bool busy_ = false;
    QWidget* spinner_ = nullptr;
};

// A thin line: horizontal (1 px high) or vertical (1 px wide).
QWidget* makeDivider(Qt::Orientation orientation, QWidget* parent, int length = 0);

}  // namespace vantlo::editor
