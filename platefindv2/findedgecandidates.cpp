#include "platefindv2/stages.h"

#include "common/enginecommon.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platefindv2 {
namespace {

// degrees: a fitted rectangle within this of level, or of upright, goes on.
constexpr float leveltilt = 10.0f;
constexpr float upright = 90.0f;
constexpr float uprighttilt = upright - leveltilt;
constexpr float beyondupright = upright + leveltilt;
// degrees: joined rectangles' normalised angles differ by less than this.
constexpr float joinangle = 5.0f;
// Join limits as integer fractions of the mask's size (at 320 x 240): centres
// level within rows / 50 (4) and facing sides closer than columns / 20 (16)
// side by side; centres aligned within columns / 50 (6) and facing sides
// closer than rows / 15 (16) one above the other.
constexpr int levelfraction = 50;
constexpr int horizontalgapfraction = 20;
constexpr int verticalgapfraction = 15;
// The sides across the joining direction differ by less than their sum over
// these: 15 for heights side by side, 10 for widths one above the other.
constexpr double horizontalsizedivisor = 15.0;
constexpr double verticalsizedivisor = 10.0;

// c and r side by side along x: centres level within `levellimit`, angles
// alike, heights alike within their sum over `sizedivisor`, and the facing
// sides (or an overlap) less than `gaplimit` apart. Each comparison is false
// for a value that is not a number.
bool sidebyside(const cv::RotatedRect& c, const cv::RotatedRect& r, int levellimit, double sizedivisor,
                int gaplimit)
{
    if (!(std::fabs(c.center.y - r.center.y) < static_cast<float>(levellimit)))
        return false;
    if (!(std::fabs(c.angle - r.angle) < joinangle))
        return false;
    const float heightsum = c.size.height + r.size.height;
    if (!(std::fabs(c.size.height - r.size.height) < heightsum / sizedivisor))
        return false;
    const float centres = std::fabs(c.center.x - r.center.x);
    const float halfwidths = std::fabs(c.size.width + r.size.width) * 0.5f;
    return std::fabs(centres - halfwidths) < static_cast<float>(gaplimit);
}

// The rectangle mirrored about the diagonal, so that a test along x applies
// along y; only angle differences are compared, so the angle stays.
cv::RotatedRect transposed(const cv::RotatedRect& rect)
{
    return {cv::Point2f(rect.center.y, rect.center.x), cv::Size2f(rect.size.height, rect.size.width), rect.angle};
}

}  // namespace

outline cornerpoints(const outline& points)
{
    if (points.empty())
        return {};
    const cv::Rect box = cv::boundingRect(points);
    // The first and last column of each row, and the first and last row of
    // each column, relative to the box.
    const auto rows = static_cast<std::size_t>(box.height), columns = static_cast<std::size_t>(box.width);
    std::vector<int> ends(2 * (rows + columns));
    int* const rowstart = ends.data();
    int* const rowend = rowstart + rows;
    int* const columnstart = rowend + rows;
    int* const columnend = columnstart + columns;
    std::fill(rowstart, rowend, box.width);
    std::fill(rowend, columnstart, -1);
    std::fill(columnstart, columnend, box.height);
    std::fill(columnend, columnend + columns, -1);
    for (const cv::Point& p : points) {
        const int x = p.x - box.x, y = p.y - box.y;
        rowstart[y] = std::min(rowstart[y], x);
        rowend[y] = std::max(rowend[y], x);
        columnstart[x] = std::min(columnstart[x], y);
        columnend[x] = std::max(columnend[x], y);
    }
    outline corners;
    for (const cv::Point& p : points) {
        const int x = p.x - box.x, y = p.y - box.y;
        if ((x == rowstart[y] || x == rowend[y]) && (y == columnstart[x] || y == columnend[x]))
            corners.push_back(p);
    }
    return corners;
}

bool passestilttest(const cv::RotatedRect& fitted)
{
    const float tilt = std::fabs(fitted.angle);
    return tilt < leveltilt || (uprighttilt < tilt && tilt < beyondupright);
}

bool horizontaljointest(const cv::RotatedRect& c, const cv::RotatedRect& r, int rows, int columns)
{
    return sidebyside(c, r, rows / levelfraction, horizontalsizedivisor, columns / horizontalgapfraction);
}

bool verticaljointest(const cv::RotatedRect& c, const cv::RotatedRect& r, int rows, int columns)
{
    return sidebyside(transposed(c), transposed(r), columns / levelfraction, verticalsizedivisor,
                      rows / verticalgapfraction);
}

void addoutline(std::vector<candidate>& candidates, outline points, int rows, int columns)
{
    const cv::RotatedRect fitted = platefind::fitrectangle(cornerpoints(points));
    if (!passestilttest(fitted))
        return;
    const cv::RotatedRect r = normalisecandidate(fitted);
    // Only the new outline is tested, against every earlier candidate; the
    // first that passes takes it and is refitted over all its points.
    for (candidate& c : candidates) {
        if (horizontaljointest(c.rectangle, r, rows, columns) || verticaljointest(c.rectangle, r, rows, columns)) {
            c.points.insert(c.points.end(), points.begin(), points.end());
            c.rectangle = normalisecandidate(platefind::fitrectangle(cornerpoints(c.points)));
            return;
        }
    }
    candidates.push_back({r, std::move(points)});
}

edgecandidates findedgecandidates(const cv::Mat& scaled)
{
    edgecandidates found;
    found.edgemask = buildedgemask(scaled);

    // findContours works on a copy of its own and leaves the mask as it is.
    std::vector<outline> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(found.edgemask, contours, hierarchy, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));

    // Outlines in the order of the hierarchy's next links; a mask without any
    // white region has none to visit.
    const int rows = found.edgemask.rows, columns = found.edgemask.cols;
    for (int i = contours.empty() ? -1 : 0; i >= 0; i = hierarchy[static_cast<std::size_t>(i)][0])
        addoutline(found.candidates, std::move(contours[static_cast<std::size_t>(i)]), rows, columns);
    return found;
}

}  // namespace platefindv2
