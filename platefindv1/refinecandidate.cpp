#include "platefindv1/stages.h"

#include "common/enginecommon.h"
#include "platefindv1/fastpaths/fillfromseed.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platefindv1 {
namespace {

constexpr int seedcount = 10;
constexpr int filltolerance = 30;  // grey levels per channel, below and above the seed's

// The fills run in a window of the picture, so that a candidate costs what
// its fills reach rather than the whole picture: first the seeds' box widened
// on every side by the candidate's longer side (a plate's fill rarely leaves
// its plate); whenever a fill reaches the window's edge, and so might have
// gone on beyond it, all fills again in a window three times as wide and
// high. A fill costs what it covers, a few nanoseconds a pixel, clearing a
// window's mask a small fraction of that per pixel: a larger step redoes
// fewer leaking fills (as on walls and roads), a smaller one clears less of
// a large photo. Three did better than two and four on the sample photos and
// the made-up ones of 0.3 to 12 megapixels.
constexpr float firstmargin = 1.0f;  // longer sides of the candidate
constexpr int growth = 3;

// A fill that reached an edge of the window which is not the picture's own
// edge may have been cut short by the window.
bool cutshort(const cv::Rect& reached, const cv::Rect& window, cv::Size picture)
{
    if (reached.empty())
        return false;
    return (reached.x == 0 && window.x > 0) || (reached.y == 0 && window.y > 0) ||
           (reached.br().x == window.width && window.br().x < picture.width) ||
           (reached.br().y == window.height && window.br().y < picture.height);
}

// `growth` times as wide and high about the same centre, moved into the
// picture where it would stick out, and never smaller than before. A window
// that would cover over a quarter of the picture takes all of it at once:
// one more window nearly as large would cost as much as the whole again.
cv::Rect grown(const cv::Rect& window, cv::Size picture)
{
    const int width = std::min(picture.width, window.width * growth);
    const int height = std::min(picture.height, window.height * growth);
    if (std::int64_t{width} * height * 4 > std::int64_t{picture.width} * picture.height)
        return cv::Rect(cv::Point(0, 0), picture);
    const int x = std::clamp(window.x + window.width / 2 - width / 2, 0, picture.width - width);
    const int y = std::clamp(window.y + window.height / 2 - height / 2, 0, picture.height - height);
    return cv::Rect(x, y, width, height) | window;
}

// All fills in `window`, on a mask of the window's size plus its border.
// False when one was cut short; otherwise `reached` is the union of the
// rectangles the fills report, in window coordinates.
bool fillwindow(const cv::Mat& picture, const cv::Rect& window, const std::vector<cv::Point>& seeds, cv::Mat& mask,
                cv::Rect& reached, fillbuffers& buffers)
{
    const cv::Mat image = picture(window);
    mask = cv::Mat::zeros(window.height + 2, window.width + 2, CV_8UC1);
    reached = cv::Rect();
    for (const cv::Point& seed : seeds) {
        cv::Rect filled;
        fillfromseed(image, mask, seed - window.tl(), filltolerance, buffers, filled);
        if (cutshort(filled, window, picture.size()))
            return false;
        reached |= filled;
    }
    return true;
}

// The first and the last pixel the fills marked in every row, row by row, in
// the whole picture's mask coordinates (one pixel right of and below the
// picture's). Only the union of the fills' rectangles can hold marks.
//
// They stand for every marked pixel: a pixel between two others of its row
// is never a corner of their convex hull, and the minimum-area rectangle is
// fitted to the hull alone, which cv::convexHull builds from the points
// sorted by position. So the fit comes out the same, bit for bit, without
// sorting the hundreds of thousands of points of a fill that leaked.
std::vector<cv::Point> rowends(const cv::Mat& mask, const cv::Rect& reached, cv::Point window)
{
    std::vector<cv::Point> points;
    const std::size_t width = static_cast<std::size_t>(reached.width);
    for (int row = reached.y; row < reached.br().y; ++row) {
        const uchar* start = mask.ptr<uchar>(row + 1) + 1 + reached.x;
        const void* first = std::memchr(start, fillmark, width);
        if (!first)
            continue;
        const void* last = ::memrchr(start, fillmark, width);
        const int y = window.y + row + 1;
        const int x = window.x + reached.x + 1;
        points.emplace_back(x + static_cast<int>(static_cast<const uchar*>(first) - start), y);
        if (last != first)
            points.emplace_back(x + static_cast<int>(static_cast<const uchar*>(last) - start), y);
    }
    return points;
}

}  // namespace

std::vector<cv::Point> drawseeds(const cv::RotatedRect& candidate)
{
    const float shorter = candidate.size.height <= candidate.size.width ? candidate.size.height
                                                                         : candidate.size.width;
    const double spread = shorter - shorter * 0.5;
    // Each coordinate lies in a window of `steps` whole pixels starting a
    // quarter of the shorter side before the centre.
    const int steps = static_cast<int>(spread);
    std::vector<cv::Point> seeds;
    if (steps <= 0)
        return seeds;
    for (int i = 0; i < seedcount; ++i) {
        const int x = static_cast<int>((std::rand() % steps) + double{candidate.center.x} - spread * 0.5);
        const int y = static_cast<int>((std::rand() % steps) + double{candidate.center.y} - spread * 0.5);
        seeds.emplace_back(x, y);
    }
    return seeds;
}

std::optional<cv::RotatedRect> refinecandidate(const cv::Mat& picture, const cv::RotatedRect& candidate,
                                               unsigned seed)
{
    // The C library's sequence is one for the whole process: the seeding and
    // the draws after it are one step for concurrent calls.
    static std::mutex randomnumbers;
    std::vector<cv::Point> seeds;
    {
        const std::lock_guard<std::mutex> drawing(randomnumbers);
        std::srand(seed);
        seeds = drawseeds(candidate);
    }
    // A seed outside the picture skips its fill; the others go on.
    const cv::Rect inside(cv::Point(0, 0), picture.size());
    seeds.erase(std::remove_if(seeds.begin(), seeds.end(), [&](const cv::Point& at) { return !inside.contains(at); }),
                seeds.end());
    if (seeds.empty())
        return std::nullopt;

    // Never wider than the picture, so that no coordinate overflows.
    const float longer = std::max(candidate.size.width, candidate.size.height);
    const float widest = static_cast<float>(std::max(picture.cols, picture.rows));
    const int margin = cvCeil(std::min(longer * firstmargin, widest));
    cv::Rect window = cv::boundingRect(seeds);
    window = cv::Rect(window.x - margin, window.y - margin, window.width + 2 * margin, window.height + 2 * margin) &
             inside;
    cv::Mat mask;
    cv::Rect reached;
    fillbuffers buffers;
    while (!fillwindow(picture, window, seeds, mask, reached, buffers))
        window = grown(window, picture.size());

    const cv::RotatedRect refined = platefind::fitrectangle(rowends(mask, reached, window.tl()));
    if (!checkplatesize(refined))
        return std::nullopt;
    return refined;
}

}  // namespace platefindv1
