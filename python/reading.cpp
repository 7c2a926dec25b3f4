// Reading a region of a picture: what plateview.read is built on.
#include "python/bindings.h"

#include "platefindlib/enginerun.h"
#include "platefindlib/readplates.h"
#include "platereader/stages.h"


namespace plateviewpython {
namespace {

// The region's reading on the picture (a path's bytes or pixels), loaded as
// the engines load it: PictureError for one that cannot be, ValueError with
// the reader's reason for a region that cannot be read.
template <typename Picture>
py::object readregion(const Picture& picture, const std::vector<float>& region, const std::string& formatsname,
                      const py::str& named)
{
    // The formats' name and the count of numbers are checked before any loading, so a wrong
    // argument costs no decoding, and while the interpreter lock is still held.
    const platefind::plateregion formats = namedregion(formatsname);
    if (region.size() != 4 && region.size() != 8)
        throw py::value_error("a region is 4 numbers (a box) or 8 (4 corners), not " + std::to_string(region.size()));
    // These outlive the block below, which fills them without the interpreter lock. Python errors
    // can be raised only after it, with the lock back, so failures are carried out as text.
    std::string unreadable;
    platefind::loadedpicture photo;
    platefind::platereading reading;
    {
        py::gil_scoped_release released;
        // Stands outside the try, so an OpenCV exception from loading is not reported as the
        // region's fault.
        photo = platefind::loadpicture(picture);
        try {
            // A picture with a problem is not read at all. Four numbers are rounded to whole
            // pixels: 10.4, 20.6, 99.7, 30.2 become x 10, y 21, width 100, height 30. Eight are
            // passed on as corners with their fractions.
            if (photo.problem.empty())
                reading = region.size() == 4
                              ? platefind::readregion(photo.pixels, cv::Rect(cvRound(region[0]), cvRound(region[1]),
                                                                             cvRound(region[2]), cvRound(region[3])),
                                                         formats)
                              : platefind::readregion(photo.pixels, {{region[0], region[1]}, {region[2], region[3]},
                                                                     {region[4], region[5]}, {region[6], region[7]}},
                                                         formats);
        } catch (const cv::Exception& failure) {
            unreadable = failure.err;
        }
    }
    // The picture's problem goes first, since the region was not tried in that case.
    if (!photo.problem.empty())
        raise(pictureerror, named, photo.problem);
    if (!unreadable.empty())
        throw py::value_error("the region cannot be read: " + unreadable);
    // Comes after the errors, so a call that fails on the picture or the region gives no damage
    // warning as well.
    warnofdamage(named, photo.warning);
    // The reading is always set by now, so the caller gets a Reading here and not the None that
    // readingobject has for an absent one.
    return readingobject(reading);
}

py::object readfile(const py::object& picture, const std::vector<float>& region, const std::string& formats)
{
    const std::string path = pathbytes(picture);
    // The bytes go to the library to open the file, while the decoded form serves only to name it
    // in errors and warnings.
    return readregion(path, region, formats, pathstring(path));
}

py::object readarray(const py::array& picture, const std::vector<float>& region, const std::string& formats)
{
    // Kept in a local because readregion works, without the interpreter lock, on a matrix that
    // points into this array.
    const pixelarray rows = pixelrows(picture);
    return readregion(wrappedpicture(rows), region, formats, arrayname(picture));
}

// A grey picture's pixels as a numpy array of their own.
pixelarray greyarray(const cv::Mat& grey)
{
    // Expects one 8-bit channel. The copy goes row by row, as the matrix may have gaps between its
    // rows, and leaves the array independent of the matrix.
    pixelarray out({grey.rows, grey.cols});
    for (int y = 0; y < grey.rows; ++y)
        std::copy_n(grey.ptr<std::uint8_t>(y), grey.cols, out.mutable_data(y, 0));
    return out;
}

// The region of BGR pixels as the reader straightens it before reading, the
// network's grey input pictures: the whole region, or its two lines
// (platereader::splitlines), top first. For training on exactly what the
// library reads (train/reader/plates.py).
std::vector<pixelarray> straightenings(const py::array& picture, const std::vector<float>& corners, bool lines)
{
    const pixelarray rows = pixelrows(picture);
    // Grey and BGRA pass pixelrows but are refused here: unlike readregion, this function hands
    // the pixels on without loadpicture.
    if (picture.ndim() != 3 || picture.shape(2) != 3)
        raise(pictureerror, "the picture array's shape is " + shapetext(picture) + ", not H x W x 3 BGR");
    if (corners.size() != 8)
        throw py::value_error("a region to straighten is 8 numbers (4 corners), not " +
                              std::to_string(corners.size()));
    const cv::Mat bgr = wrappedpicture(rows);
    std::vector<cv::Mat> straightened;
    std::string unreadable;
    {
        py::gil_scoped_release released;
        try {
            // Ordering, splitting and straightening all stand inside the try, so an OpenCV
            // exception from any of them ends as the ValueError below and not as a RuntimeError.
            const std::array<cv::Point2f, 4> quad = platereader::ordercorners(
                {{corners[0], corners[1]}, {corners[2], corners[3]}, {corners[4], corners[5]}, {corners[6], corners[7]}});
            // Adds one picture for each line in the order splitlines gives them, or a single
            // picture of the whole region. straighten and straightenlines below rely on these
            // counts.
            if (lines)
                for (const std::array<cv::Point2f, 4>& line : platereader::splitlines(quad))
                    straightened.push_back(platereader::straighten(bgr, line));
            else
                straightened.push_back(platereader::straighten(bgr, quad));
        } catch (const cv::Exception& failure) {
            unreadable = failure.err;
        }
    }
    if (!unreadable.empty())
        throw py::value_error("the region cannot be straightened: " + unreadable);
    // The numpy arrays are made only now because creating them needs the interpreter lock, which
    // the block above had let go.
    std::vector<pixelarray> pictures;
    for (const cv::Mat& grey : straightened)
        pictures.push_back(greyarray(grey));
    return pictures;
}

py::array straighten(const py::array& picture, const std::vector<float>& corners)
{
    // With lines false a single picture is added, so the first is the whole region.
    return straightenings(picture, corners, false).front();
}

py::tuple straightenlines(const py::array& picture, const std::vector<float>& corners)
{
    const std::vector<pixelarray> lines = straightenings(picture, corners, true);
    // Relies on splitlines giving two quads, the top one first. A change to that number has to be
    // matched here.
    return py::make_tuple(lines[0], lines[1]);
}

}  // namespace

void bindreading(py::module_& module)
{
    const char* const readdoc =
        "The plateview.Reading of a region of a picture file (readfile) or of pixels as detectarray takes\n"
        "them (readarray): region is a box's x, y, width and height, or the x and y of its 4 corners in\n"
        "order around it; formats (any, eu, us, br) the region whose plate formats rank the reading. They\n"
        "raise what plateview.read raises.";
    // Both functions share one help text, and leaving out formats means "any".
    module.def("readfile", &readfile, py::arg("picture"), py::arg("region"), py::arg("formats") = "any", readdoc);
    module.def("readarray", &readarray, py::arg("picture"), py::arg("region"), py::arg("formats") = "any", readdoc);
    module.def("_straighten", &straighten, py::arg("picture"), py::arg("corners"),
               "The grey 32 x 128 picture (uint8) that the reader reads of the region with these 4 corners (x and\n"
               "y of each, in order around it) of BGR pixels (uint8, H x W x 3): the corners ordered by the text's\n"
               "direction, the region shrunk by a whole factor when large, then warped. PictureError for an array\n"
               "that is no BGR picture, ValueError for a region that cannot be straightened.");
    module.def("_straightenlines", &straightenlines, py::arg("picture"), py::arg("corners"),
               "The top and the bottom line of the region as _straighten gives the whole, as the reader reads a\n"
               "near-square region as two lines: its upper and lower half, each a little past the middle.");
}

}  // namespace plateviewpython
