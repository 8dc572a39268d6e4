#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

namespace toolkit {
class BinaryMessenger;
}

namespace vantlo {

// The app-wide registry of project saves that must finish before the window closes or the
// program quits; the host asks for them over "quorvane/project-saves".
class PendingProjectSaves {
public:
    // Completes with true when saved. An operation is identified by its pointer:
    // registering the same one twice keeps one entry.
    using Operation = std::shared_ptr<const std::function<QCoro::Task<bool>()>>;

    static constexpr const char* kChannelName = "quorvane/project-saves";

    static PendingProjectSaves& instance();

    void add(const Operation& operation);
    void remove(const Operation& operation);
    std::size_t size() const { return operations_.size(); }

    // Runs a copy of the registered operations in order, one after another; false at the
    // first that answers false or throws (the rest do not run), else true.
    QCoro::Task<bool> flush();

    // Answers "saveBeforeExit" on the channel with the result of flush.
    void install(toolkit::BinaryMessenger& messenger);

private:
    std::vector<Operation> operations_;
};

}  // namespace vantlo
