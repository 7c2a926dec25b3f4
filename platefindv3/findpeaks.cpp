#include "platefindv3/stages.h"

#include <algorithm>

namespace platefindv3 {
namespace {

// The output's channels: the score, then the distances from the cell's centre
// to the box's left, top, right and bottom sides, in network pixels.
enum channel { score, left, top, right, bottom, channels };

// A view of one channel of the 1 x 5 x rows x columns output.
cv::Mat plane(const cv::Mat& output, int c)
{
    return cv::Mat(output.size[2], output.size[3], CV_32F,
                   const_cast<float*>(output.ptr<float>(0, c)));
}

// The largest of its 3 x 3 neighbourhood: above every neighbour that comes
// before it in row-major order, at least as high as those after it.
bool ispeak(const cv::Mat& scores, int row, int column)
{
    const float here = scores.at<float>(row, column);
    for (int r = std::max(0, row - 1); r <= std::min(scores.rows - 1, row + 1); ++r)
        for (int c = std::max(0, column - 1); c <= std::min(scores.cols - 1, column + 1); ++c) {
            const float other = scores.at<float>(r, c);
            const bool before = r < row || (r == row && c < column);
            if (before ? other >= here : other > here)
                return false;
        }
    return true;
}

}  // namespace

std::vector<scoredbox> findpeaks(const cv::Mat& output)
{
    CV_Assert(output.dims == 4 && output.size[0] == 1 && output.size[1] == channels && output.type() == CV_32F &&
              output.isContinuous());
    const cv::Mat scores = plane(output, score);
    std::vector<scoredbox> found;
    for (int row = 0; row < scores.rows; ++row)
        for (int column = 0; column < scores.cols; ++column) {
            const float s = scores.at<float>(row, column);
            if (!(s >= candidatescore) || !ispeak(scores, row, column))
                continue;
            found.push_back(cellbox(output, row, column));
        }
    return found;
}

scoredbox cellbox(const cv::Mat& output, int row, int column)
{
    const auto distance = [&](int c) { return plane(output, c).at<float>(row, column); };
    // The cell's centre in continuous coordinates.
    const float cx = static_cast<float>(cellsize * column) + 0.5f * cellsize;
    const float cy = static_cast<float>(cellsize * row) + 0.5f * cellsize;
    const float x0 = cx - distance(left), y0 = cy - distance(top);
    const float x1 = cx + distance(right), y1 = cy + distance(bottom);
    return {cv::Rect2f(x0, y0, x1 - x0, y1 - y0), distance(score)};
}

}  // namespace platefindv3
