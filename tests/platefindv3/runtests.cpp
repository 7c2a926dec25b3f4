// Variant 3's whole run and its exported contract, for any model: what the
// files are, refusals, silence, the same files every time and from threads
// at once, and nothing changed in the process.
#include "platefindv3/stages.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

namespace {

using testhelpers::drawnplate;

testhelpers::engineentry engine()
{
    static const testhelpers::engineentry entry = testhelpers::loadengine(PLATEFINDV3_LIBRARY);
    return entry;
}

std::vector<std::string> cropnames(std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t rank = 0; rank < count; ++rank)
        names.push_back("licplate_v3_" + std::to_string(rank) + ".jpg");
    // As a folder lists them: by name.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> folderbytes(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : testhelpers::listfolder(folder))
        files[name] = testhelpers::readbytes(folder + "/" + name);
    return files;
}

// A car picture written losslessly, so the engine reads exactly its pixels.
struct carpicture {
    testhelpers::tempfolder folder;
    cv::Mat pixels;
    std::string path;

    carpicture(cv::Size size, const std::vector<drawnplate>& plates, unsigned texture = 1)
        : pixels(testhelpers::drawcar(size, plates, texture)), path(folder.file("car.png"))
    {
        testhelpers::writepicture(path, pixels);
    }
};

const drawnplate levelplate{{320, 300}, {200, 44}, 0.0f};

TEST(platefindv3library, exportsonlygetlicplate)
{
    EXPECT_EQ(testhelpers::exportedsymbols(PLATEFINDV3_LIBRARY), std::vector<std::string>{"getlicplate"});
}

// Whatever the model finds: ranks 0, 1, ... without gaps, best first, each
// file the colour cut-out of its rectangle (the box widened, in the photo).
TEST(v3findplates, filesarethecutoutsbyrank)
{
    const cv::Size sizes[] = {{640, 480}, {1600, 1200}, {300, 200}};
    for (const cv::Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size);
        const float across = static_cast<float>(size.width), down = static_cast<float>(size.height);
        const carpicture car(size, {{{across / 2, down * 0.6f}, {across / 3, across / 14}, 0.0f}});
        const testhelpers::tempfolder results;
        std::vector<platefindv3::plate> plates;
        EXPECT_EQ(platefindv3::findplates(car.path, results.prefix(), plates), 1);
        EXPECT_LE(plates.size(), 16u);
        EXPECT_EQ(testhelpers::listfolder(results.path()), cropnames(plates.size()));
        const cv::Rect photo({0, 0}, size);
        for (std::size_t rank = 0; rank < plates.size(); ++rank) {
            SCOPED_TRACE(rank);
            const platefindv3::plate& p = plates[rank];
            EXPECT_EQ(p.index, rank);
            EXPECT_TRUE(p.written);
            EXPECT_GT(p.score, 0.0f);
            EXPECT_LE(p.score, 1.0f);
            if (rank > 0) {
                EXPECT_LE(p.score, plates[rank - 1].score);
            }
            EXPECT_GT(p.box.area(), 0.0f);
            EXPECT_EQ(p.position, platefindv3::croprectangle(p.box, size));
            ASSERT_EQ(p.position & photo, p.position);
            std::vector<uchar> expected;
            ASSERT_TRUE(cv::imencode(".jpg", car.pixels(p.position), expected));
            EXPECT_EQ(testhelpers::readbytes(p.file), std::string(expected.begin(), expected.end()));
        }
    }
}

TEST(v3getlicplate, unreadablepicturewritesnothingandprintsnothing)
{
    testhelpers::expectunreadablerefused(engine());
}

// Readable pictures of every shape: 1, nothing printed, only whole crops.
TEST(v3getlicplate, readablepicturesgiveoneandprintnothing)
{
    ASSERT_TRUE(engine());
    const testhelpers::tempfolder pictures;
    struct row {
        std::string name;
        cv::Mat picture;
    };
    const row cases[] = {
        {"car.jpg", testhelpers::drawcar({640, 480}, {levelplate})},
        {"grey.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128))},
        {"dot.png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(40, 80, 120))},
        {"row.png", testhelpers::noisepicture({5000, 1}, 3)},
        {"column.png", testhelpers::noisepicture({1, 3000}, 4)},
        {"noise.bmp", testhelpers::noisepicture({333, 777}, 5)},
        {"greyscale.png", testhelpers::noisepicture({200, 100}, 6, CV_8UC1)},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        testhelpers::writepicture(pictures.file(c.name), c.picture);
        const testhelpers::tempfolder results;
        int result = 0;
        const std::string printed = testhelpers::capturedoutput(
            [&] { result = engine()(pictures.file(c.name).c_str(), results.prefix().c_str()); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(printed, "");
        const std::vector<std::string> names = testhelpers::listfolder(results.path());
        EXPECT_EQ(names, cropnames(names.size()));
        for (const std::string& name : names)
            EXPECT_FALSE(cv::imread(results.file(name)).empty()) << name;
    }
}

TEST(v3getlicplate, samepicturesamefiles)
{
    ASSERT_TRUE(engine());
    const carpicture car({800, 600}, {{{400, 380}, {220, 48}, 0.0f}});
    const testhelpers::tempfolder first, second;
    EXPECT_EQ(engine()(car.path.c_str(), first.prefix().c_str()), 1);
    EXPECT_EQ(engine()(car.path.c_str(), second.prefix().c_str()), 1);
    EXPECT_EQ(folderbytes(second.path()), folderbytes(first.path()));
}

// Eight threads calling at once, each on pictures of its own, write exactly
// the files that calls one after the other write.
TEST(v3getlicplate, threadsatoncewritewhatcallsinturnwrite)
{
    ASSERT_TRUE(engine());
    constexpr std::size_t threads = 8;
    std::vector<std::unique_ptr<carpicture>> cars;
    for (std::size_t t = 0; t < threads; ++t) {
        const float x = 200.0f + 40.0f * static_cast<float>(t);
        cars.push_back(std::make_unique<carpicture>(cv::Size(720, 540), std::vector<drawnplate>{{{x, 330}, {180, 40}, 0.0f}},
                                                    static_cast<unsigned>(t + 1)));
    }
    std::vector<std::unique_ptr<testhelpers::tempfolder>> inturn, atonce;
    for (std::size_t t = 0; t < threads; ++t) {
        inturn.push_back(std::make_unique<testhelpers::tempfolder>());
        atonce.push_back(std::make_unique<testhelpers::tempfolder>());
        EXPECT_EQ(engine()(cars[t]->path.c_str(), inturn[t]->prefix().c_str()), 1);
    }
    std::vector<int> results(threads, 0);
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t)
        running.emplace_back([&, t] { results[t] = engine()(cars[t]->path.c_str(), atonce[t]->prefix().c_str()); });
    for (std::thread& t : running)
        t.join();
    for (std::size_t t = 0; t < threads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t], 1);
        EXPECT_EQ(folderbytes(atonce[t]->path()), folderbytes(inturn[t]->path()));
    }
}

// The result does not depend on the caller's floating-point exception masks.
TEST(v3getlicplate, samefileswithfloatingpointtraps)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {levelplate});
    const testhelpers::tempfolder masked, trapping;
    EXPECT_EQ(engine()(car.path.c_str(), masked.prefix().c_str()), 1);
    const int result = testhelpers::withfloatingpointtraps(
        [&] { return engine()(car.path.c_str(), trapping.prefix().c_str()); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(folderbytes(trapping.path()), folderbytes(masked.path()));
}

// The image library's thread count and log level are the process's: the
// engine leaves them as they were.
TEST(v3getlicplate, changesnoprocesswidesetting)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {levelplate});
    const testhelpers::tempfolder results;
    const int threads = cv::getNumThreads();
    const cv::utils::logging::LogLevel level = cv::utils::logging::getLogLevel();
    EXPECT_EQ(engine()(car.path.c_str(), results.prefix().c_str()), 1);
    EXPECT_EQ(cv::getNumThreads(), threads);
    EXPECT_EQ(cv::utils::logging::getLogLevel(), level);
}

// A folder that does not exist: -1 when there was a crop to write, 1 when
// the model found nothing to write.
TEST(v3getlicplate, missingfolderfailsarunwithcrops)
{
    const carpicture car({640, 480}, {levelplate});
    const testhelpers::tempfolder parent;
    std::vector<platefindv3::plate> plates;
    const int result = platefindv3::findplates(car.path, parent.file("missing") + "/", plates);
    EXPECT_EQ(result, plates.empty() ? 1 : -1);
    for (const platefindv3::plate& p : plates)
        EXPECT_FALSE(p.written) << p.file;
    EXPECT_TRUE(testhelpers::listfolder(parent.path()).empty());
}

// The folder is used as the start of every name, without a separator.
TEST(v3getlicplate, folderwithoutseparatorgluesthenames)
{
    ASSERT_TRUE(engine());
    const carpicture car({640, 480}, {levelplate});
    const testhelpers::tempfolder parent, separated;
    EXPECT_EQ(engine()(car.path.c_str(), parent.file("out").c_str()), 1);
    EXPECT_EQ(engine()(car.path.c_str(), separated.prefix().c_str()), 1);
    std::vector<std::string> glued;
    for (const std::string& name : testhelpers::listfolder(separated.path()))
        glued.push_back("out" + name);
    EXPECT_EQ(testhelpers::listfolder(parent.path()), glued);
}

}  // namespace
