/*
 * Checks that the least padding for 3D is 6% of the shorter side in either orientation: 1080 gives
 * 64.8, so 65, and an empty size gives 0.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/state/min_padding_3d.h"

using namespace quorvane;

TEST(MinPadding3D, SixPercentOfTheShorterSideRounded) {
    struct Case {
        QSizeF size;
        int expected;
    };
    for (const Case& c : {Case{QSizeF(1920, 1080), 65}, Case{QSizeF(1080, 1920), 65}, Case{QSizeF(2560, 1600), 96},
                          Case{QSizeF(1000, 25), 2} /* 1.5 rounds up */, Case{QSizeF(0, 0), 0}}) {
        EXPECT_EQ(minPadding3DFor(c.size), c.expected) << c.size.width() << "x" << c.size.height();
    }
}
