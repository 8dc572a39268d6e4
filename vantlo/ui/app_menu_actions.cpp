#include "vantlo/ui/app_menu_actions.h"

namespace vantlo {

QCoro::Task<void> AppMenuActions::openSettings() {
    if (*busy_) {
        co_return;
    }
    *busy_ = true;
    struct ClearBusy {
        std::shared_ptr<bool> busy;
        ~ClearBusy() { *busy = false; }
    } clear{busy_};
    // A copy: the page may outlive whoever asked for it.
    const Opener open = open_;
    co_await open();
}

}  // namespace vantlo
