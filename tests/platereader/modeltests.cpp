// What only a trained model passes (CTest label "model"): plates drawn in
// OpenCV's Hershey lettering, level or turned, small or large, given by
// their corners or their upright box, read right; the same plate reads the
// same every time and from several threads; a plate read sure at once is not
// read again; plate-free regions read as no plate; the network runs on oneDNN
// with OpenCV's scores.
#include "platereader/platereader.h"
#include "platereader/stages.h"

#include "tests/platereader/drawntext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using testhelpers::drawnplate;

// The upright box around the corners with a twentieth of its height added
// on every side: an engine's box a little larger than the plate.
cv::Rect looseuprightbox(const std::vector<cv::Point2f>& corners)
{
    const cv::Rect around = cv::boundingRect(corners);
    const int margin = std::max(1, around.height / 20);
    return {around.x - margin, around.y - margin, around.width + 2 * margin, around.height + 2 * margin};
}

struct drawncase {
    const char* text;
    drawnplate plate;
    int face;
    bool upright;  // read by the loose upright box instead of the corners
    const char* why;
};

// Plates of the usual formats, 100 to 200 pixels wide.
const drawncase drawncases[] = {
    {"AB123CD", {{320, 300}, {150, 34}, 0.0f}, cv::FONT_HERSHEY_DUPLEX, false, "a level plate"},
    {"KX5521", {{300, 260}, {110, 30}, 4.0f}, cv::FONT_HERSHEY_DUPLEX, false, "small and turned"},
    {"BRA2E19", {{340, 320}, {130, 42}, -3.0f}, cv::FONT_HERSHEY_SIMPLEX, false, "a Mercosul text, turned"},
    {"HPM9362", {{320, 300}, {120, 38}, 0.0f}, cv::FONT_HERSHEY_SIMPLEX, true, "by its upright box"},
    {"7ABC123", {{280, 330}, {100, 50}, 2.0f}, cv::FONT_HERSHEY_DUPLEX, true, "an American shape by its box"},
    {"M4T807", {{320, 240}, {200, 44}, -6.0f}, cv::FONT_HERSHEY_DUPLEX, false, "large, turned further"},
};

platereader::reading readcase(const drawncase& c)
{
    const readertest::platephoto p = readertest::drawtextplate(c.text, c.plate, c.face);
    return c.upright ? platereader::readplate(p.photo, looseuprightbox(p.corners))
                     : platereader::readplate(p.photo, p.corners);
}

TEST(modelreading, readsdrawnplates)
{
    for (const drawncase& c : drawncases) {
        SCOPED_TRACE(c.why);
        const platereader::reading r = readcase(c);
        EXPECT_EQ(r.text, c.text);
        EXPECT_GT(r.confidence, 0.5f) << r.text;
    }
}

bool same(const platereader::reading& a, const platereader::reading& b)
{
    if (a.text != b.text || a.confidence != b.confidence || a.alternatives.size() != b.alternatives.size())
        return false;
    for (std::size_t i = 0; i < a.alternatives.size(); ++i)
        if (a.alternatives[i].text != b.alternatives[i].text ||
            a.alternatives[i].confidence != b.alternatives[i].confidence)
            return false;
    return true;
}

// Every drawn plate read twice here and by four threads at once, each with a
// network of its own: the very same readings.
TEST(modelreading, readsthesameeverytimeandeverywhere)
{
    std::vector<platereader::reading> first;
    for (const drawncase& c : drawncases)
        first.push_back(readcase(c));
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(same(readcase(drawncases[i]), first[i])) << drawncases[i].why;

    constexpr int threads = 4;
    std::vector<std::vector<platereader::reading>> readings(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (std::size_t i = 0; i < first.size(); ++i)
                readings[t].push_back(readcase(drawncases[(i + t) % first.size()]));
        });
    for (std::thread& t : running)
        t.join();
    for (int t = 0; t < threads; ++t)
        for (std::size_t i = 0; i < first.size(); ++i)
            EXPECT_TRUE(same(readings[t][i], first[(i + t) % first.size()])) << "thread " << t << ", " << i;
}

// A plate whose reading the formats leave alone reads as the network reads
// it, with every region but Brazil's (whose formats come first): the same
// texts and confidences, in the same order. Texts of no format, and those
// read right in a format.
TEST(modelreading, keepsthenetworksreadingwheretheformatsfitnone)
{
    for (const drawncase& c : drawncases) {
        SCOPED_TRACE(c.why);
        const readertest::platephoto p = readertest::drawtextplate(c.text, c.plate, c.face);
        const platereader::reading network = [&] {
            const std::vector<platereader::alternative> texts = platereader::judgeplate(
                platereader::readtexts(platereader::straighten(p.photo, platereader::ordercorners(p.corners))));
            return platereader::reading{texts.front().text, texts.front().confidence, texts};
        }();
        for (const platereader::region formats : {platereader::region::any, platereader::region::eu,
                                                  platereader::region::us})
            EXPECT_TRUE(same(platereader::readplate(p.photo, p.corners, formats), network))
                << static_cast<int>(formats);
    }
}

// A picture read sure at once keeps that reading; any other is read at every
// zoom and the readings merged. The plate blurred more and more, so that
// both happen.
TEST(modelreading, readsasureplateonceandanunsureoneateveryzoom)
{
    const readertest::platephoto p = readertest::drawtextplate("AB123CD", {{320, 300}, {150, 34}, 0.0f});
    const auto texts = [](const cv::Mat& picture) {
        return platereader::decodetexts(platereader::runnetwork(platereader::makeinput(picture)));
    };
    bool readonce = false, readateveryzoom = false;
    for (const double blur : {0.0, 2.0, 3.0, 4.0, 6.0}) {
        SCOPED_TRACE(blur);
        cv::Mat photo = p.photo.clone();
        if (blur > 0.0)
            cv::GaussianBlur(photo, photo, cv::Size(), blur);
        const cv::Mat straightened = platereader::straighten(photo, platereader::ordercorners(p.corners));
        std::vector<std::vector<platereader::alternative>> readings = {texts(straightened)};
        const bool sure = readings.front().front().confidence >= platereader::surereading;
        if (!sure)
            for (std::size_t i = 1; i < platereader::zooms.size(); ++i)
                readings.push_back(texts(platereader::zoom(straightened, platereader::zooms[i])));
        (sure ? readonce : readateveryzoom) = true;
        const std::vector<platereader::alternative> expected = platereader::mergetexts(readings);
        const std::vector<platereader::alternative> got = platereader::readtexts(straightened);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, expected[i].text) << i;
            EXPECT_EQ(got[i].confidence, expected[i].confidence) << i;
        }
    }
    EXPECT_TRUE(readonce);
    EXPECT_TRUE(readateveryzoom);
}

// The embedded model runs on oneDNN, its scores within fastagreement of
// OpenCV's on the drawn plates and on noise, and decoded to the same texts.
TEST(modelreading, runsonthefastnetworkwithopencvsscores)
{
    platereader::readernetwork network = platereader::readnetwork(platereader::embeddedmodel());
    ASSERT_TRUE(network.fast);
    platereader::readernetwork opencv{network.model, nullptr};
    std::vector<cv::Mat> inputs;
    for (const drawncase& c : drawncases) {
        const readertest::platephoto p = readertest::drawtextplate(c.text, c.plate, c.face);
        const std::array<cv::Point2f, 4> corners{p.corners[0], p.corners[1], p.corners[2], p.corners[3]};
        inputs.push_back(platereader::makeinput(platereader::straighten(p.photo, corners)));
    }
    cv::Mat noise(platereader::inputheight, platereader::inputwidth, CV_8UC1);
    cv::randu(noise, 0, 256);
    inputs.push_back(platereader::makeinput(noise));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        const cv::Mat fast = platereader::runnetwork(network, inputs[i]);
        const cv::Mat expected = platereader::runnetwork(opencv, inputs[i]);
        ASSERT_EQ(fast.size(), expected.size());
        EXPECT_LE(cv::norm(fast, expected, cv::NORM_INF), platereader::fastagreement);
        EXPECT_EQ(platereader::decodetexts(fast).front().text, platereader::decodetexts(expected).front().text);
    }
}

// Regions without a plate: the car's body, the sky-like background, a
// uniform grey picture.
TEST(modelreading, readsnoplatewherenoneis)
{
    const readertest::platephoto p = readertest::drawtextplate("AB123CD", {{320, 300}, {150, 34}, 0.0f});
    const cv::Mat grey(480, 640, CV_8UC3, cv::Scalar::all(128));
    struct row {
        cv::Mat photo;
        cv::Rect region;
        const char* why;
    };
    const row cases[] = {
        {p.photo, {340, 330, 140, 34}, "the car body below the plate"},
        {p.photo, {40, 40, 150, 40}, "the background"},
        {grey, {100, 100, 150, 40}, "a grey picture"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const platereader::reading r = platereader::readplate(c.photo, c.region);
        EXPECT_EQ(r.text, "");
    }
}

}  // namespace
