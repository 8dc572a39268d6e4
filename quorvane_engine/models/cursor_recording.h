#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/cursor_event_index.h"
#include "quorvane_engine/models/cursor_position.h"
#include "quorvane_engine/models/cursor_state.h"

namespace quorvane {

// A cursor sidecar that could not be saved or loaded. The message starts with
// "Failed to save cursor data: " or "Failed to load cursor data: ".
class CursorDataException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cursor track of one recording: samples kept in time order, looked up by time, and
// its compact JSON array sidecar "<video>.cursor.json". Used on one thread; the sidecar is
// parsed and written by a background worker on copies.
class CursorRecording {
public:
    // Loaded sidecars whose first sample lies later than this were stamped on another clock;
    // they are shifted so that the first sample is at 0.
    static constexpr std::int64_t rebaseThresholdMicros = 60'000'000;

    CursorRecording();
    // A recording of the given samples (put in time order; equal times keep their order).
    explicit CursorRecording(std::vector<CursorPosition> samples);

    // "<video path>.cursor.json": appended to the full name, extension included.
    static QString sidecarPathFor(const QString& videoPath);

    // Adds a sample; one earlier than the last goes after every sample of an equal or
    // earlier time.
    void addPosition(const CursorPosition& sample);

    // The samples in time order. The reference lasts until the next addPosition; hold a
    // snapshot to keep the list across changes.
    const std::vector<CursorPosition>& positions() const { return *positions_; }
    std::shared_ptr<const std::vector<CursorPosition>> positionsSnapshot() const { return positions_; }

    // The press/release index of the current samples, rebuilt only after a change.
    std::shared_ptr<const CursorEventIndex> eventIndex() const;

    // The cursor at source time t: the stored sample at exactly t, the first sample before
    // the recording, the last after it, otherwise the interpolation of the two neighbours
    // (or, with nearestSample, the closer of them, the earlier on a tie).
    std::optional<CursorPosition> getPositionAt(std::int64_t tMicros, bool nearestSample = false) const;

    // Counts changes: 0 for a new empty recording, 1 for one built from samples, +1 per add.
    std::uint64_t version() const { return version_; }

    // Writes the samples present now; throws CursorDataException.
    QCoro::Task<void> saveToFile(const QString& path) const;
    // Reads and rebases a sidecar; throws CursorDataException.
    static QCoro::Task<CursorRecording> loadFromFile(const QString& path);

    // What a parse of a sidecar gives: the samples (sorted and rebased) and the samples it
    // had to skip.
    struct ParsedSidecar {
        std::vector<CursorPosition> samples;
        std::size_t skippedCount = 0;
        // "sample <index>: <reason>" for the first few skipped samples, index counted from 0
        // in file order.
        std::vector<std::string> skipped;
    };
    static constexpr std::size_t skippedDetailLimit = 20;

    // The sidecar's text of the given samples; runs on any thread. A sample with a
    // non-finite coordinate cannot be written as JSON and is left out; droppedIndices
    // receives the indices of such samples when given.
    static QByteArray encodeSidecar(const std::vector<CursorPosition>& samples,
                                    std::vector<std::size_t>* droppedIndices = nullptr);
    // The parse of a sidecar; runs on any thread. One malformed sample (not an object, a
    // missing or wrongly typed key) is skipped; the document
    // fails as a whole (FormatException) when it is not a JSON array, is larger or nested
    // deeper than json::cursorSidecarLimits allow, or holds samples but none is readable.
    // A "timestampMicros" written as an integral real (109000.0) is read as that integer.
    //
    // Samples in the form the recorder writes are read by a scanner; any other element, and
    // any text that is not JSON, by the general JSON reader (generalOnly: everything), with
    // the same outcome either way.
    enum class ParseRoute { scanFirst, generalOnly };
    static ParsedSidecar parseSidecarReport(const QByteArray& bytes, ParseRoute route = ParseRoute::scanFirst);
    static std::vector<CursorPosition> parseSidecar(const QByteArray& bytes) {
        return parseSidecarReport(bytes).samples;
    }

private:
    std::shared_ptr<std::vector<CursorPosition>> positions_;
    std::uint64_t version_ = 0;
    mutable std::shared_ptr<const CursorEventIndex> eventIndex_;
    mutable std::uint64_t eventIndexVersion_ = 0;
};

}  // namespace quorvane
