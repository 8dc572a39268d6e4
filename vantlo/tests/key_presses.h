#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

// Qt's own entry for a key press before delivery (the one its test library uses): the
// focus widget may claim the key (shortcut override), else a matching shortcut fires.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace vantlo::testing {

// A key press as the window system delivers it to `target`: shortcuts first, unless the
// widget claims the key, then the press and the release.
inline void pressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (qt_sendShortcutOverrideEvent(target, 0, key, modifiers, QString(), false, 1)) return;
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

}  // namespace vantlo::testing
