#include "platefindlib/picturerun.h"
#include "platefindlib/readplates.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace platefind {
namespace {

// Lines and letters grow with the picture so that they stay visible on a
// large photo: one step per this many pixels of the longer side.
constexpr int pixelsperstep = 500;
constexpr double fontscalestep = 0.5;  // Hershey font scale per step
const cv::Scalar labelbackground(0, 0, 0);

std::vector<cv::Point> outline(const plateposition& position)
{
    std::vector<cv::Point> points;
    for (const cv::Point2f& corner : platecorners(position))
        points.emplace_back(cvRound(corner.x), cvRound(corner.y));
    return points;
}

// Text on a dark patch, its top left corner at `corner`, kept inside the picture.
void drawlabel(cv::Mat& picture, const std::string& text, cv::Point corner, const cv::Scalar& colour, int step)
{
    const double scale = fontscalestep * step;
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, step, &baseline);
    const cv::Size patch(size.width + 2 * step, size.height + baseline + 2 * step);
    corner.x = std::clamp(corner.x, 0, std::max(0, picture.cols - patch.width));
    corner.y = std::clamp(corner.y, 0, std::max(0, picture.rows - patch.height));
    cv::rectangle(picture, cv::Rect(corner, patch), labelbackground, cv::FILLED);
    cv::putText(picture, text, corner + cv::Point(step, step + size.height), cv::FONT_HERSHEY_SIMPLEX, scale, colour,
                step, cv::LINE_AA);
}

}  // namespace

cv::Mat drawoverview(const cv::Mat& picture, const std::vector<enginerun>& runs)
{
    cv::Mat overview = picture.clone();
    const int step = 1 + std::max(picture.cols, picture.rows) / pixelsperstep;
    const int labelheight = 16 * step;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const enginerun& run = runs[k];
        const cv::Scalar& colour = run.which->colour;
        for (const plate& p : run.plates) {
            const std::vector<cv::Point> corners = outline(p.position);
            cv::polylines(overview, corners, true, colour, step + 1, cv::LINE_AA);
            // The first engine's numbers above their plates, the others'
            // below, one line each, so that all stay readable where several
            // found a plate.
            const auto [highest, lowest] = std::minmax_element(
                corners.begin(), corners.end(), [](const cv::Point& a, const cv::Point& b) { return a.y < b.y; });
            const int line = static_cast<int>(k) - 1;
            const cv::Point corner = k == 0 ? *highest - cv::Point(0, labelheight + step)
                                            : *lowest + cv::Point(0, 2 * step + line * labelheight);
            const std::string text = showntext(p);
            drawlabel(overview,
                      std::string(run.which->name) + " " + std::to_string(p.number) + (text.empty() ? "" : " " + text),
                      corner, colour, step);
        }
        drawlabel(overview, run.which->name, cv::Point(0, static_cast<int>(k) * labelheight), colour, step);
    }
    return overview;
}

}  // namespace platefind
