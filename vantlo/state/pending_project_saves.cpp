/*
 * Holds the project saves that are still outstanding and runs them when the host asks before exit.
 * A channel call goes through answer() to flush(), whose bool becomes the reply.
 */
#include "vantlo/state/pending_project_saves.h"

#include <algorithm>

#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"

namespace vantlo {

PendingProjectSaves& PendingProjectSaves::instance() {
    static PendingProjectSaves registry;
    return registry;
}

void PendingProjectSaves::add(const Operation& operation) {
    // A null operation is ignored, so flush can dereference each entry unchecked.
    if (!operation || std::ranges::find(operations_, operation) != operations_.end()) {
        return;
    }
    operations_.push_back(operation);
}

void PendingProjectSaves::remove(const Operation& operation) { std::erase(operations_, operation); }

QCoro::Task<bool> PendingProjectSaves::flush() {
    // A copy: operations remove themselves while they run.
    const std::vector<Operation> snapshot = operations_;
    // The snapshot's shared_ptr also keeps the running function alive after it has removed itself
    // from the registry.
    for (const Operation& operation : snapshot) {
        bool saved = false;
        try {
            saved = co_await (*operation)();
        } catch (...) {
            saved = false;
        }
        if (!saved) {
            co_return false;
        }
    }
    co_return true;
}

namespace {

QCoro::Task<toolkit::EncodableValue> answer(PendingProjectSaves* saves, toolkit::MethodCall call) {
    if (call.method != "saveBeforeExit") {
        throw toolkit::MissingPluginException("No implementation for " + call.method);
    }
    const bool saved = co_await saves->flush();
    co_return toolkit::EncodableValue(saved);
}

}  // namespace

// The handler keeps a raw pointer to this registry, which must therefore outlive the channel's use
// of it; instance() does, being static.
void PendingProjectSaves::install(toolkit::BinaryMessenger& messenger) {
    // A plain lambda handing over to a free coroutine: nothing of the lambda is used after
    // the first suspension.
    toolkit::MethodChannel(kChannelName, messenger).setMethodCallHandler([this](toolkit::MethodCall call) {
        return answer(this, std::move(call));
    });
}

}  // namespace vantlo
