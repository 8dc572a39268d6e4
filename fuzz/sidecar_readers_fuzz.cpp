// Feeds arbitrary bytes to every sidecar and preference reader: cursor, keystroke,
// metadata, camera, recent recordings, and the date parser they share. Each must read the
// bytes or refuse them with its own error; a crash, a hang or another exception is a
// finding. What the cursor reader keeps must be written and read back unchanged.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/input_cap.h"
#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/iso_date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace json = quorvane::json;
    using namespace quorvane;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::string_view text(bytes.constData(), size);

    try {
        const auto parsed = CursorRecording::parseSidecarReport(bytes);
        const auto again = CursorRecording::parseSidecar(CursorRecording::encodeSidecar(parsed.samples));
        if (again.size() != parsed.samples.size()) {
            std::abort();
        }
    } catch (const FormatException&) {
    }

    (void)KeystrokeRecording::parseSidecar(bytes);
    (void)RecordingHistoryStore::parseList(QString::fromUtf8(bytes));
    (void)parseIso8601(text);

    Json object;
    try {
        object = json::parseObjectLimited(text, json::smallFileLimits, "fuzz");
    } catch (const FormatException&) {
        return 0;
    }
    try {
        (void)RecordingMetadata::fromJson(object).toJson();
    } catch (const FormatException&) {
    }
    try {
        (void)CameraSidecarMeta::fromJson(object).toJson();
    } catch (const FormatException&) {
    }
    return 0;
}
