// What holds for any model: the corners' order, the straightening, the CTC
// decoding, the regional formats, bad input and the shape of a reading.
#include "platereader/platereader.h"
#include "platereader/stages.h"

#include "tests/platereader/drawntext.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace {

using platereader::alternative;
using platereader::region;

std::vector<cv::Point2f> rotatedpoints(const cv::RotatedRect& r)
{
    cv::Point2f p[4];
    r.points(p);
    return {p, p + 4};
}

// The same plate's corners in every order the engines or a caller may give:
// the text side first or second, either direction.
TEST(ordercorners, givesthetextscornersinanyorder)
{
    const cv::Point2f tl(100, 50), tr(300, 60), br(298, 110), bl(98, 100);
    struct row {
        std::vector<cv::Point2f> corners;
        const char* why;
    };
    const row cases[] = {
        {{bl, tl, tr, br}, "cv::RotatedRect::points' order of an upright box"},
        {{tl, tr, br, bl}, "clockwise from the top left"},
        {{tr, br, bl, tl}, "a short side first"},
        {{bl, br, tr, tl}, "counter-clockwise"},
        {{br, bl, tl, tr}, "counter-clockwise from the bottom right"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const std::array<cv::Point2f, 4> ordered = platereader::ordercorners(c.corners);
        EXPECT_EQ(ordered[0], tl);
        EXPECT_EQ(ordered[1], tr);
        EXPECT_EQ(ordered[2], br);
        EXPECT_EQ(ordered[3], bl);
    }
}

// A turned rectangle as variant 1 gives it, its width along the text or
// across it (OpenCV's two ways of naming the same rectangle).
TEST(ordercorners, takesthelongersidesalongthetext)
{
    const cv::RotatedRect alongtext({200, 100}, {200, 50}, 10.0f), acrosstext({200, 100}, {50, 200}, -80.0f);
    for (const cv::RotatedRect& r : {alongtext, acrosstext}) {
        SCOPED_TRACE(r.angle);
        const std::array<cv::Point2f, 4> c = platereader::ordercorners(rotatedpoints(r));
        EXPECT_NEAR(cv::norm(c[1] - c[0]), 200.0, 1e-3);
        EXPECT_NEAR(cv::norm(c[3] - c[0]), 50.0, 1e-3);
        EXPECT_LT(c[0].x, c[1].x);
        EXPECT_LT(c[0].y, c[3].y);
    }
}

// A plate turned by its corners straightens to about the picture of the same
// plate drawn level: the reader sees turned plates upright.
TEST(straighten, turnedplatesstraightenupright)
{
    const auto straightened = [](float angle) {
        const readertest::platephoto p = readertest::drawtextplate("AB123CD", {{320, 300}, {160, 36}, angle});
        return platereader::straighten(p.photo, platereader::ordercorners(p.corners));
    };
    const cv::Mat level = straightened(0.0f);
    ASSERT_EQ(level.size(), cv::Size(platereader::inputwidth, platereader::inputheight));
    ASSERT_EQ(level.type(), CV_8UC1);
    for (float angle : {-8.0f, 5.0f, 12.0f}) {
        SCOPED_TRACE(angle);
        cv::Mat difference;
        cv::absdiff(straightened(angle), level, difference);
        // Grey levels: the level plate's characters against the background differ by 200.
        EXPECT_LT(cv::mean(difference)[0], 12.0);
    }
}

// Scores of a few steps: each step certain of one class unless a second is
// given its share.
struct step {
    char best;  // '-' for the blank
    char second = 0;
    float share = 0.0f;  // the second's probability
};

cv::Mat scoresof(const std::vector<step>& steps)
{
    cv::Mat scores(static_cast<int>(steps.size()), platereader::classes, CV_32F, cv::Scalar(-30.0f));
    const auto classof = [](char c) {
        return c == '-' ? 0 : static_cast<int>(std::string(platereader::alphabet).find(c)) + 1;
    };
    for (int row = 0; row < scores.rows; ++row) {
        const step& s = steps[row];
        scores.at<float>(row, classof(s.best)) = std::log(1.0f - s.share);
        if (s.second)
            scores.at<float>(row, classof(s.second)) = std::log(s.share);
    }
    return scores;
}

TEST(decodetexts, collapsesrepeatsandblanks)
{
    struct row {
        std::vector<step> steps;
        std::string text;
    };
    const row cases[] = {
        {{{'-'}, {'A'}, {'A'}, {'-'}, {'B'}, {'-'}}, "AB"},
        {{{'A'}, {'-'}, {'A'}, {'7'}, {'7'}}, "AA7"},
        {{{'-'}, {'-'}, {'-'}}, ""},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<alternative> texts = platereader::decodetexts(scoresof(c.steps));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front().text, c.text);
        EXPECT_NEAR(texts.front().confidence, 1.0f, 1e-4f);
    }
}

// One uncertain step gives two texts with their probabilities; the first
// step's sure 'X' is shared by both.
TEST(decodetexts, givesalternativeswiththeirprobabilities)
{
    const std::vector<alternative> texts =
        platereader::decodetexts(scoresof({{'X'}, {'-'}, {'O', '0', 0.3f}, {'-'}, {'1', 'I', 0.1f}}));
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0].text, "XO1");
    EXPECT_NEAR(texts[0].confidence, 0.7f * 0.9f, 1e-3f);
    EXPECT_EQ(texts[1].text, "X01");
    EXPECT_NEAR(texts[1].confidence, 0.3f * 0.9f, 1e-3f);
    EXPECT_EQ(texts[2].text, "XOI");
    EXPECT_EQ(texts[3].text, "X0I");
}

// Many uncertain steps: at most ten texts, most probable first.
TEST(decodetexts, givesatmosttenbestfirst)
{
    std::vector<step> steps;
    for (char c : std::string("ABCDEFG"))
        steps.insert(steps.end(), {{c, '8', 0.4f}, {'-'}});
    const std::vector<alternative> texts = platereader::decodetexts(scoresof(steps));
    ASSERT_EQ(texts.size(), platereader::mostalternatives);
    EXPECT_EQ(texts.front().text, "ABCDEFG");
    for (std::size_t i = 1; i < texts.size(); ++i)
        EXPECT_GE(texts[i - 1].confidence, texts[i].confidence) << i;
}

// A text's probability is its mean over the readings, counting 0 where one
// lacks it; ties keep the order in which the texts were first read.
TEST(mergetexts, averagesthetextsprobabilities)
{
    const std::vector<alternative> merged = platereader::mergetexts(
        {{{"AB1", 0.6f}, {"A81", 0.3f}, {"AB", 0.1f}}, {{"A81", 0.5f}, {"AB1", 0.2f}, {"XB1", 0.2f}},
         {{"AB1", 0.7f}, {"AB", 0.2f}}});
    const std::vector<alternative> expected = {
        {"AB1", 0.5f}, {"A81", 0.8f / 3}, {"AB", 0.1f}, {"XB1", 0.2f / 3}};
    ASSERT_EQ(merged.size(), expected.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
        EXPECT_EQ(merged[i].text, expected[i].text) << i;
        EXPECT_FLOAT_EQ(merged[i].confidence, expected[i].confidence) << i;
    }

    std::vector<alternative> first, second;
    for (char c : std::string("ABCDEFGHIJ")) {
        first.push_back({std::string(1, c), 0.05f});
        second.push_back({std::string(2, c), 0.05f});
    }
    const std::vector<alternative> many = platereader::mergetexts({first, second});
    ASSERT_EQ(many.size(), platereader::mostalternatives);
    for (std::size_t i = 0; i < many.size(); ++i)
        EXPECT_EQ(many[i].text, first[i].text) << "equal ones in the order first read, " << i;
}

// A zoom keeps the picture's centre where it is and its size, and repeats
// the edge where it shrinks the picture.
TEST(zoom, scalesaboutthecentre)
{
    cv::Mat picture(platereader::inputheight, platereader::inputwidth, CV_8UC1, cv::Scalar(200));
    picture.colRange(54, 74) = 0;  // a dark bar 20 pixels wide, centred
    picture.col(0) = 90;           // and the left edge grey
    EXPECT_EQ(platereader::zoom(picture, 1.0).data, picture.data);
    struct row {
        double factor;
        int barwidth;
    };
    for (const row& r : {row{1.1, 22}, row{0.9, 18}}) {
        SCOPED_TRACE(r.factor);
        const cv::Mat zoomed = platereader::zoom(picture, r.factor);
        ASSERT_EQ(zoomed.size(), picture.size());
        EXPECT_NEAR(cv::sum(zoomed.row(16) < 50)[0] / 255, r.barwidth, 1);
        EXPECT_EQ(zoomed.at<uchar>(16, 63), 0);
        EXPECT_EQ(zoomed.at<uchar>(16, 64), 0);
    }
    const cv::Mat shrunk = platereader::zoom(picture, 0.9);
    EXPECT_EQ(shrunk.at<uchar>(16, 0), 90) << "the edge repeated";
    EXPECT_EQ(shrunk.at<uchar>(16, 5), 90);
}

// Each row's texts as the network ranks them, and the order the region's
// formats give them; a text keeps its confidence wherever it goes.
TEST(rankformats, ranksbyregion)
{
    const std::vector<alternative> texts = {{"ABC12Z4", 0.5f}, {"ABC1224", 0.3f}, {"A8C1224", 0.1f}};
    struct row {
        std::vector<alternative> texts;
        region formats;
        std::vector<std::string> order;
        const char* why;
    };
    const row cases[] = {
        // A best text that fits no format gives way to a look-alike that fits one.
        {texts, region::any, {"ABC1224", "ABC12Z4", "A8C1224"}, "any: 2 and Z"},
        {texts, region::us, {"ABC1224", "ABC12Z4", "A8C1224"}, "Texas and New York"},
        {{{"LPCT344", 0.5f}, {"4PCT344", 0.3f}}, region::us, {"4PCT344", "LPCT344"}, "California: 4 read L"},
        {{{"APCT344", 0.5f}, {"4PCT344", 0.2f}}, region::any, {"4PCT344", "APCT344"}, "California: 4 read A"},
        {{{"BABC234", 0.6f}, {"5ABC234", 0.2f}}, region::us, {"5ABC234", "BABC234"}, "California: 5 read B"},
        {{{"LGBC234", 0.5f}, {"4CBC234", 0.3f}}, region::us, {"4CBC234", "LGBC234"}, "4 read L and C read G"},
        {{{"LNBC234", 0.5f}, {"4WBC234", 0.3f}}, region::any, {"4WBC234", "LNBC234"}, "4 read L and W read N"},
        {{{"G1QABC", 0.5f}, {"G10ABC", 0.3f}}, region::us, {"G10ABC", "G1QABC"}, "New Jersey: 0 read Q"},
        {{{"A8C1234", 0.5f}, {"ABX1234", 0.3f}, {"ABC1234", 0.2f}, {"ABG1234", 0.15f}}, region::any,
         {"ABC1234", "A8C1234", "ABX1234", "ABG1234"}, "the most probable look-alike that fits"},
        {{{"LSI5EBC", 0.6f}, {"LS15EBC", 0.3f}}, region::eu, {"LS15EBC", "LSI5EBC"}, "the United Kingdom: 1 read I"},
        {{{"LSI5EBC", 0.6f}, {"LS15EBC", 0.3f}}, region::any, {"LS15EBC", "LSI5EBC"}, "any: the United Kingdom"},
        {{{"AVC66D1", 0.4f}, {"AVC6601", 0.3f}}, region::any, {"AVC6601", "AVC66D1"}, "any: Brazil, D and 0"},
        {{{"1588ZO1", 0.4f}, {"ISB8201", 0.15f}}, region::any, {"ISB8201", "1588ZO1"}, "any: every pair of look-alikes"},
        // The region narrows the formats to its own.
        {texts, region::eu, {"ABC12Z4", "ABC1224", "A8C1224"}, "Europe: no format of Texas"},
        {{{"LSI5EBC", 0.6f}, {"LS15EBC", 0.3f}}, region::us, {"LSI5EBC", "LS15EBC"}, "America: no British format"},
        {{{"LSI5EBC", 0.6f}, {"LS15EBC", 0.3f}}, region::br, {"LSI5EBC", "LS15EBC"}, "Brazil: no British format"},
        {{{"BR4E19", 0.6f}, {"BRA2E19", 0.3f}, {"BRA2E1", 0.1f}}, region::br, {"BRA2E19", "BR4E19", "BRA2E1"},
         "Brazil: every fitting text first"},
        {{{"1AB2345", 0.9f}, {"IAB2345", 0.05f}}, region::br, {"IAB2345", "1AB2345"}, "Brazil: however probable"},
        // The network's order everywhere else.
        {{{"GOFAST", 0.6f}, {"G0FAST", 0.3f}}, region::any, {"GOFAST", "G0FAST"}, "no text fits a format"},
        {{{"GOFAST", 0.6f}, {"G0FAST", 0.3f}}, region::us, {"GOFAST", "G0FAST"}, "America: no text fits"},
        {{{"BR4E19", 0.6f}, {"BRA2E19", 0.3f}}, region::any, {"BR4E19", "BRA2E19"}, "another length"},
        {{{"BRA2E19", 0.6f}, {"BRA2219", 0.3f}}, region::any, {"BRA2E19", "BRA2219"}, "a fitting text stays"},
        {{{"I33WPY", 0.6f}, {"133WPY", 0.3f}}, region::us, {"I33WPY", "133WPY"}, "one fitting text stays before another"},
        {{{"1AB2345", 0.9f}, {"IAB2345", 0.05f}}, region::any, {"1AB2345", "IAB2345"}, "Maryland's format stays"},
        {{{"WA5666O", 0.77f}, {"WAS6660", 0.16f}}, region::any, {"WA5666O", "WAS6660"},
         "a fitting text under a quarter as probable stays behind"},
        {{{"ABC12X4", 0.5f}, {"ABC1234", 0.4f}}, region::any, {"ABC12X4", "ABC1234"}, "X and 2 do not look alike"},
        {{{"", 0.9f}, {"ABC1234", 0.1f}}, region::us, {"", "ABC1234"}, "no text read"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<alternative> ranked = platereader::rankformats(c.texts, c.formats);
        ASSERT_EQ(ranked.size(), c.order.size());
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            EXPECT_EQ(ranked[i].text, c.order[i]) << i;
            const auto given = std::find_if(c.texts.begin(), c.texts.end(),
                                            [&](const alternative& a) { return a.text == ranked[i].text; });
            ASSERT_NE(given, c.texts.end());
            EXPECT_EQ(ranked[i].confidence, given->confidence) << i;
        }
    }
}

// A region holds no plate when no text read there is probable enough,
// whatever a format ranked first; the texts read stay as alternatives.
TEST(judgeplate, givesnotextwherenotextisprobable)
{
    const float least = platereader::leastconfidence;
    std::vector<alternative> many;
    for (char c : std::string("ABCDEFGHIJ"))
        many.push_back({std::string(1, c), least / 2});
    struct row {
        std::vector<alternative> texts;
        std::vector<alternative> judged;
        const char* why;
    };
    const row cases[] = {
        {{{"AB123", least}, {"AB12", least / 2}}, {{"AB123", least}, {"AB12", least / 2}}, "probable enough"},
        {{{"AB123", least / 2}, {"AB12", least / 4}},
         {{"", 1 - least / 2}, {"AB123", least / 2}, {"AB12", least / 4}},
         "too improbable"},
        {{{"ABC1234", least / 2}, {"AB1234", 0.5f}}, {{"ABC1234", least / 2}, {"AB1234", 0.5f}},
         "a format ranked a less probable text first"},
        {{{"", 0.9f}, {"AB", 0.01f}}, {{"", 0.9f}, {"AB", 0.01f}}, "the network reads no text"},
        {{{"AB", least / 2}, {"", least / 4}, {"A", least / 4}}, {{"", 1 - least / 2}, {"AB", least / 2}, {"A", least / 4}},
         "the empty text read moves first"},
        {{{"AB", least / 2}, {"", 0.9f}}, {{"", 1 - least / 2}, {"AB", least / 2}},
         "its own probability does not judge"},
        {many, {{"", 1 - least / 2}, many[0], many[1], many[2], many[3], many[4], many[5], many[6], many[7], many[8]},
         "at most ten in all"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<alternative> judged = platereader::judgeplate(c.texts);
        ASSERT_EQ(judged.size(), c.judged.size());
        for (std::size_t i = 0; i < judged.size(); ++i) {
            EXPECT_EQ(judged[i].text, c.judged[i].text) << i;
            EXPECT_FLOAT_EQ(judged[i].confidence, c.judged[i].confidence) << i;
        }
    }
}

// The text of the cv::Exception that the reading threw; empty when it threw none.
std::string refusal(const std::function<void()>& read)
{
    try {
        read();
    } catch (const cv::Exception& e) {
        return e.err;
    }
    return "";
}

// Each kind of bad input: a cv::Exception saying what was wrong.
TEST(readplate, refusesbadinput)
{
    const readertest::platephoto p = readertest::drawtextplate("AB123CD", {{320, 300}, {160, 36}, 0.0f});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    cv::Mat grey;
    cv::cvtColor(p.photo, grey, cv::COLOR_BGR2GRAY);
    struct row {
        cv::Mat photo;
        std::vector<cv::Point2f> corners;
        const char* message;
    };
    const row cases[] = {
        {cv::Mat(), p.corners, "the photo is empty or not 8-bit BGR"},
        {grey, p.corners, "the photo is empty or not 8-bit BGR"},
        {p.photo, {{10, 10}, {50, 10}, {50, 30}}, "corners.size() == 4"},
        {p.photo, {{10, 10}, {50, nan}, {50, 30}, {10, 30}}, "a plate corner is not a finite number"},
        {p.photo, {{10, 10}, {50, 10}, {90, 10}, {130, 10}}, "the plate corners enclose less than a square pixel"},
        {p.photo, {{700, 10}, {800, 10}, {800, 40}, {700, 40}}, "the plate region lies outside the photo"},
        {p.photo, {{-90, -40}, {-10, -40}, {-10, -10}, {-90, -10}}, "the plate region lies outside the photo"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string refused = refusal([&] { platereader::readplate(c.photo, c.corners); });
        EXPECT_NE(refused.find(c.message), std::string::npos) << refused;
    }
    // A box's corners from a negative width or height would still enclose
    // a region.
    const struct {
        cv::Rect box;
        const char* message;
    } boxes[] = {
        {{0, 0, -10, -20}, "the box's width and height are not both above 0: -10 x -20"},
        {{300, 280, 0, 40}, "the box's width and height are not both above 0: 0 x 40"},
        {{300, 280, 160, -1}, "the box's width and height are not both above 0: 160 x -1"},
        {{-900, -900, 100, 30}, "the plate region lies outside the photo"},
    };
    for (const auto& c : boxes) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(refusal([&] { platereader::readplate(p.photo, c.box); }), c.message);
    }
}

// While it lives, the image library's pixel buffers come from here: the
// largest is recorded, and one of more than `limit` bytes is refused (a
// cv::Exception), so that a reading that would take gigabytes fails at once.
class recordingallocator : public cv::MatAllocator {
public:
    explicit recordingallocator(std::size_t limit) : limit_(limit), previous_(cv::Mat::getDefaultAllocator())
    {
        cv::Mat::setDefaultAllocator(this);
    }
    ~recordingallocator() override { cv::Mat::setDefaultAllocator(previous_); }
    recordingallocator(const recordingallocator&) = delete;
    recordingallocator& operator=(const recordingallocator&) = delete;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        std::size_t bytes = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; ++i)
            bytes *= static_cast<std::size_t>(sizes[i]);
        largest_ = std::max(largest_.load(), bytes);
        if (!data && bytes > limit_)
            CV_Error(cv::Error::StsNoMem, "a pixel buffer of " + std::to_string(bytes) + " bytes");
        return previous_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return previous_->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { previous_->deallocate(data); }

    std::size_t largest() const { return largest_; }

private:
    std::size_t limit_;
    cv::MatAllocator* previous_;
    mutable std::atomic<std::size_t> largest_{0};
};

// Corners far beyond an 800 x 600 photo (a caller's mistake, or a region
// given in another picture's pixels) are read within the photo's size: no
// pixel buffer larger than the photo's two times over, where 1e7 took
// gigabytes; the largest float corners take no conversion out of an int's
// range (the sanitizer build's float-cast-overflow sees one).
TEST(readplate, cornersfarbeyondthephotoarereadwithinitssize)
{
    const readertest::platephoto p =
        readertest::drawtextplate("AB123CD", {{400, 300}, {160, 36}, 0.0f}, cv::FONT_HERSHEY_DUPLEX, 1, {800, 600});
    platereader::readplate(p.photo, p.corners);  // this thread's network made outside the record
    for (const float far : {1e7f, 3e7f, 3e38f}) {
        SCOPED_TRACE(far);
        const recordingallocator recorded(2 * p.photo.total() * p.photo.elemSize());
        platereader::reading r;
        EXPECT_NO_THROW(r = platereader::readplate(p.photo, {{0, 0}, {far, 0}, {far, far / 4}, {0, far / 4}}));
        EXPECT_FALSE(r.alternatives.empty());
        EXPECT_LE(recorded.largest(), 2 * p.photo.total() * p.photo.elemSize());
    }
}

// Any model's reading: the text is the first alternative, at most ten of
// them, confidences between 0 and 1; a region partly outside the photo is
// read from what lies inside.
TEST(readplate, givesawellformedreading)
{
    const readertest::platephoto p = readertest::drawtextplate("AB123CD", {{320, 300}, {160, 36}, 3.0f});
    const std::vector<cv::Point2f> partlyoutside = {{-40, 470}, {-40, 440}, {60, 440}, {60, 470}};
    for (const std::vector<cv::Point2f>& corners : {p.corners, partlyoutside}) {
        const platereader::reading r = platereader::readplate(p.photo, corners);
        ASSERT_FALSE(r.alternatives.empty());
        EXPECT_LE(r.alternatives.size(), platereader::mostalternatives);
        EXPECT_EQ(r.alternatives.front().text, r.text);
        EXPECT_EQ(r.alternatives.front().confidence, r.confidence);
        for (const alternative& a : r.alternatives) {
            EXPECT_GE(a.confidence, 0.0f) << a.text;
            EXPECT_LE(a.confidence, 1.0f) << a.text;
            EXPECT_EQ(a.text.find_first_not_of(platereader::alphabet), std::string::npos) << a.text;
        }
    }
}

// The first reading of a thread makes its network from the embedded model:
// neither that nor the reading prints anything.
TEST(readplate, printsnothing)
{
    const readertest::platephoto p = readertest::drawtextplate("AB123CD", {{320, 300}, {160, 36}, 0.0f});
    platereader::reading r;
    const std::string printed = testhelpers::capturedoutput([&] {
        std::thread reader([&] { r = platereader::readplate(p.photo, p.corners); });
        reader.join();
    });
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(r.alternatives.empty());
}

}  // namespace
