// What only a trained model passes (CTest label "model"): the plates of drawn
// cars are found where they were drawn, and, when PLATEVIEW_PHOTOS names a
// folder of photos with their plate boxes, enough of those are found.
//
// The photos: NAME.txt files anywhere under the folder, one line per plate,
// tab-separated "NAME.jpg x y width height TEXT" (as platefind --truth reads
// them), the photo beside its NAME.txt. Without PLATEVIEW_PHOTOS that test is
// skipped.
#include "common/enginecommon.h"
#include "platefindv3/stages.h"

#include "tests/common/testhelpers.h"
#include "tests/platereader/drawntext.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testhelpers::drawnplate;

// A plate is found by a box overlapping it by this much (intersection over
// union), as platefind --truth counts.
constexpr float foundoverlap = 0.5f;
// The least share of the photos' plates to be found: the committed model
// finds 47 of the 50 sample photos' plates (94 %); this leaves room for a
// retrained model to differ on a few of them.
constexpr double leastrecall = 0.7;

cv::Rect2f uprightbox(const drawnplate& plate)
{
    const std::vector<cv::Point2f> corners = testhelpers::platecorners(plate);
    const cv::Rect around = cv::boundingRect(corners);
    return {static_cast<float>(around.x), static_cast<float>(around.y), static_cast<float>(around.width),
            static_cast<float>(around.height)};
}

// The best overlap of any plate's crop rectangle with the box, as platefind
// --truth counts it.
float bestoverlap(const std::vector<platefind::plate>& plates, const cv::Rect2f& box)
{
    float best = 0.0f;
    for (const platefind::plate& p : plates)
        best = std::max(best, platefindv3::overlap(cv::Rect2f(std::get<cv::Rect>(p.position)), box));
    return best;
}

std::vector<platefind::plate> run(const std::string& picture)
{
    const cv::Mat photo = platefind::readpicture(picture);
    EXPECT_FALSE(photo.empty()) << picture;
    return photo.empty() ? std::vector<platefind::plate>() : platefindv3::findplates(photo);
}

// Cars of several sizes with one or two plates, level or slightly turned:
// every plate found, and the best box is on a plate.
TEST(modeldetections, drawnplatesarefound)
{
    struct row {
        cv::Size size;
        std::vector<drawnplate> plates;
        const char* why;
    };
    const row cases[] = {
        {{640, 480}, {{{320, 300}, {200, 44}, 0.0f}}, "one plate at the network's size"},
        {{1600, 1200}, {{{800, 760}, {250, 54}, 0.0f}}, "a large photo"},
        {{2560, 1440}, {{{1100, 900}, {110, 24}, 0.0f}}, "a small plate in a large photo: the second look"},
        {{1280, 960}, {{{400, 500}, {260, 56}, 3.0f}, {{950, 300}, {220, 48}, -2.0f}}, "two plates, turned a little"},
        {{480, 640}, {{{240, 420}, {180, 40}, 0.0f}}, "upright photo"},
        {{600, 400}, {{{300, 200}, {420, 92}, 0.0f}}, "a close-up, the plate most of the photo's width"},
        {{1280, 720}, {{{640, 380}, {760, 166}, 0.0f}}, "a close-up in a larger photo"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const testhelpers::tempfolder folder;
        testhelpers::writepicture(folder.file("car.jpg"), testhelpers::drawcar(c.size, c.plates));
        const std::vector<platefind::plate> plates = run(folder.file("car.jpg"));
        ASSERT_FALSE(plates.empty());
        for (const drawnplate& plate : c.plates)
            EXPECT_GE(bestoverlap(plates, uprightbox(plate)), foundoverlap) << "plate at " << plate.centre;
        float best = 0.0f;
        for (const drawnplate& plate : c.plates)
            best = std::max(best, platefindv3::overlap(cv::Rect2f(std::get<cv::Rect>(plates.front().position)),
                                                       uprightbox(plate)));
        EXPECT_GE(best, foundoverlap) << "best crop " << std::get<cv::Rect>(plates.front().position);
    }
}

// Two-line plates, near square: a European square plate with its band down
// the left, a Brazilian Mercosul motorcycle plate with its band across the
// top, a US motorcycle plate; small and large, level and turned: no stage
// judges a box by its proportion. Each found by the best box.
TEST(modeldetections, twolineplatesarefound)
{
    using testhelpers::plateband;
    struct row {
        cv::Size size;
        drawnplate plate;
        const char* why;
    };
    const row cases[] = {
        {{640, 480}, {{320, 300}, {140, 100}, 0.0f, 2, plateband::left}, "a European square plate"},
        {{640, 480}, {{300, 320}, {120, 102}, 0.0f, 2, plateband::top}, "a Mercosul motorcycle plate"},
        {{640, 480}, {{340, 300}, {140, 80}, 0.0f, 2, plateband::none}, "a US motorcycle plate"},
        {{1280, 960}, {{600, 620}, {130, 110}, 3.0f, 2, plateband::top}, "turned a little in a larger photo"},
        {{1600, 1200}, {{900, 800}, {70, 50}, 0.0f, 2, plateband::left}, "a small one: the second look"},
        {{800, 600}, {{400, 330}, {300, 250}, 0.0f, 2, plateband::top}, "a close-up"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const testhelpers::tempfolder folder;
        testhelpers::writepicture(folder.file("car.jpg"), testhelpers::drawcar(c.size, {c.plate}));
        const std::vector<platefind::plate> plates = run(folder.file("car.jpg"));
        ASSERT_FALSE(plates.empty());
        const cv::Rect2f box(std::get<cv::Rect>(plates.front().position));
        EXPECT_GE(platefindv3::overlap(box, uprightbox(c.plate)), foundoverlap) << "best crop " << box;
    }
}

// A close-up in a phone's photo: searched at half the photo's size, the
// plate is wider than the network sees at once and its groups of characters
// look like plates of their own; the search at half that scale sees it whole.
TEST(modeldetections, aphonecloseupisfoundwhole)
{
    const drawnplate plate{{2560, 2300}, {900, 190}, 0.0f};
    const readertest::platephoto car =
        readertest::drawtextplate("627 WWI", plate, cv::FONT_HERSHEY_DUPLEX, 1, {5120, 3840});
    const std::vector<platefind::plate> plates = platefindv3::findplates(car.photo);
    ASSERT_FALSE(plates.empty());
    EXPECT_GE(platefindv3::overlap(cv::Rect2f(std::get<cv::Rect>(plates.front().position)), uprightbox(plate)),
              foundoverlap)
        << "best crop " << std::get<cv::Rect>(plates.front().position);
}

// Car bodies without plates, and a grey picture: nothing the model is sure of.
TEST(modeldetections, nothingwherenoplateis)
{
    const testhelpers::tempfolder folder;
    testhelpers::writepicture(folder.file("grey.png"), cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)));
    testhelpers::writepicture(folder.file("texture.png"), testhelpers::drawcar({640, 480}, {}, 9));
    for (const char* name : {"grey.png", "texture.png"}) {
        SCOPED_TRACE(name);
        for (const platefind::plate& p : run(folder.file(name)))
            EXPECT_LT(p.score.value_or(1.0f), 0.5f) << std::get<cv::Rect>(p.position);
    }
}

struct photoplate {
    std::string photo;
    cv::Rect2f box;
};

// Every plate of every NAME.txt under the folder.
std::vector<photoplate> readphotoplates(const std::string& folder)
{
    std::vector<photoplate> plates;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".txt" || !entry.is_regular_file())
            continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::istringstream fields(line);
            std::string name;
            float x, y, width, height;
            if (!std::getline(fields, name, '\t') || !(fields >> x >> y >> width >> height)) {
                ADD_FAILURE() << entry.path() << ":" << number << ": not NAME.jpg x y width height TEXT";
                continue;
            }
            plates.push_back({(entry.path().parent_path() / name).string(), {x, y, width, height}});
        }
    }
    return plates;
}

TEST(modelphotos, recallonthephotos)
{
    const char* folder = std::getenv("PLATEVIEW_PHOTOS");
    if (!folder || !*folder)
        GTEST_SKIP() << "PLATEVIEW_PHOTOS names no folder of photos";
    const std::vector<photoplate> plates = readphotoplates(folder);
    ASSERT_FALSE(plates.empty()) << "no NAME.txt plate boxes under " << folder;
    std::map<std::string, std::vector<platefind::plate>> found;
    std::size_t hits = 0;
    for (const photoplate& p : plates) {
        if (!found.count(p.photo))
            found[p.photo] = run(p.photo);
        const bool hit = bestoverlap(found[p.photo], p.box) >= foundoverlap;
        hits += hit ? 1 : 0;
        if (!hit)
            std::printf("not found: %s at %.0f %.0f %.0f %.0f\n", p.photo.c_str(), p.box.x, p.box.y, p.box.width,
                        p.box.height);
    }
    const double recall = static_cast<double>(hits) / static_cast<double>(plates.size());
    std::printf("%zu of %zu plates found on %zu photos: recall %.1f%%\n", hits, plates.size(), found.size(),
                100.0 * recall);
    EXPECT_GE(recall, leastrecall);
}

}  // namespace
