#include "platefindlib/tracker.h"

#include "platefindlib/texts.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace platefind {
namespace {

// A plate moves little from one frame to the next: a detection belongs to a
// track when it lies near where the track's motion puts the plate now.

// plate widths: the farthest a plate's centre may lie from where its track
// predicts it, a frame after its last sighting...
constexpr float nearwidths = 0.6f;
// ... and this much farther for each second it has been hidden since
constexpr float hiddenwidths = 1.5f;
// the most a plate's width may change between sightings, as a factor either way (a car coming closer, a camera zooming)
constexpr float mostgrowth = 1.8f;
// texts that differ in at least this share of their characters are another plate's when both readings are this sure
constexpr float othertext = 0.5f;
constexpr float surereading = 0.5f;
// a track hidden for hiddenseconds takes a plate back only when its reading confirms the track's text, differing in less than this share of the characters: a plate's readings in two frames differ in one or two
// characters, one region's plates in three or more
constexpr float otherhiddentext = 0.3f;
// weight of a disagreeing text in the cost of a match, against the distance in plate widths
constexpr float textweight = 1.0f;
// weight of the share of the boxes that does not overlap
constexpr float overlapweight = 0.5f;
// pixels: a plate this wide or wider is fully seen, for choosing the frame where it is best seen
constexpr float wellseenwidth = 120.0f;
// plate widths: an event's place and a later track's are one place when their centres are this close
constexpr float sameplacewidths = 2.0f;

cv::Point2f centre(const cv::Rect2f& box)
{
    return {box.x + box.width / 2, box.y + box.height / 2};
}

// The share of characters that must change to turn one text into the other,
// O and 0 as one.
float textdistance(const std::string& a, const std::string& b)
{
    const std::string x = comparabletext(a), y = comparabletext(b);
    const std::size_t longer = std::max(x.size(), y.size());
    return longer ? static_cast<float>(editdistance(x, y)) / static_cast<float>(longer) : 0.0f;
}

cv::Rect2f floatbox(const plate& p)
{
    const cv::Rect b = boundingbox(p.position);
    return {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.width), static_cast<float>(b.height)};
}

// How well a plate is seen in a frame: how sure its reading is (or, in a
// frame where it was not read, the engine), for a plate wide enough to be
// read in full. A frame where it was read comes before every frame where it
// was not.
float seenquality(const plate& p, const cv::Rect2f& box)
{
    const float wide = std::min(1.0f, box.width / wellseenwidth);
    return p.reading ? 1.0f + p.reading->confidence * wide : p.score.value_or(1.0f) * wide;
}

}  // namespace

void textvote::add(const platereading& reading)
{
    for (const platealternative& a : reading.alternatives)
        sums[a.text] += a.confidence;
    if (reading.alternatives.empty())
        sums[reading.text] += reading.confidence;
    ++count;
}

platereading textvote::result(std::size_t most) const
{
    std::vector<std::pair<std::string, double>> ranked(sums.begin(), sums.end());
    // Stable over the map's byte order: equal means keep it.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    platereading voted;
    for (std::size_t i = 0; i < ranked.size() && i < most; ++i)
        voted.alternatives.push_back({ranked[i].first, static_cast<float>(ranked[i].second / double(count))});
    if (!voted.alternatives.empty()) {
        voted.text = voted.alternatives.front().text;
        voted.confidence = voted.alternatives.front().confidence;
    }
    return voted;
}

struct tracker::track {
    cv::Rect2f box;               // where it was last seen
    cv::Point2f velocity{0, 0};   // of its centre, pixels per second
    bool moving = false;          // velocity holds a measurement
    frametime first, last;
    std::size_t frames = 0;
    textvote vote;
    std::string text;             // the vote's text so far...
    float textconfidence = 0.0f;  // ... and its mean probability
    std::optional<double> lastread;
    float readwidth = 0.0f;
    float bestquality = -1.0f;
    frametime best;
    cv::Rect bestbox;
    cv::Mat bestcrop, bestframe;

    cv::Rect2f predicted(double now) const
    {
        const float dt = static_cast<float>(now - last.time);
        return {box.x + velocity.x * dt, box.y + velocity.y * dt, box.width, box.height};
    }

    // The cost of joining the plate to this track; negative when it cannot be its plate.
    float cost(const plate& p, const cv::Rect2f& found, double now) const
    {
        const cv::Rect2f expected = predicted(now);
        const float growth = found.width / std::max(1.0f, expected.width);
        if (growth > mostgrowth || growth < 1.0f / mostgrowth)
            return -1.0f;
        const float hidden = static_cast<float>(std::max(0.0, now - last.time));
        const float width = std::max(expected.width, found.width);
        const cv::Point2f shift = centre(found) - centre(expected);
        const float distance = std::hypot(shift.x, shift.y) / std::max(1.0f, width);
        if (distance > nearwidths + hiddenwidths * hidden)
            return -1.0f;
        // A plate that comes back after hiding may be another in its place (a
        // cut, the next car): a track with a text takes it back only when its
        // reading confirms that text.
        const bool hiddenlong = hidden >= hiddenseconds && !text.empty();
        const bool read = p.reading && !p.reading->text.empty();
        if (hiddenlong && !read)
            return -1.0f;
        float textcost = 0.0f;
        if (read && !text.empty()) {
            textcost = textdistance(p.reading->text, text);
            const bool sure = p.reading->confidence >= surereading && textconfidence >= surereading;
            if ((sure && textcost >= othertext) || (hiddenlong && textcost >= otherhiddentext))
                return -1.0f;
        }
        return distance + overlapweight * (1.0f - overlap(expected, found)) + textweight * textcost;
    }

    void add(const cv::Mat& frame, const frametime& when, const plate& p, const cv::Rect2f& found, bool keepframe)
    {
        if (frames > 0) {
            const double dt = when.time - last.time;
            if (dt > 0) {
                const cv::Point2f step = (centre(found) - centre(box)) / static_cast<float>(dt);
                velocity = moving ? 0.5f * velocity + 0.5f * step : step;
                moving = true;
            }
        } else {
            first = when;
        }
        box = found;
        last = when;
        ++frames;
        if (p.reading) {
            lastread = when.time;
            readwidth = found.width;
            vote.add(*p.reading);
            const platereading sofar = vote.result(1);
            text = sofar.text;
            textconfidence = sofar.confidence;
        }
        const float quality = seenquality(p, found);
        if (quality > bestquality) {
            bestquality = quality;
            best = when;
            bestbox = boundingbox(p.position) & cv::Rect(0, 0, frame.cols, frame.rows);
            bestcrop = frame(bestbox).clone();
            if (keepframe)
                bestframe = frame.clone();
        }
    }
};

tracker::tracker(trackingsettings chosen) : settings(chosen) {}

tracker::~tracker() = default;

std::vector<plateevent> tracker::feed(const cv::Mat& frame, const frametime& when, const std::vector<plate>& plates)
{
    // Every pair that may be one plate, cheapest first, then joined greedily:
    // each track and each plate at most once, so plates side by side stay apart.
    std::vector<cv::Rect2f> boxes;
    for (const plate& p : plates)
        boxes.push_back(floatbox(p));
    std::vector<std::tuple<float, std::size_t, std::size_t>> pairs;
    for (std::size_t t = 0; t < open.size(); ++t)
        for (std::size_t d = 0; d < plates.size(); ++d)
            if (const float c = open[t].cost(plates[d], boxes[d], when.time); c >= 0)
                pairs.emplace_back(c, t, d);
    std::sort(pairs.begin(), pairs.end());
    std::vector<bool> trackused(open.size()), plateused(plates.size());
    for (const auto& [c, t, d] : pairs) {
        if (trackused[t] || plateused[d])
            continue;
        trackused[t] = plateused[d] = true;
        open[t].add(frame, when, plates[d], boxes[d], settings.keepframes);
    }
    for (std::size_t d = 0; d < plates.size(); ++d) {
        if (plateused[d] || boxes[d].area() <= 0)
            continue;
        open.emplace_back();
        open.back().add(frame, when, plates[d], boxes[d], settings.keepframes);
    }
    return endtracks(when.time, false);
}

std::vector<plateevent> tracker::finish()
{
    return endtracks(0.0, true);
}

std::vector<opentrack> tracker::tracks(double now) const
{
    std::vector<opentrack> shown;
    for (const track& t : open)
        shown.push_back({t.box, t.predicted(now), t.text, t.frames, t.vote.readings(), t.last.time, t.lastread, t.readwidth});
    return shown;
}

bool tracker::isrepeat(const track& t, const plateevent& e)
{
    for (given& g : recent) {
        const cv::Point2f shift = centre(t.box) - centre(g.box);
        const float width = std::max(t.box.width, g.box.width);
        if (comparabletext(g.text) == comparabletext(e.reading.text) && t.first.time - g.last <= settings.mergeseconds &&
            std::hypot(shift.x, shift.y) <= sameplacewidths * width) {
            g.last = std::max(g.last, t.last.time);
            g.box = t.box;
            return true;
        }
    }
    return false;
}

std::vector<plateevent> tracker::endtracks(double now, bool all)
{
    std::vector<plateevent> ended;
    std::vector<track> staying;
    std::vector<track> ending;
    for (track& t : open)
        (all || now - t.last.time > settings.endseconds ? ending : staying).push_back(std::move(t));
    open = std::move(staying);
    std::sort(ending.begin(), ending.end(), [](const track& a, const track& b) { return a.first.frame < b.first.frame; });
    for (track& t : ending) {
        if (t.frames < settings.leastframes)
            continue;
        plateevent e;
        e.read = t.vote.readings() > 0;
        e.reading = t.vote.result();
        if (e.read && e.reading.text.empty())
            continue;  // read as no plate: a sign, a lamp, a grille
        if (e.read && isrepeat(t, e)) {
            ++mergedcount;
            continue;
        }
        e.number = ++eventcount;
        e.first = t.first;
        e.last = t.last;
        e.best = t.best;
        e.bestbox = t.bestbox;
        e.bestcrop = std::move(t.bestcrop);
        e.bestframe = std::move(t.bestframe);
        e.frames = t.frames;
        if (e.read)
            recent.push_back({e.reading.text, t.box, t.last.time});
        ended.push_back(std::move(e));
    }
    // What ended long enough ago cannot take a repeat any more.
    // An event can no longer take a repeat once it ended mergeseconds ago
    // and no open track began within mergeseconds of its end.
    if (!all)
        recent.erase(std::remove_if(recent.begin(), recent.end(),
                                    [&](const given& g) {
                                        return now - g.last > settings.mergeseconds &&
                                               std::none_of(open.begin(), open.end(), [&](const track& t) {
                                                   return t.first.time - g.last <= settings.mergeseconds;
                                               });
                                    }),
                     recent.end());
    return ended;
}

}  // namespace platefind
