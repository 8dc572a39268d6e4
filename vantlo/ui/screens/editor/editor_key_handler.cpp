/*
 * Offers the first press of a key to a handler before the focused widget gets it, and supplies the
 * two checks such a handler needs to stay out of the way of text fields, dialogs and menus.
 */
#include "vantlo/ui/screens/editor/editor_key_handler.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace vantlo::editor {

EditorKeyHandler::EditorKeyHandler(std::function<bool(const QKeyEvent&)> handle) : handle_(std::move(handle)) {
    // A filter on the application object sees the events of all objects in the main thread, hence
    // the narrowing in eventFilter.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

EditorKeyHandler::~EditorKeyHandler() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool EditorKeyHandler::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    // Only widgets: the same press also visits the window object.
    if (!watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat()) return false;
    // A press that nobody used travels up the parents; act where it starts only.
    QWidget* focus = QApplication::focusWidget();
    if (focus && watched != focus) return false;
    // True ends the event here; false, also when no handler is set, lets the widget have the key.
    return handle_ && handle_(*key);
}

// Read-only text fields do not count as editing, but a spin box does in either state.
bool focusInTextField() {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(focus)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
    return qobject_cast<QAbstractSpinBox*>(focus) != nullptr;
}

bool editorWindowActive(const QWidget& screen) {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    if (!screen.isVisible()) return false;
    return QApplication::activeWindow() == screen.window();
}

}  // namespace vantlo::editor
