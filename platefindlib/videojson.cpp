/*
 * Formats a video run's results as text lines and as JSON lines, each returned as a string ending
 * in a newline. The JSON functions start from jsonhead, append their own members and close the
 * object themselves. Frame times go through jsontime in JSON and through clocktime in the text
 * form.
 */
#include "platefindlib/json.h"
#include "platefindlib/videolines.h"

#include <cmath>
#include <cstdio>

namespace platefind {
namespace {

// "00:01.20": minutes and seconds to the hundredth, hours in front from the first.
std::string clocktime(double seconds)
{
    // Rounding to whole hundredths comes before the split, so a carry reaches the minutes: 59.999
    // s becomes 6000 and prints "01:00.00", not "00:60.00". Negative times count as zero. 3661.5 s
    // gives 366150 hundredths, 61 minutes and 1 hour, printed as "1:01:01.50".
    const long hundredths = std::lround(std::max(0.0, seconds) * 100);
    const long minutes = hundredths / 6000, hours = minutes / 60;
    char text[40];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld.%02ld", hours, minutes % 60, hundredths / 100 % 60,
                      hundredths % 100);
    else
        std::snprintf(text, sizeof text, "%02ld:%02ld.%02ld", minutes, hundredths / 100 % 60, hundredths % 100);
    return text;
}

// Returns bare members without braces, so eventjson can wrap them in an object of their own while
// framejson puts them straight into its line.
std::string jsontime(const frametime& when)
{
    return "\"frame\":" + std::to_string(when.frame) + ",\"time\":" + jsonnumber(when.time) +
           (when.clock ? ",\"clock\":" + jsonstring(isotime(*when.clock, 3)) : std::string());
}

// Leaves the object open: the caller adds a comma before its first member and the closing brace.
// `event` is written unescaped, so it must be a plain word.
std::string jsonhead(const std::string& video, const engine& which, const char* event)
{
    return "{\"video\":" + jsonstring(video) + ",\"event\":\"" + event + "\",\"engine\":" + jsonstring(which.name);
}

}  // namespace

std::string eventline(const std::string& video, const engine& which, const plateevent& e)
{
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", e.reading.confidence);
    // An event that was not read shows "-" alone, with no confidence after it.
    return video + "  " + clocktime(e.first.time) + "-" + clocktime(e.last.time) + "  " + which.name + "  " +
           (e.read ? e.reading.text + "  " + confidence : std::string("-")) + "  " + std::to_string(e.frames) +
           (e.frames == 1 ? " frame" : " frames") + "\n";
}

std::string summaryline(const std::string& video, const engine& which, const videosummary& s)
{
    char speed[96];
    // The guard keeps a run with no measured work from dividing by zero; its speed prints as 0.0.
    std::snprintf(speed, sizeof speed, "%.1f s of video in %.1f s (%.1f x real time)", s.seconds, s.work,
                  s.work > 0 ? s.seconds / s.work : 0.0);
    return video + ": " + which.name + ", " + std::to_string(s.frames) + (s.frames == 1 ? " frame (" : " frames (") + std::to_string(s.skipped) +
           " skipped), " + std::to_string(s.events) + (s.events == 1 ? " event, " : " events, ") + speed + "\n";
}

std::string eventjson(const std::string& video, const engine& which, const plateevent& e)
{
    const cv::Rect& b = e.bestbox;
    // jsonreading follows the number directly, so its text has to begin with its own comma. For an
    // unread event it is left out whole, and the line goes on with "first".
    return jsonhead(video, which, "plate") + ",\"number\":" + std::to_string(e.number) +
           (e.read ? jsonreading(e.reading) : std::string()) + ",\"first\":{" + jsontime(e.first) + "},\"last\":{" +
           jsontime(e.last) + "},\"best\":{" + jsontime(e.best) + ",\"x\":" + std::to_string(b.x) +
           ",\"y\":" + std::to_string(b.y) + ",\"width\":" + std::to_string(b.width) +
           ",\"height\":" + std::to_string(b.height) + "},\"frames\":" + std::to_string(e.frames) +
           (e.file.empty() ? std::string() : ",\"file\":" + jsonstring(e.file)) + "}\n";
}

std::string framejson(const std::string& video, const engine& which, const frametime& when,
                      const std::vector<plate>& plates)
{
    std::string crops;
    // The comma is placed before a crop once `crops` holds something, so there is none at either
    // end, and a frame without plates gives an empty array.
    for (const plate& p : plates)
        crops += (crops.empty() ? "" : ",") + jsonplate(p);
    return jsonhead(video, which, "frame") + "," + jsontime(when) + ",\"crops\":[" + crops + "]}\n";
}

std::string summaryjson(const std::string& video, const engine& which, const videosummary& s)
{
    // The error and warning texts pass through jsonstring because they are free text, and an empty
    // one leaves its member out instead of writing an empty string.
    return jsonhead(video, which, "summary") + ",\"frames\":" + std::to_string(s.frames) +
           ",\"examined\":" + std::to_string(s.examined) + ",\"skipped\":" + std::to_string(s.skipped) +
           ",\"events\":" + std::to_string(s.events) + ",\"merged\":" + std::to_string(s.merged) +
           ",\"reopened\":" + std::to_string(s.reopened) + ",\"seconds\":" + jsonnumber(s.seconds) +
           ",\"work\":" + jsonnumber(s.work) +
           (s.error.empty() ? std::string() : ",\"error\":" + jsonstring(s.error)) +
           (s.warning.empty() ? std::string() : ",\"warning\":" + jsonstring(s.warning)) + "}\n";
}

}  // namespace platefind
