#include <gtest/gtest.h>

#include "quorvane_engine/models/clip_slice.h"

using namespace quorvane;

TEST(ClipSlice, ShortCutPlaysWhole) {
    const ClipSlice s(Duration(0), millis(50));
    EXPECT_EQ(s.trimStart(), Duration(0));
    EXPECT_EQ(s.trimEnd(), millis(50));
}
