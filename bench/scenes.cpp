#include "bench/scenes.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace platebench {
namespace {

// A plate's width as a share of the photo's width, drawn between these two,
// and kept between 100 and 240 pixels: wider plates have gaps between their
// letters that variant 1's closing (17 pixels) no longer bridges.
constexpr double narrowestshare = 0.05;
constexpr double widestshare = 0.09;
constexpr double smallestplate = 100.0;  // pixels wide
constexpr double largestplate = 240.0;   // pixels wide
constexpr double plateaspect = 4.7;      // width over height of a plate
// Fine grain of a camera photo, standard deviation in grey levels: it gives
// the JPEG decoder about the work of a real photo.
constexpr double grain = 7.0;
constexpr int coarsecells = 24;          // the coarse texture's cells across the photo

const char* const platetexts[] = {"ABC123", "XK4071", "723TLM", "BR55ZZ", "GWT2180", "OP981K"};

// Light and shadow at several scales over a sky-to-road gradient.
cv::Mat drawbackground(cv::Size size, cv::RNG& rng)
{
    // Brightness varies more than colour, as in a street scene.
    cv::Mat light(coarsecells * size.height / size.width + 2, coarsecells, CV_8UC1);
    rng.fill(light, cv::RNG::UNIFORM, cv::Scalar::all(50), cv::Scalar::all(190));
    cv::Mat tint(light.size(), CV_8UC3);
    rng.fill(tint, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(40));
    cv::Mat coarse;
    cv::cvtColor(light, coarse, cv::COLOR_GRAY2BGR);
    coarse += tint;
    cv::Mat picture;
    cv::resize(coarse, picture, size, 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(size, CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(grain));
    cv::Mat signednoise;
    noise.convertTo(signednoise, CV_16SC3);
    cv::Mat mixed;
    picture.convertTo(mixed, CV_16SC3);
    mixed += signednoise;
    mixed.convertTo(picture, CV_8UC3);
    return picture;
}

// A car body: a dark rounded box with windows, around where its plate goes.
void drawcarbody(cv::Mat& picture, cv::Point2f centre, cv::Size2f plate, cv::RNG& rng)
{
    const cv::Scalar colour(rng.uniform(20, 110), rng.uniform(20, 110), rng.uniform(20, 110));
    const cv::Size body(cvRound(plate.width * 3.2f), cvRound(plate.height * 6.0f));
    const cv::Point topleft(cvRound(centre.x) - body.width / 2, cvRound(centre.y) - body.height * 2 / 3);
    cv::rectangle(picture, cv::Rect(topleft, body), colour, cv::FILLED, cv::LINE_AA);
    const cv::Rect window(topleft.x + body.width / 8, topleft.y + body.height / 10, body.width * 3 / 4,
                          body.height / 4);
    cv::rectangle(picture, window, colour * 0.4, cv::FILLED, cv::LINE_AA);
}

// An upright plate face: light, framed, with dark letters.
cv::Mat drawplateface(cv::Size size, const char* text)
{
    cv::Mat face(size, CV_8UC3, cv::Scalar(228, 232, 235));
    cv::rectangle(face, cv::Rect(cv::Point(0, 0), size), cv::Scalar(20, 20, 20), std::max(2, size.height / 14));
    const int thickness = std::max(2, size.height / 9);
    int baseline = 0;
    const cv::Size unit = cv::getTextSize(text, cv::FONT_HERSHEY_DUPLEX, 1.0, thickness, &baseline);
    const double scale = std::min(0.85 * size.width / unit.width, 0.62 * size.height / unit.height);
    const cv::Size drawn = cv::getTextSize(text, cv::FONT_HERSHEY_DUPLEX, scale, thickness, &baseline);
    const cv::Point origin((size.width - drawn.width) / 2, (size.height + drawn.height) / 2);
    cv::putText(face, text, origin, cv::FONT_HERSHEY_DUPLEX, scale, cv::Scalar(25, 25, 25), thickness, cv::LINE_AA);
    return face;
}

// Pastes the face turned by `angle` degrees about `centre`, touching only
// the pixels around it.
void pasteplate(cv::Mat& picture, const cv::Mat& face, cv::Point2f centre, double angle)
{
    const int reach = cvCeil(std::hypot(face.cols, face.rows) / 2.0) + 2;
    const cv::Rect around = cv::Rect(cvRound(centre.x) - reach, cvRound(centre.y) - reach, 2 * reach, 2 * reach) &
                            cv::Rect(0, 0, picture.cols, picture.rows);
    if (around.empty())
        return;
    const cv::Point2f middle(static_cast<float>(face.cols) / 2.0f, static_cast<float>(face.rows) / 2.0f);
    cv::Mat turn = cv::getRotationMatrix2D(middle, angle, 1.0);
    turn.at<double>(0, 2) += centre.x - face.cols / 2.0 - around.x;
    turn.at<double>(1, 2) += centre.y - face.rows / 2.0 - around.y;
    cv::Mat turned, cover;
    cv::warpAffine(face, turned, turn, around.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::warpAffine(cv::Mat(face.size(), CV_8UC1, cv::Scalar(255)), cover, turn, around.size(), cv::INTER_NEAREST,
                   cv::BORDER_CONSTANT);
    cv::Mat target = picture(around);
    turned.copyTo(target, cover);
}

}  // namespace

std::vector<scene> standardscenes()
{
    return {
        {"0.3MP", {640, 480}, 4},
        {"1MP", {1152, 864}, 6},
        {"3MP", {2048, 1536}, 10},
        {"12MP", {4000, 3000}, 16},
    };
}

cv::Mat drawscene(const scene& s, unsigned variant)
{
    cv::RNG rng(0x5eed0000u + variant * 977u + static_cast<unsigned>(s.size.area()));
    cv::Mat picture = drawbackground(s.size, rng);

    // Plates on a jittered grid, so that they do not overlap; every third one
    // is tilted and the last two lie close to the left and bottom borders.
    const int columns = static_cast<int>(std::ceil(std::sqrt(s.plates * 4.0 / 3.0)));
    const int rows = (s.plates + columns - 1) / columns;
    const float cellw = static_cast<float>(s.size.width) / static_cast<float>(columns);
    const float cellh = static_cast<float>(s.size.height) / static_cast<float>(rows);
    for (int i = 0; i < s.plates; ++i) {
        const double platewidth =
            std::clamp(s.size.width * rng.uniform(narrowestshare, widestshare), smallestplate, largestplate);
        const cv::Size2f plate(static_cast<float>(platewidth), static_cast<float>(platewidth / plateaspect));
        cv::Point2f centre((static_cast<float>(i % columns) + rng.uniform(0.35f, 0.65f)) * cellw,
                           (static_cast<float>(i / columns) + rng.uniform(0.45f, 0.65f)) * cellh);
        if (i == s.plates - 1)
            centre.x = plate.width * 0.45f;
        if (i == s.plates - 2)
            centre.y = static_cast<float>(s.size.height) - plate.height * 0.3f;
        const double angle = i % 3 == 1 ? rng.uniform(-25.0, 25.0) : rng.uniform(-3.0, 3.0);
        drawcarbody(picture, centre, plate, rng);
        const cv::Mat face = drawplateface(cv::Size(cvRound(plate.width), cvRound(plate.height)),
                                           platetexts[i % std::size(platetexts)]);
        pasteplate(picture, face, centre, angle);
    }
    return picture;
}

}  // namespace platebench
