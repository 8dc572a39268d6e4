/*
 * Renders the music and the recording's edited audio into temporary WAV files with ffmpeg and
 * keeps two players of those files at the editor's playhead. update() compares a render key and
 * arms a debounce timer, which starts render(); that prepares new players through prepareRender()
 * and swaps them into the shared State. sync() stores the newest request, and syncLoop() applies
 * requests one at a time, with MusicTransport deciding when to seek. Other calls can run during an
 * await, so the coroutines check the generation or the installed player before they go on changing
 * State.
 */
#include "quorvane_engine/utils/json_util.h"
#include "quorvane_engine/audio/music_preview.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "quorvane_engine/audio/music_filter_graph.h"
#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/export/slice_filter_graph.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

using Player = std::shared_ptr<PreviewAudioPlayer>;
using Folder = std::unique_ptr<QTemporaryDir>;

// One call of sync() kept as a value, so that a busy loop or a later render can still act on it.
struct SyncRequest {
    bool playing = false;
    Duration position{0};
    int seekCounter = 0;
    double rate = 1.0;
};

// Held by shared_ptr because coroutines keep a copy across their awaits: State outlives the
// MusicPreview until the last of them ends, and `disposed` tells them that the owner is gone.
struct MusicPreview::State {
    QString videoPath;
    Callbacks callbacks;
    MusicPreviewSeams seams;
    Player musicPlayer;
    Player recordingPlayer;
    // The music's live volume, 0.0 while it is muted or absent. The player gets half of it, since
    // the file is rendered at volume 2.0.
    double volume = 0.0;
    // Not owned: it points at the process held in prepareRender()'s frame and is null when there
    // is nothing to kill.
    ChildProcess* renderProcess = nullptr;
    Folder folder;
    MusicPreviewSeams::CancelTimer cancelTimer;
    // Goes up with each new render key and on dispose. A render started as number 3 sees
    // current(3) turn false as soon as update() makes it 4.
    int generation = 0;
    bool disposed = false;
    std::optional<std::string> lastRenderKey;
    // True while syncLoop() runs, so that sync() never starts a second loop on the same players.
    bool syncing = false;
    MusicTransport transport;
    std::optional<SyncRequest> lastRequest;
    // A single slot in which the newest request wins: three sync() calls during one await leave
    // just the third to be applied.
    std::optional<SyncRequest> pendingRequest;

    bool current(int renderGeneration) const { return !disposed && generation == renderGeneration; }
    Duration now() const { return seams.clock(); }
    void status(const std::optional<QString>& text) const {
        if (callbacks.onStatus) {
            callbacks.onStatus(text);
        }
    }
    void readyChanged(bool ready) const {
        if (callbacks.onReadyChanged) {
            callbacks.onReadyChanged(ready);
        }
    }
    // Empties the member before calling the function, so a repeated cancel finds nothing to do.
    void cancelDebounce() {
        if (cancelTimer) {
            std::exchange(cancelTimer, {})();
        }
    }
    // Leaves the pointer in place; prepareRender() clears it once the process has exited.
    void killRender() const {
        if (renderProcess != nullptr) {
            renderProcess->kill();
        }
    }
};

namespace {

const ZoneLogger& log() { return AppLogger::ffmpeg(); }

// Started and not awaited: a failure is logged, never thrown into the event loop.
QCoro::Task<> runLogged(QCoro::Task<> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        log().warning(QStringLiteral("Music preview: %1 failed").arg(QLatin1String(what)), QString::fromUtf8(e.what()));
    } catch (...) {
        log().warning(QStringLiteral("Music preview: %1 failed").arg(QLatin1String(what)));
    }
}

// For player steps whose failure must not stop the steps after them, such as releasing the old
// players after a failed pause.
QCoro::Task<> ignoringErrors(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Waits for every task (all already running) and then rethrows the first failure.
QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks) {
    std::exception_ptr first;
    for (QCoro::Task<>& task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

// Keeps the order music, recording and drops nulls. The recording's player is null when the
// recording graph has no audio label.
std::vector<Player> present(const Player& a, const Player& b) {
    std::vector<Player> out;
    for (const Player& p : {a, b}) {
        if (p) {
            out.push_back(p);
        }
    }
    return out;
}

// Silences and pauses what plays, disposes both players, then deletes the folder. Nobody waits.
QCoro::Task<> releaseResources(Player music, Player recording, Folder folder) {
    // Parameters are taken by value, so this coroutine owns the players and the folder until it
    // ends, even though its starter has long returned.
    const std::vector<Player> players = present(music, recording);
    for (const Player& player : players) {
        if (player->initialized()) {
            co_await ignoringErrors(player->setVolume(0.0));
            if (player->playing()) {
                co_await ignoringErrors(player->pause());
            }
        }
    }
    for (const Player& player : players) {
        try {
            co_await player->dispose();
        } catch (const std::exception& e) {
            log().warning(QStringLiteral("Music preview: disposing a player failed"), QString::fromUtf8(e.what()));
        }
    }
    // Destroying the QTemporaryDir removes the WAV files, so this waits until the players that
    // read them are disposed.
    folder.reset();
}

void startRelease(Player music, Player recording, Folder folder) {
    if (!music && !recording && !folder) {
        return;
    }
    runLogged(releaseResources(std::move(music), std::move(recording), std::move(folder)), "releasing players");
}

// What one render has made so far, discarded unless it gets installed.
struct Made {
    Folder folder;
    Player music;
    Player recording;

    void discard() { startRelease(std::move(music), std::move(recording), std::move(folder)); }
};

// The "file:" prefix stops ffmpeg from reading a name such as "take:1.mp4" as a protocol called
// "take". The whitelist limits what the input itself may open to files and pipes.
QStringList inputArguments(const QString& path) {
    return {QStringLiteral("-protocol_whitelist"), QStringLiteral("file,pipe"), QStringLiteral("-i"),
            QStringLiteral("file:") + QFileInfo(path).absoluteFilePath()};
}

// Muted from the start, so nothing is heard until render() sets the real volume after the swap.
QCoro::Task<> openPlayer(Player player) {
    co_await player->open();
    co_await player->setVolume(0.0);
}

// Steps up to the players opened and placed; false when the render went stale on the way
// (what it made is then left in `made` for the caller to discard). Throws on failure.
QCoro::Task<bool> prepareRender(std::shared_ptr<MusicPreview::State> s, EditorProjectState project,
                                std::vector<AudioStreamInfo> streams, int generation, double seconds, Made& made) {
    // Dereferenced without a test: render() has already returned when there is no music.
    const MusicTrack music = *project.timeline().music();
    const QString root = s->seams.temporaryRoot.isEmpty() ? QDir::tempPath() : s->seams.temporaryRoot;
    made.folder = std::make_unique<QTemporaryDir>(root + QStringLiteral("/quorvane-music-preview-XXXXXX"));
    if (!made.folder->isValid()) {
        throw std::runtime_error("Could not create a temporary folder: " + made.folder->errorString().toStdString());
    }

    ExportFilterGraphOptions graphOptions;
    graphOptions.includeVideo = false;
    const NSliceFilterGraph recordingGraph = buildExportFilterGraph(streams, project, graphOptions);
    // Without an audible part the music file is still written, as silence of the full edited
    // length. render() can then count on a music player whose duration covers the edit.
    const bool audible = music.segmentDuration() > 0 && music.length(seconds) > 0;
    // Volume is fixed at 2.0 and mute removed, because both are applied live on the player. A live
    // volume of 1.0 becomes a player volume of 0.5, and 2.0 becomes 1.0, so louder settings up to
    // 2.0 need no new render.
    const QString musicStatement =
        audible ? buildMusicGraph(project.timeline().clips(), streams, music.copyWith({.volume = 2.0, .muted = false}),
                                  seconds, 0)
                : QStringLiteral("anullsrc=r=48000:cl=stereo,atrim=duration=") + ffSpeedText(seconds) +
                      QStringLiteral("[music]");
    QStringList statements;
    if (!recordingGraph.graph().isEmpty()) {
        statements << recordingGraph.graph();
    }
    statements << musicStatement;
    const bool withRecording = recordingGraph.audioLabel().has_value();

    // ffmpeg's own message for a full disk says nothing useful; check the room first.
    const std::int64_t needed =
        std::int64_t(std::ceil(seconds * double(MusicPreview::kWavBytesPerSecond))) * (withRecording ? 2 : 1);
    if (s->seams.freeBytes(made.folder->path()) < needed) {
        throw std::runtime_error(kMusicPreviewNoTempSpace);
    }

    const QString musicWav = made.folder->filePath(QStringLiteral("music.wav"));
    const QString recordingWav = made.folder->filePath(QStringLiteral("recording.wav"));
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    // Input 0 is the music file, or the video once more when the music is silent, so the video is
    // input 1 in both cases.
    args << inputArguments(audible ? QString::fromStdString(music.path()) : s->videoPath);
    args << inputArguments(s->videoPath);
    args << QStringLiteral("-filter_complex") << statements.join(QLatin1Char(';')) << QStringLiteral("-map")
         << QStringLiteral("[music]") << QStringLiteral("-c:a") << QStringLiteral("pcm_f32le") << musicWav;
    if (withRecording) {
        args << QStringLiteral("-map") << *recordingGraph.audioLabel() << QStringLiteral("-c:a")
             << QStringLiteral("pcm_f32le") << recordingWav;
    }

    auto process = std::make_unique<ChildProcess>(QStringLiteral("ffmpeg"), Ffmpeg::resolve(), args);
    co_await process->start();
    // While start() was awaited renderProcess was not set, so a newer update() had nothing to
    // kill. The stale process is killed here instead, and its exit is still awaited below.
    if (!s->current(generation)) {
        process->kill();
    } else {
        s->renderProcess = process.get();
    }
    const ChildExit exit = co_await process->waitForExit();
    // A newer render may have stored its own process here in the meantime, and that pointer must
    // stay.
    if (s->renderProcess == process.get()) {
        s->renderProcess = nullptr;
    }
    // Checked before throwIfFailed(), so that a render killed because it was superseded ends
    // quietly and not as an error.
    if (!s->current(generation)) {
        co_return false;
    }
    process->throwIfFailed(exit);
    if (exit.killedByUs) {
        co_return false;
    }

    made.music = s->seams.players(musicWav);
    if (withRecording) {
        made.recording = s->seams.players(recordingWav);
    }
    {
        // Both players open at the same time, and awaitAll() waits for the second even when the
        // first fails, so neither is still opening when `made` is discarded.
        std::vector<QCoro::Task<>> opening;
        opening.push_back(openPlayer(made.music));
        if (made.recording) {
            opening.push_back(openPlayer(made.recording));
        }
        co_await awaitAll(std::move(opening));
    }
    if (!s->current(generation)) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<> render(std::shared_ptr<MusicPreview::State> s, EditorProjectState project,
                     std::vector<AudioStreamInfo> streams, int generation) {
    const double seconds = toSeconds(totalEditedDuration(project.timeline().clips()));
    // Written as !(seconds > 0) so that NaN is turned away along with zero and negative lengths.
    if (!project.timeline().music() || !(seconds > 0)) {
        s->status(std::nullopt);
        co_return;
    }

    Made made;
    std::exception_ptr failure;
    bool fresh = false;
    Duration position{0};
    bool playing = false;
    try {
        fresh = co_await prepareRender(s, project, streams, generation, seconds, made);
        if (fresh) {
            const Duration duration = made.music->duration();
            if (s->lastRequest) {
                // The inner max keeps the upper bound from falling below zero, which std::clamp
                // does not allow. With a 10 s file a request for 12 s gives position 10 s and
                // playing false, as nothing is left to play.
                position = std::clamp(s->lastRequest->position, Duration(0), std::max(Duration(0), duration));
                playing = s->lastRequest->playing && position < duration;
            }
            if (position != Duration(0)) {
                std::vector<QCoro::Task<>> seeking;
                for (const Player& p : present(made.music, made.recording)) {
                    seeking.push_back(p->seekTo(position));
                }
                co_await awaitAll(std::move(seeking));
                // The project may have changed during the seek, so the result of prepareRender()
                // no longer proves that this render is current.
                fresh = s->current(generation);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // Released before the stale check, because a failed render must give back its folder and
        // players whether or not anyone is told about the failure.
        made.discard();
        if (!s->current(generation)) {
            co_return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log().warning(QStringLiteral("Music preview render failed"), QString::fromUtf8(e.what()));
        } catch (...) {
            log().warning(QStringLiteral("Music preview render failed"));
        }
        // With an earlier preview still installed the status line is just cleared, as that preview
        // stays in use; "unavailable" is shown only when there is no music player. onError is
        // called in both cases.
        s->status(s->musicPlayer ? std::nullopt : std::optional<QString>(QString::fromUtf8(kMusicPreviewUnavailable)));
        if (s->callbacks.onError) {
            s->callbacks.onError(QString::fromUtf8(kMusicPreviewFailed));
        }
        co_return;
    }
    if (!fresh) {
        made.discard();
        co_return;
    }

    // The old players fall silent before the new ones take over.
    {
        const std::vector<Player> old = present(s->musicPlayer, s->recordingPlayer);
        for (const Player& p : old) {
            co_await ignoringErrors(p->setVolume(0.0));
        }
        for (const Player& p : old) {
            if (p->playing()) {
                co_await ignoringErrors(p->pause());
            }
        }
    }
    // Last chance to give up before the swap: silencing the old players awaited, and update() or
    // dispose() may have run.
    if (!s->current(generation)) {
        made.discard();
        co_return;
    }

    // The swap has no await in it, so other code never sees a new player beside an old folder.
    // From here on update() and dispose() act on the new players.
    Player oldMusic = std::exchange(s->musicPlayer, made.music);
    Player oldRecording = std::exchange(s->recordingPlayer, made.recording);
    Folder oldFolder = std::exchange(s->folder, std::move(made.folder));
    const Player music = made.music;
    const Player recording = made.recording;
    // Read from State and not from the rendered project, because a volume change during the render
    // starts no new one and would otherwise be lost.
    co_await ignoringErrors(music->setVolume(std::clamp(s->volume / 2.0, 0.0, 1.0)));
    if (recording) {
        co_await ignoringErrors(recording->setVolume(1.0));
    }
    const double rate = s->lastRequest ? s->lastRequest->rate : 1.0;
    if (playing) {
        std::vector<QCoro::Task<>> starting;
        for (const Player& p : present(music, recording)) {
            starting.push_back(p->play());
        }
        co_await ignoringErrors(awaitAll(std::move(starting)));
    }
    if (rate != 1.0) {
        std::vector<QCoro::Task<>> speeding;
        for (const Player& p : present(music, recording)) {
            speeding.push_back(p->setSpeed(rate));
        }
        co_await ignoringErrors(awaitAll(std::move(speeding)));
    }
    // Comes before the ownership test below, since the old players are held only by these locals
    // and must be released on either path.
    startRelease(std::move(oldMusic), std::move(oldRecording), std::move(oldFolder));
    // Disposed, or cleared by a newer update, while the players started: they are no longer ours.
    if (s->disposed || s->musicPlayer != music) {
        co_return;
    }

    s->transport = MusicTransport();
    if (s->lastRequest) {
        // Called for its side effect, with the answer ignored: it records where the new players
        // stand, so the sync requested below does not seek them again without need.
        s->transport.needsSeek(s->now(), playing, position, s->lastRequest->seekCounter, s->lastRequest->rate);
    }
    s->readyChanged(true);
    s->status(std::nullopt);
    if (s->callbacks.requestSync) {
        s->callbacks.requestSync();
    }
}

// Runs synchronously up to its first real wait, so `syncing` is already set when sync() gets
// control back from starting it.
QCoro::Task<> syncLoop(std::shared_ptr<MusicPreview::State> s) {
    s->syncing = true;
    while (s->pendingRequest && !s->disposed) {
        const SyncRequest request = *std::exchange(s->pendingRequest, std::nullopt);
        const Player music = s->musicPlayer;
        // The request is already taken out of the slot, so `continue` ends the loop unless another
        // one has arrived.
        if (!music || !music->initialized()) {
            continue;
        }
        try {
            const Duration duration = music->duration();
            const Duration position = std::clamp(request.position, Duration(0), std::max(Duration(0), duration));
            const bool playing = request.playing && position < duration;
            const bool seek = s->transport.needsSeek(s->now(), playing, position, request.seekCounter, request.rate);
            const std::vector<Player> players = present(music, s->recordingPlayer);
            // True once the players copied above are no longer the installed ones; tested after
            // the awaits so that released players get no further commands.
            auto changed = [&] { return s->disposed || s->musicPlayer != music; };

            if (!playing) {
                std::vector<QCoro::Task<>> pausing;
                for (const Player& p : players) {
                    if (p->playing()) {
                        pausing.push_back(p->pause());
                    }
                }
                co_await awaitAll(std::move(pausing));
            }
            if (changed()) {
                continue;
            }
            if (seek) {
                std::vector<QCoro::Task<>> seeking;
                for (const Player& p : players) {
                    seeking.push_back(p->seekTo(position));
                }
                co_await awaitAll(std::move(seeking));
            }
            // A newer request makes starting at this position pointless. Skipping is harmless to
            // the next pass, because it asks the players themselves whether they play and does not
            // rely on what the transport recorded.
            if (changed() || s->pendingRequest) {
                continue;
            }
            if (playing) {
                std::vector<QCoro::Task<>> starting;
                for (const Player& p : players) {
                    if (!p->playing()) {
                        starting.push_back(p->play());
                    }
                }
                co_await awaitAll(std::move(starting));
            }
            if (changed()) {
                continue;
            }
            std::vector<QCoro::Task<>> speeding;
            for (const Player& p : players) {
                if (p->speed() != request.rate) {
                    speeding.push_back(p->setSpeed(request.rate));
                }
            }
            co_await awaitAll(std::move(speeding));
        } catch (...) {
            // A player that fails one step is asked again by the next request.
        }
    }
    s->syncing = false;
}

std::function<Duration()> steadyStopwatch() {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // Nanoseconds divided by 1000 give the microseconds that Duration counts. The timer is shared
    // because a std::function must be copyable.
    return [timer] { return Duration(timer->nsecsElapsed() / 1000); };
}

// The returned function holds the timer's only lasting reference, so the caller must keep it:
// dropping it stops the timer just as calling it does.
MusicPreviewSeams::CancelTimer startQtTimer(std::chrono::milliseconds delay, std::function<void()> fire) {
    // Deleted later: cancelling may happen inside the timer's own signal.
    std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* t) {
        t->stop();
        t->deleteLater();
    });
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(fire));
    timer->start(delay);
    return [timer] { timer->stop(); };
}

}  // namespace

bool MusicTransport::needsSeek(Duration now, bool playing, Duration position, int seekCounter, double rate) {
    const Duration elapsed = time_ ? now - *time_ : Duration(0);
    Duration predicted = position;
    if (position_) {
        predicted = *position_;
        if (playing_) {
            // Uses the rate of the previous call, which applied during the elapsed time. Players
            // at 1 s with rate 1.5 are expected at 4 s two seconds later; a playhead at 4.2 s is
            // 200 ms off and needs no seek, one at 4.3 s does.
            predicted += Duration(std::llround(double(elapsed.count()) * rate_));
        }
    }
    bool answer;
    if (!position_ || playing != playing_ || !seekCounter_ || seekCounter != *seekCounter_) {
        answer = true;
    } else if (!playing) {
        answer = position != *position_;
    } else {
        // The division drops the fraction, so a drift of 250.9 ms counts as 250 and is still
        // tolerated.
        const std::int64_t driftMs = std::abs((position - predicted).count()) / 1000;
        answer = driftMs > kDriftToleranceMs;
    }
    // Stored whatever the answer, so the next prediction starts from this report and not from the
    // last seek.
    position_ = position;
    time_ = now;
    playing_ = playing;
    rate_ = rate;
    seekCounter_ = seekCounter;
    return answer;
}

std::string musicPreviewRenderKey(const EditorProjectState& project, const std::vector<AudioStreamInfo>& streams) {
    Json key = Json::object();
    const auto& music = project.timeline().music();
    // Volume and mute are levelled out, so moving the volume from 0.5 to 0.8 gives the same text
    // and no render.
    key["music"] = music ? music->copyWith({.volume = 1.0, .muted = false}).toJson() : Json(nullptr);
    Json clips = Json::array();
    for (const ClipSlice& slice : project.timeline().clips()) {
        clips.push_back(slice.toJson());
    }
    key["clips"] = std::move(clips);
    Json list = Json::array();
    for (const AudioStreamInfo& stream : streams) {
        list.push_back(Json::array({stream.audioIndex(), stream.startMicros(), stream.channels()}));
    }
    key["streams"] = std::move(list);
    return key.dump();
}

MusicPreview::MusicPreview(QString videoPath, Callbacks callbacks, MusicPreviewSeams seams)
    : state_(std::make_shared<State>()) {
    state_->videoPath = std::move(videoPath);
    state_->callbacks = std::move(callbacks);
    if (!seams.clock) {
        seams.clock = steadyStopwatch();
    }
    if (!seams.startTimer) {
        seams.startTimer = startQtTimer;
    }
    if (!seams.freeBytes) {
        seams.freeBytes = [](const QString& folder) -> std::int64_t { return QStorageInfo(folder).bytesAvailable(); };
    }
    // The one seam without a default, so an empty factory fails here and not in the middle of a
    // render.
    if (!seams.players) {
        throw std::invalid_argument("MusicPreview needs a player factory");
    }
    state_->seams = std::move(seams);
}

MusicPreview::~MusicPreview() { dispose(); }

void MusicPreview::update(const EditorProjectState& project, const std::vector<AudioStreamInfo>& streams) {
    const std::shared_ptr<State> s = state_;
    if (s->disposed) {
        return;
    }
    const auto& music = project.timeline().music();
    // Handled before the key comparison, because the key hides volume and mute and the early
    // return below would skip them.
    const double live = (!music || music->muted()) ? 0.0 : music->volume();
    if (live != s->volume) {
        s->volume = live;
        if (s->musicPlayer) {
            runLogged(ignoringErrors(s->musicPlayer->setVolume(std::clamp(live / 2.0, 0.0, 1.0))), "volume");
        }
    }

    std::string key = musicPreviewRenderKey(project, streams);
    if (s->lastRenderKey == key) {
        return;
    }
    // Stored when the render is scheduled, not when it succeeds, so repeated updates with an
    // unchanged project do not restart the debounce.
    s->lastRenderKey = std::move(key);
    // Raised before the kill, so that the render waiting for that process already finds itself
    // stale when it resumes.
    ++s->generation;
    s->cancelDebounce();
    s->killRender();

    if (!music) {
        // State is emptied before the callbacks run, so a callback that looks at the preview finds
        // no players.
        Player oldMusic = std::exchange(s->musicPlayer, nullptr);
        Player oldRecording = std::exchange(s->recordingPlayer, nullptr);
        Folder oldFolder = std::move(s->folder);
        s->readyChanged(false);
        s->status(std::nullopt);
        startRelease(std::move(oldMusic), std::move(oldRecording), std::move(oldFolder));
        return;
    }
    if (!s->musicPlayer) {
        s->status(QString::fromUtf8(kMusicPreviewPreparing));
    }
    const int generation = s->generation;
    // The timer holds only a weak reference: a pending debounce does not keep State alive, and
    // does nothing if State is gone.
    std::weak_ptr<State> weak = s;
    s->cancelTimer = s->seams.startTimer(kDebounce, [weak, project, streams, generation] {
        const std::shared_ptr<State> s = weak.lock();
        if (!s || !s->current(generation)) {
            return;
        }
        s->cancelTimer = {};
        runLogged(render(s, project, streams, generation), "render");
    });
}

void MusicPreview::sync(Duration position, bool playing, int seekCounter, double rate) {
    const std::shared_ptr<State> s = state_;
    if (s->disposed) {
        return;
    }
    const SyncRequest request{playing, position, seekCounter, rate};
    // Kept even without a player, so that a render finishing later can place its players at the
    // current playhead.
    s->lastRequest = request;
    if (!s->musicPlayer) {
        return;
    }
    s->pendingRequest = request;
    if (s->syncing) {
        return;
    }
    runLogged(syncLoop(s), "sync");
}

void MusicPreview::dispose() {
    const std::shared_ptr<State> s = state_;
    if (s->disposed) {
        return;
    }
    // Set first, so coroutines that resume from here on stop at their checks. No callback is
    // called from this function.
    s->disposed = true;
    ++s->generation;
    s->pendingRequest.reset();
    s->cancelDebounce();
    s->killRender();
    Player music = std::exchange(s->musicPlayer, nullptr);
    Player recording = std::exchange(s->recordingPlayer, nullptr);
    Folder folder = std::move(s->folder);
    startRelease(std::move(music), std::move(recording), std::move(folder));
}

PreviewAudioPlayer* MusicPreview::musicPlayer() const { return state_->musicPlayer.get(); }
PreviewAudioPlayer* MusicPreview::recordingPlayer() const { return state_->recordingPlayer.get(); }
bool MusicPreview::renderRunning() const { return state_->renderProcess != nullptr; }
std::optional<QString> MusicPreview::folder() const {
    return state_->folder ? std::optional<QString>(state_->folder->path()) : std::nullopt;
}

}  // namespace quorvane
