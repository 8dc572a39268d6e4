#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The cursor clean-up options the cursor sampler applies before the cursor is drawn.
class CursorPostProcess {
public:
    struct Options {
        int endFreezeMs = 0;
        bool removeShakes = false;
        double shakeThresholdPx = 20.0;
        bool optimizeChanges = false;
        bool hideWhenIdle = false;
        bool loopPosition = false;
    };

    struct Changes {
        std::optional<int> endFreezeMs;
        std::optional<bool> removeShakes;
        std::optional<double> shakeThresholdPx;
        std::optional<bool> optimizeChanges;
        std::optional<bool> hideWhenIdle;
        std::optional<bool> loopPosition;
    };

    // Values are kept as given: only the reader clamps.
    CursorPostProcess() = default;
    explicit CursorPostProcess(const Options& options) : o_(options) {}

    // How long before the end of the video the drawn cursor stops moving; 0 is off.
    int endFreezeMs() const { return o_.endFreezeMs; }
    bool removeShakes() const { return o_.removeShakes; }
    // Largest movement, in pixels, that counts as a shake.
    double shakeThresholdPx() const { return o_.shakeThresholdPx; }
    bool optimizeChanges() const { return o_.optimizeChanges; }
    bool hideWhenIdle() const { return o_.hideWhenIdle; }
    bool loopPosition() const { return o_.loopPosition; }

    CursorPostProcess copyWith(const Changes& changes) const;

    Json toJson() const;
    // Clamps endFreezeMs to 0..2000 and shakeThresholdPx to 1..100; throws
    // FormatException on a value of the wrong type.
    static CursorPostProcess fromJson(const Json& json);

    bool operator==(const CursorPostProcess& other) const;

private:
    Options o_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CursorPostProcess> {
    std::size_t operator()(const quorvane::CursorPostProcess& p) const noexcept;
};
