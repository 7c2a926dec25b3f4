#include "platereader/stages.h"

#include <algorithm>

namespace platereader {
namespace {

// The point at share t of the way from a to b.
cv::Point2f between(const cv::Point2f& a, const cv::Point2f& b, double t)
{
    return a + (b - a) * static_cast<float>(t);
}

// The region's width along its text over its height across it.
double proportion(const std::array<cv::Point2f, 4>& quad)
{
    const double along = cv::norm(quad[1] - quad[0]) + cv::norm(quad[2] - quad[3]);
    const double across = cv::norm(quad[3] - quad[0]) + cv::norm(quad[2] - quad[1]);
    return across > 0.0 ? along / across : 0.0;
}

// The texts that can be a line of a two-line plate.
std::vector<alternative> linetexts(std::vector<alternative> texts)
{
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [](const alternative& a) { return a.text.size() < leastlinecharacters; }),
                texts.end());
    return texts;
}

}  // namespace

std::array<std::array<cv::Point2f, 4>, 2> splitlines(const std::array<cv::Point2f, 4>& quad)
{
    const double upper = 0.5 + lineoverlap, lower = 0.5 - lineoverlap;
    const cv::Point2f upperleft = between(quad[0], quad[3], upper), upperright = between(quad[1], quad[2], upper);
    const cv::Point2f lowerleft = between(quad[0], quad[3], lower), lowerright = between(quad[1], quad[2], lower);
    return {{{quad[0], quad[1], upperright, upperleft}, {lowerleft, lowerright, quad[2], quad[3]}}};
}

std::vector<alternative> jointexts(const std::vector<alternative>& top, const std::vector<alternative>& bottom)
{
    std::vector<alternative> joined;
    for (const alternative& t : linetexts(top))
        for (const alternative& b : linetexts(bottom))
            joined.push_back({t.text + b.text, t.confidence * b.confidence});
    std::stable_sort(joined.begin(), joined.end(),
                     [](const alternative& a, const alternative& b) { return a.confidence > b.confidence; });
    // Two pairs may join to one text (AB + C12, A + BC12): the first stands.
    std::vector<alternative> distinct;
    for (const alternative& a : joined)
        if (distinct.size() < mostalternatives &&
            std::none_of(distinct.begin(), distinct.end(), [&](const alternative& d) { return d.text == a.text; }))
            distinct.push_back(a);
    return distinct;
}

std::vector<alternative> readlines(const cv::Mat& photo, const std::array<cv::Point2f, 4>& quad)
{
    std::vector<alternative> oneline = readtexts(straighten(photo, quad));
    if (proportion(quad) >= twolinesproportion || oneline.front().confidence >= surereading)
        return oneline;
    const std::array<std::array<cv::Point2f, 4>, 2> lines = splitlines(quad);
    const auto readonce = [&](const std::array<cv::Point2f, 4>& line) {
        return decodetexts(runnetwork(makeinput(straighten(photo, line))));
    };
    std::vector<alternative> twolines = jointexts(readonce(lines[0]), readonce(lines[1]));
    if (twolines.empty() || twolines.front().confidence < leastconfidence ||
        twolines.front().confidence <= twolinesshare * oneline.front().confidence)
        return oneline;
    return twolines;
}

}  // namespace platereader
