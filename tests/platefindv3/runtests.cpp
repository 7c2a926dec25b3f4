// Variant 3's whole run, for any model: the boxes it keeps at each plate
// score, and, through platefindlib, what its plates and files are. What every
// engine's entry promises is in tests/engines.
#include "platefindlib/enginerun.h"
#include "platefindv3/stages.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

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

// A plate or more on each drawn car, and of whatever the model finds: ranks
// 0, 1, ... without gaps, best first, each file the colour cut-out of its
// rectangle (the box rounded outward, in the photo; the rounding is
// croprectangle's test's).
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
        EXPECT_GE(plates.size(), 1u);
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

using platefindv3::scoredbox;

// The same boxes with the same scores in the same order.
void expectsame(const std::vector<scoredbox>& got, const std::vector<scoredbox>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].box, expected[i].box);
        EXPECT_EQ(got[i].score, expected[i].score);
    }
}

// The picture with its contrast cut by the factor around grey: plates the
// network is less sure of.
cv::Mat faded(const cv::Mat& picture, double factor)
{
    cv::Mat low;
    picture.convertTo(low, -1, 1.0 / factor, 100.0);
    return low;
}

// The photos the detector's tests run on: drawn cars with plates of several
// sizes, one faded, one without a plate.
std::vector<cv::Mat> detectorphotos()
{
    const cv::Mat twoplates =
        testhelpers::drawcar({800, 600}, {{{250, 200}, {150, 32}, 0.0f}, {{560, 430}, {170, 36}, 0.0f}}, 2);
    return {
        twoplates,
        faded(twoplates, 6.0),
        testhelpers::drawcar({1600, 1200}, {{{500, 700}, {90, 20}, 0.0f}, {{1100, 500}, {300, 64}, 4.0f}}, 3),
        testhelpers::drawcar({800, 600}, {}, 4),
    };
}

// One detection at a low score threshold holds those at every higher one:
// their boxes are its boxes that reach that score, in its order (suppression
// keeps a box or not by those that score higher). Tried at the engine's
// plate score and at each of the low run's scores and the float just above
// it, where a box is kept or not. With the engine's settings, the boxes are
// findplates' plates.
TEST(v3detector, alowscoreholdseveryhigherone)
{
    const std::vector<cv::Mat> photos = detectorphotos();
    platefindv3::detector detector(platefindv3::embeddedmodel());
    EXPECT_EQ(detector.scorethreshold(), platefindv3::platescore);
    EXPECT_EQ(detector.overlapthreshold(), platefindv3::overlaplimit);
    EXPECT_EQ(detector.topk(), platefindv3::mostplates);
    std::size_t tried = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "photo " << i);
        const std::vector<scoredbox> kept = detector.detect(photos[i]);
        const std::vector<platefind::plate> plates = platefindv3::findplates(photos[i]);
        ASSERT_EQ(plates.size(), kept.size());
        for (std::size_t k = 0; k < kept.size(); ++k) {
            EXPECT_EQ(std::get<cv::Rect>(plates[k].position), platefindv3::croprectangle(kept[k].box, photos[i].size()));
            EXPECT_EQ(plates[k].score, kept[k].score);
        }
        detector.setscorethreshold(0.0f);
        const std::vector<scoredbox> low = detector.detect(photos[i]);
        std::vector<float> scores = {platefindv3::platescore};
        for (const scoredbox& b : low) {
            scores.push_back(b.score);
            scores.push_back(std::nextafter(b.score, 1.0f));
        }
        for (const float score : scores) {
            SCOPED_TRACE(testing::Message() << "score threshold " << score);
            detector.setscorethreshold(score);
            expectsame(detector.detect(photos[i]), platefindv3::keepplates(low, score));
        }
        detector.setscorethreshold(platefindv3::platescore);
        tried += low.size();
    }
    // Boxes whose scores were tried: the drawn plates at least.
    EXPECT_GT(tried, 0u);
}

// Top k keeps the best k of what the engine's settings keep; an overlap
// threshold of 1 drops no box for its overlap, so that it keeps each box of
// the engine's settings and more; of 0, none that touch another.
TEST(v3detector, topkandoverlapsettings)
{
    const std::vector<cv::Mat> photos = detectorphotos();
    platefindv3::detector detector(platefindv3::embeddedmodel());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "photo " << i);
        const std::vector<scoredbox> engine = detector.detect(photos[i]);
        detector.settopk(1);
        const std::vector<scoredbox> best = detector.detect(photos[i]);
        expectsame(best, std::vector<scoredbox>(engine.begin(), engine.begin() + std::min<std::size_t>(1, engine.size())));
        detector.settopk(platefindv3::mostplates);
        detector.setoverlapthreshold(1.0f);
        const std::vector<scoredbox> overlapping = detector.detect(photos[i]);
        EXPECT_GE(overlapping.size(), engine.size());
        for (const scoredbox& b : engine)
            EXPECT_TRUE(std::any_of(overlapping.begin(), overlapping.end(),
                                    [&](const scoredbox& o) { return o.box == b.box && o.score == b.score; }));
        detector.setoverlapthreshold(0.0f);
        const std::vector<scoredbox> apart = detector.detect(photos[i]);
        for (std::size_t a = 0; a < apart.size(); ++a)
            for (std::size_t b = a + 1; b < apart.size(); ++b)
                EXPECT_EQ(platefindv3::overlap(apart[a].box, apart[b].box), 0.0f);
        detector.setoverlapthreshold(platefindv3::overlaplimit);
    }
}

// Each setting refuses what is outside its range, with the range, and keeps
// its value; bytes that are no model are the image library's error.
TEST(v3detector, settingsoutsidetheirrange)
{
    platefindv3::detector detector(platefindv3::embeddedmodel());
    struct refused {
        const char* why;
        std::function<void()> set;
        const char* message;
    };
    const refused cases[] = {
        {"a negative score", [&] { detector.setscorethreshold(-0.1f); }, "the score threshold is from 0 to 1, not -0.100000"},
        {"a score above 1", [&] { detector.setscorethreshold(1.5f); }, "the score threshold is from 0 to 1, not 1.500000"},
        {"no score", [&] { detector.setscorethreshold(std::nanf("")); }, "the score threshold is from 0 to 1, not nan"},
        {"an overlap above 1", [&] { detector.setoverlapthreshold(2.0f); }, "the overlap threshold is from 0 to 1, not 2.000000"},
        {"no plate at all", [&] { detector.settopk(0); }, "top k is 1 or more, not 0"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            c.set();
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& problem) {
            EXPECT_STREQ(problem.what(), c.message);
        }
    }
    EXPECT_EQ(detector.scorethreshold(), platefindv3::platescore);
    EXPECT_EQ(detector.overlapthreshold(), platefindv3::overlaplimit);
    EXPECT_EQ(detector.topk(), platefindv3::mostplates);
    const std::string notamodel = "not a model";
    EXPECT_THROW(platefindv3::detector({notamodel.data(), notamodel.size()}), cv::Exception);
}

}  // namespace
