#include "platefindv2/stages.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using testhelpers::drawnplate;

testhelpers::engineentry engine()
{
    static const testhelpers::engineentry entry = testhelpers::loadengine(PLATEFINDV2_LIBRARY);
    return entry;
}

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

// A car picture written losslessly, so the engine reads exactly its pixels.
struct carpicture {
    testhelpers::tempfolder folder;
    cv::Mat pixels;
    std::string path;

    carpicture(cv::Size size, const std::vector<drawnplate>& plates)
        : pixels(testhelpers::drawcar(size, plates)), path(folder.file("car.png"))
    {
        testhelpers::writepicture(path, pixels);
    }
};

// One plate level at (320, 300) of a 640 x 480 car; tilted by 3 degrees the
// car body's sides become candidates too (three crops).
const drawnplate levelplate{{320, 300}, {200, 44}, 0.0f};
const drawnplate tiltedplate{{320, 300}, {200, 44}, 3.0f};

TEST(platefindv2library, exportsonlygetlicplate)
{
    EXPECT_EQ(testhelpers::exportedsymbols(PLATEFINDV2_LIBRARY), std::vector<std::string>{"getlicplate"});
}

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
        std::vector<platefindv2::plate> plates;
        EXPECT_EQ(platefindv2::findplates(car.path, results.prefix(), plates), 1);
        ASSERT_EQ(plates.size(), 1u);
        const platefindv2::plate& found = plates[0];
        EXPECT_EQ(found.index, 0u);
        EXPECT_EQ(found.file, results.prefix() + cropname(0));
        EXPECT_TRUE(found.written);
        EXPECT_TRUE(containsplate(found.position, c.plate)) << found.position;
        EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(1));

        ASSERT_EQ(found.position & cv::Rect({0, 0}, c.size), found.position);
        std::vector<uchar> expected;
        ASSERT_TRUE(cv::imencode(".jpg", platefindv2::binarisecrop(car.pixels(found.position)), expected));
        EXPECT_EQ(testhelpers::readbytes(found.file), std::string(expected.begin(), expected.end()));
        const cv::Mat written = cv::imread(found.file, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(written.type(), CV_8UC1);
        EXPECT_EQ(written.size(), found.position.size());
    }
}

// Files 0, 1, ... without gaps, by rank: the car body's tall sides (shape
// penalty about 4) before the level plate (about 300).
TEST(findplates, numbersfilesbyrank)
{
    const carpicture car({640, 480}, {tiltedplate});
    const testhelpers::tempfolder results;
    std::vector<platefindv2::plate> plates;
    EXPECT_EQ(platefindv2::findplates(car.path, results.prefix(), plates), 1);
    ASSERT_EQ(plates.size(), 3u);
    EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(3));
    for (std::size_t rank = 0; rank < plates.size(); ++rank) {
        SCOPED_TRACE(testing::Message() << "rank " << rank);
        EXPECT_EQ(plates[rank].index, rank);
        EXPECT_EQ(plates[rank].file, results.prefix() + cropname(rank));
        EXPECT_TRUE(plates[rank].written);
    }
    EXPECT_GT(plates[0].position.height, plates[0].position.width) << plates[0].position;
    EXPECT_GT(plates[1].position.height, plates[1].position.width) << plates[1].position;
    EXPECT_TRUE(containsplate(plates[2].position, tiltedplate)) << plates[2].position;
}

TEST(getlicplate, samepicturesamefiles)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {tiltedplate});
    const testhelpers::tempfolder first, second;
    EXPECT_EQ(engine()(car.path.c_str(), first.prefix().c_str()), 1);
    EXPECT_EQ(engine()(car.path.c_str(), second.prefix().c_str()), 1);
    const std::vector<std::string> names = testhelpers::listfolder(first.path());
    EXPECT_EQ(names, cropnames(3));
    EXPECT_EQ(testhelpers::listfolder(second.path()), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testhelpers::readbytes(second.file(name)), testhelpers::readbytes(first.file(name)));
    }
}

TEST(getlicplate, unreadablepicturewritesnothing)
{
    testhelpers::expectunreadablerefused(engine());
}

TEST(getlicplate, printsnothing)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {levelplate});
    const testhelpers::tempfolder results;
    int result = 0;
    const std::string printed =
        testhelpers::capturedoutput([&] { result = engine()(car.path.c_str(), results.prefix().c_str()); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(1));
}

TEST(getlicplate, evenpicturefindsnothing)
{
    ASSERT_TRUE(engine());
    const testhelpers::tempfolder folder;
    testhelpers::writepicture(folder.file("grey.png"), cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128)));
    const testhelpers::tempfolder results;
    EXPECT_EQ(engine()(folder.file("grey.png").c_str(), results.prefix().c_str()), 1);
    EXPECT_TRUE(testhelpers::listfolder(results.path()).empty());
}

TEST(getlicplate, greyscalepictureisreadascolour)
{
    ASSERT_TRUE(engine());
    const testhelpers::tempfolder folder;
    cv::Mat grey;
    cv::cvtColor(testhelpers::drawcar({640, 480}, {levelplate}), grey, cv::COLOR_BGR2GRAY);
    testhelpers::writepicture(folder.file("grey.jpg"), grey);
    const testhelpers::tempfolder results;
    std::vector<platefindv2::plate> plates;
    EXPECT_EQ(platefindv2::findplates(folder.file("grey.jpg"), results.prefix(), plates), 1);
    ASSERT_EQ(plates.size(), 1u);
    EXPECT_TRUE(containsplate(plates[0].position, levelplate)) << plates[0].position;
}

// A crop that cannot be written makes the result -1; the others are written.
TEST(getlicplate, unwrittencropfailstherun)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {tiltedplate});
    const testhelpers::tempfolder results;
    ASSERT_EQ(::mkdir(results.file(cropname(0)).c_str(), 0700), 0);  // a folder in the way of crop 0
    std::vector<platefindv2::plate> plates;
    EXPECT_EQ(platefindv2::findplates(car.path, results.prefix(), plates), -1);
    ASSERT_EQ(plates.size(), 3u);
    EXPECT_FALSE(plates[0].written);
    EXPECT_TRUE(plates[1].written);
    EXPECT_TRUE(plates[2].written);
    EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(3));
    EXPECT_TRUE(testhelpers::listfolder(results.file(cropname(0))).empty());
}

TEST(getlicplate, missingfolderfailstherun)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {levelplate});
    const testhelpers::tempfolder parent;
    const std::string missing = parent.file("missing") + "/";
    EXPECT_EQ(engine()(car.path.c_str(), missing.c_str()), -1);
    EXPECT_TRUE(testhelpers::listfolder(parent.path()).empty());
}

// The result does not depend on the caller's floating-point exception masks:
// with invalid-operation and zero-divide trapping, the same files.
TEST(getlicplate, samefileswithfloatingpointtraps)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {tiltedplate});
    const testhelpers::tempfolder masked, trapping;
    EXPECT_EQ(engine()(car.path.c_str(), masked.prefix().c_str()), 1);
    const int result = testhelpers::withfloatingpointtraps(
        [&] { return engine()(car.path.c_str(), trapping.prefix().c_str()); });
    EXPECT_EQ(result, 1);
    const std::vector<std::string> names = testhelpers::listfolder(masked.path());
    EXPECT_EQ(testhelpers::listfolder(trapping.path()), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testhelpers::readbytes(trapping.file(name)), testhelpers::readbytes(masked.file(name)));
    }
}

// The folder is used as the start of every name, without a separator.
TEST(getlicplate, folderwithoutseparatorgluesthenames)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {levelplate});
    const testhelpers::tempfolder parent;
    EXPECT_EQ(engine()(car.path.c_str(), parent.file("out").c_str()), 1);
    EXPECT_EQ(testhelpers::listfolder(parent.path()), std::vector<std::string>{"out" + cropname(0)});
}

// An empty folder path: the names are bare, so the files land in the
// current folder.
TEST(getlicplate, emptyfolderwritesintothecurrentfolder)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {levelplate});
    const testhelpers::tempfolder current;
    char saved[4096];
    ASSERT_TRUE(::getcwd(saved, sizeof saved));
    ASSERT_EQ(::chdir(current.path().c_str()), 0);
    const int result = engine()(car.path.c_str(), "");
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(testhelpers::listfolder(current.path()), cropnames(1));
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

    std::vector<platefindv2::plate> plates;
    try {
        platefindv2::findplates(folder.file("tiny.png"), results.prefix(), plates);
        ADD_FAILURE() << "no error from the run";
    } catch (const cv::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("_rowRange.start <= _rowRange.end"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(plates.empty());
}

}  // namespace
