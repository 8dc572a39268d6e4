// Records the screen the way the program does, for the crash test and the session
// benchmark: the capture plug-in, the recording controller, the session markers and the
// cursor checkpoint, wired as start-up wires them. It reports on standard output and
// records until it is stopped or killed.
//
//   recording_session_driver DISPLAY SUPPORT_FOLDER SAVE_FOLDER [PAUSE_AT_MS RESUME_AFTER_MS] [STOP_AT_MS]
//   recording_session_driver --recover SUPPORT_FOLDER      (the next start's scan and recovery)
//
// With QUORVANE_STAND_IN_CAMERA set, a stand-in camera is recorded too ("CAMERA <pid>").
// QUORVANE_INPUT_DEVICES names the folder clicks and keys are read from on Wayland;
// QUORVANE_MICROPHONE the sound server's source recorded as the microphone.
// With QUORVANE_HOLD_SYNC set, a finished take's files are never synced: the driver stays
// between "STOPPED" and "SETTLED" until it is killed.
// Lines: "RECORDING", "CAPTURING <movie>" (its first frame is in), "FFMPEG <pid>", "PAUSED", "RESUMED", "STOPPED <path>", "ERROR <text>",
// "NOTICE <text>", "STOPPING" (a timed stop is asked), "STEP <ms> <name>" (a step of that stop taken, milliseconds
// after it was asked: the plug-in's, then "stopped" as the take is shown completed), "SETTLED" (the take's files are
// on the disk, its marker is gone; the driver then ends).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

#include "host/capture/capture_plugin.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/binary_messenger.h"
#include "quorvane_engine/utils/run_task.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recovery_service.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"
#include "vantlo_macos/method_channel_vantlo_macos.h"

namespace {

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QCoro::Task<void> syncNever(QStringList) {
    const auto never = vantlo::SharedCompletion::pending();
    co_await never->wait();
}

QCoro::Task<void> exitWhenSettled(vantlo::RecordingController& controller) {
    co_await controller.settled();
    say(QStringLiteral("SETTLED"));
    QCoreApplication::exit(0);
}

// Prints "RECOVERED <path> <milliseconds>" per take, or "NOT-RECOVERED <id>".
int recoverAll(const QString& support) {
    auto markers = std::make_shared<vantlo::SessionMarkerStore>(QDir(support).filePath("current_sessions.json"));
    const QString prefs = QDir(support).filePath("preferences.ini");
    auto historyStore = std::make_shared<quorvane::RecordingHistoryStore>(
        [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); });
    vantlo::RecoveryService recovery(markers, vantlo::systemProcessRunner(), support, historyStore);
    quorvane::RecordingHistoryStore& history = *historyStore;
    QElapsedTimer clock;
    clock.start();
    const auto candidates = quorvane::runTask(recovery.scan());
    say(QStringLiteral("SCANNED %1 %2").arg(candidates.size()).arg(clock.elapsed()));
    int failures = 0;
    for (const auto& c : candidates) {
        clock.restart();
        const auto path = quorvane::runTask(recovery.recover(c, history));
        if (path) {
            say(QStringLiteral("RECOVERED %1 %2").arg(*path).arg(clock.elapsed()));
        } else {
            say(QStringLiteral("NOT-RECOVERED ") + c.marker.id());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--recover")) {
        quorvane::AppLogger::initialize();
        return recoverAll(args[2]);
    }
    if (args.size() < 4) {
        say(QStringLiteral("ERROR usage: DISPLAY SUPPORT_FOLDER SAVE_FOLDER [PAUSE_AT_MS RESUME_AFTER_MS] [STOP_AT_MS]"));
        return 2;
    }
    const QString display = args[1];
    const QString support = args[2];
    const QString saveFolder = args[3];
    const int pauseAt = args.size() > 5 ? args[4].toInt() : 0;
    const int resumeAfter = args.size() > 5 ? args[5].toInt() : 0;
    const int stopAt = args.size() > 6 ? args[6].toInt() : 0;
    quorvane::AppLogger::initialize();
    QDir().mkpath(support);
    QDir().mkpath(saveFolder);

    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    toolkit::BinaryMessenger::link(hostEnd, appEnd);
    host::CapturePlugin::Options options;
    options.display = display;
    QElapsedTimer stopClock;
    const auto step = [&stopClock](const QString& name) {
        if (stopClock.isValid()) {
            say(QStringLiteral("STEP %1 %2").arg(stopClock.elapsed()).arg(name));
        }
    };
    options.stopStep = step;
    // A stand-in webcam (a live test pattern) recorded beside the screen.
    const bool standInCamera = qEnvironmentVariableIsSet("QUORVANE_STAND_IN_CAMERA");
    if (standInCamera) {
        options.cameraSource = [](const QString&, const QString& label, QString*) {
            return std::optional(host::CameraRecorder::Source::testPattern(label));
        };
    }
    if (qEnvironmentVariableIsSet("QUORVANE_INPUT_DEVICES")) {
        options.inputDevices = qEnvironmentVariable("QUORVANE_INPUT_DEVICES");
    }
    host::CapturePlugin plugin(hostEnd, options);
    vantlo::MethodChannelVantloMacos platform(appEnd);
    auto notices = platform.recordingNoticeStream().listen(
        [](const std::string& text) { say(QStringLiteral("NOTICE ") + QString::fromStdString(text)); });
    auto markers = std::make_shared<vantlo::SessionMarkerStore>(QDir(support).filePath("current_sessions.json"));
    const QString prefs = QDir(support).filePath("preferences.ini");
    vantlo::RecordingController controller(vantlo::RecordingController::Deps{
        .platform = &platform,
        .sessionMarkerStore = markers,
        .history = std::make_shared<quorvane::RecordingHistoryStore>(
            [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); }),
        .syncFiles = qEnvironmentVariableIsSet("QUORVANE_HOLD_SYNC")
                         ? std::function<QCoro::Task<void>(QStringList)>(syncNever)
                         : std::function<QCoro::Task<void>(QStringList)>(),
    });
    controller.selectSource(QString(), vantlo::RecordingSource::screen);

    qint64 lastPid = 0;
    qint64 lastCameraPid = 0;
    bool capturing = false;
    QTimer pidWatch;
    QObject::connect(&pidWatch, &QTimer::timeout, [&] {
        if (!capturing && plugin.encodedMicros() > 0) {
            capturing = true;
            say(QStringLiteral("CAPTURING ") + controller.encoder().outputPath().value_or(QString()));
        }
        const qint64 pid = plugin.ffmpegPid();
        if (pid != 0 && pid != lastPid) {
            lastPid = pid;
            say(QStringLiteral("FFMPEG %1").arg(pid));
        }
        const qint64 camera = plugin.cameraPid();
        if (camera != 0 && camera != lastCameraPid) {
            lastCameraPid = camera;
            say(QStringLiteral("CAMERA %1").arg(camera));
        }
    });
    pidWatch.start(20);

    vantlo::RecordingStatus last = vantlo::RecordingStatus::idle;
    controller.addListener([&](const std::shared_ptr<const vantlo::RecordingState>& state) {
        const auto status = state->status();
        if (status == last) {
            return;
        }
        const auto before = last;
        last = status;
        switch (status) {
            case vantlo::RecordingStatus::recording:
                if (before == vantlo::RecordingStatus::paused) {
                    say(QStringLiteral("RESUMED"));
                } else {
                    say(QStringLiteral("RECORDING"));
                }
                break;
            case vantlo::RecordingStatus::paused:
                say(QStringLiteral("PAUSED"));
                break;
            case vantlo::RecordingStatus::completed:
                step(QStringLiteral("stopped"));
                say(QStringLiteral("STOPPED ") + state->videoPath().value_or(QString()));
                vantlo::startUnawaited(exitWhenSettled(controller), vantlo::loggingErrorSink());
                break;
            case vantlo::RecordingStatus::error:
                say(QStringLiteral("ERROR ") + state->error().value_or(QString()));
                QCoreApplication::exit(1);
                break;
            default:
                break;
        }
    });

    QTimer::singleShot(0, [&] {
        vantlo::RecordingController::LiveStart start;
        start.saveFolder = saveFolder;
        if (standInCamera) {
            start.camera = vantlo::CameraConfig("stand-in", "Stand-in camera");
        }
        if (qEnvironmentVariableIsSet("QUORVANE_MICROPHONE")) {
            start.microphone = vantlo::MicrophoneConfig(qEnvironmentVariable("QUORVANE_MICROPHONE").toStdString(), "Microphone");
        }
        vantlo::startUnawaited(controller.startRecording(std::move(start)), vantlo::loggingErrorSink());
    });
    if (pauseAt > 0) {
        QTimer::singleShot(pauseAt, [&] {
            vantlo::startUnawaited(controller.pauseRecording(), vantlo::loggingErrorSink());
            QTimer::singleShot(resumeAfter, [&] {
                vantlo::startUnawaited(controller.resumeRecording(), vantlo::loggingErrorSink());
            });
        });
    }
    if (stopAt > 0) {
        QTimer::singleShot(stopAt, [&] {
            say(QStringLiteral("STOPPING"));
            stopClock.start();
            vantlo::startUnawaited(controller.stopRecording(), vantlo::loggingErrorSink());
        });
    }
    return app.exec();
}
