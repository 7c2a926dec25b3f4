#include "platefindlib/picturerun.h"
#include "platefindlib/readplates.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <optional>

namespace platefind {
namespace {

// Lines and letters grow with the picture so that they stay visible on a
// large photo: one step per this many pixels of the longer side.
constexpr int pixelsperstep = 500;
constexpr double fontscalestep = 0.5;  // Hershey font scale per step
// How far a label may be pushed away from its plate, in rows of labels above
// and below it, when the places beside the plate are taken.
constexpr int farthestrow = 4;
const cv::Scalar labelbackground(0, 0, 0);

std::vector<cv::Point> outline(const plateposition& position)
{
    std::vector<cv::Point> points;
    for (const cv::Point2f& corner : platecorners(position))
        points.emplace_back(cvRound(corner.x), cvRound(corner.y));
    return points;
}

// A label: its text on a dark patch.
struct label {
    std::string text;
    cv::Scalar colour;
    cv::Rect patch;
};

cv::Size textsize(const std::string& text, int step, int* baseline = nullptr)
{
    int below = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, fontscalestep * step, step, &below);
    if (baseline)
        *baseline = below;
    return size;
}

// The text with a margin of a step around it, and room for its descenders.
cv::Size patchsize(const std::string& text, int step)
{
    int baseline = 0;
    const cv::Size size = textsize(text, step, &baseline);
    return {size.width + 2 * step, size.height + baseline + 2 * step};
}

void drawlabel(cv::Mat& picture, const label& l, int step)
{
    cv::rectangle(picture, l.patch, labelbackground, cv::FILLED);
    cv::putText(picture, l.text, l.patch.tl() + cv::Point(step, step + textsize(l.text, step).height),
                cv::FONT_HERSHEY_SIMPLEX, fontscalestep * step, l.colour, step, cv::LINE_AA);
}

// The places tried for a label of `size` beside `box`, nearest first: above
// and below it at either end, to its right and left, then up to `rows` rows
// farther above and below.
std::vector<cv::Rect> candidateplaces(const cv::Rect& box, const cv::Size& size, int gap, int rows)
{
    const int left = box.x, right = box.br().x - size.width;
    const int above = box.y - gap - size.height, below = box.br().y + gap;
    std::vector<cv::Rect> places = {
        {{left, above}, size},  {{left, below}, size},  {{right, above}, size}, {{right, below}, size},
        {{box.br().x + gap, box.y}, size}, {{box.x - gap - size.width, box.y}, size},
    };
    for (int row = 1; row <= rows; ++row) {
        const int shift = row * (size.height + gap);
        places.push_back({{left, above - shift}, size});
        places.push_back({{left, below + shift}, size});
    }
    return places;
}

// The first place inside the picture that overlaps none of `taken` and
// touches none, so that each patch stands apart.
std::optional<cv::Rect> firstfree(const std::vector<cv::Rect>& places, const std::vector<cv::Rect>& taken,
                                  const cv::Size& picture)
{
    const cv::Rect inside({0, 0}, picture);
    for (const cv::Rect& place : places) {
        const bool free = std::none_of(taken.begin(), taken.end(), [&](const cv::Rect& other) {
            return (place & (other + cv::Point(-1, -1) + cv::Size(2, 2))).area() > 0;
        });
        if ((place & inside) == place && free)
            return place;
    }
    return std::nullopt;
}

cv::Rect intopicture(cv::Rect place, const cv::Size& picture)
{
    place.x = std::clamp(place.x, 0, std::max(0, picture.width - place.width));
    place.y = std::clamp(place.y, 0, std::max(0, picture.height - place.height));
    return place;
}

// Every label: the key of the engines in the top left corner, then each
// plate's number and text beside its own outline, clear of the labels
// placed before it and, where there is room, of every plate's outline.
std::vector<label> placelabels(const cv::Size& picture, const std::vector<enginerun>& runs, int step)
{
    std::vector<label> labels;
    std::vector<cv::Rect> taken;
    for (const enginerun& run : runs) {
        const cv::Size size = patchsize(run.which->name, step);
        labels.push_back(
            {run.which->name, run.which->colour, {{0, static_cast<int>(labels.size()) * (size.height + 1)}, size}});
        taken.push_back(labels.back().patch);
    }
    std::vector<cv::Rect> outlines;
    for (const enginerun& run : runs)
        for (const plate& p : run.plates)
            outlines.push_back(cv::boundingRect(outline(p.position)));

    const int gap = step + 1;  // the outline's half width and a pixel
    for (const enginerun& run : runs) {
        for (const plate& p : run.plates) {
            const std::string text = showntext(p);
            label l{std::string(run.which->name) + " " + std::to_string(p.number) + (text.empty() ? "" : " " + text),
                    run.which->colour, {}};
            const cv::Size size = patchsize(l.text, step);
            const cv::Rect box = cv::boundingRect(outline(p.position));
            const std::vector<cv::Rect> beside = candidateplaces(box, size, gap, 0);
            const std::vector<cv::Rect> farther = candidateplaces(box, size, gap, farthestrow);
            std::vector<cv::Rect> clear = taken;
            clear.insert(clear.end(), outlines.begin(), outlines.end());
            // Beside the plate clear of the other outlines too where there is
            // room, else clear of the labels alone; rows farther away only
            // when every place beside it is taken, and where even those are,
            // the nearest place.
            l.patch = firstfree(beside, clear, picture)
                          .value_or(firstfree(farther, taken, picture).value_or(intopicture(beside.front(), picture)));
            taken.push_back(l.patch);
            labels.push_back(l);
        }
    }
    return labels;
}

}  // namespace

cv::Mat drawoverview(const cv::Mat& picture, const std::vector<enginerun>& runs)
{
    cv::Mat overview = picture.clone();
    const int step = 1 + std::max(picture.cols, picture.rows) / pixelsperstep;
    for (const enginerun& run : runs)
        for (const plate& p : run.plates)
            cv::polylines(overview, outline(p.position), true, run.which->colour, step + 1, cv::LINE_AA);
    // Labels over every outline, so that each stays readable.
    for (const label& l : placelabels(overview.size(), runs, step))
        drawlabel(overview, l, step);
    return overview;
}

}  // namespace platefind
