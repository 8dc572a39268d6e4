#include "quorvane_engine/models/cursor_recording.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/cursor_offscreen_filter.h"
#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace quorvane {

namespace {

bool earlier(const CursorPosition& a, const CursorPosition& b) { return a.timestampMicros() < b.timestampMicros(); }

}  // namespace

CursorRecording::CursorRecording() : positions_(std::make_shared<std::vector<CursorPosition>>()) {}

CursorRecording::CursorRecording(std::vector<CursorPosition> samples)
    : positions_(std::make_shared<std::vector<CursorPosition>>(std::move(samples))) {
    if (!std::is_sorted(positions_->begin(), positions_->end(), earlier)) {
        std::stable_sort(positions_->begin(), positions_->end(), earlier);
    }
    version_ = positions_->empty() ? 0 : 1;
}

QString CursorRecording::sidecarPathFor(const QString& videoPath) { return videoPath + QStringLiteral(".cursor.json"); }

void CursorRecording::addPosition(const CursorPosition& sample) {
    if (positions_.use_count() > 1) {
        // A snapshot is held elsewhere: it keeps the old list.
        positions_ = std::make_shared<std::vector<CursorPosition>>(*positions_);
    }
    auto& list = *positions_;
    if (list.empty() || sample.timestampMicros() >= list.back().timestampMicros()) {
        list.push_back(sample);
    } else {
        list.insert(std::upper_bound(list.begin(), list.end(), sample, earlier), sample);
    }
    ++version_;
}

std::shared_ptr<const CursorEventIndex> CursorRecording::eventIndex() const {
    if (!eventIndex_ || eventIndexVersion_ != version_) {
        eventIndex_ = std::make_shared<const CursorEventIndex>(*positions_);
        eventIndexVersion_ = version_;
    }
    return eventIndex_;
}

std::optional<CursorPosition> CursorRecording::getPositionAt(std::int64_t t, bool nearestSample) const {
    const auto& list = *positions_;
    if (list.empty()) {
        return std::nullopt;
    }
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(list.size()) - 1;
    while (lo <= hi) {
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        const auto midTime = list[static_cast<std::size_t>(mid)].timestampMicros();
        if (midTime == t) {
            return list[static_cast<std::size_t>(mid)];
        }
        if (midTime < t) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (hi < 0) {
        return list.front();
    }
    if (lo >= static_cast<std::ptrdiff_t>(list.size())) {
        return list.back();
    }
    const auto& before = list[static_cast<std::size_t>(hi)];
    const auto& after = list[static_cast<std::size_t>(lo)];
    const std::int64_t t0 = before.timestampMicros();
    const std::int64_t t1 = after.timestampMicros();
    if (nearestSample) {
        return (t1 - t) < (t - t0) ? after : before;
    }
    if (t0 == t1) {
        return before;
    }
    const double f = static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    return CursorPosition(before.x() + (after.x() - before.x()) * f, before.y() + (after.y() - before.y()) * f, t,
                          before.isClicked() || after.isClicked(), f >= 0.5 ? after.state() : before.state());
}

QByteArray CursorRecording::encodeSidecar(const std::vector<CursorPosition>& samples,
                                          std::vector<std::size_t>* droppedIndices) {
    // Element by element: one small document at a time instead of a second copy of the
    // whole track as a JSON tree. Compact dumps of the elements joined by commas are the
    // compact dump of the array.
    std::string text;
    text.reserve(samples.size() * 96 + 2);
    text += '[';
    bool first = true;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const CursorPosition& s = samples[i];
        if (!std::isfinite(s.x()) || !std::isfinite(s.y())) {
            // JSON has no NaN: it would be written as null, and the file would not load.
            if (droppedIndices != nullptr) {
                droppedIndices->push_back(i);
            }
            continue;
        }
        if (!first) {
            text += ',';
        }
        first = false;
        text += s.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    text += ']';
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

// Streams the sidecar's array without building a tree of the whole document: each element
// is gathered into one reused object and read by CursorPosition::fromJson, so the rules of
// a sample stay in one place while an hour of samples loads in a fraction of the time. An
// element that is no readable sample is skipped and noted.
class SidecarReader {
public:
    explicit SidecarReader(CursorRecording::ParsedSidecar& out) : out_(out) {}

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) {
        // Some writers emit 109000.0 for a time: an integral real in range is that integer.
        if (depth_ == 2 && key_ == "timestampMicros" && std::isfinite(v) && v == std::trunc(v) &&
            v >= -9.2233720368547758e18 && v < 9.2233720368547758e18) {
            return scalar(Json(static_cast<std::int64_t>(v)));
        }
        return scalar(Json(v));
    }
    bool string(Json::string_t& v) { return scalar(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return fail("Unexpected binary value"); }

    bool start_array(std::size_t) { return open(Json::array()); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_array() { return close(); }
    bool end_object() { return close(); }

    bool key(Json::string_t& k) {
        if (depth_ == 2) {
            key_ = std::move(k);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(std::string("Invalid JSON: ") + e.what());
    }

    const std::optional<std::string>& error() const { return error_; }
    std::size_t elementCount() const { return index_; }
    const std::string& firstSkipReason() const { return firstSkipReason_; }

private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    void skip(const std::string& reason) {
        if (out_.skippedCount == 0) {
            firstSkipReason_ = reason;
        }
        ++out_.skippedCount;
        if (out_.skipped.size() < CursorRecording::skippedDetailLimit) {
            out_.skipped.push_back("sample " + std::to_string(index_) + ": " + reason);
        }
    }

    bool scalar(Json value) {
        switch (depth_) {
        case 0:
            return fail("Cursor data is not a JSON array");
        case 1:
            skip("Cursor sample is not an object");
            ++index_;
            return true;
        case 2:
            if (!skipping_) {
                element_[key_] = std::move(value);
            }
            return true;
        default:
            return true;  // inside a nested value of a key: only its type matters
        }
    }

    bool open(Json container) {
        if (depth_ >= json::cursorSidecarLimits.maxDepth) {
            return fail("values nested deeper than " + std::to_string(json::cursorSidecarLimits.maxDepth) + " levels");
        }
        if (depth_ == 0 && !container.is_array()) {
            return fail("Cursor data is not a JSON array");
        }
        if (depth_ == 1) {
            skipping_ = !container.is_object();
            element_ = Json::object();
        } else if (depth_ == 2 && !skipping_) {
            element_[key_] = std::move(container);
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) {
            if (skipping_) {
                skip("Cursor sample is not an object");
            } else {
                try {
                    out_.samples.push_back(CursorPosition::fromJson(element_));
                } catch (const std::exception& e) {
                    skip(e.what());
                }
            }
            skipping_ = false;
            ++index_;
        }
        return true;
    }

    CursorRecording::ParsedSidecar& out_;
    Json element_ = Json::object();
    std::string key_;
    int depth_ = 0;
    bool skipping_ = false;
    std::size_t index_ = 0;
    std::string firstSkipReason_;
    std::optional<std::string> error_;
};

}  // namespace

CursorRecording::ParsedSidecar CursorRecording::parseSidecarReport(const QByteArray& bytes) {
    const auto& limits = json::cursorSidecarLimits;
    if (static_cast<std::size_t>(bytes.size()) > limits.maxBytes) {
        throw FormatException("Cursor data is larger than " + std::to_string(limits.maxBytes) + " bytes");
    }
    ParsedSidecar parsed;
    auto& samples = parsed.samples;
    // About 85 bytes a sample; reserving avoids most regrowth of a long track.
    samples.reserve(static_cast<std::size_t>(bytes.size() / 80));
    SidecarReader reader(parsed);
    if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &reader)) {
        throw FormatException(reader.error().value_or("Invalid JSON"));
    }
    if (samples.empty() && reader.elementCount() > 0) {
        // Not one sample could be read: this is no cursor track at all.
        throw FormatException(reader.firstSkipReason());
    }
    if (!std::is_sorted(samples.begin(), samples.end(), earlier)) {
        std::stable_sort(samples.begin(), samples.end(), earlier);
    }
    if (!samples.empty()) {
        const std::int64_t base = samples.front().timestampMicros();
        if (base > rebaseThresholdMicros) {
            for (auto& s : samples) {
                s = s.withTimestamp(s.timestampMicros() - base);
            }
        }
    }
    samples.shrink_to_fit();
    return parsed;
}

QCoro::Task<void> CursorRecording::saveToFile(const QString& path) const {
    // Copied now: samples added while the worker runs do not reach the file.
    auto write = [samples = positions_, path] {
        std::vector<std::size_t> dropped;
        sidecar_file::writeAll(path, encodeSidecar(*samples, &dropped));
        return dropped;
    };
    auto future = sidecar_file::startInWorker(std::move(write));
    auto outcome = co_await future;
    std::vector<std::size_t> dropped;
    try {
        dropped = outcome.take();
    } catch (const std::exception& e) {
        throw CursorDataException(std::string("Failed to save cursor data: ") + e.what());
    }
    if (!dropped.empty()) {
        AppLogger::zone(LogZone::ui)
            .warning(QStringLiteral("CursorRecording: left out %1 cursor sample(s) with a coordinate that is not "
                                    "finite, the first at index %2, writing %3")
                         .arg(dropped.size())
                         .arg(dropped.front())
                         .arg(path));
    }
}

QCoro::Task<CursorRecording> CursorRecording::loadFromFile(const QString& path) {
    auto parse = [path] {
        removeStaleTemporary(path);
        if (!QFile::exists(path)) {
            throw SidecarFileException("Cursor file not found: " + path.toStdString());
        }
        auto parsed = parseSidecarReport(sidecar_io::readFile(path, json::cursorSidecarLimits.maxBytes));
        const std::size_t offscreen = dropOffscreenCursorSamples(parsed.samples);
        return std::make_pair(std::move(parsed), offscreen);
    };
    auto future = sidecar_file::startInWorker(std::move(parse));
    auto outcome = co_await future;
    ParsedSidecar parsed;
    std::size_t offscreen = 0;
    try {
        std::tie(parsed, offscreen) = outcome.take();
    } catch (const std::exception& e) {
        throw CursorDataException(std::string("Failed to load cursor data: ") + e.what());
    }
    if (offscreen > 0) {
        AppLogger::zone(LogZone::ui)
            .warning(QStringLiteral("CursorRecording: dropped %1 cursor sample(s) at positions off any screen in %2")
                         .arg(offscreen)
                         .arg(path));
    }
    if (parsed.skippedCount > 0) {
        const ZoneLogger& log = AppLogger::zone(LogZone::ui);
        for (const std::string& reason : parsed.skipped) {
            log.warning(QStringLiteral("CursorRecording: skipped malformed cursor %1 in %2")
                            .arg(QString::fromStdString(reason), path));
        }
        if (parsed.skippedCount > parsed.skipped.size()) {
            log.warning(QStringLiteral("CursorRecording: skipped %1 more malformed cursor samples in %2")
                            .arg(parsed.skippedCount - parsed.skipped.size())
                            .arg(path));
        }
    }
    co_return CursorRecording(std::move(parsed.samples));
}

}  // namespace quorvane
