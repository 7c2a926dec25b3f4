/*
 * Reads a straightened picture at up to three zooms, decodes each pass into texts with
 * probabilities, and averages these per text into one ranked list.
 */
#include "platereader/stages.h"

#include <algorithm>
#include <string>

namespace platereader {

std::vector<alternative> mergetexts(const std::vector<std::vector<alternative>>& readings)
{
    std::vector<alternative> merged;
    for (const std::vector<alternative>& texts : readings)
        for (const alternative& a : texts) {
            const auto known = std::find_if(merged.begin(), merged.end(),
                                            [&](const alternative& m) { return m.text == a.text; });
            if (known == merged.end())
                merged.push_back(a);
            else
                known->confidence += a.confidence;
        }
    // Dividing by the number of readings, not by how many hold the text, counts a missing one as
    // 0: 0.9 in one of three gives 0.3.
    for (alternative& m : merged)
        m.confidence /= static_cast<float>(readings.size());
    std::stable_sort(merged.begin(), merged.end(),
                     [](const alternative& a, const alternative& b) { return a.confidence > b.confidence; });
    if (merged.size() > mostalternatives)
        merged.resize(mostalternatives);
    return merged;
}

std::vector<alternative> readtexts(const cv::Mat& straightened)
{
    std::vector<std::vector<alternative>> readings;
    for (const double factor : zooms) {
        readings.push_back(decodetexts(runnetwork(makeinput(zoom(straightened, factor)))));
        // Only the first reading is tested, at zoom 1.0; when it is not sure, the other zooms all
        // run.
        if (readings.front().front().confidence >= surereading)
            break;
    }
    return mergetexts(readings);
}

}  // namespace platereader
