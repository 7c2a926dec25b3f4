// Whole runs of variant 1, through the exported entry of the real shared
// library and through the internal run with a fixed seed, on pictures drawn
// by the test. What every engine's entry promises is in tests/engines.
#include "common/enginecommon.h"
#include "platefindv1/stages.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <thread>

namespace {

using testhelpers::drawcar;
using testhelpers::tempfolder;

int getlicplate(const std::string& picture, const std::string& folder)
{
    static const testhelpers::engineentry entry = testhelpers::loadengine(PLATEFINDV1_LIBRARY);
    return entry(picture.c_str(), folder.c_str());
}

unsigned fixedseed()
{
    return 1767225600u;
}

// The plates of the picture file, every refinement seeded alike.
std::vector<platefind::plate> seededplates(const std::string& picture)
{
    return platefindv1::findplates(platefind::readpicture(picture), fixedseed);
}

// Three plates; the middle one is covered by vertical bars, so it is a
// candidate (dense vertical edges) whose flood fills stay inside single bars
// and fail the second size test. The contour search returns the lowest region
// first: candidate 0 is the plate at the bottom, 1 the bars, 2 the top plate.
cv::Mat drawthreecandidates()
{
    cv::Mat picture = drawcar({800, 600}, {{{200, 120}, {150, 34}}, {{600, 300}, {150, 34}}, {{300, 480}, {150, 34}}});
    const cv::Rect bars(525, 283, 150, 34);
    for (int x = bars.x; x < bars.x + bars.width; x += 6)
        cv::rectangle(picture, cv::Rect(x, bars.y, 3, bars.height), cv::Scalar(20, 20, 20), cv::FILLED);
    return picture;
}

TEST(getlicplate, writesoneequalisedgreycropperplate)
{
    tempfolder folder;
    const std::string picture = folder.file("car.jpg");
    testhelpers::writepicture(picture, drawcar({640, 480}, {{{320, 300}, {150, 34}}}));
    tempfolder results;

    int result = 0;
    const std::string printed = testhelpers::capturedoutput([&] { result = getlicplate(picture, results.prefix()); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printed, "");
    ASSERT_EQ(testhelpers::listfolder(results.path()), std::vector<std::string>{"licplate_v1_0.jpg"});

    const cv::Mat crop = cv::imread(results.file("licplate_v1_0.jpg"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(crop.type(), CV_8UC1);
    EXPECT_EQ(crop.size(), cv::Size(144, 33));
    // Equalised: the grey levels span nearly the whole range.
    double darkest = 0, brightest = 0;
    cv::minMaxLoc(crop, &darkest, &brightest);
    EXPECT_LT(darkest, 16);
    EXPECT_GT(brightest, 239);
}

// The positions in picture coordinates, and each plate's crop file under its
// candidate's number.
TEST(findplates, reportsthepositioninpicturecoordinates)
{
    struct row {
        testhelpers::drawnplate plate;
        const char* why;
    };
    const row rows[] = {
        {{{320, 300}, {150, 34}, 0.0f}, "level"},
        {{{300, 260}, {160, 36}, 6.0f}, "turned counter-clockwise"},
        {{{340, 240}, {140, 32}, -4.0f}, "turned clockwise"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        tempfolder folder, results;
        testhelpers::writepicture(folder.file("car.png"), drawcar({640, 480}, {r.plate}));
        const std::vector<platefind::plate> plates = seededplates(folder.file("car.png"));
        ASSERT_EQ(plates.size(), 1u);
        EXPECT_EQ(plates[0].number, 0u);
        const cv::RotatedRect& found = std::get<cv::RotatedRect>(plates[0].position);
        EXPECT_NEAR(found.center.x, r.plate.centre.x, 1.5);
        EXPECT_NEAR(found.center.y, r.plate.centre.y, 1.5);
        EXPECT_NEAR(std::max(found.size.width, found.size.height), r.plate.size.width, 4.0);
        EXPECT_NEAR(std::min(found.size.width, found.size.height), r.plate.size.height, 4.0);
        EXPECT_EQ(getlicplate(folder.file("car.png"), results.prefix()), 1);
        EXPECT_EQ(testhelpers::listfolder(results.path()), std::vector<std::string>{"licplate_v1_0.jpg"});
    }
}

TEST(findplates, arejectedcandidateleavesagapinthenumbering)
{
    tempfolder folder, results;
    testhelpers::writepicture(folder.file("cars.png"), drawthreecandidates());
    const std::vector<platefind::plate> plates = seededplates(folder.file("cars.png"));
    ASSERT_EQ(plates.size(), 2u);
    EXPECT_EQ(plates[0].number, 0u);
    EXPECT_NEAR(std::get<cv::RotatedRect>(plates[0].position).center.y, 480, 1.5);
    EXPECT_EQ(plates[1].number, 2u);
    EXPECT_NEAR(std::get<cv::RotatedRect>(plates[1].position).center.y, 120, 1.5);
    EXPECT_EQ(getlicplate(folder.file("cars.png"), results.prefix()), 1);
    EXPECT_EQ(testhelpers::listfolder(results.path()),
              (std::vector<std::string>{"licplate_v1_0.jpg", "licplate_v1_2.jpg"}));
}

void expectsameplates(const std::vector<platefind::plate>& found, const std::vector<platefind::plate>& expected)
{
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "plate " << k);
        EXPECT_EQ(found[k].number, expected[k].number);
        const auto& position = std::get<cv::RotatedRect>(found[k].position);
        const auto& expectedposition = std::get<cv::RotatedRect>(expected[k].position);
        EXPECT_EQ(position.center, expectedposition.center);
        EXPECT_EQ(position.size, expectedposition.size);
        EXPECT_EQ(position.angle, expectedposition.angle);
        ASSERT_EQ(found[k].crop.size(), expected[k].crop.size());
        EXPECT_EQ(cv::norm(found[k].crop, expected[k].crop, cv::NORM_INF), 0.0);
    }
}

// With the same seed, the same plates and crops: the turned plate's
// refinement depends on where its fills start.
TEST(findplates, thesameseedgivesthesameplates)
{
    tempfolder folder;
    testhelpers::writepicture(folder.file("cars.jpg"), drawthreecandidates());
    testhelpers::writepicture(folder.file("turned.png"), drawcar({640, 480}, {{{300, 260}, {160, 36}, 6.0f}}));
    for (const char* name : {"cars.jpg", "turned.png"}) {
        SCOPED_TRACE(name);
        const std::vector<platefind::plate> first = seededplates(folder.file(name));
        EXPECT_FALSE(first.empty());
        expectsameplates(seededplates(folder.file(name)), first);
    }
}

// The fills' random numbers come from the one sequence of the C library:
// threads refining at once, each with its seed, find what runs in turn find.
TEST(findplates, threadsatoncefindwhatrunsinturnfind)
{
    constexpr std::size_t threads = 8;
    std::vector<cv::Mat> pictures;
    for (std::size_t t = 0; t < threads; ++t) {
        const float angle = static_cast<float>(t) - 3.5f;
        pictures.push_back(drawcar({640, 480}, {{{300, 260}, {160, 36}, angle}}, static_cast<unsigned>(t + 1)));
    }
    std::vector<std::vector<platefind::plate>> inturn, atonce(threads);
    for (const cv::Mat& picture : pictures)
        inturn.push_back(platefindv1::findplates(picture, fixedseed));
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t)
        running.emplace_back([&, t] { atonce[t] = platefindv1::findplates(pictures[t], fixedseed); });
    for (std::thread& t : running)
        t.join();
    for (std::size_t t = 0; t < threads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(inturn[t].empty());
        expectsameplates(atonce[t], inturn[t]);
    }
}

// A car body without plates holds no candidate whose refinement succeeds.
TEST(getlicplate, acarwithoutplateswritesnothingandgivesone)
{
    tempfolder folder, results;
    testhelpers::writepicture(folder.file("car.png"), drawcar({320, 240}, {}));
    EXPECT_EQ(getlicplate(folder.file("car.png"), results.prefix()), 1);
    EXPECT_TRUE(testhelpers::listfolder(results.path()).empty());
}

}  // namespace
