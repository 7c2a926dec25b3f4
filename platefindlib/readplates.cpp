/*
 * Reads plate texts by handing photo regions to platereader and converting its results into
 * platereading values. readplates sends each plate's position through a readposition overload to
 * the matching readregion, and stores the outcome in the plate for showntext to print. The regions
 * table serves the lookup by name, the lookup by format and the printed list.
 */
#include "platefindlib/readplates.h"

#include "platereader/platereader.h"

#include <algorithm>
#include <iterator>

namespace platefind {
namespace {

const char* const noplatemark = "-";

// Each region's name and the reader's region of the same formats, any first
// (the order of regionnames).
struct regionentry {
    const char* name;
    plateregion formats;
    platereader::region reader;
};
constexpr regionentry regions[] = {
    {"any", plateregion::any, platereader::region::any},
    {"eu", plateregion::eu, platereader::region::eu},
    {"us", plateregion::us, platereader::region::us},
    {"br", plateregion::br, platereader::region::br},
};

platereader::region readerregion(plateregion formats)
{
    // The search result is dereferenced without a test for the end, so each plateregion value must
    // have a row in regions.
    return std::find_if(std::begin(regions), std::end(regions),
                        [&](const regionentry& r) { return r.formats == formats; })
        ->reader;
}

platereading converted(const platereader::reading& read)
{
    platereading reading{read.text, read.confidence, {}};
    for (const platereader::alternative& a : read.alternatives)
        reading.alternatives.push_back({a.text, a.confidence});
    return reading;
}

platereading readposition(const cv::Mat& photo, const cv::RotatedRect& turned, plateregion formats)
{
    const std::array<cv::Point2f, 4> corners = platecorners(turned);
    return readregion(photo, std::vector<cv::Point2f>(corners.begin(), corners.end()), formats);
}

platereading readposition(const cv::Mat& photo, const cv::Rect& box, plateregion formats)
{
    return readregion(photo, box, formats);
}

}  // namespace

std::optional<plateregion> findregion(std::string_view name)
{
    for (const regionentry& r : regions)
        if (name == r.name)
            return r.formats;
    return std::nullopt;
}

std::string regionnames(std::string_view between, std::string_view last)
{
    std::string names;
    // The separator goes in front of a name: with four regions k = 0 gets none, k = 1 and 2 get
    // `between`, and k = 3 gets `last`.
    for (std::size_t k = 0; k < std::size(regions); ++k)
        names += std::string(k == 0 ? "" : k + 1 == std::size(regions) ? last : between) + regions[k].name;
    return names;
}

platereading readregion(const cv::Mat& photo, const std::vector<cv::Point2f>& corners, plateregion formats)
{
    return converted(platereader::readplate(photo, corners, readerregion(formats)));
}

platereading readregion(const cv::Mat& photo, const cv::Rect& box, plateregion formats)
{
    return converted(platereader::readplate(photo, box, readerregion(formats)));
}

void readplates(const cv::Mat& photo, std::vector<plate>& plates, plateregion formats)
{
    for (plate& p : plates) {
        try {
            // The type held in the position selects the readposition overload, so a new shape in
            // the variant needs its own overload to compile.
            p.reading =
                std::visit([&](const auto& shape) { return readposition(photo, shape, formats); }, p.position);
        } catch (const cv::Exception&) {
            // Clears any earlier reading, so the plate counts as unread, and the loop goes on with
            // the next one.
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
