// readerbench: the time of one plate reading (platereader::readplate, from
// the photo and the plate's corners to the text and its alternatives),
// single-threaded (cv::setNumThreads(1)), and of its stages: straightening,
// the network with its input, the CTC decoding.
//
// The plates: "AB123CD" in OpenCV's Hershey lettering on a white plate in a
// made-up street photo, 60 to 1000 pixels wide, turned by 4 degrees and
// given by their corners; the widest is shrunk before the warp. Sharp, they
// are read sure at once; the blurred one is read at every zoom. A square
// plate of two lines, "UXG" over "638", is read as one line and then as two
// lines apart. The label is the text read and its confidence.
#include "bench/scenes.h"
#include "platereader/platereader.h"
#include "platereader/stages.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace platebench;

namespace {

constexpr double plateaspect = 4.0;  // width over height of a single-line plate
constexpr double squareaspect = 1.5;  // and of a square two-line plate
constexpr float turn = 4.0f;         // degrees

struct platecase {
    std::string name;
    cv::Size photo;
    int platewidth;  // pixels
    double blur = 0.0;  // the photo's Gaussian blur, sigma in pixels
    double aspect = plateaspect;
    std::vector<std::string> lines = {"AB123CD"};  // top first
};

struct drawnphoto {
    cv::Mat photo;
    std::vector<cv::Point2f> corners;
};

drawnphoto drawplate(const platecase& c)
{
    // drawscene draws one plate of its own, against the left border.
    cv::Mat photo = drawscene({c.name, c.photo, 1});
    const cv::RotatedRect plate(cv::Point2f(0.5f * float(c.photo.width), 0.6f * float(c.photo.height)),
                                cv::Size2f(float(c.platewidth), float(c.platewidth / c.aspect)), -turn);
    cv::Point2f corners[4];
    plate.points(corners);
    cv::fillConvexPoly(photo, std::vector<cv::Point>(corners, corners + 4), cv::Scalar::all(235), cv::LINE_AA);
    // The text, drawn level into a patch and turned with it.
    const cv::Size size(c.platewidth, cvRound(c.platewidth / c.aspect));
    cv::Mat face(size, CV_8UC3, cv::Scalar::all(235));
    const int band = size.height / static_cast<int>(c.lines.size());
    const double scale = band / 40.0;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
        cv::putText(face, c.lines[i], cv::Point(size.width / 14, band * static_cast<int>(i) + band * 4 / 5),
                    cv::FONT_HERSHEY_DUPLEX, scale, cv::Scalar::all(25), std::max(1, cvRound(scale * 2.2)), cv::LINE_AA);
    const cv::Point2f middle(0.5f * float(size.width), 0.5f * float(size.height));
    cv::Mat place = cv::getRotationMatrix2D(middle, turn, 1.0);
    place.at<double>(0, 2) += plate.center.x - size.width / 2.0;
    place.at<double>(1, 2) += plate.center.y - size.height / 2.0;
    cv::Mat placed, cover;
    cv::warpAffine(face, placed, place, photo.size());
    cv::warpAffine(cv::Mat(size, CV_8UC1, cv::Scalar(255)), cover, place, photo.size());
    placed.copyTo(photo, cover > 128);
    if (c.blur > 0.0)
        cv::GaussianBlur(photo, photo, cv::Size(), c.blur);
    return {photo, {corners, corners + 4}};
}

void registerplate(const platecase& c)
{
    const drawnphoto drawn = drawplate(c);
    benchmark::RegisterBenchmark(("readplate/" + c.name).c_str(), [drawn](benchmark::State& state) {
        platereader::reading r = platereader::readplate(drawn.photo, drawn.corners);  // the thread's network made
        for (auto _ : state) {
            r = platereader::readplate(drawn.photo, drawn.corners);
            benchmark::DoNotOptimize(r);
        }
        char label[64];
        std::snprintf(label, sizeof label, "%s %.3f", r.text.c_str(), double(r.confidence));
        state.SetLabel(label);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("stages/straighten/" + c.name).c_str(), [drawn](benchmark::State& state) {
        const std::array<cv::Point2f, 4> corners = platereader::ordercorners(drawn.corners);
        for (auto _ : state)
            benchmark::DoNotOptimize(platereader::straighten(drawn.photo, corners));
    })->Unit(benchmark::kMillisecond);
}

void registerstages(const platecase& c)
{
    const drawnphoto drawn = drawplate(c);
    const cv::Mat straightened = platereader::straighten(drawn.photo, platereader::ordercorners(drawn.corners));
    benchmark::RegisterBenchmark("stages/network", [straightened](benchmark::State& state) {
        platereader::runnetwork(platereader::makeinput(straightened));
        for (auto _ : state)
            benchmark::DoNotOptimize(platereader::runnetwork(platereader::makeinput(straightened)));
    })->Unit(benchmark::kMillisecond);
    const cv::Mat scores = platereader::runnetwork(platereader::makeinput(straightened));
    benchmark::RegisterBenchmark("stages/decodetexts", [scores](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(platereader::decodetexts(scores));
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: readerbench [benchmark options]\n");
        return 2;
    }
    cv::setNumThreads(1);
    const platecase cases[] = {{"60px", {640, 480}, 60},
                               {"120px", {640, 480}, 120},
                               {"120px-blurred", {640, 480}, 120, 2.5},
                               {"250px", {1600, 1200}, 250},
                               {"1000px", {4000, 3000}, 1000},
                               {"two-lines-120px", {640, 480}, 120, 0.0, squareaspect, {"UXG", "638"}},
                               {"two-lines-120px-blurred", {640, 480}, 120, 1.5, squareaspect, {"UXG", "638"}}};
    for (const platecase& c : cases)
        registerplate(c);
    registerstages(cases[1]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
