#pragma once

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace vantlo {

// The application menu's one action, opening the settings page. The menu channel, the gear
// menu and the editor's own menu all go through it, so requests that overlap collapse into
// one open page: a second one while the page is open is dropped.
class AppMenuActions {
public:
    // Shows the settings page and completes when it closes.
    using Opener = std::function<QCoro::Task<void>()>;
    explicit AppMenuActions(Opener open) : open_(std::move(open)) {}

    QCoro::Task<void> openSettings();
    bool busy() const { return *busy_; }

private:
    Opener open_;
    // Shared with a request in flight, which clears it even when its owner has gone.
    std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

}  // namespace vantlo
