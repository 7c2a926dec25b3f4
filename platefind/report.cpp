/*
 * Writes engine runs as text: a line for each engine on one picture, and totals per engine over
 * many pictures. Both treat an engine run as successful only when its outcome is found, and only
 * such runs count towards the median time.
 */
#include "platefind/report.h"

#include <algorithm>

namespace platefindtool {

using platefind::enginerun;
using platefind::failed;
using platefind::picturerun;

void printrun(std::FILE* out, const std::string& picture, const picturerun& run)
{
    for (const enginerun& e : run.runs) {
        if (e.result == platefind::outcome::found)
            std::fprintf(out, "%s  %s  %zu crop%s  %.0f ms\n", picture.c_str(), e.which->name, e.plates.size(),
                         e.plates.size() == 1 ? "" : "s", e.milliseconds);
        else
            std::fprintf(out, "%s  %s  failed\n", picture.c_str(), e.which->name);
    }
}

// Taken by value because sorting reorders it.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // For 10, 20, 30, 40 the middle index is 2, which gives (20 + 30) / 2 = 25.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

void printsummary(std::FILE* out, const std::vector<picturerun>& runs, double seconds)
{
    const auto failures = std::count_if(runs.begin(), runs.end(), failed);
    std::fprintf(out, "%zu picture%s in %.1f s, %td failed\n", runs.size(), runs.size() == 1 ? "" : "s", seconds,
                 failures);
    // The engines are taken from the first run below, so there has to be one.
    if (runs.empty())
        return;
    // Position k must mean the same engine in every run, and no run may hold fewer engines than
    // the first.
    for (std::size_t k = 0; k < runs.front().runs.size(); ++k) {
        std::size_t crops = 0, pictures = 0;
        std::vector<double> times;
        for (const picturerun& run : runs) {
            const enginerun& e = run.runs[k];
            crops += e.plates.size();
            pictures += e.plates.empty() ? 0 : 1;
            if (e.result == platefind::outcome::found)
                times.push_back(e.milliseconds);
        }
        std::fprintf(out, "%s: %zu crop%s on %zu picture%s, median %.0f ms per picture\n",
                     runs.front().runs[k].which->name, crops, crops == 1 ? "" : "s", pictures,
                     pictures == 1 ? "" : "s", median(times));
    }
}

}  // namespace platefindtool
