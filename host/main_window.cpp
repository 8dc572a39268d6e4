#include "host/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>


#include "host/device_channel.h"
#include "host/gear_menu.h"
#include "host/plugin_registrant.h"
#include "host/quit_handler.h"
#include "host/x11_window_support.h"
#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/ui/window_shape.h"

namespace host {

using toolkit::EncodableMap;
using toolkit::EncodableValue;
using toolkit::MethodCall;
using toolkit::MissingPluginException;

namespace {

QCoro::Task<bool> askApplication(toolkit::MethodChannel* channel) {
    std::string method = "saveBeforeExit";
    const EncodableValue answer = co_await channel->invokeMethod(std::move(method));
    const bool* ok = answer.getIf<bool>();
    co_return ok != nullptr && *ok;
}

const EncodableValue* mapValue(const EncodableValue& arguments, const char* key) {
    const EncodableMap* map = arguments.map();
    return map == nullptr ? nullptr : map->find(EncodableValue(key));
}

QCoro::Task<EncodableValue> answerWindow(QPointer<MainWindow> window, MethodCall call) {
    const std::string& m = call.method;
    if (m == "setMode") {
        const EncodableValue* mode = mapValue(call.arguments, "mode");
        if (mode == nullptr || mode->string() == nullptr) {
            throw MissingPluginException("setMode needs a map with a mode name");
        }
        if (window) {
            window->applyMode(QString::fromStdString(*mode->string()));
        }
        co_return EncodableValue();
    }
    if (m == "setBarSize") {
        const EncodableValue* w = mapValue(call.arguments, "width");
        const EncodableValue* h = mapValue(call.arguments, "height");
        if (w == nullptr || h == nullptr || !w->isNumber() || !h->isNumber()) {
            throw MissingPluginException("setBarSize needs a numeric width and height");
        }
        if (window) {
            window->setBarSize(w->numberValue(), h->numberValue());
        }
        co_return EncodableValue();
    }
    if (m == "startWindowDrag") {
        if (window) {
            window->startWindowDrag();
        }
        co_return EncodableValue();
    }
    if (m == "hideBar") {
        if (window) {
            window->hideBar();
        }
        co_return EncodableValue();
    }
    if (m == "showGearMenu") {
        if (!window) {
            co_return EncodableValue();
        }
        auto answered = vantlo::SharedCompletion::pending();
        auto id = std::make_shared<QString>();
        window->showGearMenu([answered, id](QString answer) {
            *id = std::move(answer);
            answered->complete();
        });
        co_await answered->wait();
        co_return id->isEmpty() ? EncodableValue() : EncodableValue(id->toStdString());
    }
    throw MissingPluginException("No implementation for " + m);
}

}  // namespace

MainWindow::MainWindow(toolkit::BinaryMessenger& messenger, MakeTimer makeTimer, Finish finish)
    : messenger_(messenger) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvane"));
    // Before any flags: the native window gets a visual with alpha once, at creation.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Nobody to ask until the window has woken and opened the channel.
    quit_ = new QuitHandler({}, std::move(makeTimer), std::move(finish), this);

    auto* settings = new QAction(QStringLiteral("Settings…"), this);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setShortcutContext(Qt::ApplicationShortcut);
    connect(settings, &QAction::triggered, this, &MainWindow::sendMenuAction);
    addAction(settings);
    auto* quitAction = new QAction(QStringLiteral("Quit Quorvane"), this);
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);
    addAction(quitAction);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &MainWindow::onFocusWindowChanged);
}

void MainWindow::onFocusWindowChanged(QWindow* now) {
    // Pop-ups (menus, a completer's list) hand the keyboard back themselves.
    if (now == otherFocus_ || (now != nullptr && (now->type() == Qt::Popup || now->type() == Qt::ToolTip))) {
        return;
    }
    if (otherFocus_) {
        otherFocus_->removeEventFilter(this);
    }
    // Qt forgets a focus window that hides without saying so: its hiding is watched instead.
    // Focus that goes to another program (none of ours) is the user's choice.
    otherFocus_ = now != nullptr && now != windowHandle() ? now : nullptr;
    if (otherFocus_) {
        otherFocus_->installEventFilter(this);
    }
}

void MainWindow::reclaimFocus(QWindow* closed) {
    // The keyboard goes back where the closed window came from: the window it belongs to (a
    // dialog over a dialog), else a modal one still open, else this one.
    QPointer<QWindow> owner = closed->transientParent();
    while (owner && !owner->isVisible()) {
        owner = owner->transientParent();
    }
    if (!owner) {
        owner = QGuiApplication::modalWindow();
    }
    otherFocus_ = nullptr;
    // After the loop turns: the window manager may have given the keyboard to us meanwhile.
    QTimer::singleShot(0, this, [this, owner] {
        const QWindow* focus = QGuiApplication::focusWindow();
        if (focus != nullptr && focus->isVisible()) {
            return;
        }
        if (owner && owner != windowHandle()) {
            owner->requestActivate();
        } else if (isVisible() && !isMinimized() && !barHidden_) {
            activateWindow();
        }
    });
}

MainWindow::~MainWindow() {
    if (projectSaveChannel_) {
        toolkit::MethodChannel("quorvane/window", messenger_).setMethodCallHandler({});
        toolkit::MethodChannel(DeviceChannel::kChannelName, messenger_).setMethodCallHandler({});
    }
    delete gear_;
}

void MainWindow::setContent(QWidget* content) {
    content_ = content;
    layout()->addWidget(content);
}

void MainWindow::wake() {
    // Sandbox files and project saves first, then the window and device channels, the
    // plug-ins, the menu channel, and the bar.
    sandboxFiles_ = std::make_unique<SandboxFiles>(messenger_);
    projectSaveChannel_ = std::make_unique<toolkit::MethodChannel>("quorvane/project-saves", messenger_);
    quit_->setAsk([channel = projectSaveChannel_.get()] {
        // Not a coroutine itself: the channel lives as long as the window, which outlives the question.
        return askApplication(channel);
    });
    toolkit::MethodChannel("quorvane/window", messenger_)
        .setMethodCallHandler([window = QPointer<MainWindow>(this)](MethodCall call) {
            return answerWindow(window, std::move(call));
        });
    DeviceChannel::install(messenger_);
    registerPlugins(messenger_);
    menuChannel_ = std::make_unique<toolkit::MethodChannel>("quorvane/menu", messenger_);
    applyMode(QStringLiteral("bar"));
}

void MainWindow::sendMenuAction() {
    if (!menuChannel_) {
        return;
    }
    // Nothing awaits the answer.
    messenger_.send("quorvane/menu",
                    toolkit::StandardMethodCodec::instance().encodeMethodCall(
                        MethodCall{"menuAction", EncodableValue("settings")}),
                    [](std::optional<toolkit::ByteBuffer>) {});
}

void MainWindow::applyMode(const QString& mode) {
    const bool changed = mode != currentMode_;
    currentMode_ = mode;
    const bool bar = mode == QLatin1String("bar");
    const bool pill = mode == QLatin1String("pill");
    if (!bar && !pill && mode != QLatin1String("panel")) {
        return;
    }
    // Before the window changes: a frame that comes out meanwhile is already the new mode's.
    paintPending_ = mode;
    // A hidden bar comes back when the window turns into something else (a take started by
    // its shortcut shows its pill, the editor its panel); the bar asked again stays hidden.
    if (changed && isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    if (changed) {
        barHidden_ = false;
    }
    if (bar || pill) {
        configureFloating(bar ? kBar : kPill);
    } else {
        configurePanel();
    }
    // The native window may be new: its exposure is watched, whichever it is.
    if (QWindow* handle = windowHandle()) {
        handle->installEventFilter(this);
    }
    // A mode applied again (the bar put back after a drag) still paints once.
    update();
}

void MainWindow::setTranslucent(bool translucent) {
    if (testAttribute(Qt::WA_TranslucentBackground) == translucent) {
        return;
    }
    // The visual is chosen when the native window is made: a new one for the new visual.
    // Opaque panels draw much faster than windows with alpha.
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    if (testAttribute(Qt::WA_WState_Created)) {
        hide();
        destroy(true, true);
    }
}

void MainWindow::configureFloating(const ModeGeometry& g) {
    setTranslucent(true);
    const Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (windowFlags() != flags) {
        setWindowFlags(flags);
    }
    cornerRadius_ = g.cornerRadius;
    setMinimumSize(1, 1);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The client rectangle, not the frame's: a frame left from the panel must not shift it.
    QRect where(pos(), QSize(g.width, g.height));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        where.moveTopLeft(QPoint(area.x() + area.width() / 2 - g.width / 2, area.y() + kTopGap));
    }
    setGeometry(where);
    if (barHidden_) {
        return;
    }
    show();
    // After show: the shape belongs to the native window, which a flag change may replace.
    updateMask();
    raise();
    activateWindow();
    X11WindowSupport::setSticky(this, true);
}

QRect MainWindow::panelGeometry(const QRect& area) {
    if (area.isEmpty()) {
        return QRect(area.topLeft(), kPanelSize);
    }
    const QSize size = kPanelSize.boundedTo(area.size());
    return QRect(QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2),
                 size);
}

void MainWindow::configurePanel() {
    setTranslucent(false);
    const Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    if (windowFlags() != flags) {
        setWindowFlags(flags);
    }
    cornerRadius_ = 0;
    QRect where(pos(), kPanelSize);
    QSize minimum = kPanelMinimum;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        where = panelGeometry(area);
        minimum = minimum.boundedTo(area.size());
    }
    setMinimumSize(minimum);
    setGeometry(where);
    show();
    vantlo::clearWindowShape(this);
    raise();
    activateWindow();
    X11WindowSupport::setSticky(this, false);
}

void MainWindow::updateMask() {
    if (shapeMasks_ && cornerRadius_ > 0) {
        vantlo::applyWindowShape(this, cornerRadius_);
    } else {
        vantlo::clearWindowShape(this);
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (currentMode_ == QLatin1String("bar") || currentMode_ == QLatin1String("pill")) {
        updateMask();
    }
}

void MainWindow::setBarSize(double width, double height) {
    if (currentMode_ != QLatin1String("bar")) {
        return;
    }
    const int w = int(std::lround(std::max(std::min(width, 1400.0), 320.0)));
    const int h = int(std::lround(std::max(std::min(height, 200.0), 48.0)));
    // Left and top edges stay.
    setGeometry(QRect(geometry().topLeft(), QSize(w, h)));
    updateMask();
    repaint();
}

void MainWindow::startWindowDrag() {
    if (currentMode_ == QLatin1String("panel")) {
        return;
    }
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
        return;
    }
    // No window manager to move it: follow the pointer until the button is released.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton) || dragging_) {
        return;  // released before the request arrived
    }
    dragging_ = true;
    dragOffset_ = QCursor::pos() - pos();
    qApp->installEventFilter(this);
    Q_EMIT dragStarted();
}

void MainWindow::hideBar() {
    if (currentMode_ != QLatin1String("bar")) {
        return;
    }
    if (X11WindowSupport::windowManagerRunning()) {
        showMinimized();
        return;
    }
    // Nothing would iconify it: asking leaves the bar where it is.
    barHidden_ = true;
    hide();
}

void MainWindow::bringToFront(const QString& startupId, const QString& activationToken) {
    barHidden_ = false;
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    // Wayland's window activation takes the launcher's token when the window asks for the
    // keyboard; without one the compositor may only mark the window as wanting attention.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    }
    endStartup(startupId);
    // The launch's time is the user's action this answers: a window manager that prevents
    // focus stealing compares it with the user's last action elsewhere. Qt's own request
    // carries the time of the last event it read, which may be long past.
    const unsigned long launched = X11WindowSupport::startupTime(startupId);
    if (launched != 0 && X11WindowSupport::windowManagerRunning()) {
        X11WindowSupport::activate(this, launched);
    } else {
        activateWindow();
    }
}

void MainWindow::endStartup(const QString& startupId) { X11WindowSupport::completeStartup(this, startupId); }

void MainWindow::showGearMenu(std::function<void(QString)> answer) {
    auto* gear = new GearMenu(this);
    gear_ = gear;
    connect(gear, &GearMenu::answered, this, [this, gear, answer = std::move(answer)](const QString& id) {
        answer(id);
        gear->deleteLater();
        Q_EMIT gearAnswered(id);
    });
    connect(gear, &GearMenu::shown, this, &MainWindow::gearMenuShown);
    gear->popup(QCursor::pos());
}

void MainWindow::saveBeforeExit(std::function<void(bool)> completion) {
    quit_->saveBeforeExit(std::move(completion));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (quit_->finished()) {
        event->accept();
        return;
    }
    // Every close is a quit, and every quit waits for the application's saves.
    event->ignore();
    quit_->requestQuit();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == otherFocus_ && otherFocus_ != nullptr && event->type() == QEvent::Hide) {
        otherFocus_->removeEventFilter(this);
        reclaimFocus(otherFocus_);
    }
    if (dragging_) {
        if (event->type() == QEvent::MouseMove) {
            move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragOffset_);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            dragging_ = false;
            qApp->removeEventFilter(this);
            Q_EMIT dragEnded();
        }
    }
    if (event->type() == QEvent::Expose && watched == windowHandle() && !paintPending_.isEmpty()) {
        // The window paints what is dirty and flushes it while it handles the exposure,
        // which comes after this filter.
        QTimer::singleShot(0, this, &MainWindow::reportFrameIfShown);
    }
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // An update request paints and flushes whatever is dirty, if the window is shown.
    if (event->type() == QEvent::UpdateRequest) {
        reportFrameIfShown();
    }
    return handled;
}

void MainWindow::reportFrameIfShown() {
    // Not from a paint event of our own: a page that fills the window with an opaque
    // background (the editor's) leaves the widgets under it no paint event at all.
    const QWindow* handle = windowHandle();
    if (paintPending_.isEmpty() || !isVisible() || !testAttribute(Qt::WA_Mapped) || handle == nullptr ||
        !handle->isExposed()) {
        return;
    }
    // Reported once the frame is out, on the next turn of the loop.
    const QString mode = std::exchange(paintPending_, QString());
    QTimer::singleShot(0, this, [this, mode] { Q_EMIT modePainted(mode); });
}

}  // namespace host
