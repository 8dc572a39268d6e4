#pragma once

#include <functional>

#include <QObject>

class QKeyEvent;

namespace vantlo::editor {

// Sees every key press of the application before any widget, whatever has the focus, for as
// long as it exists; `handle` says whether the press was used (then nobody else sees it).
// Repeats and releases pass through.
class EditorKeyHandler : public QObject {
public:
    explicit EditorKeyHandler(std::function<bool(const QKeyEvent&)> handle);
    ~EditorKeyHandler() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool(const QKeyEvent&)> handle_;
};

// Whether the focus is in a field that edits text (the slice keys are left to it).
bool focusInTextField();
// Whether a key handler of the given screen may act: its window is the active one and no
// modal dialog or pop-up is open.
bool editorWindowActive(const class QWidget& screen);

}  // namespace vantlo::editor
