#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace host {

class X11Connection;

// The global recording shortcuts Ctrl+Shift+1 (start, id 1), Ctrl+Shift+2 (stop, id 2)
// and Ctrl+Shift+P (pause or resume, id 3), grabbed on the root window of an X connection
// of their own, also with Caps Lock and Num Lock on. A grabbed key goes to us alone, so
// the focused program never sees it.
class X11HotkeySource : public QObject {
    Q_OBJECT
public:
    explicit X11HotkeySource(QString displayName, QObject* parent = nullptr);
    ~X11HotkeySource() override;

    // False without a display. The ids another client holds already are put in conflicts.
    bool grab(std::vector<int>* conflicts);
    void ungrab();
    bool grabbed() const { return connection_ != nullptr; }

Q_SIGNALS:
    void activated(int id);

private:
    struct Key {
        int id = 0;
        unsigned keycode = 0;
        bool held = false;
    };
    void readEvents();
    std::vector<unsigned> lockCombinations() const;

    QString displayName_;
    std::unique_ptr<X11Connection> connection_;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<Key> keys_;
    unsigned numLockMask_ = 0;
};

}  // namespace host
