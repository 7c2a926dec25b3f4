#include "tests/platereader/drawntext.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>

namespace readertest {
namespace {

// The plate is drawn this many times larger, then shrunk, so that its
// characters are smooth as a camera's are.
constexpr int oversampling = 4;
const cv::Scalar platewhite(235, 238, 240);  // BGR
const cv::Scalar ink(25, 25, 25);            // BGR
// The share of the plate's width and height that the text fills.
constexpr double textwidth = 0.86;
constexpr double textheight = 0.62;
constexpr int jpegquality = 90;

// The text's lines (apart at each '\n') each in its own band of the plate,
// top first, as two-line plates bear them.
cv::Mat drawface(const std::string& text, cv::Size size, int face)
{
    const cv::Size large(size.width * oversampling, size.height * oversampling);
    cv::Mat canvas(large, CV_8UC3, platewhite);
    cv::rectangle(canvas, cv::Rect(cv::Point(0, 0), large), ink, 2 * oversampling);
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(c);
    }
    const int band = large.height / static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The stroke grows with the text; the size is found at scale 1.
        int baseline = 0;
        const cv::Size unit = cv::getTextSize(lines[i], face, 1.0, 2, &baseline);
        const double scale = std::min(large.width * textwidth / unit.width, band * textheight / unit.height);
        const int thickness = std::max(1, cvRound(scale * 2.2));
        const cv::Size drawn = cv::getTextSize(lines[i], face, scale, thickness, &baseline);
        const cv::Point origin((large.width - drawn.width) / 2, band * static_cast<int>(i) + (band + drawn.height) / 2);
        cv::putText(canvas, lines[i], origin, face, scale, ink, thickness, cv::LINE_AA);
    }
    cv::Mat shrunk;
    cv::resize(canvas, shrunk, size, 0, 0, cv::INTER_AREA);
    return shrunk;
}

}  // namespace

platephoto drawtextplate(const std::string& text, const testhelpers::drawnplate& plate, int face, unsigned texture,
                         cv::Size picturesize)
{
    cv::Mat picture = testhelpers::drawcar(picturesize, {}, texture);
    const cv::Size size(cvRound(plate.size.width), cvRound(plate.size.height));
    // The car's body around the plate, then the plate turned about its centre.
    cv::Point2f body[4];
    const cv::Size2f bodysize(plate.size.width * 2.5f, plate.size.height * 4.0f);
    cv::RotatedRect(plate.centre, bodysize, -plate.angle).points(body);
    cv::fillConvexPoly(picture, std::vector<cv::Point>(body, body + 4), cv::Scalar(60, 40, 30), cv::LINE_AA);
    const cv::Point2f middle(0.5f * float(size.width), 0.5f * float(size.height));
    cv::Mat turn = cv::getRotationMatrix2D(middle, plate.angle, 1.0);
    turn.at<double>(0, 2) += plate.centre.x - size.width / 2.0;
    turn.at<double>(1, 2) += plate.centre.y - size.height / 2.0;
    cv::Mat placed, cover;
    cv::warpAffine(drawface(text, size, face), placed, turn, picture.size(), cv::INTER_LINEAR);
    cv::warpAffine(cv::Mat(size, CV_8UC1, cv::Scalar(255)), cover, turn, picture.size(), cv::INTER_LINEAR);
    placed.copyTo(picture, cover > 128);

    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, jpegquality});
    return {cv::imdecode(jpeg, cv::IMREAD_COLOR), testhelpers::platecorners(plate)};
}

}  // namespace readertest
