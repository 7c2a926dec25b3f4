#include "platefindlib/frametracker.h"

#include "common/enginebinding.h"
#include "platefindlib/readplates.h"

#include <algorithm>

namespace platefind {
namespace {

// seconds: a followed plate is read again this long after its latest reading...
constexpr double readspacing = 0.2;
// ... or when it has grown this much wider since (coming closer, it shows more)
constexpr float readgrowth = 1.25f;
// a track read this many times as no plate is not followed further: a sign or a lamp ends as noise
constexpr std::size_t noplatereadings = 2;
// intersection over union above which two followed plates are one
constexpr float oneplace = 0.3f;

bool sameplace(const plate& a, const plate& b)
{
    return overlap(cv::Rect2f(boundingbox(a.position)), cv::Rect2f(boundingbox(b.position))) > oneplace;
}

bool fullsearchdue(const std::optional<double>& lastfull, const frametime& when)
{
    return !lastfull || when.time - *lastfull >= fullsearchseconds || when.time < *lastfull;
}

}  // namespace

frametracker::frametracker(const engine& finder, bool readtexts, plateregion readformats,
                           const trackingsettings& settings)
    : which(finder), read(readtexts), formats(readformats), track(settings)
{
}

bool frametracker::wants(const frametime& when) const
{
    return !which.followplates || fullsearchdue(lastfull, when) || !track.tracks(when.time).empty();
}

std::vector<plateevent> frametracker::feed(const cv::Mat& frame, const frametime& when)
{
    const bool full = !which.followplates || fullsearchdue(lastfull, when);
    if (full)
        lastfull = when.time;
    ++examinedcount;
    found.clear();
    failed.clear();
    try {
        const maskedtraps masked;  // the engines' own floating-point setting
        found = full ? which.findplates(frame, std::nullopt) : followed(frame, when);
        if (read)
            readdue(frame, when, full);
    } catch (const std::exception& failure) {
        failed = std::string("the engine failed: ") + failure.what();
        found.clear();
    }
    return track.feed(frame, when, found);
}

std::vector<plateevent> frametracker::finish()
{
    return track.finish();
}

// The plates found near where the open tracks expect theirs, numbered by
// their track. A track read as no plate more than once is not followed.
// Where two tracks' plates turn out one, the one seen last keeps it: the
// other's plate is gone, and another came into its place.
std::vector<plate> frametracker::followed(const cv::Mat& frame, const frametime& when) const
{
    const std::vector<opentrack> open = track.tracks(when.time);
    std::vector<cv::Rect2f> expected;
    std::vector<std::size_t> trackof;
    for (std::size_t k = 0; k < open.size(); ++k)
        if (!(open[k].text.empty() && open[k].readings >= noplatereadings)) {
            expected.push_back(open[k].expected);
            trackof.push_back(k);
        }
    std::vector<plate> plates;
    std::vector<std::optional<plate>> near = which.followplates(frame, expected);
    for (std::size_t k = 0; k < near.size(); ++k)
        if (near[k]) {
            near[k]->number = trackof[k];
            plates.push_back(std::move(*near[k]));
        }
    std::stable_sort(plates.begin(), plates.end(), [&](const plate& a, const plate& b) {
        return open[a.number].lastseen > open[b.number].lastseen;
    });
    std::vector<plate> kept;
    for (plate& p : plates)
        if (std::none_of(kept.begin(), kept.end(), [&](const plate& k) { return sameplace(k, p); }))
            kept.push_back(std::move(p));
    return kept;
}

// Reads the plates of a search of the whole frame, and of a followed frame
// those whose track has gone unread for readspacing or grown by readgrowth
// since, or comes back after hiding: a plate's text is voted over its
// readings, which need not be one a frame.
void frametracker::readdue(const cv::Mat& frame, const frametime& when, bool full)
{
    const std::vector<opentrack> open = track.tracks(when.time);
    std::vector<plate> due;
    std::vector<std::size_t> where;
    for (std::size_t k = 0; k < found.size(); ++k) {
        // followed() numbers each plate by the track it was looked for.
        const opentrack* t = !full && found[k].number < open.size() ? &open[found[k].number] : nullptr;
        if (!t || !t->lastread || when.time - *t->lastread >= readspacing || when.time - t->lastseen >= hiddenseconds ||
            static_cast<float>(boundingbox(found[k].position).width) >= readgrowth * t->readwidth) {
            due.push_back(found[k]);
            where.push_back(k);
        }
    }
    readplates(frame, due, formats);
    for (std::size_t k = 0; k < due.size(); ++k)
        found[where[k]].reading = std::move(due[k].reading);
}

}  // namespace platefind
