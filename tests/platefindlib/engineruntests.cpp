// platefindlib's runs: the same plates from a file and from a picture in
// memory, crop files only when a folder is given and then getlicplate's own,
// every failure told with its reason, the caller's floating-point traps left
// as they were, and the plates' geometry.
#include "platefindlib/enginerun.h"

#include "tests/engines/enginecases.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fenv.h>
#include <sys/stat.h>

#include <cmath>

namespace {

using enginecases::engineundertest;
using platefind::outcome;
using testhelpers::carpicture;
using testhelpers::tempfolder;

const platefind::engine& v2 = *platefind::findengine("v2");

// Twice the area the corners enclose, in their order: a rectangle's when
// they go round it, less when they cross over.
double enclosedarea(const std::array<cv::Point2f, 4>& corners)
{
    double twice = 0;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const cv::Point2f& a = corners[k];
        const cv::Point2f& b = corners[(k + 1) % corners.size()];
        twice += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return std::abs(twice) / 2;
}

TEST(engines, arev1v2v3withtheirfileprefixes)
{
    const std::vector<platefind::engine>& all = platefind::engines();
    ASSERT_EQ(all.size(), 3u);
    const char* const names[] = {"v1", "v2", "v3"};
    const char* const prefixes[] = {"licplate_v1_", "licplate_v2_", "licplate_v3_"};
    for (std::size_t k = 0; k < all.size(); ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_STREQ(all[k].name, names[k]);
        EXPECT_STREQ(all[k].prefix, prefixes[k]);
        EXPECT_EQ(platefind::findengine(names[k]), &all[k]);
    }
    EXPECT_EQ(platefind::findengine("v4"), nullptr);
    EXPECT_EQ(platefind::findengine(""), nullptr);
}

TEST(entryresult, isoneonlywheneverythingwasfound)
{
    EXPECT_EQ(platefind::entryresult(outcome::found), 1);
    EXPECT_EQ(platefind::entryresult(outcome::unreadable), -1);
    EXPECT_EQ(platefind::entryresult(outcome::failed), -1);
    EXPECT_EQ(platefind::entryresult(outcome::notwritten), -1);
}

class engineruns : public testing::TestWithParam<engineundertest> {
protected:
    const engineundertest& engine() const { return GetParam(); }
    const platefind::engine& which() const { return enginecases::libraryengine(engine()); }
};

// The picture in memory, grey, BGR or BGRA, gives the plates of the same
// picture written losslessly as a file.
TEST_P(engineruns, apictureinmemorygivestheplatesofitsfile)
{
    const cv::Mat car = testhelpers::drawcar({640, 480}, {enginecases::levelplate});
    struct row {
        int conversion;  // from BGR; -1 for none
        const char* why;
    };
    const row cases[] = {{-1, "BGR"}, {cv::COLOR_BGR2GRAY, "grey"}, {cv::COLOR_BGR2BGRA, "BGRA"}};
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        cv::Mat picture = car;
        if (c.conversion >= 0)
            cv::cvtColor(car, picture, c.conversion);
        const tempfolder folder;
        testhelpers::writepicture(folder.file("car.png"), picture);
        const platefind::enginerun fromfile = platefind::runengine(which(), folder.file("car.png"));
        const platefind::enginerun frommemory = platefind::runengine(which(), picture);
        EXPECT_EQ(fromfile.result, outcome::found) << fromfile.error;
        EXPECT_EQ(frommemory.result, outcome::found) << frommemory.error;
        EXPECT_EQ(frommemory.error, "");
        enginecases::expectfound(fromfile.plates, picture, {enginecases::levelplate}, engine());
        enginecases::expectsameplates(frommemory.plates, fromfile.plates, engine());
    }
}

// Without a folder nothing is written and no plate names a file.
TEST_P(engineruns, withoutafoldernofileiswritten)
{
    const carpicture car({640, 480}, {enginecases::levelplate});
    const platefind::enginerun found = platefind::runengine(which(), car.path);
    EXPECT_EQ(found.result, outcome::found) << found.error;
    enginecases::expectfound(found.plates, car.pixels, {enginecases::levelplate}, engine());
    for (const platefind::plate& p : found.plates) {
        EXPECT_EQ(p.file, "");
        EXPECT_FALSE(p.written);
        EXPECT_FALSE(p.crop.empty());
    }
    EXPECT_EQ(testhelpers::listfolder(car.folder.path()), std::vector<std::string>{"car.png"});
}

// With a folder, with or without the trailing separator, the crop files are
// getlicplate's: the same names and bytes, each the encoded crop.
TEST_P(engineruns, withafolderthefilesaregetlicplates)
{
    const carpicture car({640, 480}, {enginecases::levelplate});
    const tempfolder entry, bare, separated;
    ASSERT_EQ(enginecases::getlicplate(engine(), car.path, entry.prefix()), 1);
    const platefind::enginerun found = platefind::runengine(which(), car.path, bare.path());
    EXPECT_EQ(found.result, outcome::found) << found.error;
    EXPECT_EQ(platefind::runengine(which(), car.path, separated.prefix()).result, outcome::found);
    const auto expected = enginecases::cropsummary(entry.path(), engine());
    EXPECT_EQ(enginecases::cropsummary(bare.path(), engine()), expected);
    EXPECT_EQ(enginecases::cropsummary(separated.path(), engine()), expected);
    EXPECT_EQ(found.plates.size(), expected.size());
    enginecases::expectfound(found.plates, car.pixels, {enginecases::levelplate}, engine());
    for (const platefind::plate& p : found.plates) {
        SCOPED_TRACE(p.file);
        EXPECT_EQ(p.file, bare.file(which().prefix + std::to_string(p.number) + ".jpg"));
        EXPECT_TRUE(p.written);
        std::vector<uchar> encoded;
        ASSERT_TRUE(cv::imencode(".jpg", p.crop, encoded));
        EXPECT_EQ(testhelpers::readbytes(p.file), std::string(encoded.begin(), encoded.end()));
    }
}

// The plates' geometry: corners in order around the plate, v1's bounding
// box the corners', the others' corners their box's; v1's rotated rectangle
// and v3's score only where they belong.
TEST_P(engineruns, thecornersgoroundtheplate)
{
    const std::vector<testhelpers::drawnplate> drawn{enginecases::levelplate, {{150, 100}, {180, 40}, 5.0f}};
    const carpicture car({640, 480}, drawn);
    const platefind::enginerun found = platefind::runengine(which(), car.path);
    ASSERT_EQ(found.result, outcome::found) << found.error;
    enginecases::expectfound(found.plates, car.pixels, drawn, engine());
    const bool isv1 = std::string(engine().name) == "v1";
    const bool isv3 = std::string(engine().name) == "v3";
    for (const platefind::plate& p : found.plates) {
        SCOPED_TRACE(testing::Message() << "plate " << p.number);
        const std::array<cv::Point2f, 4> corners = platefind::platecorners(p.position);
        const cv::Rect box = platefind::boundingbox(p.position);
        const auto* rotated = std::get_if<cv::RotatedRect>(&p.position);
        EXPECT_EQ(rotated != nullptr, isv1);
        EXPECT_EQ(p.score.has_value(), isv3);
        if (rotated) {
            EXPECT_EQ(box, cv::boundingRect(std::vector<cv::Point2f>(corners.begin(), corners.end())));
            std::array<cv::Point2f, 4> expected;
            rotated->points(expected.data());
            EXPECT_EQ(corners, expected);
            EXPECT_NEAR(enclosedarea(corners), rotated->size.area(), 1e-2 * rotated->size.area());
        } else {
            EXPECT_EQ(box, std::get<cv::Rect>(p.position));
            EXPECT_NEAR(enclosedarea(corners), box.area(), 1e-3 * box.area());
            // Upright: from the bottom left, up, right, down.
            EXPECT_EQ(corners[0], cv::Point2f(cv::Point(box.x, box.y + box.height)));
            EXPECT_EQ(corners[1], cv::Point2f(box.tl()));
            EXPECT_EQ(corners[2], cv::Point2f(cv::Point(box.x + box.width, box.y)));
            EXPECT_EQ(corners[3], cv::Point2f(box.br()));
        }
    }
}

// A caller trapping invalid operations and divisions by zero gets the
// plates of one that does not, and its traps back.
TEST_P(engineruns, thecallersfloatingpointtrapsarerestored)
{
    // Turned, the car body's sides are candidates too; variant 1's refinement
    // of a turned plate depends on its seed, the clock second, so it gets
    // the level one.
    const testhelpers::drawnplate turned{{320, 300}, {200, 44}, 3.0f};
    const testhelpers::drawnplate drawn = engine().clockseeded ? enginecases::levelplate : turned;
    const carpicture car({640, 480}, {drawn});
    const platefind::enginerun masked = platefind::runengine(which(), car.pixels);
    platefind::enginerun trapping;
    const int traps = testhelpers::withfloatingpointtraps([&] {
        trapping = platefind::runengine(which(), car.pixels);
        return fegetexcept();
    });
    EXPECT_EQ(traps, FE_INVALID | FE_DIVBYZERO);
    EXPECT_EQ(fegetexcept(), 0);
    EXPECT_EQ(trapping.result, outcome::found) << trapping.error;
    enginecases::expectfound(masked.plates, car.pixels, {drawn}, engine());
    enginecases::expectsameplates(trapping.plates, masked.plates, engine());
}

INSTANTIATE_TEST_SUITE_P(engines, engineruns, testing::ValuesIn(enginecases::engines()), enginecases::enginename);

// A file that is no picture, or none at all, and a picture in memory that is
// not 8-bit grey, BGR or BGRA, or has no pixels: unreadable with the reason,
// nothing written.
TEST(runengine, whatcannotbereadisunreadable)
{
    const tempfolder folder, results;
    testhelpers::writebytes(folder.file("notes.jpg"), "not a picture, only text\n");
    const auto file = [&](const std::string& path) { return platefind::runengine(v2, path, results.path()); };
    const auto memory = [&](const cv::Mat& picture) { return platefind::runengine(v2, picture, results.path()); };
    const struct {
        const char* why;
        platefind::enginerun found;
        const char* reason;
    } cases[] = {
        {"text", file(folder.file("notes.jpg")), "not a picture that can be read"},
        {"missing", file(folder.file("missing.jpg")), "No such file or directory"},
        {"no name", file(std::string()), "No such file or directory"},
        {"a folder", file(folder.path()), "is a folder"},
        {"a device", file("/dev/null"), "is not a regular file"},
        {"empty", memory(cv::Mat()), "the picture has no pixels"},
        {"no rows", memory(cv::Mat(0, 640, CV_8UC3)), "the picture has no pixels"},
        {"16-bit", memory(cv::Mat(480, 640, CV_16UC3, cv::Scalar::all(30000))),
         "the picture is not 8-bit grey, BGR or BGRA"},
        {"two channels", memory(cv::Mat(480, 640, CV_8UC2, cv::Scalar::all(128))),
         "the picture is not 8-bit grey, BGR or BGRA"},
        {"floating point", memory(cv::Mat(480, 640, CV_32FC1, cv::Scalar::all(0.5))),
         "the picture is not 8-bit grey, BGR or BGRA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.found.result, outcome::unreadable);
        EXPECT_EQ(c.found.error, c.reason);
        EXPECT_TRUE(c.found.plates.empty());
    }
    EXPECT_TRUE(testhelpers::listfolder(results.path()).empty());
}

// A folder that cannot take the crops: every plate is there, none written,
// and the error names the first file that could not be written.
TEST(runengine, afolderthatcannotbewrittenisnotwritten)
{
    const carpicture car({640, 480}, {enginecases::levelplate});
    const tempfolder parent;
    const std::string missing = parent.file("missing");
    const platefind::enginerun found = platefind::runengine(v2, car.path, missing);
    EXPECT_EQ(found.result, outcome::notwritten);
    ASSERT_EQ(found.plates.size(), 1u);
    EXPECT_EQ(found.plates[0].file, missing + "/licplate_v2_0.jpg");
    EXPECT_FALSE(found.plates[0].written);
    EXPECT_FALSE(found.plates[0].crop.empty());
    EXPECT_EQ(found.error, "cannot write the crop file " + missing + "/licplate_v2_0.jpg: No such file or directory");
    EXPECT_TRUE(testhelpers::listfolder(parent.path()).empty());
}

// One file that cannot be written does not stop the others; the error names
// it, with the system's reason.
TEST(runengine, anunwrittencropdoesnotstoptheothers)
{
    const carpicture car({640, 480}, {{{320, 300}, {200, 44}, 3.0f}});  // three crops
    const tempfolder results;
    ASSERT_EQ(::mkdir(results.file("licplate_v2_1.jpg").c_str(), 0700), 0);
    const platefind::enginerun found = platefind::runengine(v2, car.path, results.path());
    EXPECT_EQ(found.result, outcome::notwritten);
    EXPECT_EQ(found.error, "cannot write the crop file " + results.file("licplate_v2_1.jpg") + ": Is a directory");
    ASSERT_EQ(found.plates.size(), 3u);
    EXPECT_TRUE(found.plates[0].written);
    EXPECT_FALSE(found.plates[1].written);
    EXPECT_TRUE(found.plates[2].written);
    EXPECT_EQ(testhelpers::listfolder(results.path()),
              (std::vector<std::string>{"licplate_v2_0.jpg", "licplate_v2_1.jpg", "licplate_v2_2.jpg"}));
}

// The time of a run is told.
TEST(runengine, tellsthetimeoftherun)
{
    const carpicture car({640, 480}, {enginecases::levelplate});
    EXPECT_GT(platefind::runengine(v2, car.path).milliseconds, 0.0);
    EXPECT_GT(platefind::runengine(v2, car.pixels).milliseconds, 0.0);
}

}  // namespace
