#include "platefindlib/evaluation.h"

#include "platefindlib/formatted.h"
#include "platefindlib/json.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platefind {
namespace {

// A crop finds a plate when their outlines overlap at least this much
// (intersection over union), the usual bar of object detection.
constexpr double foundoverlap = 0.5;

double share(std::size_t part, std::size_t whole)
{
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

std::string absolutefolder(const fs::path& file)
{
    std::error_code ignored;
    return fs::absolute(file, ignored).lexically_normal().parent_path().string();
}

// "NAME.jpg x y width height TEXT", tab-separated; the text may be missing.
void readtruthfile(const fs::path& file, truthset& truth)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string name, x, y, width, height;
        std::getline(fields, name, '\t');
        std::getline(fields, x, '\t');
        std::getline(fields, y, '\t');
        std::getline(fields, width, '\t');
        std::getline(fields, height, '\t');
        cv::Rect box;
        std::size_t used[4] = {};
        try {
            box = cv::Rect(std::stoi(x, &used[0]), std::stoi(y, &used[1]), std::stoi(width, &used[2]),
                           std::stoi(height, &used[3]));
        } catch (const std::exception&) {
            used[0] = 0;
        }
        if (name.empty() || used[0] != x.size() || used[1] != y.size() || used[2] != width.size() ||
            used[3] != height.size() || box.width <= 0 || box.height <= 0)
            throw std::runtime_error(file.string() + ":" + std::to_string(number) +
                                     ": not NAME.jpg, x, y, width, height and text separated by tabs");
        std::vector<truthfile>& files = truth[name];
        const std::string folder = absolutefolder(file);
        if (files.empty() || files.back().folder != folder)
            files.push_back({folder, {}});
        files.back().boxes.push_back(box);
    }
}

// The boxes of a picture, or null when no truth file names it (or several
// name it and none lies beside the picture).
const std::vector<cv::Rect>* truthfor(const truthset& truth, const std::string& picture)
{
    const auto named = truth.find(fs::path(picture).filename().string());
    if (named == truth.end())
        return nullptr;
    const std::string folder = absolutefolder(picture);
    for (const truthfile& file : named->second)
        if (file.folder == folder)
            return &file.boxes;
    return named->second.size() == 1 ? &named->second.front().boxes : nullptr;
}

// Intersection over union of a crop's position and a plate's box, as polygons.
double overlap(const plateposition& position, const cv::Rect& box)
{
    const std::array<cv::Point2f, 4> crop = platecorners(position);
    const std::array<cv::Point2f, 4> truth = platecorners(box);
    std::vector<cv::Point2f> common;
    const double intersection = cv::intersectConvexConvex(crop, truth, common, true);
    const double joined = cv::contourArea(crop) + cv::contourArea(truth) - intersection;
    return joined > 0.0 ? intersection / joined : 0.0;
}

}  // namespace

truthset readtruth(const std::string& path)
{
    truthset truth;
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        if (!fs::exists(path, error))
            throw std::runtime_error("cannot read the ground truth " + path + ": No such file or directory");
        readtruthfile(path, truth);
        return truth;
    }
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".txt" && it->is_regular_file())
            readtruthfile(it->path(), truth);
    if (error)
        throw std::runtime_error("cannot read the ground truth under " + path + ": " + error.message());
    return truth;
}

evaluation evaluate(const truthset& truth, const std::vector<std::string>& pictures,
                    const std::vector<picturerun>& runs, const std::vector<const engine*>& engines)
{
    evaluation scores;
    for (const std::string& picture : pictures)
        scores.withouttruth += truthfor(truth, picture) ? 0 : 1;
    for (std::size_t k = 0; k < engines.size(); ++k) {
        score s;
        s.engine = engines[k]->name;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const std::vector<cv::Rect>* plates = truthfor(truth, pictures[i]);
            if (!plates)
                continue;
            const enginerun& run = runs[i].runs[k];
            ++s.pictures;
            s.plates += plates->size();
            s.crops += run.plates.size();
            if (run.result == outcome::found)
                s.milliseconds.push_back(run.milliseconds);
            std::vector<bool> found(plates->size(), false);
            for (const plate& p : run.plates) {
                bool matched = false;
                for (std::size_t t = 0; t < plates->size(); ++t)
                    if (overlap(p.position, (*plates)[t]) >= foundoverlap)
                        matched = found[t] = true;
                s.unmatched += matched ? 0 : 1;
            }
            s.found += static_cast<std::size_t>(std::count(found.begin(), found.end(), true));
        }
        scores.engines.push_back(s);
    }
    return scores;
}

std::string scoretable(const evaluation& scores)
{
    std::string table = formatted("%-6s  %8s  %6s  %6s  %8s  %9s  %10s  %9s\n", "engine", "pictures", "plates", "found",
                                  "recall", "crops/pic", "no plate", "median ms");
    for (const score& s : scores.engines) {
        // An engine without a run that completed has no median time.
        const std::optional<double> time = median(s.milliseconds);
        table += formatted("%-6s  %8zu  %6zu  %6zu  %7.1f%%  %9.2f  %9.1f%%  %9s\n", s.engine.c_str(), s.pictures,
                           s.plates, s.found, 100.0 * share(s.found, s.plates), share(s.crops, s.pictures),
                           100.0 * share(s.unmatched, s.crops), time ? formatted("%.0f", *time).c_str() : "-");
    }
    return table + formatted("pictures without ground truth: %zu\n", scores.withouttruth);
}

std::string jsonscores(const evaluation& scores)
{
    std::string engines;
    for (const score& s : scores.engines) {
        const std::optional<double> time = median(s.milliseconds);
        engines += std::string(engines.empty() ? "" : ",") + "{\"engine\":" + jsonstring(s.engine) +
                   ",\"pictures\":" + std::to_string(s.pictures) + ",\"plates\":" + std::to_string(s.plates) +
                   ",\"found\":" + std::to_string(s.found) + ",\"recall\":" + jsonnumber(share(s.found, s.plates)) +
                   ",\"crops\":" + std::to_string(s.crops) +
                   ",\"cropsperpicture\":" + jsonnumber(share(s.crops, s.pictures)) +
                   ",\"unmatched\":" + std::to_string(s.unmatched) +
                   ",\"unmatchedshare\":" + jsonnumber(share(s.unmatched, s.crops)) +
                   ",\"medianms\":" + (time ? jsonnumber(*time) : "null") + "}";
    }
    return "{\"evaluation\":[" + engines + "],\"pictureswithouttruth\":" + std::to_string(scores.withouttruth) +
           "}\n";
}

std::optional<double> median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace platefind
