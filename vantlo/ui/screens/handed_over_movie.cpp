#include "vantlo/ui/screens/handed_over_movie.h"

#include <QFileInfo>
#include <QTimer>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/countdown_controller.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/screens/editor_flows/export_flow.h"
#include "vantlo/ui/screens/open_recording.h"
#include "vantlo/ui/screens/playback_screen.h"

namespace vantlo {

namespace {

bool takeStatus(RecordingStatus s) {
    return s == RecordingStatus::recording || s == RecordingStatus::paused || s == RecordingStatus::processing;
}

bool sameFile(const QString& a, const QString& b) {
    const QFileInfo x(a);
    const QFileInfo y(b);
    const QString cx = x.canonicalFilePath();
    const QString cy = y.canonicalFilePath();
    return !cx.isEmpty() && !cy.isEmpty() ? cx == cy : x.absoluteFilePath() == y.absoluteFilePath();
}

QString nameOf(const QString& path) { return QFileInfo(path).fileName(); }

const quorvane::ZoneLogger& log() { return quorvane::AppLogger::platform(); }

template <typename T>
std::shared_ptr<T> tryRead(toolkit::ProviderContainer& container, const toolkit::Provider<T>& provider) {
    try {
        return container.read(provider);
    } catch (const std::exception&) {
        return nullptr;  // bare stores: no takes here
    }
}

}  // namespace

HandedOverMovie::HandedOverMovie(RootView& root) : QObject(&root), root_(&root) {
    recording_ = tryRead(root.container(), recordingControllerProvider);
    countdown_ = tryRead(root.container(), countdownControllerProvider);
    // Looked at after the turn of the loop: a countdown that ends starts its take right after.
    const auto changed = [self = QPointer<HandedOverMovie>(this)](const auto&) {
        if (!self) return;
        if (self->recording_ && takeStatus(self->recording_->state().status())) {
            self->lastStatus_ = self->recording_->state().status();
        }
        QTimer::singleShot(0, self, [self] {
            if (self) self->onTakeChanged();
        });
    };
    if (recording_) recordingListener_ = recording_->addListener(changed);
    if (countdown_) countdownListener_ = countdown_->addListener(changed);
}

HandedOverMovie::~HandedOverMovie() {
    if (recording_) recording_->removeListener(recordingListener_);
    if (countdown_) countdown_->removeListener(countdownListener_);
}

QString HandedOverMovie::waitsForTakeText(const QString& movie) {
    return QStringLiteral("\u201c%1\u201d opens when the recording is done.").arg(nameOf(movie));
}

QString HandedOverMovie::exportRunningText(const QString& movie, const QString& open) {
    return QStringLiteral("Couldn't open \u201c%1\u201d while \u201c%2\u201d is exporting. Open it again when the export "
                          "is done.")
        .arg(nameOf(movie), nameOf(open));
}

QString HandedOverMovie::dialogOpenText(const QString& movie) {
    return QStringLiteral("Couldn't open \u201c%1\u201d while a dialog is open in the editor. Close it, then open the "
                          "movie again.")
        .arg(nameOf(movie));
}

bool HandedOverMovie::takeRunning() const {
    if (countdown_ && countdown_->state().active) return true;
    if (!recording_) return false;
    // A take that is starting (its first frame not yet in) or whose movie is still being
    // written counts as running.
    return takeStatus(recording_->state().status()) || !recording_->canStart();
}

void HandedOverMovie::receive(const QString& movie) {
    const QString path = QFileInfo(movie).absoluteFilePath();
    if (takeRunning()) {
        waiting_ = path;
        finishedTake_.reset();
        // Only this take's end counts, not an earlier one's.
        lastStatus_ = recording_ && takeStatus(recording_->state().status()) ? recording_->state().status()
                                                                              : RecordingStatus::idle;
        log().info(QStringLiteral("A movie handed over during a take opens once the take is saved") + QStringLiteral(": ") + path);
        AppAlerts::info(waitsForTakeText(path));
        return;
    }
    if (waiting_ && finishedTake_) {
        // The take's editor is on its way: the newer movie opens over it instead.
        waiting_ = path;
        return;
    }
    startUnawaited(openNow(path), loggingErrorSink());
}

void HandedOverMovie::onTakeChanged() {
    if (!waiting_ || finishedTake_ || !root_) return;
    const RecordingStatus now = recording_ ? recording_->state().status() : RecordingStatus::idle;
    if ((countdown_ && countdown_->state().active) || takeStatus(now)) return;
    const bool hadTake = takeStatus(lastStatus_);
    // A countdown that ended has started its take, which says so when its first frame is in.
    if (!hadTake && recording_ && !recording_->canStart()) return;
    lastStatus_ = RecordingStatus::idle;
    const RecordingState* state = recording_ ? &recording_->state() : nullptr;
    if (hadTake && now == RecordingStatus::completed && state != nullptr && state->videoPath()) {
        // The take was saved and its own editor opens now: the waiting movie opens over it,
        // so that the fresh take is what the user finds on leaving it.
        finishedTake_ = QFileInfo(*state->videoPath()).absoluteFilePath();
        stackWatch_ = connect(&root_->navigator(), &RootNavigator::stackChanged, this, &HandedOverMovie::openAfterTake);
        openAfterTake();
        return;
    }
    // A countdown cancelled or a take that failed: nothing of it to show.
    const QString movie = *std::exchange(waiting_, std::nullopt);
    startUnawaited(openNow(movie), loggingErrorSink());
}

void HandedOverMovie::openAfterTake() {
    PlaybackScreen* editor = openEditor();
    if (!finishedTake_ || !waiting_ || editor == nullptr || !sameFile(editor->videoPath(), *finishedTake_)) return;
    disconnect(stackWatch_);
    const QString movie = *std::exchange(waiting_, std::nullopt);
    finishedTake_.reset();
    startUnawaited(
        [](QPointer<PlaybackScreen> take, QString movie) -> QCoro::Task<void> {
            // One movie loading at a time.
            if (take) co_await take->opened();
            co_await openRecording(movie);
        }(editor, movie),
        loggingErrorSink());
}

PlaybackScreen* HandedOverMovie::openEditor() const {
    if (!root_) return nullptr;
    const auto& routes = root_->navigator().routes();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (auto* editor = qobject_cast<PlaybackScreen*>((*it)->content())) return editor;
    }
    return nullptr;
}

QCoro::Task<void> HandedOverMovie::openNow(QString movie) {
    PlaybackScreen* editor = openEditor();
    if (editor == nullptr) {
        co_await openRecording(movie);
        co_return;
    }
    if (sameFile(editor->videoPath(), movie)) co_return;  // it is open: the window came forward
    RootNavigator& navigator = root_->navigator();
    // A menu open over the editor goes as a click elsewhere would close it.
    while (navigator.top() != nullptr && navigator.top()->kind() == Route::Kind::popup &&
           navigator.top()->content() != editor) {
        if (!navigator.removeRoute(navigator.top())) break;
    }
    if (editor->exporting()) {
        log().info(QStringLiteral("A handed-over movie was not opened during an export") + QStringLiteral(": ") + movie);
        AppAlerts::warning(exportRunningText(movie, editor->videoPath()));
        co_return;
    }
    const auto* flow = editor->findChild<ExportFlow*>();
    if ((flow != nullptr && flow->exporting()) || navigator.top() == nullptr || navigator.top()->content() != editor) {
        log().info(QStringLiteral("A handed-over movie was not opened over a dialog of the editor") + QStringLiteral(": ") + movie);
        AppAlerts::warning(dialogOpenText(movie));
        co_return;
    }
    const bool switched = co_await switchRecording(*editor, movie);
    if (!switched) {
        log().warning(QStringLiteral("A handed-over movie was not opened: the open project could not be written"),
                      movie);
    }
}

}  // namespace vantlo
