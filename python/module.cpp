// plateview._plateview: the detection library for Python. The package
// plateview builds its plates and raises its errors from what these
// functions return; the batch functions are for the package's own runners.
#include "platefindlib/detection.h"
#include "platefindlib/pictureruns.h"

#include <opencv2/core/utility.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

const char* const moduledoc = R"(The plate engines of platefindlib, for the package plateview.

Use plateview.find and plateview.engines; this module holds what they are
built on:

engines() -> list[str]
    The engines' names, v1 first.
detectfile(engine: str, picture: str | bytes | os.PathLike, folder: str | bytes | os.PathLike) -> tuple[str, str, list[tuple]]
detectarray(engine: str, picture: numpy.ndarray, folder: str | bytes | os.PathLike) -> tuple[str, str, list[tuple]]
    One engine's run on a picture file or on pixels (uint8, H x W grey,
    H x W x 3 BGR or H x W x 4 BGRA), writing the crops into folder unless
    it is empty: (outcome, error, plates), the outcome "found",
    "unreadable", "failed" or "notwritten", the error empty for "found",
    each plate (number, corners, box, score, crop, file).

For batch runners, the runs of many pictures as the tool platefind makes
them:

_collectpictures(operands: list[str], recursive: bool) -> tuple[list[str], list[str]]
    The picture files that the operands (files and folders) name, in the
    tool's order, and the operands that do not exist, as "path: reason".
_picturefolders(pictures: list[str], output: str) -> list[str]
    One results folder per picture under output, named after the picture.
_runpicture(engines: list[str], overview: bool, picture: str, folder: str) -> tuple[str, list[str], bool]
    The engines' run on one picture, its crops (and with overview the
    overview picture) written into folder: the run as the JSON lines that
    platefind --json prints, its failures as "picture: reason" lines, and
    whether it failed.

Every run lets go of the interpreter lock while the engines work, so that
threads run pictures at the same time. Paths are file system paths
(os.fsencode, os.fsdecode).)";

// A path as the file system takes it: str, bytes or os.PathLike.
std::string pathbytes(const py::handle& path)
{
    PyObject* converted = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &converted))
        throw py::error_already_set();
    const py::bytes bytes = py::reinterpret_steal<py::bytes>(converted);
    return bytes;
}

py::str pathstring(const std::string& path)
{
    PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (!decoded)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::list pathstrings(const std::vector<std::string>& paths)
{
    py::list strings;
    for (const std::string& path : paths)
        strings.append(pathstring(path));
    return strings;
}

std::vector<std::string> pathsbytes(const std::vector<py::object>& paths)
{
    std::vector<std::string> converted;
    for (const py::object& path : paths)
        converted.push_back(pathbytes(path));
    return converted;
}

std::string enginelist()
{
    std::string names;
    for (const platefind::engine& e : platefind::engines())
        names += (names.empty() ? "" : ", ") + std::string(e.name);
    return names;
}

const platefind::engine& namedengine(const std::string& name)
{
    const platefind::engine* which = platefind::findengine(name);
    if (!which)
        throw py::value_error("unknown engine '" + name + "': the engines are " + enginelist());
    return *which;
}

const char* outcomename(platefind::outcome result)
{
    switch (result) {
    case platefind::outcome::found: return "found";
    case platefind::outcome::unreadable: return "unreadable";
    case platefind::outcome::notwritten: return "notwritten";
    case platefind::outcome::failed: break;
    }
    return "failed";
}

// A copy of the pixels that numpy owns: rows x columns, with a third axis
// for more than one channel.
py::array_t<std::uint8_t> pixels(const cv::Mat& picture)
{
    std::vector<py::ssize_t> shape = {picture.rows, picture.cols};
    if (picture.channels() > 1)
        shape.push_back(picture.channels());
    py::array_t<std::uint8_t> copy(shape);
    const std::size_t rowbytes = picture.cols * picture.elemSize();
    for (int row = 0; row < picture.rows; ++row)
        std::memcpy(copy.mutable_data(row), picture.ptr(row), rowbytes);
    return copy;
}

py::tuple reported(const platefind::plate& p)
{
    py::array_t<float> corners({4, 2});
    for (py::ssize_t i = 0; i < 4; ++i) {
        corners.mutable_at(i, 0) = p.corners[i].x;
        corners.mutable_at(i, 1) = p.corners[i].y;
    }
    const py::object score = p.score ? py::object(py::float_(*p.score)) : py::object(py::none());
    const py::object file = p.file.empty() ? py::object(py::none()) : py::object(pathstring(p.file));
    return py::make_tuple(p.number, corners, py::make_tuple(p.box.x, p.box.y, p.box.width, p.box.height), score,
                          pixels(p.crop), file);
}

py::tuple reported(const platefind::detection& found)
{
    py::list plates;
    for (const platefind::plate& p : found.plates)
        plates.append(reported(p));
    return py::make_tuple(outcomename(found.result), found.error, plates);
}

py::tuple detectfile(const std::string& engine, const py::object& picture, const py::object& folder)
{
    const platefind::engine& which = namedengine(engine);
    const std::string path = pathbytes(picture), into = pathbytes(folder);
    platefind::detection found;
    {
        py::gil_scoped_release released;
        found = platefind::detect(which, path, into);
    }
    return reported(found);
}

// Why an array cannot be a picture, or nothing when it can.
std::string arrayproblem(const py::array& picture)
{
    const std::string shape = py::str(py::tuple(py::cast(std::vector<py::ssize_t>(
                                                    picture.shape(), picture.shape() + picture.ndim()))));
    if (!picture.dtype().is(py::dtype::of<std::uint8_t>()))
        return "the picture array's pixels are " + std::string(py::str(picture.dtype())) + ", not uint8";
    const bool channels = picture.ndim() == 2 || (picture.ndim() == 3 && (picture.shape(2) == 1 ||
                                                                            picture.shape(2) == 3 ||
                                                                            picture.shape(2) == 4));
    if (!channels)
        return "the picture array's shape is " + shape + ", not H x W grey, H x W x 3 BGR or H x W x 4 BGRA";
    if (picture.shape(0) > INT_MAX || picture.shape(1) > INT_MAX)
        return "the picture array's shape is " + shape + ", too large a picture";
    return "";
}

py::tuple detectarray(const std::string& engine, const py::array& picture, const py::object& folder)
{
    const platefind::engine& which = namedengine(engine);
    const std::string into = pathbytes(folder);
    if (const std::string problem = arrayproblem(picture); !problem.empty())
        return py::make_tuple("unreadable", problem, py::list());
    // The pixels in rows one after another, copied only when they are not;
    // the array is held, and so are its pixels, until the run is over.
    const auto rows = py::array_t<std::uint8_t, py::array::c_style>::ensure(picture);
    if (!rows)
        throw py::error_already_set();
    const int channels = rows.ndim() == 3 ? static_cast<int>(rows.shape(2)) : 1;
    const cv::Mat wrapped(static_cast<int>(rows.shape(0)), static_cast<int>(rows.shape(1)), CV_8UC(channels),
                          const_cast<std::uint8_t*>(rows.data()));
    platefind::detection found;
    {
        py::gil_scoped_release released;
        found = platefind::detect(which, wrapped, into);
    }
    return reported(found);
}

py::tuple collectpictures(const std::vector<py::object>& operands, bool recursive)
{
    const std::vector<std::string> paths = pathsbytes(operands);
    std::vector<std::string> pictures, missing;
    {
        py::gil_scoped_release released;
        pictures = platefind::collectpictures(paths, recursive, missing);
    }
    return py::make_tuple(pathstrings(pictures), pathstrings(missing));
}

py::list picturefolders(const std::vector<py::object>& pictures, const py::object& output)
{
    return pathstrings(platefind::picturefolders(pathsbytes(pictures), pathbytes(output)));
}

py::tuple runpicture(const std::vector<std::string>& engines, bool overview, const py::object& picture,
                     const py::object& folder)
{
    for (const std::string& name : engines)
        namedengine(name);
    const std::string path = pathbytes(picture), into = pathbytes(folder);
    std::string lines;
    std::vector<std::string> failures;
    bool failed = false;
    {
        py::gil_scoped_release released;
        platefind::picturerun run;
        try {
            run = platefind::runpicture(engines, overview, path, into);
        } catch (const std::exception& problem) {
            run = platefind::failedrun(engines, problem.what());
        }
        lines = platefind::jsonlines(path, into, run);
        failures = platefind::failures(path, run);
        failed = platefind::failed(run);
    }
    return py::make_tuple(lines, pathstrings(failures), failed);
}

}  // namespace

PYBIND11_MODULE(_plateview, module)
{
    module.doc() = moduledoc;
    module.def(
        "engines",
        [] {
            std::vector<std::string> names;
            for (const platefind::engine& e : platefind::engines())
                names.emplace_back(e.name);
            return names;
        },
        "The engines' names, v1 first.");
    module.def("detectfile", &detectfile, py::arg("engine"), py::arg("picture"), py::arg("folder"),
               "One engine's run on a picture file: (outcome, error, plates).");
    module.def("detectarray", &detectarray, py::arg("engine"), py::arg("picture"), py::arg("folder"),
               "One engine's run on a picture's pixels: (outcome, error, plates).");
    module.def("_collectpictures", &collectpictures, py::arg("operands"), py::arg("recursive"),
               "The picture files the operands name, and the operands that do not exist: (pictures, missing).");
    module.def("_picturefolders", &picturefolders, py::arg("pictures"), py::arg("output"),
               "One results folder per picture under output.");
    module.def("_runpicture", &runpicture, py::arg("engines"), py::arg("overview"), py::arg("picture"),
               py::arg("folder"), "One picture's run: (JSON lines, failures, failed).");
    // For the Dask runner's workers, whose threads each run one picture at a
    // time, as platefind's worker processes do, without the image library's
    // own threads competing with them.
    module.def(
        "_imagethreads", [](int threads) { cv::setNumThreads(threads); }, py::arg("threads"),
        "Sets the threads of the image library's own parallel loops; 1 runs them in the calling thread.");
}
