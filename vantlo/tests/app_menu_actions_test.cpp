#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "test_support/test_support.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_menu_actions.h"

namespace vantlo {
namespace {

using quorvane::testing::Gate;

// Requests that overlap (the menu channel, the gear, the editor's menu) open one page; once it
// closes the next request opens it again, also after the owner of the actions is gone.
TEST(AppMenuActions, OverlappingRequestsOpenOnePageAndTheFlagClearsWhenItCloses) {
    int opened = 0;
    Gate page;
    auto actions = std::make_unique<AppMenuActions>([&]() -> QCoro::Task<void> {
        ++opened;
        co_await page.wait();
    });
    startUnawaited(actions->openSettings(), loggingErrorSink());
    EXPECT_TRUE(actions->busy());
    startUnawaited(actions->openSettings(), loggingErrorSink());
    startUnawaited(actions->openSettings(), loggingErrorSink());
    EXPECT_EQ(opened, 1);

    page.release();
    EXPECT_FALSE(actions->busy());
    page = Gate{};
    page.open = true;
    quorvane::runTask(actions->openSettings());
    EXPECT_EQ(opened, 2);

    // The owner goes while its page is open: the request still ends cleanly.
    page = Gate{};
    startUnawaited(actions->openSettings(), loggingErrorSink());
    actions.reset();
    page.release();
    EXPECT_EQ(opened, 3);
}

}  // namespace
}  // namespace vantlo
