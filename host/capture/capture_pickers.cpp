/*
 * Lets the user choose what to record through popup menus and a drag-to-select overlay, and
 * measures a microphone's level while one is being chosen. Each picker is a coroutine that shows
 * its menu or overlay, awaits the answered signal and turns the result into the map the caller
 * expects. ChoiceMenu and RegionOverlay each keep a done_ flag so that they answer once. The level
 * monitor is a separate parec process, and monitor_ names the one in force: callbacks of a
 * replaced or stopped process are cut off.
 */
#include "host/capture/capture_pickers.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/capture/pulse_sources.h"
#include "host/capture/x11_connection.h"

using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace host {

namespace {

// The least width and the least height of a region, each checked by itself, in the overlay's units
// before scaling: at a ratio of 2 it is 32 pixels.
constexpr int kMinimumArea = 16;

// The answer has three forms: cancelled means leave the setting as it is, not cancelled with a
// null config means off, and a config map is the new choice.
EncodableValue menuAnswer(bool cancelled, EncodableValue config = EncodableValue()) {
    return EncodableMap{{"cancelled", cancelled}, {"config", std::move(config)}};
}

// Null stands alike for a value that is no map, a missing key and an entry that is not a string.
// The result is borrowed from the value, so callers keep that value alive while they use it.
const std::string* mapString(const EncodableValue& value, const char* key) {
    const auto* m = value.map();
    if (m == nullptr) {
        return nullptr;
    }
    for (const auto& [k, v] : *m) {
        if (const std::string* name = k.string(); name != nullptr && *name == key) {
            return v.string();
        }
    }
    return nullptr;
}

struct ClientWindow {
    unsigned long id;
    QString title;
};

// The window manager's client list with titles; none when no window manager keeps one.
std::optional<std::vector<ClientWindow>> clientWindows(const QString& displayName, const QList<unsigned long>& ours) {
    auto x = X11Connection::open(displayName);
    if (!x) {
        return std::nullopt;
    }
    Display* d = x->display();
    // With True the atom is looked up but not created: None means that no program on this display
    // has named it, so no window manager keeps the list.
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", True);
    if (list == None) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so up to 4096 windows are read. A property of another
    // type or format is refused, as its bytes could not be read as window ids.
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success ||
        type != XA_WINDOW || format != 32) {
        if (data != nullptr) XFree(data);
        return std::nullopt;
    }
    std::vector<unsigned long> ids(count);
    // Xlib hands over 32-bit property items as an array of C longs, 8 bytes each on 64-bit Linux,
    // so the size copied is that of a long and not 4 bytes.
    std::memcpy(ids.data(), data, count * sizeof(unsigned long));
    XFree(data);
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    std::vector<ClientWindow> windows;
    for (unsigned long id : ids) {
        // The application's own windows are left out of the choice.
        if (ours.contains(id)) {
            continue;
        }
        QString title;
        unsigned char* name = nullptr;
        unsigned long n = 0;
        if (XGetWindowProperty(d, id, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &name) == Success &&
            name != nullptr) {
            title = QString::fromUtf8(reinterpret_cast<const char*>(name), static_cast<int>(n));
        }
        if (name != nullptr) XFree(name);
        // Windows that do not set the UTF-8 title may still have the older WM_NAME, which is read
        // as text in the local encoding.
        if (title.isEmpty()) {
            char* plain = nullptr;
            if (XFetchName(d, id, &plain) != 0 && plain != nullptr) {
                title = QString::fromLocal8Bit(plain);
                XFree(plain);
            }
        }
        // A window can close between the reading of the list and that of its title. Errors are
        // taken after each window, and one that gave no title is left out of the menu.
        x->takeErrors();
        if (!title.isEmpty()) {
            windows.push_back({id, title});
        }
    }
    return windows;
}

// Whether a compositor draws translucent windows over what lies beneath them.
bool compositorRunning() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) {
        return true;  // not X11: the platform composes windows itself
    }
    // A compositing manager owns a selection named after its screen, _NET_WM_CM_S0 for screen 0,
    // so having an owner means one is running.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.constData(), False)) != None;
}

}  // namespace

ChoiceMenu::ChoiceMenu(QObject* parent) : QObject(parent), menu_(new QMenu) {
    menu_->setObjectName(QStringLiteral("captureMenu"));
    // selected_ stays an invalid QVariant until an action is triggered, and that is how callers
    // recognise a menu closed without a choice.
    connect(menu_, &QMenu::triggered, this, [this](QAction* action) { selected_ = action->data(); });
    connect(menu_, &QMenu::aboutToHide, this, [this] {
        // The chosen action fires after the menu hides: answer on the next turn of the loop.
        QTimer::singleShot(0, this, [this] {
            // A menu can hide more than once, and each hiding queues this call, but only the first
            // one answers.
            if (!done_) {
                done_ = true;
                Q_EMIT answered();
            }
        });
    });
}

// The menu was created without a parent, so it is deleted here.
ChoiceMenu::~ChoiceMenu() { delete menu_; }

// The data must be a valid QVariant, since an invalid one reads as a closed menu. Only the current
// choice is made checkable, so the others show no empty check box.
void ChoiceMenu::addChoice(const QString& title, QVariant data, bool checked) {
    QAction* action = menu_->addAction(title);
    action->setData(std::move(data));
    if (checked) {
        action->setCheckable(true);
        action->setChecked(true);
    }
}

// A disabled action cannot be triggered, so a menu holding nothing but notes can only end as
// closed.
void ChoiceMenu::addNote(const QString& title) { menu_->addAction(title)->setEnabled(false); }

void ChoiceMenu::popup(QPoint at) { menu_->popup(at); }

QCoro::Task<QVariant> ChoiceMenu::answer() {
    // The signal may have come before this call, and awaiting it then would wait forever; done_
    // catches that case.
    if (!done_) {
        co_await qCoro(this, &ChoiceMenu::answered);
    }
    co_return selected_;
}

RegionOverlay::RegionOverlay() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
    setObjectName(QStringLiteral("regionOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::CrossCursor);
    // One window spans all the screens: two of 1920x1080 side by side give 3840x1080. Its top left
    // corner is negative when a screen lies left of or above the origin.
    QRect desktop;
    for (QScreen* screen : QGuiApplication::screens()) {
        desktop = desktop.united(screen->geometry());
    }
    setGeometry(desktop);
    // Without a compositor a translucent window shows black, not the desktop beneath:
    // the overlay then shows a still picture of the desktop taken before it opens.
    if (!compositorRunning()) {
        backdrop_ = QPixmap(desktop.size());
        backdrop_.fill(Qt::black);
        QPainter p(&backdrop_);
        for (QScreen* screen : QGuiApplication::screens()) {
            // Each screen's picture is placed relative to the desktop's corner, because the pixmap
            // starts at 0,0 even where the desktop does not.
            p.drawPixmap(screen->geometry().topLeft() - desktop.topLeft(), screen->grabWindow(0));
        }
    }
}

// Turns a drag into a region relative to one monitor, in pixels. The drag, the press and the
// monitors must share one coordinate system. With a monitor at 1920,0 and a ratio of 1.5, a drag
// of 400x300 from 2020,50 gives x 150, y 75, width 600 and height 450. A null value means no
// usable region.
EncodableValue RegionOverlay::regionFor(QRect drag, QPoint press, double ratio,
                                        const std::vector<std::pair<QString, QRect>>& monitors) {
    if (drag.width() < kMinimumArea || drag.height() < kMinimumArea) {
        return EncodableValue();
    }
    for (const auto& [name, rect] : monitors) {
        // The monitor where the button went down decides, even when most of the drag lies on
        // another one.
        if (!rect.contains(press)) {
            continue;
        }
        const QRect clipped = drag.intersected(rect);
        // Clipping can leave too little of a drag that was large enough: one begun 10 units from
        // the monitor's edge and drawn outwards keeps a width of 10 and is refused.
        if (clipped.width() < kMinimumArea || clipped.height() < kMinimumArea) {
            return EncodableValue();
        }
        const auto px = [ratio](int v) { return static_cast<std::int64_t>(std::lround(v * ratio)); };
        return EncodableMap{{"displayId", name.toStdString()},
                            {"x", px(clipped.x() - rect.x())},
                            {"y", px(clipped.y() - rect.y())},
                            {"width", px(clipped.width())},
                            {"height", px(clipped.height())}};
    }
    return EncodableValue();
}

QString RegionOverlay::sizeLabel() const {
    if (!press_) {
        return {};
    }
    // The corners are put in order first, so a drag up or to the left shows a positive size too.
    // Scaling and rounding are those of regionFor().
    const QRect drag = QRect(*press_, now_).normalized();
    const double ratio = devicePixelRatioF();
    return QStringLiteral("%1 × %2").arg(std::lround(drag.width() * ratio)).arg(std::lround(drag.height() * ratio));
}

void RegionOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!backdrop_.isNull()) {
        p.drawPixmap(0, 0, backdrop_);
    }
    // The veil covers the whole overlay except the dragged rectangle, which keeps its full
    // brightness; an alpha of 102 out of 255 darkens the rest by 40 percent.
    QRegion dim(rect());
    QRect drag;
    if (press_) {
        drag = QRect(*press_, now_).normalized();
        dim = dim.subtracted(QRegion(drag));
    }
    p.setClipRegion(dim);
    p.fillRect(rect(), QColor(0, 0, 0, 102));
    // Clipping ends here because the outline lies inside the rectangle that was cut out of the
    // veil and would not be drawn.
    p.setClipping(false);
    if (press_) {
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::NoBrush);
        // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and
        // height, so it is shrunk by one to stay within the selection.
        p.drawRect(drag.adjusted(0, 0, -1, -1));
        const QString size = sizeLabel();
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        const QPointF at(drag.right() + 8, drag.bottom() - 4);
        // The text is drawn twice, first dark and shifted by one, so that the white label stays
        // readable over a bright desktop.
        p.setPen(QColor(0, 0, 0, 160));
        p.drawText(at + QPointF(1, 1), size);
        p.setPen(Qt::white);
        p.drawText(at, size);
    }
}

void RegionOverlay::mousePressEvent(QMouseEvent* event) {
    // The right button cancels, also in the middle of a drag, with the same null answer as Escape.
    if (event->button() == Qt::RightButton) {
        finish(EncodableValue());
        return;
    }
    if (event->button() == Qt::LeftButton) {
        press_ = event->position().toPoint();
        now_ = *press_;
        update();
    }
}

void RegionOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (press_) {
        now_ = event->position().toPoint();
        update();
    }
}

void RegionOverlay::mouseReleaseEvent(QMouseEvent* event) {
    // Releases without a press on the overlay, or of another button during a drag, do not end the
    // selection.
    if (!press_ || event->button() != Qt::LeftButton) {
        return;
    }
    now_ = event->position().toPoint();
    std::vector<std::pair<QString, QRect>> monitors;
    for (QScreen* screen : QGuiApplication::screens()) {
        // Pointer positions count from the overlay's corner, so the screens are moved into the
        // same coordinates: with the desktop starting at x -1920, the screen at x 0 becomes 1920.
        monitors.emplace_back(screen->name(), screen->geometry().translated(-geometry().topLeft()));
    }
    const QRect drag = QRect(*press_, now_).normalized();
    finish(regionFor(QRect(drag.topLeft(), drag.size()), *press_, devicePixelRatioF(), monitors));
}

void RegionOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(EncodableValue());
    }
}

void RegionOverlay::finish(EncodableValue region) {
    // Release, right click and Escape all end here, and whichever comes first gives the answer.
    if (done_) {
        return;
    }
    done_ = true;
    // The overlay hides before it answers, so the code waiting for the region does not resume with
    // the veil still showing.
    hide();
    Q_EMIT answered(std::move(region));
    close();
}

// The pulse sources are borrowed and kept as a pointer, so they must outlive this object.
CapturePickers::CapturePickers(QString display, PulseSources& pulse, QObject* parent, bool portalPicksSources)
    : QObject(parent), display_(std::move(display)), pulse_(&pulse), portalPicksSources_(portalPicksSources) {}

// Ends a running monitor without reporting a loss through its level callback.
CapturePickers::~CapturePickers() { stopMicMonitor(); }

QCoro::Task<EncodableValue> CapturePickers::pickSource(EncodableValue arguments) {
    // This points into the arguments, which the coroutine holds by value, so it stays valid across
    // the waits below.
    const std::string* kind = mapString(arguments, "kind");
    ChoiceMenu menu;
    if (portalPicksSources_) {
        // The recording's start brings up the desktop's own picker; the ids are not used.
        if (kind != nullptr && *kind == "window") {
            menu.addNote(QString::fromUtf8(kDesktopPicksWindow));
            menu.addChoice(QString::fromUtf8(kChooseWindow), QStringLiteral("portal"));
            menu.popup(QCursor::pos());
            const QVariant chosen = co_await menu.answer();
            if (!chosen.isValid()) {
                co_return EncodableValue();
            }
            co_return EncodableMap{{"id", "portal"}, {"kind", "window"}};
        }
        // For a screen no menu is shown here; the answer carries the primary screen's name, or
        // "portal" when there is no primary screen.
        const QScreen* primary = QGuiApplication::primaryScreen();
        co_return EncodableMap{{"id", primary != nullptr ? primary->name().toStdString() : std::string("portal")},
                               {"kind", "screen"}};
    }
    if (kind != nullptr && *kind == "window") {
        QList<unsigned long> ours;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // internalWinId() only reads the id; winId() would create a native window for a widget
            // that has none yet.
            if (w->internalWinId() != 0) ours.push_back(w->internalWinId());
        }
        const auto windows = clientWindows(display_, ours);
        // No list at all and an empty list get different notes, since the first means that windows
        // cannot be captured here. Either way the menu can only be closed, and the answer is null.
        if (!windows) {
            menu.addNote(QStringLiteral("Window capture needs a window manager"));
        } else if (windows->empty()) {
            menu.addNote(QStringLiteral("No windows to record"));
        }
        for (const auto& w : windows.value_or(std::vector<ClientWindow>{})) {
            menu.addChoice(w.title, QString::number(w.id));
        }
        menu.popup(QCursor::pos());
        const QVariant chosen = co_await menu.answer();
        if (!chosen.isValid()) {
            co_return EncodableValue();
        }
        co_return EncodableMap{{"id", chosen.toString().toStdString()}, {"kind", "window"}};
    }
    const auto screens = QGuiApplication::screens();
    // With a single screen there is nothing to choose, so it is answered without a menu.
    if (screens.size() == 1) {
        co_return EncodableMap{{"id", screens.front()->name().toStdString()}, {"kind", "screen"}};
    }
    for (QScreen* s : screens) {
        // The geometry is in scaled units, so the ratio brings back the pixels to show: 1280x720
        // at 1.5 is listed as 1920×1080.
        const QSize px = s->geometry().size() * s->devicePixelRatio();
        menu.addChoice(QStringLiteral("%1 — %2×%3").arg(s->name()).arg(px.width()).arg(px.height()), s->name());
    }
    menu.popup(QCursor::pos());
    const QVariant chosen = co_await menu.answer();
    if (!chosen.isValid()) {
        co_return EncodableValue();
    }
    co_return EncodableMap{{"id", chosen.toString().toStdString()}, {"kind", "screen"}};
}

QCoro::Task<EncodableValue> CapturePickers::selectRegion() {
    // Deleted only after it answered: an awaited signal of an object that is gone never arrives.
    auto* overlay = new RegionOverlay;
    overlay->show();
    overlay->raise();
    overlay->activateWindow();
    // With the keyboard grabbed, Escape reaches the overlay even when another widget has the
    // focus.
    overlay->grabKeyboard();
    EncodableValue region = co_await qCoro(overlay, &RegionOverlay::answered);
    // The wait may resume from inside finish(), which still calls close() after emitting, so the
    // overlay is deleted later and not at once.
    overlay->deleteLater();
    co_return region;
}

namespace {

// A device menu shown at the pointer: its answer is nothing (closed), "off", or the chosen
// device's id and label.
QCoro::Task<EncodableValue> deviceChoice(ChoiceMenu& menu) {
    menu.popup(QCursor::pos());
    const QVariant chosen = co_await menu.answer();
    if (!chosen.isValid()) {
        co_return menuAnswer(true);
    }
    // The type of the data tells the choices apart: a device carries a list of id and label, and a
    // plain string means off, whatever its text.
    if (chosen.typeId() == QMetaType::QString) {
        co_return menuAnswer(false);
    }
    const QStringList pick = chosen.toStringList();
    co_return menuAnswer(false, EncodableMap{{"deviceUid", pick.value(0).toStdString()},
                                             {"deviceLabel", pick.value(1).toStdString()}});
}

}  // namespace

QCoro::Task<EncodableValue> CapturePickers::microphoneMenu(EncodableValue current) {
    const auto sources = co_await pulse_->list();
    ChoiceMenu menu;
    if (!sources) {
        menu.addNote(QStringLiteral("No audio server"));
        menu.popup(QCursor::pos());
        co_await menu.answer();
        co_return menuAnswer(true);
    }
    const std::string* uid = mapString(current, "deviceUid");
    for (const auto& s : *sources) {
        // Monitor sources carry the sound an output plays, not a microphone's, so they are not
        // offered.
        if (!s.monitor) {
            const QString label = s.description.isEmpty() ? s.name : s.description;
            menu.addChoice(label, QStringList{s.name, label}, uid != nullptr && QString::fromStdString(*uid) == s.name);
        }
    }
    menu.menu()->addSeparator();
    // This is checked when no device is set. A device that is set but no longer listed leaves the
    // whole menu unchecked.
    menu.addChoice(QStringLiteral("No microphone"), QStringLiteral("off"), uid == nullptr);
    co_return co_await deviceChoice(menu);
}

QCoro::Task<EncodableValue> CapturePickers::systemAudioMenu(EncodableValue current) {
    const auto monitor = co_await pulse_->defaultSinkMonitor();
    ChoiceMenu menu;
    if (!monitor) {
        menu.addNote(QStringLiteral("No audio server"));
        menu.popup(QCursor::pos());
        co_await menu.answer();
        co_return menuAnswer(true);
    }
    // Any map counts as on, whatever it holds; the monitor found above serves only to show that
    // there is an audio server to record from.
    const bool on = current.map() != nullptr;
    menu.addChoice(QStringLiteral("All apps"), QStringLiteral("all"), on);
    menu.addChoice(QStringLiteral("Off"), QStringLiteral("off"), !on);
    menu.popup(QCursor::pos());
    // deviceChoice() does not fit here: both choices carry plain strings, which it would read as
    // off.
    const QVariant chosen = co_await menu.answer();
    if (!chosen.isValid()) {
        co_return menuAnswer(true);
    }
    if (chosen.toString() == QLatin1String("off")) {
        co_return menuAnswer(false);
    }
    co_return menuAnswer(false, EncodableMap{{"mode", "allApps"}});
}

QCoro::Task<EncodableValue> CapturePickers::cameraMenu(EncodableValue current,
                                                      std::vector<CameraDevices::Device> devices) {
    ChoiceMenu menu;
    const std::string* uid = mapString(current, "deviceUid");
    // The chosen camera, unplugged: shown as such, and chosen again when it comes back.
    const bool chosenGone = uid != nullptr && std::none_of(devices.begin(), devices.end(), [&](const auto& d) {
        return d.uid == QString::fromStdString(*uid);
    });
    if (chosenGone) {
        const std::string* label = mapString(current, "deviceLabel");
        menu.addNote(QStringLiteral("%1 (not connected)")
                         .arg(label != nullptr ? QString::fromStdString(*label) : QStringLiteral("Camera")));
    } else if (devices.empty()) {
        menu.addNote(QStringLiteral("No camera"));
    }
    for (const auto& d : devices) {
        // A camera that cannot be opened is listed as a note, so the user sees why it cannot be
        // chosen.
        if (!d.accessible) {
            menu.addNote(QStringLiteral("%1 (no permission: join the \"video\" group)").arg(d.label));
            continue;
        }
        menu.addChoice(d.label, QStringList{d.uid, d.label}, uid != nullptr && QString::fromStdString(*uid) == d.uid);
    }
    // Turning off is offered when a camera is set, even an unplugged one, or when there is one to
    // choose. Otherwise the menu holds only its note.
    if (current.map() != nullptr || !devices.empty()) {
        menu.menu()->addSeparator();
        menu.addChoice(QStringLiteral("Camera off"), QStringLiteral("off"), uid == nullptr);
    }
    co_return co_await deviceChoice(menu);
}

QCoro::Task<EncodableValue> CapturePickers::deviceMenu() {
    ChoiceMenu menu;
    menu.addNote(QStringLiteral("Phone and tablet capture is not available on Linux"));
    menu.popup(QCursor::pos());
    co_await menu.answer();
    co_return EncodableValue();
}

// Gives the loudest sample, from 0 to 1, of signed 16-bit little-endian sound. The bytes 00 40
// make 0x4000, or 16384, and so about 0.5. Empty input gives 0, and an odd last byte is left out.
double CapturePickers::peakOf(const QByteArray& samples) {
    int peak = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(samples.constData());
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(s[i] | (s[i + 1] << 8)));
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    // The lowest sample, -32768, has a magnitude of 32768 and would come out just above 1 without
    // the limit.
    return std::min(1.0, peak / 32767.0);
}

void CapturePickers::startMicMonitor(const QString& source, std::function<void(double)> level) {
    // One monitor runs at a time, so starting another ends the previous one, with no loss reported
    // to its callback.
    stopMicMonitor();
    auto* process = new QProcess(this);
    monitor_ = process;
    // The end of the monitor, once: the microphone is gone.
    const auto lost = [this, process, level] {
        // A move, the process's end and a failed start can each lead here. The first clears
        // monitor_ through stopMicMonitor(), so the level of -1, which stands for the loss, is
        // sent once.
        if (monitor_ != process) return;
        stopMicMonitor();
        level(-1);
    };
    connect(process, &QProcess::readyReadStandardOutput, this, [process, level] {
        const QByteArray chunk = process->readAllStandardOutput();
        if (!chunk.isEmpty()) level(peakOf(chunk));
    });
    // PulseAudio moves a stream whose source goes away to the fallback source (a sink's
    // monitor, often), so parec would go on with another device's sound. Its verbose
    // lines say when it was moved: that is the chosen microphone going away.
    auto tail = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardError, this, [process, tail, lost] {
        *tail += process->readAllStandardError();
        if (tail->contains("Stream moved to device")) {
            lost();
            return;
        }
        *tail = tail->right(64);  // a line split between two reads is still found
    });
    connect(process, &QProcess::finished, this, lost);
    // A process that fails to start emits no finished signal, so that error is handled here. A
    // crash does emit finished and needs nothing more.
    connect(process, &QProcess::errorOccurred, this, [lost](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) lost();
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));  // the verbose lines untranslated
    process->setProcessEnvironment(environment);
    // The format must match what peakOf() reads: 16-bit little-endian, one channel. At 16000
    // samples a second, the 50 ms of latency asked for are 800 samples, or 1600 bytes.
    process->start(QStringLiteral("parec"),
                   {QStringLiteral("--verbose"), QStringLiteral("--device=") + source,
                    QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                    QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=50")});
}

void CapturePickers::stopMicMonitor() {
    if (monitor_ == nullptr) {
        return;
    }
    QProcess* process = monitor_;
    monitor_ = nullptr;  // an asked-for end is no loss
    // Nothing more of it is heard. Its pipes may still hold chunks read after a move, of
    // another device, which the process's end would deliver after the loss was reported.
    process->disconnect(this);
    // A process that is not running will emit no further finished signal, so the deletion cannot
    // be left to it.
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // This connection has the process itself as its receiver and is made after the disconnect, so
    // it stays in force. The kill is not waited for, which keeps the event loop free.
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

}  // namespace host
