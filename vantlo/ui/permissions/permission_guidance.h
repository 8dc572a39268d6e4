#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/startup_seams.h"
#include "vantlo/state/permission_purpose.h"

class QLabel;
class QPushButton;

namespace vantlo {

// One permission row: its kind, label and subtitle, in display order.
struct PermissionRowSpec {
    seam::PermissionKind kind;
    QString label;
    QString subtitle;
};
const std::vector<PermissionRowSpec>& permissionRows();

// The control at the end of a row.
enum class PermissionRowAction { granted, enable, openSettings, notAvailable };
PermissionRowAction permissionRowAction(seam::PermissionStatus status, bool screenRecordingRow);

QString permissionTitle(seam::PermissionKind kind, ScreenRecordingPermissionPurpose purpose);
QString permissionBody(seam::PermissionKind kind, ScreenRecordingPermissionPurpose purpose);

inline const QString openSystemSettingsLabel = QStringLiteral("Open system settings");
inline const QString notAvailableLabel = QStringLiteral("Not available on this computer");
inline const QString openSettingsFailedText =
    QStringLiteral("Couldn't open the system settings. Open them from your desktop's menu.");

// What a row's "Enable" does: for Screen Recording, open the settings and show the guide
// when they opened; for the others, ask the system.
QCoro::Task<void> requestPermissionWithGuide(std::shared_ptr<seam::Permissions> permissions, seam::PermissionKind kind);

// One permission: an icon tile, the label over the subtitle, and the control its status calls for.
class PermissionStatusRow : public QWidget {
    Q_OBJECT
public:
    PermissionStatusRow(const PermissionRowSpec& spec, seam::PermissionStatus status, bool screenRecordingRow,
                        std::function<void()> request, std::function<void()> openSettings, QWidget* parent = nullptr);
    PermissionRowAction action() const { return action_; }
    // The row's button, when its control is one.
    QPushButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PermissionRowSpec spec_;
    PermissionRowAction action_;
    std::function<void()> request_, openSettings_;
    QPushButton* button_ = nullptr;
    QWidget* trailing_ = nullptr;
};

// The four rows over the snapshot, rebuilt whenever a status changes.
class PermissionRowsView : public QWidget {
    Q_OBJECT
public:
    explicit PermissionRowsView(std::shared_ptr<seam::Permissions> permissions, QWidget* parent = nullptr);
    ~PermissionRowsView() override;
    PermissionStatusRow* row(seam::PermissionKind kind) const;
    void rebuild();

Q_SIGNALS:
    void statusesChanged();

private:
    std::shared_ptr<seam::Permissions> permissions_;
    std::uint64_t listener_ = 0;
    std::vector<PermissionStatusRow*> rows_;
};

// The explanation of a missing permission with the way to the desktop's settings.
class PermissionDeniedBody : public QWidget {
    Q_OBJECT
public:
    PermissionDeniedBody(std::shared_ptr<seam::Permissions> permissions, seam::PermissionKind kind,
                         ScreenRecordingPermissionPurpose purpose, QWidget* parent = nullptr);
    QString errorText() const;
    QPushButton* openButton() const { return open_; }
    QPushButton* notNowButton() const { return notNow_; }
    // What the open button does; completes when its chain ends.
    QCoro::Task<void> openSettings();

private:
    std::shared_ptr<seam::Permissions> permissions_;
    seam::PermissionKind kind_;
    QLabel* error_;
    QPushButton* open_;
    QPushButton* notNow_;
};

// The explanation as a dialog over `context`.
struct PermissionDeniedDialog {
    // Completes when the dialog closes.
    static QCoro::Task<void> show(QWidget* context, std::shared_ptr<seam::Permissions> permissions,
                                  seam::PermissionKind kind);
};

// The explanation as a full page, centred.
class PermissionDeniedScreen : public QWidget {
    Q_OBJECT
public:
    PermissionDeniedScreen(std::shared_ptr<seam::Permissions> permissions, seam::PermissionKind kind,
                           ScreenRecordingPermissionPurpose purpose = ScreenRecordingPermissionPurpose::screenCapture,
                           QWidget* parent = nullptr);
    PermissionDeniedBody* body() const { return body_; }

private:
    PermissionDeniedBody* body_;
};

}  // namespace vantlo
