#pragma once

#include <cstdint>
#include <string>

#include "toolkit/encodable_value.h"
#include "vantlo_platform_interface/native_perf_stats.h"

namespace vantlo {

// The answer of stopping a capture, read from one flat map.
class RecordingResult {
public:
    struct Fields {
        std::string outputPath;
        std::int64_t width = 0;
        std::int64_t height = 0;
        NativePerfStats perfStats{0, {}, {}};
        std::int64_t cameraFrameCount = 0;
        std::int64_t cameraWidth = 0;
        std::int64_t cameraHeight = 0;
        std::int64_t cameraOffsetMicros = 0;
        double cameraSelfViewX = 0.82;
        double cameraSelfViewY = 0.82;
        // The finished movie's video duration; 0 when the plug-in does not say.
        std::int64_t durationMicros = 0;
    };

    explicit RecordingResult(Fields fields) : f_(std::move(fields)) {}

    const std::string& outputPath() const { return f_.outputPath; }
    std::int64_t width() const { return f_.width; }
    std::int64_t height() const { return f_.height; }
    const NativePerfStats& perfStats() const { return f_.perfStats; }
    std::int64_t cameraFrameCount() const { return f_.cameraFrameCount; }
    std::int64_t cameraWidth() const { return f_.cameraWidth; }
    std::int64_t cameraHeight() const { return f_.cameraHeight; }
    std::int64_t cameraOffsetMicros() const { return f_.cameraOffsetMicros; }
    double cameraSelfViewX() const { return f_.cameraSelfViewX; }
    double cameraSelfViewY() const { return f_.cameraSelfViewY; }
    std::int64_t durationMicros() const { return f_.durationMicros; }

    // Every key optional; a value of the wrong type is a TypeError.
    static RecordingResult fromMap(const toolkit::EncodableMap& map);

private:
    Fields f_;
};

}  // namespace vantlo
