#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace vantlo::seam {

// The four privacy permissions and what the capture side answers for each.
enum class PermissionKind { screenRecording, microphone, accessibility, camera };
enum class PermissionStatus { granted, denied, notDetermined, restricted, unsupported };

// What start-up, the root view and the permission pages need of the capture side's
// permissions. The inert default opens nothing and asks nothing.
class Permissions {
public:
    virtual ~Permissions() = default;
    // Missing kinds read as unsupported.
    virtual PermissionStatus status(PermissionKind kind) const = 0;
    virtual QCoro::Task<void> refreshAll() = 0;
    // Asks the system; the answer replaces the kind's status.
    virtual QCoro::Task<void> request(PermissionKind kind) = 0;
    // Opens the desktop's settings for the kind; false when nothing could be opened.
    virtual QCoro::Task<bool> openSettings(PermissionKind kind) = 0;
    virtual QCoro::Task<void> showScreenRecordingGuide() = 0;
    virtual QCoro::Task<void> showAccessibilityGuide() = 0;
    // Called after every change of a status.
    virtual std::uint64_t addListener(std::function<void()> listener) = 0;
    virtual void removeListener(std::uint64_t id) = 0;
};

class InertPermissions : public Permissions {
public:
    // As an X11 session answers: the screen can be captured, the rest has no permission here.
    PermissionStatus status(PermissionKind kind) const override {
        return kind == PermissionKind::screenRecording ? PermissionStatus::granted : PermissionStatus::unsupported;
    }
    QCoro::Task<void> refreshAll() override { co_return; }
    QCoro::Task<void> request(PermissionKind) override { co_return; }
    QCoro::Task<bool> openSettings(PermissionKind) override { co_return false; }
    QCoro::Task<void> showScreenRecordingGuide() override { co_return; }
    QCoro::Task<void> showAccessibilityGuide() override { co_return; }
    std::uint64_t addListener(std::function<void()>) override { return 0; }
    void removeListener(std::uint64_t) override {}
};

// An analytics, diagnostics or feedback sender. The inert default sends nothing.
class TelemetryService {
public:
    virtual ~TelemetryService() = default;
    virtual QCoro::Task<void> load() { co_return; }
    virtual void setEnabled(bool) {}
    virtual void capture(const QString& /*event*/, const QVariantMap& /*properties*/ = {}) {}
    virtual void flush() {}
};

// The breadcrumb session file of this run.
class CrumbStore {
public:
    virtual ~CrumbStore() = default;
    virtual bool enabled() const { return false; }
    virtual void start() {}
    virtual void writeIfDirty() {}
    virtual void setEnabled(bool) {}
    virtual void setActivity(std::optional<QVariantMap>) {}
    virtual void clearOnCleanExit() {}
};

// The previous run's breadcrumb session, as the crash scan attaches it.
struct PersistedSession {
    QString sessionId;
};

// An interrupted recording found at start-up.
struct RecoveryCandidate {
    QString sessionId;
    QString folder;
};

}  // namespace vantlo::seam
