// Reading a region of a picture: what plateview.read is built on.
#include "python/bindings.h"

#include "platefindlib/enginerun.h"
#include "platefindlib/readplates.h"


namespace plateviewpython {
namespace {

// The region's reading on the picture (a path's bytes or pixels), loaded as
// the engines load it: PictureError for one that cannot be, ValueError with
// the reader's reason for a region that cannot be read.
template <typename Picture>
py::object readregion(const Picture& picture, const std::vector<float>& region, const std::string& formatsname,
                      const py::str& named)
{
    const platefind::plateregion formats = namedregion(formatsname);
    if (region.size() != 4 && region.size() != 8)
        throw py::value_error("a region is 4 numbers (a box) or 8 (4 corners), not " + std::to_string(region.size()));
    std::string unreadable;
    platefind::loadedpicture photo;
    platefind::platereading reading;
    {
        py::gil_scoped_release released;
        photo = platefind::loadpicture(picture);
        try {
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
    if (!photo.problem.empty())
        raise(pictureerror, named, photo.problem);
    if (!unreadable.empty())
        throw py::value_error("the region cannot be read: " + unreadable);
    warnofdamage(named, photo.warning);
    return readingobject(reading);
}

py::object readfile(const py::object& picture, const std::vector<float>& region, const std::string& formats)
{
    const std::string path = pathbytes(picture);
    return readregion(path, region, formats, pathstring(path));
}

py::object readarray(const py::array& picture, const std::vector<float>& region, const std::string& formats)
{
    const pixelarray rows = pixelrows(picture);
    return readregion(wrappedpicture(rows), region, formats, arrayname(picture));
}

}  // namespace

void bindreading(py::module_& module)
{
    const char* const readdoc =
        "The plateview.Reading of a region of a picture file (readfile) or of pixels as detectarray takes\n"
        "them (readarray): region is a box's x, y, width and height, or the x and y of its 4 corners in\n"
        "order around it; formats (any, eu, us, br) the region whose plate formats rank the reading. They\n"
        "raise what plateview.read raises.";
    module.def("readfile", &readfile, py::arg("picture"), py::arg("region"), py::arg("formats") = "any", readdoc);
    module.def("readarray", &readarray, py::arg("picture"), py::arg("region"), py::arg("formats") = "any", readdoc);
}

}  // namespace plateviewpython
