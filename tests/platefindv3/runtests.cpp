// Variant 3's whole run through platefindlib, for any model: what its
// plates and files are. What every engine's entry promises is in
// tests/engines.
#include "platefindlib/enginerun.h"
#include "platefindv3/stages.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>

namespace {

std::vector<std::string> cropnames(std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t rank = 0; rank < count; ++rank)
        names.push_back("licplate_v3_" + std::to_string(rank) + ".jpg");
    // As a folder lists them: by name.
    std::sort(names.begin(), names.end());
    return names;
}

// Whatever the model finds: ranks 0, 1, ... without gaps, best first, each
// file the colour cut-out of its rectangle (the box widened, in the photo;
// the widening is cutcrops' test's).
TEST(v3findplates, filesarethecutoutsbyrank)
{
    const cv::Size sizes[] = {{640, 480}, {1600, 1200}, {300, 200}};
    for (const cv::Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        const float across = static_cast<float>(size.width), down = static_cast<float>(size.height);
        const testhelpers::carpicture car(size, {{{across / 2, down * 0.6f}, {across / 3, across / 14}, 0.0f}});
        const testhelpers::tempfolder results;
        const platefind::enginerun run = platefind::runengine(*platefind::findengine("v3"), car.path, results.path());
        EXPECT_EQ(run.result, platefind::outcome::found) << run.error;
        const std::vector<platefind::plate>& plates = run.plates;
        const std::vector<platefind::plate> internal = platefindv3::findplates(car.pixels);
        ASSERT_EQ(internal.size(), plates.size());
        EXPECT_LE(plates.size(), 16u);
        EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(plates.size()));
        const cv::Rect photo({0, 0}, size);
        for (std::size_t rank = 0; rank < plates.size(); ++rank) {
            SCOPED_TRACE(rank);
            const platefind::plate& p = plates[rank];
            const cv::Rect box = std::get<cv::Rect>(p.position);
            EXPECT_EQ(p.number, rank);
            EXPECT_TRUE(p.written);
            ASSERT_TRUE(p.score.has_value());
            EXPECT_GT(*p.score, 0.0f);
            EXPECT_LE(*p.score, 1.0f);
            if (rank > 0) {
                EXPECT_LE(*p.score, plates[rank - 1].score.value_or(0.0f));
            }
            EXPECT_EQ(p.score, internal[rank].score);
            EXPECT_EQ(box, std::get<cv::Rect>(internal[rank].position));
            EXPECT_GT(box.area(), 0);
            ASSERT_EQ(box & photo, box);
            EXPECT_EQ(cv::norm(p.crop, car.pixels(box), cv::NORM_INF), 0.0);
            std::vector<uchar> expected;
            ASSERT_TRUE(cv::imencode(".jpg", car.pixels(box), expected));
            EXPECT_EQ(testhelpers::readbytes(p.file), std::string(expected.begin(), expected.end()));
        }
    }
}

}  // namespace
