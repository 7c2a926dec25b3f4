// platefindlib's reading stage: each plate's text as the plate reader reads
// its region (variant 1's turned rectangle by its corners, the others' box),
// a plate read as no plate told apart from one not read, a region that
// cannot be read left unread, runengine reading unless told not to, and the
// overview's labels with the texts.
#include "platefindlib/enginerun.h"
#include "platefindlib/frametracker.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/readplates.h"
#include "platereader/platereader.h"

#include "tests/engines/enginecases.h"
#include "tests/platereader/drawntext.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using platefind::plate;

// A drawn plate the committed model reads (the reader's own tests read it
// too): large and turned.
const char* const drawntext = "M4T807";
const testhelpers::drawnplate drawn{{320, 240}, {200, 44}, -6.0f};
// A uniform grey patch painted away from the car, where no plate is.
const cv::Rect greypatch(20, 20, 200, 60);

void expectsame(const std::optional<platefind::platereading>& got, const platereader::reading& direct)
{
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, direct.text);
    EXPECT_EQ(got->confidence, direct.confidence);
    ASSERT_EQ(got->alternatives.size(), direct.alternatives.size());
    for (std::size_t k = 0; k < direct.alternatives.size(); ++k) {
        EXPECT_EQ(got->alternatives[k].text, direct.alternatives[k].text) << k;
        EXPECT_EQ(got->alternatives[k].confidence, direct.alternatives[k].confidence) << k;
    }
}

plate at(std::size_t number, platefind::plateposition position)
{
    return {number, position, std::nullopt, {}};
}

TEST(readplates, readseachplatebyitsregionorleavesitunread)
{
    readertest::platephoto p = readertest::drawtextplate(drawntext, drawn);
    p.photo(greypatch).setTo(cv::Scalar::all(128));
    // As variant 1 gives a plate: the turned rectangle, angle in OpenCV's sense.
    const cv::RotatedRect turned(drawn.centre, drawn.size, -drawn.angle);
    const cv::Rect box = cv::boundingRect(p.corners);
    const cv::Rect grey(40, 30, 150, 40);
    std::vector<plate> plates = {at(0, turned), at(1, box), at(2, grey),
                                 // Less than a square pixel, and wholly outside the photo.
                                 at(3, cv::Rect(100, 100, 0, 30)), at(4, cv::Rect(-500, -500, 150, 40))};
    platefind::readplates(p.photo, plates);

    std::array<cv::Point2f, 4> corners;
    turned.points(corners.data());
    {
        SCOPED_TRACE("the turned rectangle, by its corners");
        expectsame(plates[0].reading, platereader::readplate(p.photo, {corners.begin(), corners.end()}));
        EXPECT_EQ(plates[0].reading->text, drawntext);
    }
    {
        SCOPED_TRACE("the upright box");
        expectsame(plates[1].reading, platereader::readplate(p.photo, box));
    }
    {
        SCOPED_TRACE("read as no plate: an empty text");
        expectsame(plates[2].reading, platereader::readplate(p.photo, grey));
        EXPECT_EQ(plates[2].reading->text, "");
        EXPECT_EQ(platefind::showntext(plates[2]), "-");
    }
    EXPECT_EQ(platefind::showntext(plates[0]), drawntext);
    for (std::size_t k : {3u, 4u}) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(plates[k].reading.has_value());
        EXPECT_EQ(platefind::showntext(plates[k]), "");
    }
}

// The region's errors are the reader's, with its message.
TEST(readregion, aregionthatcannotbereadthrows)
{
    const cv::Mat photo(100, 200, CV_8UC3, cv::Scalar::all(128));
    const struct {
        cv::Rect box;
        const char* message;
    } cases[] = {
        {{10, 10, 0, 5}, "the box's width and height are not both above 0: 0 x 5"},
        {{0, 0, -10, -20}, "the box's width and height are not both above 0: -10 x -20"},
        {{300, 10, 50, 20}, "the plate region lies outside the photo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            platefind::readregion(photo, c.box);
            ADD_FAILURE() << "read";
        } catch (const cv::Exception& problem) {
            EXPECT_EQ(problem.err, c.message);
        }
    }
}

// Variant 2's plates on a drawn car, in memory as BGR and as grey: read
// unless told not to, each as the reader reads its box in the BGR form of
// the picture.
TEST(runengine, readsthetextsunlesstoldnotto)
{
    const platefind::engine& v2 = *platefind::findengine("v2");
    const cv::Mat car = testhelpers::drawcar({640, 480}, {enginecases::levelplate});
    cv::Mat grey, greybgr;
    cv::cvtColor(car, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, greybgr, cv::COLOR_GRAY2BGR);
    struct row {
        cv::Mat picture, bgr;
        const char* why;
    };
    const row cases[] = {{car, car, "BGR"}, {grey, greybgr, "grey"}};
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const platefind::enginerun read = platefind::runengine(v2, c.picture);
        ASSERT_EQ(read.result, platefind::outcome::found) << read.error;
        ASSERT_FALSE(read.plates.empty());
        for (const plate& p : read.plates)
            expectsame(p.reading, platereader::readplate(c.bgr, std::get<cv::Rect>(p.position)));

        const platefind::enginerun unread = platefind::runengine(v2, c.picture, {}, {false});
        ASSERT_EQ(unread.plates.size(), read.plates.size());
        for (const plate& p : unread.plates)
            EXPECT_FALSE(p.reading.has_value()) << p.number;
    }
}

// A run's region ranks its readings' alternatives by that region's formats
// (platereader::region): variant 3's plate on a drawn car, read by each
// region. The text drawn fits no format, and one of its alternatives, the
// text without its 1, fits Brazil's alone: read so for Brazil, as drawn
// everywhere else, as by the reader itself. A region's own plate reads the
// same by every region; a run without a region reads as by any.
TEST(runengine, readsbytheformatsofitsregion)
{
    using platefind::plateregion;
    const platefind::engine& v3 = *platefind::findengine("v3");
    using reader = platereader::region;
    struct row {
        const char* drawn;
        plateregion region;
        reader formats;  // the reader's region of the same formats
        const char* text;
    };
    const row cases[] = {
        {"AB1C2345", plateregion::any, reader::any, "AB1C2345"}, {"AB1C2345", plateregion::eu, reader::eu, "AB1C2345"},
        {"AB1C2345", plateregion::us, reader::us, "AB1C2345"},   {"AB1C2345", plateregion::br, reader::br, "ABC2345"},
        {"LS15EBC", plateregion::any, reader::any, "LS15EBC"},   {"LS15EBC", plateregion::us, reader::us, "LS15EBC"},
        {"LS15EBC", plateregion::br, reader::br, "LS15EBC"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(std::string(c.drawn) + " by region " + std::to_string(static_cast<int>(c.region)));
        const readertest::platephoto p = readertest::drawtextplate(c.drawn, {{320, 300}, {140, 34}, 0.0f});
        platefind::runoptions options;
        options.region = c.region;
        const platefind::enginerun run = platefind::runengine(v3, p.photo, {}, options);
        ASSERT_EQ(run.result, platefind::outcome::found) << run.error;
        const auto onplate = std::find_if(run.plates.begin(), run.plates.end(), [&](const plate& found) {
            return platefind::overlap(cv::Rect2f(platefind::boundingbox(found.position)),
                                      cv::Rect2f(cv::boundingRect(p.corners))) > 0.5f;
        });
        ASSERT_NE(onplate, run.plates.end());
        ASSERT_TRUE(onplate->reading.has_value());
        EXPECT_EQ(onplate->reading->text, c.text);
        const cv::Rect box = std::get<cv::Rect>(onplate->position);
        expectsame(onplate->reading, platereader::readplate(p.photo, box, c.formats));
        if (c.region == plateregion::any)
            expectsame(platefind::runengine(v3, p.photo).plates.at(static_cast<std::size_t>(onplate - run.plates.begin())).reading,
                       platereader::readplate(p.photo, box));
    }
}

// A video's frames are read by the frame tracker's region, as a picture is
// by the run's (what --frames reports): runengine's drawn plate.
TEST(frametracker, readsbytheformatsofitsregion)
{
    const platefind::engine& v3 = *platefind::findengine("v3");
    const readertest::platephoto p = readertest::drawtextplate("AB1C2345", {{320, 300}, {140, 34}, 0.0f});
    struct row {
        platefind::plateregion region;
        platereader::region formats;
        const char* text;
    };
    const row cases[] = {{platefind::plateregion::any, platereader::region::any, "AB1C2345"},
                         {platefind::plateregion::br, platereader::region::br, "ABC2345"}};
    for (const row& c : cases) {
        SCOPED_TRACE(c.text);
        platefind::frametracker track(v3, true, c.region, {});
        track.feed(p.photo, {0, 0.0});
        ASSERT_EQ(track.plates().size(), 1u);
        const plate& found = track.plates()[0];
        expectsame(found.reading, platereader::readplate(p.photo, std::get<cv::Rect>(found.position), c.formats));
        EXPECT_EQ(found.reading->text, c.text);
    }
}

// The overview writes a plate's text after its engine's name and number
// ("v3 0 AB12", "v3 0 -" for no plate), in the label above the plate, and
// nothing for a plate not read.
TEST(drawoverview, writeseachplatestextafteritsnumber)
{
    const cv::Mat picture(480, 640, CV_8UC3, cv::Scalar::all(200));
    const cv::Rect box(200, 200, 200, 50);
    const auto overview = [&](std::optional<platefind::platereading> reading) {
        const platefind::enginerun run{platefind::findengine("v3"), platefind::outcome::found, "",
                                       {{0, box, 0.5f, {}, "", false, std::move(reading)}}, 1.0};
        return platefind::drawoverview(picture, {run});
    };
    const cv::Mat unread = overview(std::nullopt);
    const cv::Mat text = overview(platefind::platereading{"AB12", 0.5f, {{"AB12", 0.5f}}});
    const cv::Mat none = overview(platefind::platereading{"", 0.5f, {{"", 0.5f}}});
    // The picture's long side gives 2 pixels per step of the labels' size.
    int baseline = 0;
    const int numberend = box.x + 2 + cv::getTextSize("v3 0", cv::FONT_HERSHEY_SIMPLEX, 1.0, 2, &baseline).width;
    struct row {
        const cv::Mat& overview;
        const char* why;
    };
    for (const row& c : {row{text, "a text"}, row{none, "no plate"}}) {
        SCOPED_TRACE(c.why);
        cv::Mat difference;
        cv::absdiff(c.overview, unread, difference);
        std::vector<cv::Mat> channels;
        cv::split(difference, channels);
        const cv::Rect changed = cv::boundingRect(channels[0] | channels[1] | channels[2]);
        ASSERT_FALSE(changed.empty());
        EXPECT_GE(changed.x, numberend) << changed;
        // Down to the outline at the plate's top, 3 pixels wide, at the most.
        EXPECT_LE(changed.br().y, box.y + 3) << changed;
    }
    EXPECT_GT(cv::norm(text, none, cv::NORM_L1), 0.0);
}

}  // namespace
