#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QVariant>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "host/capture/camera_devices.h"
#include "toolkit/encodable_value.h"

class QMenu;

namespace host {

class PulseSources;

// A pop-up menu at the pointer, without a nested event loop: answers once when it
// closes with the chosen entry's data, or an invalid value when dismissed.
class ChoiceMenu : public QObject {
    Q_OBJECT
public:
    explicit ChoiceMenu(QObject* parent = nullptr);
    ~ChoiceMenu() override;
    QMenu* menu() const { return menu_; }
    void addChoice(const QString& title, QVariant data, bool checked = false);
    void addNote(const QString& title);
    void popup(QPoint at);
    // The data of the chosen entry; invalid when dismissed.
    QCoro::Task<QVariant> answer();

Q_SIGNALS:
    void answered();

private:
    QMenu* menu_;
    QVariant selected_;
    bool done_ = false;
};

// The area picker: the whole virtual desktop dimmed, the dragged rectangle clear.
// Answers once with the region map, or null when abandoned.
class RegionOverlay : public QWidget {
    Q_OBJECT
    // The "W × H" shown beside the dragged rectangle; empty before a press.
    Q_PROPERTY(QString sizeLabel READ sizeLabel)
public:
    RegionOverlay();
    QString sizeLabel() const;
    // The region picked: the monitor under the press, relative to its corner, clipped to it, in X pixels.
    static toolkit::EncodableValue regionFor(QRect logicalDrag, QPoint logicalPress, double ratio,
                                             const std::vector<std::pair<QString, QRect>>& monitors);

Q_SIGNALS:
    void answered(toolkit::EncodableValue region);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void finish(toolkit::EncodableValue region);
    std::optional<QPoint> press_;
    QPoint now_;
    bool done_ = false;
    QPixmap backdrop_;
};

// The source pickers, device menus and microphone monitor the capture channel answers.
class CapturePickers : public QObject {
    Q_OBJECT
public:
    // portalPicksSources: a Wayland desktop, whose own picker asks for the screen or window
    // as the recording starts; X11 windows (XWayland's alone) are not offered there.
    CapturePickers(QString display, PulseSources& pulse, QObject* parent = nullptr, bool portalPicksSources = false);

    // The window menu's words where the desktop picks the window.
    static constexpr const char* kDesktopPicksWindow = "The desktop will ask which window to record.";
    static constexpr const char* kChooseWindow = "Choose a window\u2026";
    ~CapturePickers() override;

    QCoro::Task<toolkit::EncodableValue> pickSource(toolkit::EncodableValue arguments);
    QCoro::Task<toolkit::EncodableValue> selectRegion();
    QCoro::Task<toolkit::EncodableValue> microphoneMenu(toolkit::EncodableValue current);
    QCoro::Task<toolkit::EncodableValue> systemAudioMenu(toolkit::EncodableValue current);
    // The cameras present now, the current one checked.
    QCoro::Task<toolkit::EncodableValue> cameraMenu(toolkit::EncodableValue current,
                                                    std::vector<CameraDevices::Device> devices);
    QCoro::Task<toolkit::EncodableValue> deviceMenu();

    // Levels 0..1 of the source's chunks; -1 when the monitor ends by itself.
    void startMicMonitor(const QString& source, std::function<void(double)> level);
    void stopMicMonitor();

    // The peak of a chunk of signed 16-bit samples as 0..1.
    static double peakOf(const QByteArray& samples);

private:
    QString display_;
    PulseSources* pulse_;
    bool portalPicksSources_ = false;
    QProcess* monitor_ = nullptr;
};

}  // namespace host
