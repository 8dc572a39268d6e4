#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "quorvane_engine/state/editor_project_controller.h"

namespace vantlo {

// A page's subscription to the project: the listener is added when made and removed when
// the page goes, so that no page hears the project after it was closed.
class InspectorProjectWatch {
public:
    using Listener = std::function<void(const quorvane::EditorProjectController::StatePtr&)>;

    InspectorProjectWatch(std::shared_ptr<quorvane::EditorProjectController> controller, Listener listener)
        : controller_(std::move(controller)) {
        if (controller_) {
            id_ = controller_->addListener(std::move(listener));
        }
    }
    ~InspectorProjectWatch() {
        if (controller_) {
            controller_->removeListener(id_);
        }
    }
    InspectorProjectWatch(const InspectorProjectWatch&) = delete;
    InspectorProjectWatch& operator=(const InspectorProjectWatch&) = delete;

    quorvane::EditorProjectController* controller() const { return controller_.get(); }

private:
    std::shared_ptr<quorvane::EditorProjectController> controller_;
    std::uint64_t id_ = 0;
};

}  // namespace vantlo
