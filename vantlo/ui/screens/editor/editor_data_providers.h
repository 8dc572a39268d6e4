#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QImage>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/audio/waveform_peaks.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"

namespace vantlo::editor {

// One still frame of a movie: source time and the wanted size in pixels.
struct FrameKey {
    QString path;
    std::int64_t timeMicros = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FrameKey&) const = default;
};

struct FrameKeyHash {
    std::size_t operator()(const FrameKey& k) const noexcept;
};

struct QStringHash {
    std::size_t operator()(const QString& s) const noexcept { return qHash(s); }
};

// Values that are slow to compute and shared by whoever watches them: an entry is computed
// on its first watch, shared while watched, and dropped with its last watcher.
template <typename Key, typename Value, typename Hash>
class WatchedFamily {
public:
    using Compute = std::function<QCoro::Task<std::optional<Value>>(Key)>;

    struct Entry {
        std::shared_ptr<SharedCompletion> done = SharedCompletion::pending();
        std::optional<Value> value;
        bool finished = false;
    };
    // Holding one keeps the entry; value() completes when it was computed (none on failure).
    class Watch {
    public:
        explicit Watch(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        QCoro::Task<std::optional<Value>> value() const {
            const auto entry = entry_;
            co_await entry->done->wait();
            // A copy: every watcher gets the value (g++ 12 moves from a member in co_return).
            std::optional<Value> copy = entry->value;
            co_return copy;
        }
        bool ready() const { return entry_->finished; }
        const std::optional<Value>& current() const { return entry_->value; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    explicit WatchedFamily(Compute compute) : compute_(std::move(compute)) {}

    Watch watch(const Key& key) {
        std::erase_if(entries_, [](const auto& e) { return e.second.expired(); });
        if (const auto it = entries_.find(key); it != entries_.end()) {
            if (auto entry = it->second.lock()) return Watch(entry);
        }
        auto entry = std::make_shared<Entry>();
        entries_[key] = entry;
        startUnawaited(run(compute_, key, entry), loggingErrorSink());
        return Watch(entry);
    }
    std::size_t liveEntries() const {
        std::size_t n = 0;
        for (const auto& [k, e] : entries_) n += e.expired() ? 0 : 1;
        return n;
    }

private:
    static QCoro::Task<void> run(Compute compute, Key key, std::weak_ptr<Entry> weak) {
        std::optional<Value> value;
        try {
            value = co_await compute(key);
        } catch (...) {
            // Every failure is no value: the watcher shows its empty state.
        }
        if (auto entry = weak.lock()) {
            entry->value = std::move(value);
            entry->finished = true;
            entry->done->complete();
        }
    }

    Compute compute_;
    std::unordered_map<Key, std::weak_ptr<Entry>, Hash> entries_;
};

// "<video>.waveform.json": none when absent or unreadable in any way.
QCoro::Task<std::optional<quorvane::WaveformPeaks>> loadWaveformSidecar(QString videoPath);
// Writes the sidecar; a write error is ignored.
QCoro::Task<void> saveWaveformSidecar(QString videoPath, quorvane::WaveformPeaks peaks);

// ffmpeg's arguments for one RGBA frame of key's size at key's time on standard output.
QStringList stillFrameArguments(const FrameKey& key);
// 8-bit RGBA rows into an image of width x height (the bytes must hold them all).
QCoro::Task<QImage> decodeRgbaToImage(QByteArray bytes, int width, int height);

// The editor's three shared data sources.
class EditorDataProviders {
public:
    using WaveformFamily = WatchedFamily<QString, quorvane::WaveformPeaks, QStringHash>;
    using FrameFamily = WatchedFamily<FrameKey, QImage, FrameKeyHash>;
    struct Seams {
        // The movie's peaks; the default runs the waveform extractor.
        std::function<QCoro::Task<std::optional<quorvane::WaveformPeaks>>(QString)> extractWaveform;
        // ffmpeg's standard output for the arguments; the default runs the resolved ffmpeg.
        std::function<QCoro::Task<QByteArray>(QStringList)> runFfmpeg;
        std::function<QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>>()> loadCatalog;
    };

    explicit EditorDataProviders(Seams seams = {});

    // Sidecar first; else extracted once and written beside the movie.
    WaveformFamily::Watch waveform(const QString& videoPath) { return waveforms_.watch(videoPath); }
    FrameFamily::Watch frame(const FrameKey& key) { return frames_.watch(key); }
    // Computed once for the container's life.
    QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>> deviceFrameCatalog();

    const WaveformFamily& waveformFamily() const { return waveforms_; }
    const FrameFamily& frameFamily() const { return frames_; }

    // The computations themselves (tests call them directly).
    static QCoro::Task<std::optional<quorvane::WaveformPeaks>> computeWaveform(
        QString videoPath, std::function<QCoro::Task<std::optional<quorvane::WaveformPeaks>>(QString)> extract);
    static QCoro::Task<std::optional<QImage>> computeFrame(
        FrameKey key, std::function<QCoro::Task<QByteArray>(QStringList)> runFfmpeg);

private:
    Seams seams_;
    WaveformFamily waveforms_;
    FrameFamily frames_;
    std::shared_ptr<SharedCompletion> catalogDone_;
    std::shared_ptr<const quorvane::DeviceFrameCatalog> catalog_;
};

// The container's one instance (made on first read).
extern const toolkit::Provider<EditorDataProviders> editorDataProvidersProvider;

}  // namespace vantlo::editor
