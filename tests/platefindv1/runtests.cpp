// Whole runs of variant 1, through the exported entry of the real shared
// library and through the internal run, on pictures drawn by the test.
#include "platefindv1/stages.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>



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
        tempfolder folder;
        testhelpers::writepicture(folder.file("car.png"), drawcar({640, 480}, {r.plate}));
        std::vector<platefindv1::plate> plates;
        EXPECT_EQ(platefindv1::findplates(folder.file("car.png"), folder.prefix(), plates, fixedseed), 1);
        ASSERT_EQ(plates.size(), 1u);
        const cv::RotatedRect& found = plates[0].position;
        EXPECT_NEAR(found.center.x, r.plate.centre.x, 1.5);
        EXPECT_NEAR(found.center.y, r.plate.centre.y, 1.5);
        EXPECT_NEAR(std::max(found.size.width, found.size.height), r.plate.size.width, 4.0);
        EXPECT_NEAR(std::min(found.size.width, found.size.height), r.plate.size.height, 4.0);
        EXPECT_TRUE(plates[0].written);
        EXPECT_EQ(plates[0].file, folder.prefix() + "licplate_v1_0.jpg");
    }
}

TEST(findplates, arejectedcandidateleavesagapinthenumbering)
{
    tempfolder folder;
    testhelpers::writepicture(folder.file("cars.png"), drawthreecandidates());
    std::vector<platefindv1::plate> plates;
    EXPECT_EQ(platefindv1::findplates(folder.file("cars.png"), folder.prefix(), plates, fixedseed), 1);
    EXPECT_EQ(testhelpers::listfolder(folder.path()),
              (std::vector<std::string>{"cars.png", "licplate_v1_0.jpg", "licplate_v1_2.jpg"}));
    ASSERT_EQ(plates.size(), 2u);
    EXPECT_EQ(plates[0].index, 0u);
    EXPECT_NEAR(plates[0].position.center.y, 480, 1.5);
    EXPECT_EQ(plates[1].index, 2u);
    EXPECT_NEAR(plates[1].position.center.y, 120, 1.5);
}

TEST(findplates, thesameseedwritesthesamefiles)
{
    tempfolder folder, first, second;
    testhelpers::writepicture(folder.file("cars.jpg"), drawthreecandidates());
    std::vector<platefindv1::plate> plates;
    ASSERT_EQ(platefindv1::findplates(folder.file("cars.jpg"), first.prefix(), plates, fixedseed), 1);
    ASSERT_EQ(platefindv1::findplates(folder.file("cars.jpg"), second.prefix(), plates, fixedseed), 1);
    const auto names = testhelpers::listfolder(first.path());
    ASSERT_EQ(names, testhelpers::listfolder(second.path()));
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testhelpers::readbytes(first.file(name)), testhelpers::readbytes(second.file(name)));
    }
}

TEST(getlicplate, picturesthatcannotbereadgiveminusoneandwritenothing)
{
    testhelpers::expectunreadablerefused(testhelpers::loadengine(PLATEFINDV1_LIBRARY));
}

TEST(getlicplate, apicturewithoutplateswritesnothingandgivesone)
{
    tempfolder folder;
    testhelpers::writepicture(folder.file("plain.png"), cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 120, 150)));
    testhelpers::writepicture(folder.file("car.png"), drawcar({320, 240}, {}));
    for (const char* name : {"plain.png", "car.png"}) {
        SCOPED_TRACE(name);
        tempfolder results;
        EXPECT_EQ(getlicplate(folder.file(name), results.prefix()), 1);
        EXPECT_TRUE(testhelpers::listfolder(results.path()).empty());
    }
}

TEST(getlicplate, acropthatcannotbewrittengivesminusone)
{
    tempfolder folder;
    testhelpers::writepicture(folder.file("cars.png"), drawthreecandidates());
    // The folder does not exist: no file anywhere, and the run says so.
    EXPECT_EQ(getlicplate(folder.file("cars.png"), folder.file("missing") + "/"), -1);
    EXPECT_EQ(testhelpers::listfolder(folder.path()), std::vector<std::string>{"cars.png"});
}

TEST(getlicplate, thefolderisaprefixgluedtothefilename)
{
    tempfolder folder;
    testhelpers::writepicture(folder.file("car.png"), drawcar({640, 480}, {{{320, 300}, {150, 34}}}));
    // Without the trailing separator the crop lands beside, named after the folder.
    EXPECT_EQ(getlicplate(folder.file("car.png"), folder.file("out")), 1);
    EXPECT_EQ(testhelpers::listfolder(folder.path()), (std::vector<std::string>{"car.png", "outlicplate_v1_0.jpg"}));
}

TEST(getlicplate, agreypictureisreadascolour)
{
    tempfolder folder;
    cv::Mat grey;
    cv::cvtColor(drawcar({640, 480}, {{{320, 300}, {150, 34}}}), grey, cv::COLOR_BGR2GRAY);
    testhelpers::writepicture(folder.file("grey.jpg"), grey);
    tempfolder results;
    EXPECT_EQ(getlicplate(folder.file("grey.jpg"), results.prefix()), 1);
    EXPECT_EQ(testhelpers::listfolder(results.path()), std::vector<std::string>{"licplate_v1_0.jpg"});
}

TEST(platefindv1library, exportsonlygetlicplate)
{
    EXPECT_EQ(testhelpers::exportedsymbols(PLATEFINDV1_LIBRARY), std::vector<std::string>{"getlicplate"});
}

}  // namespace
