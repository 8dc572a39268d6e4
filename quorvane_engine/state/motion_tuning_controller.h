#pragma once

#include <memory>

#include "quorvane_engine/state/motion_tuning.h"
#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"

namespace quorvane {

// Holds the process's motion tuning. The tuning is fixed after start-up, so there are no
// operations; consumers read the state (by identity) when they build a frame pipeline.
class MotionTuningController : public toolkit::StateNotifier<MotionTuning> {
public:
    MotionTuningController() : StateNotifier(MotionTuning::defaults()) {}
    explicit MotionTuningController(std::shared_ptr<const MotionTuning> tuning) : StateNotifier(std::move(tuning)) {}
};

inline const toolkit::Provider<MotionTuningController> motionTuningProvider{"motionTuningProvider"};

// The injected controller, or, when start-up injected none, one holding the all-defaults
// constant (made on first read and kept in the container).
std::shared_ptr<MotionTuningController> readMotionTuningController(toolkit::ProviderContainer& container);

}  // namespace quorvane
