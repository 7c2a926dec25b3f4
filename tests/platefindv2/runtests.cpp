// Variant 2's whole runs through platefindlib and its exported entry: the
// plates it finds, their files by rank, and what becomes of a crop that
// cannot be written or an error of the image library. What every engine's
// entry promises is in tests/engines.
#include "platefindlib/enginerun.h"
#include "platefindv2/stages.h"

#include "common/enginecommon.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using platefind::outcome;
using testhelpers::carpicture;
using testhelpers::drawnplate;

testhelpers::engineentry engine()
{
    static const testhelpers::engineentry entry = testhelpers::loadengine(PLATEFINDV2_LIBRARY);
    return entry;
}

const platefind::engine& v2 = *platefind::findengine("v2");

std::string cropname(std::size_t rank)
{
    return "licplate_v2_" + std::to_string(rank) + ".jpg";
}

std::vector<std::string> cropnames(std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t rank = 0; rank < count; ++rank)
        names.push_back(cropname(rank));
    return names;
}

bool containsplate(const cv::Rect& position, const drawnplate& plate)
{
    for (const cv::Point2f& corner : testhelpers::platecorners(plate))
        if (!position.contains(corner))
            return false;
    return true;
}

// One plate level at (320, 300) of a 640 x 480 car; tilted by 3 degrees the
// car body's sides become candidates too (three crops).
const drawnplate levelplate{{320, 300}, {200, 44}, 0.0f};
const drawnplate tiltedplate{{320, 300}, {200, 44}, 3.0f};

// The drawn plate is found, and its file holds exactly the binarised crop of
// the rectangle reported for it.
TEST(findplates, findsthedrawnplate)
{
    struct row {
        cv::Size size;
        drawnplate plate;
        const char* why;
    };
    const row cases[] = {
        {{640, 480}, levelplate, "scale factors 2"},
        {{2000, 1000}, {{1000, 600}, {500, 110}, 0.0f}, "squeezed: 6.25 and 4.1666665"},
        {{320, 240}, {{160, 150}, {100, 22}, 0.0f}, "the working size itself"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const carpicture car(c.size, {c.plate});
        const testhelpers::tempfolder results;
        const platefind::enginerun run = platefind::runengine(v2, car.path, results.path());
        EXPECT_EQ(run.result, outcome::found) << run.error;
        ASSERT_EQ(run.plates.size(), 1u);
        const platefind::plate& found = run.plates[0];
        const cv::Rect box = std::get<cv::Rect>(found.position);
        EXPECT_EQ(found.number, 0u);
        EXPECT_EQ(found.file, results.prefix() + cropname(0));
        EXPECT_TRUE(found.written);
        EXPECT_TRUE(containsplate(box, c.plate)) << box;
        EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(1));

        ASSERT_EQ(box & cv::Rect({0, 0}, c.size), box);
        const cv::Mat binarised = platefindv2::binarisecrop(car.pixels(box));
        EXPECT_EQ(cv::norm(found.crop, binarised, cv::NORM_INF), 0.0);
        std::vector<uchar> expected;
        ASSERT_TRUE(cv::imencode(".jpg", binarised, expected));
        EXPECT_EQ(testhelpers::readbytes(found.file), std::string(expected.begin(), expected.end()));
        const cv::Mat written = cv::imread(found.file, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(written.type(), CV_8UC1);
        EXPECT_EQ(written.size(), box.size());
    }
}

// Files 0, 1, ... without gaps, by rank: the car body's tall sides (shape
// penalty about 4) before the level plate (about 300).
TEST(findplates, numbersfilesbyrank)
{
    const carpicture car({640, 480}, {tiltedplate});
    const testhelpers::tempfolder results;
    const platefind::enginerun run = platefind::runengine(v2, car.path, results.path());
    EXPECT_EQ(run.result, outcome::found) << run.error;
    const std::vector<platefind::plate>& plates = run.plates;
    ASSERT_EQ(plates.size(), 3u);
    EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(3));
    for (std::size_t rank = 0; rank < plates.size(); ++rank) {
        SCOPED_TRACE(testing::Message() << "rank " << rank);
        EXPECT_EQ(plates[rank].number, rank);
        EXPECT_EQ(plates[rank].file, results.prefix() + cropname(rank));
        EXPECT_TRUE(plates[rank].written);
    }
    const cv::Rect boxes[] = {std::get<cv::Rect>(plates[0].position), std::get<cv::Rect>(plates[1].position),
                              std::get<cv::Rect>(plates[2].position)};
    EXPECT_GT(boxes[0].height, boxes[0].width) << boxes[0];
    EXPECT_GT(boxes[1].height, boxes[1].width) << boxes[1];
    EXPECT_TRUE(containsplate(boxes[2], tiltedplate)) << boxes[2];
}

// Read as colour, the grey car's plate is where it was drawn.
TEST(findplates, greyscalepictureisreadascolour)
{
    const testhelpers::tempfolder folder;
    cv::Mat grey;
    cv::cvtColor(testhelpers::drawcar({640, 480}, {levelplate}), grey, cv::COLOR_BGR2GRAY);
    testhelpers::writepicture(folder.file("grey.jpg"), grey);
    const platefind::enginerun run = platefind::runengine(v2, folder.file("grey.jpg"));
    EXPECT_EQ(run.result, outcome::found) << run.error;
    ASSERT_EQ(run.plates.size(), 1u);
    const cv::Rect box = std::get<cv::Rect>(run.plates[0].position);
    EXPECT_TRUE(containsplate(box, levelplate)) << box;
}

// A crop that cannot be written makes the result -1; the others are written.
TEST(getlicplate, unwrittencropfailstherun)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {tiltedplate});
    const testhelpers::tempfolder results;
    ASSERT_EQ(::mkdir(results.file(cropname(0)).c_str(), 0700), 0);  // a folder in the way of crop 0
    EXPECT_EQ(engine()(car.path.c_str(), results.prefix().c_str()), -1);
    EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(3));
    EXPECT_TRUE(testhelpers::listfolder(results.file(cropname(0))).empty());
    // The crops after it are written as well (again, over the first run's).
    const platefind::enginerun run = platefind::runengine(v2, car.path, results.path());
    EXPECT_EQ(run.result, outcome::notwritten);
    ASSERT_EQ(run.plates.size(), 3u);
    EXPECT_FALSE(run.plates[0].written);
    EXPECT_TRUE(run.plates[1].written);
    EXPECT_TRUE(run.plates[2].written);
    EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(3));
    EXPECT_TRUE(testhelpers::listfolder(results.file(cropname(0))).empty());
}

// A 64 x 4 picture whose last row holds strokes: scaled, they make a box in
// the bottom rows whose crop would start below the picture's last row.
TEST(getlicplate, libraryerrorgivesminusone)
{
    ASSERT_TRUE(engine());
    cv::Mat tiny(4, 64, CV_8UC3, cv::Scalar::all(128));
    for (int x = 20; x < 28; ++x)
        tiny.at<cv::Vec3b>(3, x) = cv::Vec3b::all(x % 2 ? 192 : 64);
    const testhelpers::tempfolder folder;
    testhelpers::writepicture(folder.file("tiny.png"), tiny);
    const testhelpers::tempfolder results;
    int result = 0;
    const std::string printed = testhelpers::capturedoutput(
        [&] { result = engine()(folder.file("tiny.png").c_str(), results.prefix().c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(testhelpers::listfolder(results.path()).empty());

    const cv::Mat read = platefind::readpicture(folder.file("tiny.png"));
    try {
        platefindv2::findplates(read);
        ADD_FAILURE() << "no error from the run";
    } catch (const cv::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("_rowRange.start <= _rowRange.end"), std::string::npos) << e.what();
    }

    // platefindlib tells the library's error.
    const platefind::enginerun run = platefind::runengine(v2, read, results.path());
    EXPECT_EQ(run.result, outcome::failed);
    EXPECT_EQ(run.error.rfind("the engine failed: ", 0), 0u) << run.error;
    EXPECT_NE(run.error.find("_rowRange.start <= _rowRange.end"), std::string::npos) << run.error;
    EXPECT_TRUE(run.plates.empty());
    EXPECT_TRUE(testhelpers::listfolder(results.path()).empty());
}

}  // namespace
