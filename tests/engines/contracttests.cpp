// What every engine's exported getlicplate promises, whatever its way of
// finding plates: refusals, silence, results folders that cannot take a
// crop, the folder as a name prefix, the same files every time, from threads
// at once and under the caller's floating-point traps, and nothing changed
// in the process. Run on the three real shared libraries.
#include "tests/engines/enginecases.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

using enginecases::engineundertest;
using testhelpers::carpicture;
using testhelpers::tempfolder;

class contract : public testing::TestWithParam<engineundertest> {
protected:
    const engineundertest& engine() const { return GetParam(); }
    int run(const std::string& picture, const std::string& folder) const
    {
        return enginecases::getlicplate(engine(), picture, folder);
    }
    // The plates platefindlib finds in the picture file with the same engine.
    std::vector<platefind::plate> plates(const std::string& picture) const
    {
        return platefind::runengine(enginecases::libraryengine(engine()), picture).plates;
    }
};

TEST_P(contract, exportsonlygetlicplate)
{
    EXPECT_EQ(testhelpers::exportedsymbols(testhelpers::builtfile(engine().library)),
              std::vector<std::string>{"getlicplate"});
}

TEST_P(contract, unreadablepicturesgiveminusoneprintandwritenothing)
{
    testhelpers::expectunreadablerefused(enginecases::loaded(engine()));
}

// Readable pictures of every shape and layout: 1, nothing printed, only
// crop files in the folder, each a picture, numbered as platefindlib numbers
// the plates (by rank without gaps for v2 and v3, by candidate for v1); the
// car's plate found, nothing in an even picture.
TEST_P(contract, readablepicturesgiveoneandprintnothing)
{
    enum class crops { some, none, any };
    struct row {
        std::string name;
        cv::Mat picture;
        crops expected;  // by every engine; some: the level plate
    };
    cv::Mat greycar;
    cv::cvtColor(testhelpers::drawcar({640, 480}, {enginecases::levelplate}), greycar, cv::COLOR_BGR2GRAY);
    const row cases[] = {
        // A car: its plate is found, in colour or grey (read as colour).
        {"car.jpg", testhelpers::drawcar({640, 480}, {enginecases::levelplate}), crops::some},
        {"grey.jpg", greycar, crops::some},
        // Even pictures hold nothing to find.
        {"plain.png", cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 120, 150)), crops::none},
        {"grey.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)), crops::none},
        // Degenerate shapes and noise: whatever is found.
        {"dot.png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(40, 80, 120)), crops::any},
        {"row.png", testhelpers::noisepicture({5000, 1}, 3), crops::any},
        {"column.png", testhelpers::noisepicture({1, 3000}, 4), crops::any},
        {"noise.bmp", testhelpers::noisepicture({333, 777}, 5), crops::any},
        {"greyscale.png", testhelpers::noisepicture({200, 100}, 6, CV_8UC1), crops::any},
    };
    const tempfolder pictures;
    const std::string prefix = enginecases::libraryengine(engine()).prefix;
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        testhelpers::writepicture(pictures.file(c.name), c.picture);
        const tempfolder results;
        int result = 0;
        const std::string printed =
            testhelpers::capturedoutput([&] { result = run(pictures.file(c.name), results.prefix()); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(printed, "");
        const std::vector<std::string> names = testhelpers::listfolder(results.path());
        for (const std::string& name : names) {
            EXPECT_TRUE(testhelpers::iscropname(name, prefix)) << name;
            EXPECT_FALSE(cv::imread(results.file(name)).empty()) << name;
        }
        // The names of the plates platefindlib finds: numbered alike.
        if (!engine().clockseeded || c.expected != crops::any) {
            std::vector<std::string> expected;
            for (const platefind::plate& p : plates(pictures.file(c.name)))
                expected.push_back(prefix + std::to_string(p.number) + ".jpg");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected);
        }
        if (c.expected == crops::some) {
            enginecases::expectfound(plates(pictures.file(c.name)), cv::imread(pictures.file(c.name)),
                                     {enginecases::levelplate}, engine());
        } else if (c.expected == crops::none) {
            EXPECT_TRUE(names.empty()) << names.front();
        }
    }
}

// A results folder that does not exist: -1 when there is a crop to write, 1
// when nothing was found; no file anywhere.
TEST_P(contract, amissingfolderfailsonlyarunwithcrops)
{
    struct row {
        cv::Mat picture;
        bool plate;  // found by every engine
        const char* why;
    };
    const row cases[] = {
        {testhelpers::drawcar({640, 480}, {enginecases::levelplate}), true, "a car"},
        {cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)), false, "a plain picture"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const tempfolder parent;
        testhelpers::writepicture(parent.file("picture.png"), c.picture);
        const std::size_t found = plates(parent.file("picture.png")).size();
        EXPECT_EQ(found > 0, c.plate);
        EXPECT_EQ(run(parent.file("picture.png"), parent.file("missing") + "/"), found > 0 ? -1 : 1);
        EXPECT_EQ(testhelpers::listfolder(parent.path()), std::vector<std::string>{"picture.png"});
    }
}

// The folder is the start of every name, glued on without a separator; an
// empty one leaves the bare names, in the current folder.
TEST_P(contract, thefolderisaprefixofthenames)
{
    const carpicture car({640, 480}, {enginecases::levelplate});
    const tempfolder separated, parent, current;
    EXPECT_EQ(run(car.path, separated.prefix()), 1);
    const std::vector<std::string> names = testhelpers::listfolder(separated.path());
    EXPECT_FALSE(names.empty());

    EXPECT_EQ(run(car.path, parent.file("out")), 1);
    std::vector<std::string> glued;
    for (const std::string& name : names)
        glued.push_back("out" + name);
    std::sort(glued.begin(), glued.end());
    EXPECT_EQ(testhelpers::listfolder(parent.path()), glued);

    char saved[4096];
    ASSERT_TRUE(::getcwd(saved, sizeof saved));
    ASSERT_EQ(::chdir(current.path().c_str()), 0);
    const int result = run(car.path, "");
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(testhelpers::listfolder(current.path()), names);
}

TEST_P(contract, thesamepicturegivesthesamefiles)
{
    const carpicture car({800, 600}, {{{400, 380}, {220, 48}, 0.0f}});
    const tempfolder first, second;
    EXPECT_EQ(run(car.path, first.prefix()), 1);
    EXPECT_EQ(run(car.path, second.prefix()), 1);
    EXPECT_EQ(enginecases::cropsummary(second.path(), engine()), enginecases::cropsummary(first.path(), engine()));
}

// The result does not depend on the caller's floating-point exception masks:
// with invalid-operation and zero-divide trapping, the same files.
TEST_P(contract, thesamefileswithfloatingpointtraps)
{
    const carpicture car({640, 480}, {enginecases::levelplate});
    const tempfolder masked, trapping;
    EXPECT_EQ(run(car.path, masked.prefix()), 1);
    EXPECT_EQ(testhelpers::withfloatingpointtraps([&] { return run(car.path, trapping.prefix()); }), 1);
    EXPECT_EQ(enginecases::cropsummary(trapping.path(), engine()), enginecases::cropsummary(masked.path(), engine()));
}

// The image library's thread count and log level are the process's: the
// engine leaves them as they were.
TEST_P(contract, changesnoprocesswidesetting)
{
    const carpicture car({640, 480}, {enginecases::levelplate});
    const tempfolder results;
    const int threads = cv::getNumThreads();
    const cv::utils::logging::LogLevel level = cv::utils::logging::getLogLevel();
    EXPECT_EQ(run(car.path, results.prefix()), 1);
    EXPECT_EQ(cv::getNumThreads(), threads);
    EXPECT_EQ(cv::utils::logging::getLogLevel(), level);
}

// Eight cars, each with its plate elsewhere and a background of its own.
constexpr std::size_t threadcount = 8;

testhelpers::drawnplate plateofcar(std::size_t t)
{
    return {{200.0f + 40.0f * static_cast<float>(t), 330}, {180, 40}, 0.0f};
}

std::vector<std::unique_ptr<carpicture>> eightcars()
{
    std::vector<std::unique_ptr<carpicture>> cars;
    for (std::size_t t = 0; t < threadcount; ++t)
        cars.push_back(std::make_unique<carpicture>(cv::Size(720, 540), std::vector<testhelpers::drawnplate>{plateofcar(t)},
                                                    static_cast<unsigned>(t + 1)));
    return cars;
}

// Runs call(t) for every t on threads of its own, all at once.
template <typename Call>
void atonce(Call&& call)
{
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threadcount; ++t)
        running.emplace_back([&call, t] { call(t); });
    for (std::thread& t : running)
        t.join();
}

// Eight threads calling at once, each on a picture of its own, write exactly
// the files that calls one after the other write.
TEST_P(contract, threadsatoncewritewhatcallsinturnwrite)
{
    const std::vector<std::unique_ptr<carpicture>> cars = eightcars();
    std::vector<std::unique_ptr<tempfolder>> inturn, together;
    for (std::size_t t = 0; t < threadcount; ++t) {
        inturn.push_back(std::make_unique<tempfolder>());
        together.push_back(std::make_unique<tempfolder>());
        EXPECT_EQ(run(cars[t]->path, inturn[t]->prefix()), 1);
    }
    std::vector<int> results(threadcount, 0);
    atonce([&](std::size_t t) { results[t] = run(cars[t]->path, together[t]->prefix()); });
    for (std::size_t t = 0; t < threadcount; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t], 1);
        EXPECT_EQ(enginecases::cropsummary(together[t]->path(), engine()),
                  enginecases::cropsummary(inturn[t]->path(), engine()));
        EXPECT_FALSE(testhelpers::listfolder(inturn[t]->path()).empty());
    }
}

// The same through platefindlib: threads detecting at once find the plates,
// and write the files, that detections one after the other find and write;
// each car's plate among them.
TEST_P(contract, detectionsatoncefindwhatdetectionsinturnfind)
{
    const platefind::engine& which = enginecases::libraryengine(engine());
    const std::vector<std::unique_ptr<carpicture>> cars = eightcars();
    std::vector<std::unique_ptr<tempfolder>> inturnfolders, togetherfolders;
    std::vector<platefind::enginerun> inturn, together(threadcount);
    for (std::size_t t = 0; t < threadcount; ++t) {
        inturnfolders.push_back(std::make_unique<tempfolder>());
        togetherfolders.push_back(std::make_unique<tempfolder>());
        inturn.push_back(platefind::runengine(which, cars[t]->path, inturnfolders[t]->path()));
    }
    atonce([&](std::size_t t) { together[t] = platefind::runengine(which, cars[t]->path, togetherfolders[t]->path()); });
    for (std::size_t t = 0; t < threadcount; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(together[t].result, platefind::outcome::found) << together[t].error;
        EXPECT_EQ(inturn[t].result, platefind::outcome::found) << inturn[t].error;
        enginecases::expectfound(inturn[t].plates, cars[t]->pixels, {plateofcar(t)}, engine());
        enginecases::expectsameplates(together[t].plates, inturn[t].plates, engine());
        EXPECT_EQ(enginecases::cropsummary(togetherfolders[t]->path(), engine()),
                  enginecases::cropsummary(inturnfolders[t]->path(), engine()));
    }
}

INSTANTIATE_TEST_SUITE_P(engines, contract, testing::ValuesIn(enginecases::engines()), enginecases::enginename);

}  // namespace
