// The tracker on made-up plates, frame by frame: plates side by side and a
// plate hidden a while, when a track ends and which frame tells it, noise
// dropped, texts voted over the frames' alternatives, the same plate again
// at its place given once, and another plate in the place of one gone.
#include "platefindlib/tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using platefind::plate;
using platefind::plateevent;
using platefind::platereading;

// Frames 1/16 s apart: their times are exact in binary, so that "more than
// the end time since" is decided by the tracker, not by rounding.
constexpr double framestep = 1.0 / 16;
const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar::all(90));

platefind::frametime at(std::size_t n)
{
    return {n, double(n) * framestep};
}

platereading readas(const std::string& text, float confidence)
{
    return {text, confidence, {{text, confidence}}};
}

plate platein(cv::Rect box, const platereading& reading)
{
    return {0, box, 0.9f, {}, "", false, reading};
}

// A plate 100 x 24 at x, y.
plate plateat(int x, int y, const std::string& text, float confidence = 0.9f)
{
    return platein({x, y, 100, 24}, readas(text, confidence));
}

// Frames 0 to count - 1 fed with what `plates` gives for each, then the rest
// finished; every event, with the frame whose feed gave it (count for finish()).
struct fed {
    std::vector<plateevent> events;
    std::vector<std::size_t> endedat;
    std::size_t merged = 0;
};

fed feedframes(std::size_t count, const std::function<std::vector<plate>(std::size_t)>& plates,
               platefind::trackingsettings settings = {})
{
    platefind::tracker track(settings);
    fed all;
    auto keep = [&](std::vector<plateevent> events, std::size_t n) {
        for (plateevent& e : events) {
            all.events.push_back(std::move(e));
            all.endedat.push_back(n);
        }
    };
    for (std::size_t n = 0; n < count; ++n)
        keep(track.feed(frame, at(n), plates(n)), n);
    keep(track.finish(), count);
    all.merged = track.merged();
    return all;
}

std::vector<std::string> texts(const fed& f)
{
    std::vector<std::string> all;
    for (const plateevent& e : f.events)
        all.push_back(e.reading.text);
    return all;
}

TEST(tracker, platessidebysidestaytwotracks)
{
    // Two plates 10 pixels apart moving right together, 4 pixels a frame.
    const fed f = feedframes(30, [](std::size_t n) {
        const int x = 40 + 4 * int(n);
        return std::vector<plate>{plateat(x, 200, "AB123"), plateat(x + 110, 204, "CD456")};
    });
    ASSERT_EQ(texts(f), (std::vector<std::string>{"AB123", "CD456"}));
    for (const plateevent& e : f.events) {
        SCOPED_TRACE(e.reading.text);
        EXPECT_EQ(e.frames, 30u);
        EXPECT_EQ(e.first.frame, 0u);
        EXPECT_EQ(e.last.frame, 29u);
        EXPECT_FLOAT_EQ(e.reading.confidence, 0.9f);
    }
    EXPECT_EQ(f.events[0].number, 1u);
    EXPECT_EQ(f.events[1].number, 2u);
}

// A plate moving on, hidden for some frames (a lamp post, a missed
// detection), and the same plate or another one after it.
struct hiddencase {
    const char* why;
    std::size_t hidden;      // frames without a plate, from frame 10
    const char* after;       // the text seen after them
    float afterconfidence;
    int aftershift;          // pixels the plate after lies from where the first one would be
    std::vector<std::string> events;
};

TEST(tracker, ahiddenplatestaysonetrackandanotherplateinitsplaceisanew)
{
    const hiddencase cases[] = {
        {"hidden 5 frames, the same text", 5, "AB123C", 0.9f, 0, {"AB123C"}},
        {"hidden 5 frames, one character read otherwise", 5, "AB128C", 0.8f, 0, {"AB123C"}},
        {"hidden 12 frames (0.75 s, within the end time)", 12, "AB123C", 0.9f, 0, {"AB123C"}},
        {"a cut to another text at nearly the same place", 5, "XY789Z", 0.9f, 6, {"AB123C", "XY789Z"}},
        {"a cut to a text a third of which differs, both unsure", 5, "AB783C", 0.4f, 6, {"AB123C", "AB783C"}},
        {"another text right after the plate, not hidden", 0, "XY789Z", 0.9f, 6, {"AB123C", "XY789Z"}},
    };
    for (const hiddencase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::size_t total = 10 + c.hidden + 10;
        // The plate before as sure of its text as the one after, or as unsure.
        const float firstconfidence = c.afterconfidence < 0.5f ? 0.4f : 0.9f;
        const fed f = feedframes(total, [&](std::size_t n) {
            const int x = 100 + 2 * int(n);
            if (n < 10)
                return std::vector<plate>{plateat(x, 200, "AB123C", firstconfidence)};
            if (n < 10 + c.hidden)
                return std::vector<plate>{};
            return std::vector<plate>{plateat(x + c.aftershift, 200, c.after, c.afterconfidence)};
        });
        EXPECT_EQ(texts(f), c.events);
        if (c.events.size() == 1) {
            ASSERT_EQ(f.events.size(), 1u);
            EXPECT_EQ(f.events[0].frames, 20u);
            EXPECT_EQ(f.events[0].first.frame, 0u);
            EXPECT_EQ(f.events[0].last.frame, total - 1);
        }
    }
}

TEST(tracker, atrackendsbythefirstframeitsendtimeafteritslastsighting)
{
    // Seen in frames 0 to 9 (the last at 0.5625 s), then frames without plates.
    const struct {
        double endseconds;
        std::size_t endedat;  // the first frame more than endseconds after frame 9
    } cases[] = {{1.0, 26}, {0.5, 18}, {0.25, 14}, {2.0, 42}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endseconds);
        platefind::trackingsettings settings;
        settings.endseconds = c.endseconds;
        const fed f = feedframes(
            60, [](std::size_t n) { return n < 10 ? std::vector<plate>{plateat(200, 200, "AB123")} : std::vector<plate>{}; },
            settings);
        ASSERT_EQ(f.events.size(), 1u);
        EXPECT_EQ(f.endedat[0], c.endedat);
        EXPECT_EQ(f.events[0].last.frame, 9u);
        EXPECT_EQ(f.events[0].frames, 10u);
    }
}

TEST(tracker, dropsatrackseenintoofewframesorreadasnoplate)
{
    const struct {
        const char* why;
        std::size_t frames;       // seen in frames 0 to frames - 1
        std::size_t leastframes;
        std::optional<platereading> reading;
        bool event;
    } cases[] = {
        {"2 frames of at least 3", 2, 3, readas("AB123", 0.9f), false},
        {"3 frames of at least 3", 3, 3, readas("AB123", 0.9f), true},
        {"4 frames of at least 5", 4, 5, readas("AB123", 0.9f), false},
        {"1 frame of at least 1", 1, 1, readas("AB123", 0.9f), true},
        {"read as no plate every time", 10, 3, readas("", 0.95f), false},
        {"no plate voted over a plate's text", 10, 3, platereading{"", 0.7f, {{"", 0.7f}, {"AB123", 0.2f}}}, false},
        {"never read (reading switched off)", 10, 3, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        platefind::trackingsettings settings;
        settings.leastframes = c.leastframes;
        const fed f = feedframes(
            c.frames, [&](std::size_t) { return std::vector<plate>{{0, cv::Rect(200, 200, 100, 24), 0.8f, {}, "", false, c.reading}}; },
            settings);
        ASSERT_EQ(f.events.size(), c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(f.events[0].frames, c.frames);
            EXPECT_EQ(f.events[0].read, c.reading.has_value());
        }
    }
}

// The vote: every text's probabilities summed over the readings, a reading
// without the text among its alternatives giving it 0, divided by the
// readings; best first, equal means in byte order.
TEST(textvote, meansthealternativesprobabilitiesoverthereadings)
{
    using alternatives = std::vector<platefind::platealternative>;
    const struct {
        const char* why;
        std::vector<platereading> readings;
        alternatives voted;
    } cases[] = {
        {"one reading is itself",
         {{"AB123", 0.8f, {{"AB123", 0.8f}, {"AB128", 0.15f}}}},
         {{"AB123", 0.8f}, {"AB128", 0.15f}}},
        {"a text missing from a reading counts 0 there",
         {{"AB123", 0.8f, {{"AB123", 0.8f}}}, {"AB128", 0.6f, {{"AB128", 0.6f}, {"AB123", 0.3f}}}},
         {{"AB123", 0.55f}, {"AB128", 0.3f}}},
        {"a reading without alternatives counts its text",
         {{"KX552", 0.9f, {}}, {"KX552", 0.5f, {}}},
         {{"KX552", 0.7f}}},
        {"equal means in byte order",
         {{"BB2", 0.5f, {{"BB2", 0.5f}, {"AA1", 0.5f}}}},
         {{"AA1", 0.5f}, {"BB2", 0.5f}}},
        {"no plate is a text as any other",
         {{"", 0.9f, {{"", 0.9f}}}, {"AB1", 0.6f, {{"AB1", 0.6f}, {"", 0.3f}}}},
         {{"", 0.6f}, {"AB1", 0.3f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        platefind::textvote vote;
        for (const platereading& r : c.readings)
            vote.add(r);
        EXPECT_EQ(vote.readings(), c.readings.size());
        const platereading result = vote.result();
        ASSERT_EQ(result.alternatives.size(), c.voted.size());
        for (std::size_t k = 0; k < c.voted.size(); ++k) {
            EXPECT_EQ(result.alternatives[k].text, c.voted[k].text) << k;
            EXPECT_NEAR(result.alternatives[k].confidence, c.voted[k].confidence, 1e-6) << k;
        }
        EXPECT_EQ(result.text, c.voted[0].text);
        EXPECT_EQ(result.confidence, result.alternatives[0].confidence);
    }
}

TEST(textvote, givesatmostthealternativesaskedfor)
{
    platefind::textvote vote;
    for (int k = 0; k < 12; ++k)
        vote.add(readas("AB" + std::to_string(10 + k), 0.5f + 0.01f * float(k)));
    EXPECT_EQ(vote.result().alternatives.size(), 10u);
    EXPECT_EQ(vote.result().text, "AB21");
    EXPECT_EQ(vote.result(3).alternatives.size(), 3u);
}

TEST(tracker, aneventstextisvotedoverthealternativesnotthefirsttexts)
{
    // Three frames read AB128 first, unsure, with AB123 close behind; two read
    // AB123 sure. The first texts' majority is AB128; the vote AB123, at
    // (3 x 0.35 + 2 x 0.9) / 5 = 0.57 against (3 x 0.4 + 2 x 0.05) / 5 = 0.26.
    const platereading unsure{"AB128", 0.4f, {{"AB128", 0.4f}, {"AB123", 0.35f}}};
    const platereading sure{"AB123", 0.9f, {{"AB123", 0.9f}, {"AB128", 0.05f}}};
    const fed f = feedframes(5, [&](std::size_t n) {
        return std::vector<plate>{platein({100 + 3 * int(n), 200, 100, 24}, n % 2 == 0 ? unsure : sure)};
    });
    ASSERT_EQ(f.events.size(), 1u);
    const platereading& voted = f.events[0].reading;
    EXPECT_EQ(voted.text, "AB123");
    EXPECT_NEAR(voted.confidence, 0.57, 1e-6);
    ASSERT_EQ(voted.alternatives.size(), 2u);
    EXPECT_EQ(voted.alternatives[1].text, "AB128");
    EXPECT_NEAR(voted.alternatives[1].confidence, 0.26, 1e-6);
    EXPECT_EQ(f.events[0].frames, 5u);
}

TEST(tracker, thesametextagainatitsplacesoonisoneevent)
{
    // A plate standing at x = 200 in frames 0 to 9; the second sighting is
    // 10 frames long too (or `length`), after its track ended (end 0.5 s,
    // merge 3 s).
    const struct {
        const char* why;
        const char* first;
        std::size_t again;  // the frame the second sighting begins
        int x;
        const char* text;
        std::vector<std::string> events;
        std::size_t length = 10;
    } cases[] = {
        {"the same text at the same place after 1.4 s", "AB123", 32, 210, "AB123", {"AB123"}},
        {"O read for 0 at the same place", "AB012", 32, 200, "ABO12", {"AB012"}},
        {"the same text 4 widths away", "AB123", 32, 600, "AB123", {"AB123", "AB123"}},
        {"the same text at the same place after 4.4 s", "AB123", 80, 200, "AB123", {"AB123", "AB123"}},
        {"another text at the same place", "AB123", 32, 200, "KX552", {"AB123", "KX552"}},
        // Its track still open when the merge time since the first has passed.
        {"the same text again soon, then standing 5 s", "AB123", 32, 200, "AB123", {"AB123"}, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        platefind::trackingsettings settings;
        settings.endseconds = 0.5;
        settings.mergeseconds = 3.0;
        const fed f = feedframes(
            c.again + c.length,
            [&](std::size_t n) {
                if (n < 10)
                    return std::vector<plate>{platein({200, 200, 100, 24}, readas(c.first, 0.9f))};
                if (n < c.again)
                    return std::vector<plate>{};
                return std::vector<plate>{platein({c.x, 200, 100, 24}, readas(c.text, 0.9f))};
            },
            settings);
        EXPECT_EQ(texts(f), c.events);
        EXPECT_EQ(f.merged, 2 - c.events.size());
    }
}

}  // namespace
