/*
 * Has the plate reader read plate regions and stores the results in the plates. The shape that a
 * plate's position holds selects the readposition overload, which leads to the matching
 * readregion, and converted copies the reader's result into the type the rest of the library uses.
 */
#include "platefindlib/readplates.h"

#include "platereader/platereader.h"

namespace platefind {
namespace {

const char* const noplatemark = "-";

platereading converted(const platereader::reading& read)
{
    platereading reading{read.text, read.confidence, {}};
    for (const platereader::alternative& a : read.alternatives)
        reading.alternatives.push_back({a.text, a.confidence});
    return reading;
}

platereading readposition(const cv::Mat& photo, const cv::RotatedRect& turned)
{
    const std::array<cv::Point2f, 4> corners = platecorners(turned);
    return readregion(photo, std::vector<cv::Point2f>(corners.begin(), corners.end()));
}

platereading readposition(const cv::Mat& photo, const cv::Rect& box)
{
    return readregion(photo, box);
}

}  // namespace

platereading readregion(const cv::Mat& photo, const std::vector<cv::Point2f>& corners)
{
    return converted(platereader::readplate(photo, corners));
}

platereading readregion(const cv::Mat& photo, const cv::Rect& box)
{
    return converted(platereader::readplate(photo, box));
}

void readplates(const cv::Mat& photo, std::vector<plate>& plates)
{
    for (plate& p : plates) {
        try {
            p.reading = std::visit([&](const auto& shape) { return readposition(photo, shape); }, p.position);
        } catch (const cv::Exception&) {
            // One region that cannot be read must not stop the remaining plates. The reset also
            // drops a reading the plate already had; exceptions of other types still reach the
            // caller.
            p.reading.reset();
        }
    }
}

std::string showntext(const plate& p)
{
    if (!p.reading)
        return "";
    return p.reading->text.empty() ? noplatemark : p.reading->text;
}

}  // namespace platefind
