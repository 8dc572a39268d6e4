#pragma once

#include <functional>
#include <memory>

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QWindow>

#include "host/gear_menu.h"
#include "quorvane_engine/state/one_shot_timer.h"

namespace toolkit {
class BinaryMessenger;
class MethodChannel;
}  // namespace toolkit

namespace host {

class QuitHandler;
class SandboxFiles;

// The program's one window. It changes shape on the application's request between the
// floating bar, the smaller pill and the ordinary panel window, and serves the host's
// channels: window, device, sandbox files, menu actions and saving before quit.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    struct ModeGeometry {
        int width;
        int height;
        double cornerRadius;
    };
    static constexpr ModeGeometry kBar{736, 68, 18};
    static constexpr ModeGeometry kPill{252, 52, 26};
    static constexpr QSize kPanelMinimum{1000, 780};
    static constexpr QSize kPanelSize{1100, 780};
    static constexpr int kTopGap = 24;

    using MakeTimer = std::function<std::unique_ptr<quorvane::OneShotTimer>()>;
    // Ends the program; clean is false for a forced end.
    using Finish = std::function<void(bool clean)>;

    MainWindow(toolkit::BinaryMessenger& messenger, MakeTimer makeTimer, Finish finish);
    ~MainWindow() override;

    // The application's root view: the window's only content.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Opens the host's channels, registers the plug-ins and shows the bar.
    void wake();

    // Where the panel opens on a screen whose free area is `area`: centred, and made
    // smaller than its usual size where the area is, so that none of it is off screen.
    static QRect panelGeometry(const QRect& area);

    const QString& currentMode() const { return currentMode_; }
    void applyMode(const QString& mode);
    void setBarSize(double width, double height);
    void startWindowDrag();
    void hideBar();
    // Another start of the program asked for it: the window comes out of hiding, on top, with
    // the keyboard focus. The launcher's start-up id (X11) or activation token (Wayland), when
    // that start had one, vouches to the window manager that the user asked, and ends the
    // launcher's busy cursor.
    void bringToFront(const QString& startupId = {}, const QString& activationToken = {});
    // Ends a launcher's start-up notification without coming forward (a take runs).
    void endStartup(const QString& startupId);
    void showGearMenu(std::function<void(QString)> answer);
    GearMenu* gearMenu() const { return gear_; }
    bool dragging() const { return dragging_; }

    // Asks the application to finish pending saves; every close and quit goes through it.
    void saveBeforeExit(std::function<void(bool)> completion);
    QuitHandler& quitHandler() const { return *quit_; }

    // Whether translucent windows are cut to shape here (no compositor).
    void setShapeMasks(bool masks) { shapeMasks_ = masks; }

Q_SIGNALS:
    // Once the window shows its first frame in a mode: exposed, its dirty content painted
    // and flushed, whichever widget inside did the painting.
    void modePainted(const QString& mode);
    void gearMenuShown();
    // The gear menu's answer, empty when dismissed.
    void gearAnswered(const QString& id);
    // A drag that follows the pointer (no window manager) began or ended.
    void dragStarted();
    void dragEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void configureFloating(const ModeGeometry& geometry);
    void configurePanel();
    void setTranslucent(bool translucent);
    void updateMask();
    void sendMenuAction();
    // Reports the pending mode when the window is on screen and has just been synced.
    void reportFrameIfShown();
    // A dialog of ours that had the keyboard closes and nobody takes it: the window takes it
    // back, or no shortcut would work until it is clicked.
    void onFocusWindowChanged(QWindow* now);
    void reclaimFocus(QWindow* closed);

    toolkit::BinaryMessenger& messenger_;
    std::unique_ptr<toolkit::MethodChannel> projectSaveChannel_;
    std::unique_ptr<toolkit::MethodChannel> menuChannel_;
    std::unique_ptr<SandboxFiles> sandboxFiles_;
    QuitHandler* quit_;
    QWidget* content_ = nullptr;
    QString currentMode_ = QStringLiteral("bar");
    double cornerRadius_ = kBar.cornerRadius;
    bool shapeMasks_ = false;
    QPointer<GearMenu> gear_;
    bool dragging_ = false;
    QPoint dragOffset_;
    // A bar hidden where no window manager could iconify it: off screen until asked for.
    bool barHidden_ = false;
    // The other window of ours (a dialog, a file panel) that has the keyboard, if any.
    QPointer<QWindow> otherFocus_;
    // The mode whose first frame is still to be reported.
    QString paintPending_;
};

}  // namespace host
