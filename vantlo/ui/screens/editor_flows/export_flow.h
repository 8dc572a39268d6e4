#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/export_destination.h"
#include "quorvane_engine/export/export_job.h"
#include "quorvane_engine/export/export_settings.h"
#include "quorvane_engine/export/export_settings_store.h"
#include "quorvane_engine/export/export_telemetry_store.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/export/slice_filter_graph.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/export/export_dialog.h"
#include "vantlo/ui/screens/editor_flows/export_controller.h"

class QLabel;
class QProgressBar;

namespace toolkit {
class BinaryMessenger;
class ProviderContainer;
}  // namespace toolkit

namespace vantlo {

class PendingProjectSaves;
class PlaybackScreen;

// What the editor's export flow takes from the program; tests give fakes. Empty members
// get the program's own at construction.
struct ExportFlowServices {
    // Analytics, diagnostics, breadcrumbs, the required-update state, the running-exports
    // count, motion tuning and the global preferences; without one, none of them.
    std::shared_ptr<toolkit::ProviderContainer> container;
    // For the clipboard destination.
    toolkit::BinaryMessenger* messenger = nullptr;
    std::function<QCoro::Task<quorvane::ExportSettingsStore>()> settingsStore;
    std::function<QCoro::Task<quorvane::ExportTelemetryStore>()> telemetryStore;
    std::function<QCoro::Task<quorvane::FfmpegProbeResult>(QString, std::optional<int>)> probe;
    std::function<QCoro::Task<std::optional<quorvane::ExportSettings>>(QWidget*, ExportDialogInputs)> dialog;
    // The handler of a destination; the default save panel opens over `context`.
    std::function<std::shared_ptr<quorvane::DestinationHandler>(quorvane::ExportDestination, QWidget* context)>
        destinations;
    // Makes and runs the MP4 or GIF pipeline of a job.
    std::function<QCoro::Task<quorvane::ExportPerfSummary>(quorvane::ExportJob, ExportController::Progress,
                                                           quorvane::CancelToken)>
        pipelines;
    std::function<QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>>()> deviceFrames;
    std::function<qint64()> nowMs;
    // Shows a file in the file manager.
    std::function<void(const QString&)> reveal;
    std::function<void(const QString&)> error;
    std::function<void(const QString&)> warning;
    std::function<void(const QString&, std::optional<AppAlertAction>)> success;
    // A quit or a closed window first cancels the running export through this registry.
    PendingProjectSaves* pendingSaves = nullptr;
};

// The modal content shown while an export runs: "Exporting…" over an indeterminate bar until
// the first progress value, then "Exporting… N%". It has no buttons and Escape does not
// close it.
class ExportProgressView : public QWidget {
    Q_OBJECT
public:
    explicit ExportProgressView(QWidget* parent = nullptr);
    void setProgress(std::optional<double> progress);
    QString text() const;
    bool indeterminate() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* label_;
    QProgressBar* bar_;
};

// The editor's export: gathers what the export needs, asks for the settings, the place to
// write, runs the pipeline under a progress dialog, delivers the file and reports. One export
// at a time per editor; the editor going away, a quit or a closed window cancel it through
// its token, so no partial file and no encoder outlive it.
class ExportFlow : public QObject {
    Q_OBJECT
public:
    static inline const QString kGifTooLong =
        QStringLiteral("GIF export is limited to clips of 60 seconds or less. Try MP4 instead.");
    static inline const QString kExportGone = QStringLiteral("That export is no longer available.");
    static inline const QString kRevealLabel = QStringLiteral("Show in file manager");
    static constexpr std::int64_t kGifLimitUs = 60'000'000;

    // Lives as a child of the screen.
    ExportFlow(PlaybackScreen& screen, ExportFlowServices services = {});
    ~ExportFlow() override;

    // The Export entry: does nothing while a required update waits or an export runs.
    // Completes when the flow has ended.
    QCoro::Task<void> exportProject();
    // The same for a button: nobody waits, failures are logged.
    void start();

    // From the start of the flow to its end; the top bar and the palette read it.
    bool exporting() const;
    // The output path of this editor's last successful export.
    std::optional<QString> lastExportPath() const;
    // The progress dialog's content while it is shown.
    ExportProgressView* progressView() const;

    // Cancels a running export (no effect when none runs).
    void cancelRunningExport();

    // "<movie file name up to its first dot>_export_<ms>.mp4" (or ".gif").
    static QString suggestedFileName(const QString& videoPath, quorvane::ExportFormat format, qint64 nowMs);
    // The first slice's gains (clamped 0..200) and mutes; 100 and 100 without slices.
    static quorvane::AudioMix audioMixFor(const quorvane::EditorProjectState& project);
    // 192 with an audible music bed, else the recording's own mix's rate (none when silent).
    static std::optional<int> estimateAudioKbps(const quorvane::EditorProjectState& project,
                                                const quorvane::FfmpegProbeResult& probe);

    // The container and messenger every flow made without its own uses; start-up installs them.
    static void install(std::shared_ptr<toolkit::ProviderContainer> container, toolkit::BinaryMessenger* messenger);

    // The program's services: the container's stores, the save panel, the clipboard channel.
    static ExportFlowServices defaults(std::shared_ptr<toolkit::ProviderContainer> container,
                                       toolkit::BinaryMessenger* messenger);

    // Shared with a running flow, which may outlive this object.
    struct State;

Q_SIGNALS:
    void exportingChanged(bool exporting);
    // The export itself runs (after the dialog and the save location), or has ended.
    void runningChanged(bool running);
    void lastExportPathChanged();

private:
    std::shared_ptr<State> state_;
};

}  // namespace vantlo
