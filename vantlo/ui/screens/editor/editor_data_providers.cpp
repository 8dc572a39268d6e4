/*
 * Computes the editor's waveforms, still frames and device frame catalog away from the widgets
 * that show them. A waveform comes from the JSON sidecar when that can be read, else from the
 * extractor, whose result is then saved; a frame comes from one ffmpeg run whose raw pixels become
 * an image. File access and pixel copying run on pool threads through QtConcurrent. Failures end
 * as no value, or as an empty catalog, so watchers do not have to handle exceptions.
 */
#include "vantlo/ui/screens/editor/editor_data_providers.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/audio/waveform_extractor.h"
#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace vantlo::editor {

using quorvane::WaveformPeaks;

std::size_t FrameKeyHash::operator()(const FrameKey& k) const noexcept {
    std::size_t h = qHash(k.path);
    // Each step depends on the hash so far, so order counts: 320x180 and 180x320 normally hash
    // apart, where a plain xor of the fields would make them equal.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::int64_t>()(k.timeMicros));
    mix(std::hash<int>()(k.width));
    mix(std::hash<int>()(k.height));
    return h;
}

namespace {

QString sidecarPath(const QString& videoPath) { return videoPath + QStringLiteral(".waveform.json"); }

// Runs on a pool thread. Malformed JSON throws in parse and ends in the catch, so a damaged
// sidecar counts as an absent one and the peaks are extracted again.
std::optional<WaveformPeaks> readSidecar(const QString& path) {
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = f.readAll();
        const auto json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd());
        if (!json.is_object()) return std::nullopt;
        return WaveformPeaks::fromJson(json);
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<QByteArray> runResolvedFfmpeg(QStringList arguments) {
    quorvane::ChildProcess child(QStringLiteral("ffmpeg"), quorvane::Ffmpeg::resolve(), std::move(arguments));
    child.setCollectStandardOutput(true);
    co_await child.start();
    co_await child.waitForExit();
    // The exit status is not examined: a short output says enough.
    co_return child.standardOutput();
}

QCoro::Task<std::optional<WaveformPeaks>> runExtractor(QString videoPath) {
    const quorvane::WaveformExtractor extractor;
    co_return co_await extractor.extract(videoPath);
}

}  // namespace

QCoro::Task<std::optional<WaveformPeaks>> loadWaveformSidecar(QString videoPath) {
    const QString path = sidecarPath(videoPath);
    if (!QFileInfo::exists(path)) co_return std::nullopt;
    // Named, not temporaries in the co_await: g++ 12 destroys those twice.
    auto read = [path] { return readSidecar(path); };
    QFuture<std::optional<WaveformPeaks>> future = QtConcurrent::run(read);
    co_return co_await future;
}

QCoro::Task<void> saveWaveformSidecar(QString videoPath, WaveformPeaks peaks) {
    const QString path = sidecarPath(videoPath);
    const QByteArray bytes = QByteArray::fromStdString(peaks.toJson().dump());
    // The peaks are turned into bytes before this point, so the pool thread works only on its own
    // copies of path and bytes.
    auto write = [path, bytes] {
        try {
            quorvane::atomicWriteFile(path, bytes);
        } catch (...) {
            // Only a cache: the next open extracts again.
        }
    };
    QFuture<void> future = QtConcurrent::run(write);
    co_await future;
}

QStringList stillFrameArguments(const FrameKey& key) {
    // Placed before the input, -ss makes ffmpeg seek in the input instead of decoding up to that
    // time. The time is in seconds with three decimals: 1234567 microseconds become "1.235".
    QStringList args{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-ss"),
                     QString::number(static_cast<double>(key.timeMicros) / 1e6, 'f', 3)};
    args << quorvane::localInputArguments(key.path);
    args << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-vf")
         << QStringLiteral("scale=%1:%2").arg(key.width).arg(key.height) << QStringLiteral("-f")
         << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt") << QStringLiteral("rgba") << QStringLiteral("-");
    return args;
}

// The caller guarantees at least width * height * 4 bytes; nothing is checked here. Rows are
// packed in the source, so row y starts at y * width * 4, while scanLine gives its place in the
// image.
QCoro::Task<QImage> decodeRgbaToImage(QByteArray bytes, int width, int height) {
    auto decode = [bytes, width, height] {
        QImage image(width, height, QImage::Format_RGBA8888);
        const qsizetype row = static_cast<qsizetype>(width) * 4;
        for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), bytes.constData() + y * row, row);
        return image;
    };
    QFuture<QImage> future = QtConcurrent::run(decode);
    co_return co_await future;
}

// The two family lambdas read seams_ when a watch calls them, not while they are built, so they
// see the defaults that the body fills in. They capture this, so the object must stay where it was
// constructed.
EditorDataProviders::EditorDataProviders(Seams seams)
    : seams_(std::move(seams)),
      waveforms_([this](QString path) { return computeWaveform(std::move(path), seams_.extractWaveform); }),
      frames_([this](FrameKey key) { return computeFrame(std::move(key), seams_.runFfmpeg); }) {
    if (!seams_.extractWaveform) seams_.extractWaveform = runExtractor;
    if (!seams_.runFfmpeg) seams_.runFfmpeg = runResolvedFfmpeg;
    if (!seams_.loadCatalog) seams_.loadCatalog = [] { return quorvane::loadDeviceFrameCatalog(); };
}

// Static, with its function passed by value, so a computation under way does not depend on the
// provider object.
QCoro::Task<std::optional<WaveformPeaks>> EditorDataProviders::computeWaveform(
    QString videoPath, std::function<QCoro::Task<std::optional<WaveformPeaks>>(QString)> extract) {
    if (auto stored = co_await loadWaveformSidecar(videoPath)) co_return stored;
    std::optional<WaveformPeaks> peaks;
    try {
        peaks = co_await extract(videoPath);
    } catch (...) {
        co_return std::nullopt;
    }
    // Only real peaks are saved; after a failed extraction the next computation tries again. The
    // result is handed out once the write has ended.
    if (peaks) co_await saveWaveformSidecar(videoPath, *peaks);
    co_return peaks;
}

QCoro::Task<std::optional<QImage>> EditorDataProviders::computeFrame(
    FrameKey key, std::function<QCoro::Task<QByteArray>(QStringList)> runFfmpeg) {
    if (key.width <= 0 || key.height <= 0) co_return std::nullopt;
    try {
        const QStringList args = stillFrameArguments(key);
        const QByteArray out = co_await runFfmpeg(args);
        // Four bytes per pixel, widened before multiplying so that large sizes do not overflow
        // int: 320 x 180 needs 230400 bytes. Shorter output means no frame, and extra bytes are
        // cut off.
        const qsizetype need = static_cast<qsizetype>(key.width) * key.height * 4;
        if (out.size() < need) co_return std::nullopt;
        const QByteArray pixels = out.left(need);
        co_return co_await decodeRgbaToImage(pixels, key.width, key.height);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>> EditorDataProviders::deviceFrameCatalog() {
    // The first caller sets catalogDone_ before it suspends, so callers arriving during the load
    // take the waiting path below and the catalog is loaded once.
    if (!catalogDone_) {
        catalogDone_ = SharedCompletion::pending();
        const auto done = catalogDone_;
        try {
            catalog_ = co_await seams_.loadCatalog();
        } catch (...) {
        }
        // A failed or null load becomes an empty catalog, which is kept and not retried. It must
        // be stored before complete(), because the waiters read catalog_ as soon as they resume.
        if (!catalog_) catalog_ = std::make_shared<const quorvane::DeviceFrameCatalog>();
        done->complete();
        // Copies: g++ 12 moves from a member named in co_return.
        std::shared_ptr<const quorvane::DeviceFrameCatalog> first = catalog_;
        co_return first;
    }
    const auto done = catalogDone_;
    co_await done->wait();
    std::shared_ptr<const quorvane::DeviceFrameCatalog> shared = catalog_;
    co_return shared;
}

const toolkit::Provider<EditorDataProviders> editorDataProvidersProvider{
    "editorDataProvidersProvider",
    [](const toolkit::ProviderContainer&) { return std::make_shared<EditorDataProviders>(); }};

}  // namespace vantlo::editor
