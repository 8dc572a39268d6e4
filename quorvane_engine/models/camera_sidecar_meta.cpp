/*
 * Reads and writes the small JSON description kept beside a recorded camera movie. Loading derives
 * the sidecar path from the video path, reads and parses in a job passed to startInWorker, and
 * hands the object to fromJson. The two directions treat errors differently: a failed read ends as
 * "no description", a failed write is passed on. fromJson itself throws, and loadForVideo is what
 * turns that into an empty result.
 */
#include "quorvane_engine/models/camera_sidecar_meta.h"

#include "quorvane_engine/utils/json_util.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

constexpr std::string_view reader = "CameraSidecarMeta";

// Clamps in 64 bits before narrowing, so 3000000000 becomes 2147483647 instead of wrapping to a
// negative number. A missing key gives 0, and negative values are kept.
int intField(const Json& j, std::string_view key) {
    return static_cast<int>(std::clamp<std::int64_t>(json::optionalInt(j, key, reader).value_or(0),
                                                     std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

CameraSidecarMeta::CameraSidecarMeta(std::string deviceLabel, int width, int height, int frameCount,
                                     std::int64_t offsetMicros, double selfViewX, double selfViewY)
    : deviceLabel_(std::move(deviceLabel)),
      width_(width),
      height_(height),
      frameCount_(frameCount),
      offsetMicros_(offsetMicros),
      selfViewX_(selfViewX),
      selfViewY_(selfViewY) {}

// The two self-view coordinates default separately, so a description with only selfViewX keeps it
// and takes defaultSelfView for the other. The order in which the arguments are evaluated is
// unspecified, so with several bad keys any of them may be the one reported.
CameraSidecarMeta CameraSidecarMeta::fromJson(const Json& j) {
    if (!j.is_object()) {
        throw FormatException("CameraSidecarMeta: not a JSON object");
    }
    return CameraSidecarMeta(json::optionalString(j, "deviceLabel", reader).value_or("Camera"),
                             intField(j, "width"), intField(j, "height"), intField(j, "frameCount"),
                             json::optionalInt(j, "offsetMicros", reader).value_or(0),
                             json::optionalReal(j, "selfViewX", reader).value_or(defaultSelfView),
                             json::optionalReal(j, "selfViewY", reader).value_or(defaultSelfView));
}

Json CameraSidecarMeta::toJson() const {
    Json j = Json::object();
    j["deviceLabel"] = deviceLabel_;
    j["width"] = width_;
    j["height"] = height_;
    j["frameCount"] = frameCount_;
    j["offsetMicros"] = offsetMicros_;
    j["selfViewX"] = json::realValue(selfViewX_);
    j["selfViewY"] = json::realValue(selfViewY_);
    return j;
}

// Takes the path by value because a coroutine's frame copies its parameters; a reference could
// dangle after a suspension.
QCoro::Task<std::optional<CameraSidecarMeta>> CameraSidecarMeta::loadForVideo(QString videoPath) {
    // The lambda owns its copy of the path and touches no other state of the coroutine while it
    // runs elsewhere.
    auto read = [path = sidecarPath(videoPath)]() -> std::optional<CameraSidecarMeta> {
        removeStaleTemporary(path);
        // An absent sidecar is an ordinary case and gives an empty result without an exception.
        if (!QFileInfo::exists(path)) {
            return std::nullopt;
        }
        const auto& limits = json::smallFileLimits;
        return fromJson(sidecar_io::parseObject(sidecar_io::readFile(path, limits.maxBytes), limits,
                                                "CameraSidecarMeta"));
    };
    auto future = sidecar_file::startInWorker(std::move(read));
    auto outcome = co_await future;
    // Only take() stands inside the try: what it throws becomes an empty result, while an
    // exception from starting or awaiting the job would still leave the coroutine.
    try {
        co_return outcome.take();
    } catch (const std::exception&) {
        // A broken description means no camera track, never a failed open.
        co_return std::nullopt;
    }
}

QCoro::Task<void> CameraSidecarMeta::saveForVideo(QString videoPath) const {
    // Nothing is awaited before the write, so it blocks the thread that runs this body. An
    // exception is held by the task and comes out when the caller awaits it.
    sidecar_io::writeJson(sidecarPath(videoPath), toJson());
    co_return;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::CameraSidecarMeta>::operator()(const quorvane::CameraSidecarMeta& m) const noexcept {
    return quorvane::hashValues(m.deviceLabel(), m.width(), m.height(), m.frameCount(), m.offsetMicros(),
                                m.selfViewX(), m.selfViewY());
}
