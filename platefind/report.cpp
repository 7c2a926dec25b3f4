#include "platefind/tool.h"

#include <algorithm>

namespace platefindtool {
namespace {

std::string jsonpoint(const cv::Point2f& point)
{
    return "[" + jsonnumber(point.x) + "," + jsonnumber(point.y) + "]";
}

// Variant 1: the rotated rectangle and its corners; variants 2 and 3: the
// upright box.
std::string jsonposition(const region& position)
{
    if (const auto* box = std::get_if<cv::Rect>(&position))
        return "\"x\":" + std::to_string(box->x) + ",\"y\":" + std::to_string(box->y) +
               ",\"width\":" + std::to_string(box->width) + ",\"height\":" + std::to_string(box->height);
    const auto& rotated = std::get<cv::RotatedRect>(position);
    std::string corners;
    for (const cv::Point2f& corner : regioncorners(position))
        corners += (corners.empty() ? "" : ",") + jsonpoint(corner);
    return "\"centre\":" + jsonpoint(rotated.center) + ",\"size\":[" + jsonnumber(rotated.size.width) + "," +
           jsonnumber(rotated.size.height) + "],\"angle\":" + jsonnumber(rotated.angle) + ",\"corners\":[" + corners +
           "]";
}

std::string jsoncrop(const crop& c)
{
    return "{\"number\":" + std::to_string(c.number) + ",\"file\":" + jsonstring(c.file) +
           ",\"written\":" + (c.written ? "true" : "false") + "," + jsonposition(c.position) +
           (c.score ? ",\"score\":" + jsonnumber(*c.score) : std::string()) + "}";
}

}  // namespace

void printrun(std::FILE* out, const std::string& picture, const picturerun& run)
{
    for (const enginerun& e : run.runs) {
        if (e.result == 1)
            std::fprintf(out, "%s  %s  %zu crop%s  %.0f ms\n", picture.c_str(), e.engine.c_str(), e.crops.size(),
                         e.crops.size() == 1 ? "" : "s", e.milliseconds);
        else
            std::fprintf(out, "%s  %s  failed\n", picture.c_str(), e.engine.c_str());
    }
}

void printjsonrun(std::FILE* out, const std::string& picture, const std::string& folder, const picturerun& run)
{
    for (const enginerun& e : run.runs) {
        std::string crops;
        for (const crop& c : e.crops)
            crops += (crops.empty() ? "" : ",") + jsoncrop(c);
        std::string line = "{\"picture\":" + jsonstring(picture) + ",\"folder\":" + jsonstring(folder) +
                           ",\"engine\":" + jsonstring(e.engine) + ",\"result\":" + std::to_string(e.result) +
                           ",\"ms\":" + jsonnumber(e.milliseconds) + ",\"crops\":[" + crops + "]";
        if (!e.error.empty())
            line += ",\"error\":" + jsonstring(e.error);
        line += "}\n";
        std::fputs(line.c_str(), out);
    }
}

bool failed(const picturerun& run)
{
    return !run.error.empty() ||
           std::any_of(run.runs.begin(), run.runs.end(), [](const enginerun& e) { return e.result != 1; });
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

void printsummary(std::FILE* out, const std::vector<picturerun>& runs, double seconds)
{
    const auto failures = std::count_if(runs.begin(), runs.end(), failed);
    std::fprintf(out, "%zu picture%s in %.1f s, %td failed\n", runs.size(), runs.size() == 1 ? "" : "s", seconds,
                 failures);
    if (runs.empty())
        return;
    for (std::size_t k = 0; k < runs.front().runs.size(); ++k) {
        std::size_t crops = 0, pictures = 0;
        std::vector<double> times;
        for (const picturerun& run : runs) {
            const enginerun& e = run.runs[k];
            crops += e.crops.size();
            pictures += e.crops.empty() ? 0 : 1;
            if (e.result == 1)
                times.push_back(e.milliseconds);
        }
        std::fprintf(out, "%s: %zu crop%s on %zu picture%s, median %.0f ms per picture\n",
                     runs.front().runs[k].engine.c_str(), crops, crops == 1 ? "" : "s", pictures,
                     pictures == 1 ? "" : "s", median(times));
    }
}

}  // namespace platefindtool
