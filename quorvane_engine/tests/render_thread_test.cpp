#include <thread>

#include <gtest/gtest.h>

#include "quorvane_engine/rendering/cursor_image_cache.h"

namespace quorvane {
namespace {

// The render caches belong to the UI thread; reaching one from another thread stops the
// program in the build the tests run, not only in debug builds.
TEST(RenderThreadDeathTest, ACacheReachedOffTheUiThreadStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread worker([] { (void)CursorImageCache::imageFor(CursorState{}); });
            worker.join();
        },
        "render cache used off the UI thread");
    // On the UI thread the same call is fine.
    (void)CursorImageCache::imageFor(CursorState{});
}

}  // namespace
}  // namespace quorvane
