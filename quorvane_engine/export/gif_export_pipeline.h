#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/export_job.h"
#include "quorvane_engine/export/export_perf_summary.h"
#include "quorvane_engine/export/gif_cache_directory.h"
#include "quorvane_engine/export/gif_export_passes.h"

namespace quorvane {

// Exports one project as a looping GIF. The frames take the MP4 export's path (decoder,
// compositor, the same stages, frame schedule, edit graph, resampling and frame cap, so the
// GIF shows the MP4's frames at the GIF's rate); then pass 1 writes a lossless cache, cut into
// one part per core, and a palette counted on half-size frames (every one of a short edit, every
// n-th of a longer one) into a private cache folder, and
// pass 2 maps the parts onto that one palette with the tier's dithering side by side and joins
// them into one GIF. Written beside the destination and moved into place when checked. Serves
// one export.
class GifExportPipeline {
public:
    static constexpr std::int64_t kMaxCacheBytes = gif_cache::kMaxCacheBytes;

    // Throws ExportArgumentError for non-GIF settings ("settings.format") and a frame rate
    // below 1 ("settings.frameRate").
    GifExportPipeline(QString videoPath, QString outputPath, RecordingMetadata metadata,
                      std::optional<CursorRecording> cursorRecording, EditorProjectState project,
                      ExportSettings settings, std::shared_ptr<const DeviceFrameCatalog> deviceFrameCatalog,
                      std::shared_ptr<const MotionTuning> motionTuning);
    ~GifExportPipeline();

    // Progress never decreases: pass 1 covers 0..0.5, pass 2 0.5..1, and a run ends with 1.0.
    // Throws ExportCancelledException when the token ended it.
    QCoro::Task<ExportPerfSummary> run(CancelToken cancelToken, std::function<void(double)> onProgress = {});

    // Where cache folders are made and swept (the system temporary folder by default).
    void setTempRoot(QString folder) { tempRoot_ = std::move(folder); }
    // How pass 1 is laid out, how the cache is coded (by default raw when it fits, else
    // utvideo) and which frames the palette counts (0: gifPaletteStep of the edit's length).
    // The defaults measured fastest; the benchmark tries the others.
    void setPass1Layout(GifPass1Layout layout) { pass1Layout_ = layout; }
    void setCacheCodec(GifCacheCodec codec) { cacheCodec_ = codec; }
    void setPaletteStep(int step) { paletteStep_ = step; }
    // Whether the palette counts frames of half the size (gifPaletteStatisticsSize) or whole ones.
    void setHalfSizePalette(bool half) { halfSizePalette_ = half; }
    // Cores that pass 2 may use, one part each (0: the cores this process may run on).
    void setCores(int cores) { cores_ = cores; }
    // The upper bound of the cache (tests lower it).
    void setMaxCacheBytes(std::int64_t bytes) { maxCacheBytes_ = bytes; }

    // Time of each pass of the last run, for the benchmark.
    struct PassTimes {
        qint64 pass1Ms = 0;
        qint64 pass2Ms = 0;
        GifCacheCodec codec = GifCacheCodec::utvideo;
        int paletteStep = 1;
    };
    const PassTimes& lastPassTimes() const { return passTimes_; }

private:
    QCoro::Task<ExportPerfSummary> runPasses(CancelToken token, std::shared_ptr<GifProgress> progress,
                                             QString temporaryPath);

    ExportJob job_;
    QString tempRoot_;
    std::int64_t maxCacheBytes_ = kMaxCacheBytes;
    GifPass1Layout pass1Layout_ = GifPass1Layout::chained;
    std::optional<GifCacheCodec> cacheCodec_;
    int paletteStep_ = 0;
    bool halfSizePalette_ = true;
    int cores_ = 0;
    PassTimes passTimes_;
};

}  // namespace quorvane
