#include "platefindv1/stages.h"

#include <gtest/gtest.h>

namespace {

// checkplatesize: the area window (truncated) and the ratio window, long side
// over short side, all bounds inclusive.
TEST(checkplatesize, boundsandtruncation)
{
    struct row {
        float width, height;
        bool accepted;
        const char* why;
    };
    const row rows[] = {
        {71.0f, 15.0f, true, "area 1065, ratio 4.73"},
        {15.0f, 71.0f, true, "the same rectangle standing upright"},
        {48.0f, 22.2f, false, "ratio 2.16 below the lower bound, area within the window"},
        {1063.0f, 1.0f, false, "area exactly 1063 but ratio far too high"},
        {64.0f, 16.609375f, true, "area exactly 1063"},
        {64.0f, 16.6092f, false, "area 1062.99, truncated to 1062"},
        {590.0f, 125.191f, true, "area 73862.7, truncated to 73862"},
        {590.0f, 125.192f, false, "area 73863.3, truncated to 73863"},
        {40.0f, 40.0f, false, "a square: ratio 1"},
        {0.0f, 0.0f, false, "an empty rectangle"},
        {100.0f, 0.0f, false, "one side 0: infinite ratio, area 0"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(platefindv1::checkplatesize(cv::RotatedRect({0, 0}, {r.width, r.height}, -10.0f)), r.accepted);
    }
}

}  // namespace
