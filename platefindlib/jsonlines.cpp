/*
 * Builds the JSON for a picture's run from the inside out: points and positions go into plates,
 * and plates into the crops of an engine's line. The helpers return fragments, some without braces
 * and one with a leading comma, and the function that joins them supplies the rest. Optional parts
 * are left out altogether rather than written as null.
 */
#include "platefindlib/json.h"

namespace platefind {
namespace {

std::string jsonpoint(const cv::Point2f& point)
{
    return "[" + jsonnumber(point.x) + "," + jsonnumber(point.y) + "]";
}

// Variant 1: the rotated rectangle and its corners; variants 2 and 3: the
// upright box.
std::string jsonposition(const plateposition& position)
{
    if (const auto* box = std::get_if<cv::Rect>(&position))
        return "\"x\":" + std::to_string(box->x) + ",\"y\":" + std::to_string(box->y) +
               ",\"width\":" + std::to_string(box->width) + ",\"height\":" + std::to_string(box->height);
    // std::get throws if the position holds anything but a rotated rectangle here, so a further
    // kind of position needs a branch of its own above.
    const auto& rotated = std::get<cv::RotatedRect>(position);
    std::string corners;
    for (const cv::Point2f& corner : platecorners(position))
        corners += (corners.empty() ? "" : ",") + jsonpoint(corner);
    return "\"centre\":" + jsonpoint(rotated.center) + ",\"size\":[" + jsonnumber(rotated.size.width) + "," +
           jsonnumber(rotated.size.height) + "],\"angle\":" + jsonnumber(rotated.angle) + ",\"corners\":[" + corners +
           "]";
}

std::string jsontext(const std::string& text, float confidence)
{
    return "\"text\":" + jsonstring(text) + ",\"confidence\":" + jsonnumber(confidence);
}

}  // namespace

std::string jsonreading(const platereading& reading)
{
    std::string alternatives;
    for (const platealternative& a : reading.alternatives)
        alternatives += (alternatives.empty() ? "{" : ",{") + jsontext(a.text, a.confidence) + "}";
    // The leading comma lets jsonplate append this straight after the members before it, or append
    // nothing when the plate has no reading.
    return "," + jsontext(reading.text, reading.confidence) + ",\"alternatives\":[" + alternatives + "]";
}

std::string jsonplate(const plate& p)
{
    // Without a file name both members go, so "written" does not appear on its own.
    const std::string file =
        p.file.empty() ? "" : ",\"file\":" + jsonstring(p.file) + ",\"written\":" + (p.written ? "true" : "false");
    return "{\"number\":" + std::to_string(p.number) + file + "," + jsonposition(p.position) +
           (p.score ? ",\"score\":" + jsonnumber(*p.score) : std::string()) +
           (p.reading ? jsonreading(*p.reading) : std::string()) + "}";
}

std::string jsonlines(const std::string& picture, const std::string& folder, const picturerun& run)
{
    std::string lines;
    // run.error is not written itself; failedrun copies its reason into each engine's run, and
    // from there it reaches the lines.
    for (const enginerun& e : run.runs) {
        std::string crops;
        for (const plate& p : e.plates)
            crops += (crops.empty() ? "" : ",") + jsonplate(p);
        std::string line = "{\"picture\":" + jsonstring(picture) +
                           (folder.empty() ? "" : ",\"folder\":" + jsonstring(folder)) + ",\"engine\":" + jsonstring(e.which->name) + ",\"result\":" + std::to_string(entryresult(e.result)) +
                           ",\"ms\":" + jsonnumber(e.milliseconds) + ",\"crops\":[" + crops + "]";
        if (!e.error.empty())
            line += ",\"error\":" + jsonstring(e.error);
        if (!e.warning.empty())
            line += ",\"warning\":" + jsonstring(e.warning);
        // jsonstring escapes line feeds inside the values, so the one added here is the only one
        // in the line and a reader can split on it.
        lines += line + "}\n";
    }
    return lines;
}

std::string jsonunread(const unreadpath& missing)
{
    return "{\"path\":" + jsonstring(missing.path) + ",\"error\":" + jsonstring(missing.reason) + "}\n";
}

}  // namespace platefind
