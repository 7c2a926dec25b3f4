// plateview._plateview: the detection library for Python. The package
// plateview builds its plates and raises its errors from what these
// functions return; the batch functions are for the package's own runners.
#include "platefindlib/batchreport.h"
#include "platefindlib/enginerun.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/pictures.h"
#include "platefindlib/readplates.h"
#include "platefindlib/wire.h"
#include "platefindv3/stages.h"

#include <opencv2/core/utility.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace py = pybind11;

namespace {

const char* const moduledoc = R"(The plate engines of platefindlib, for the package plateview.

Use plateview.find and plateview.engines; this module holds what they are
built on:

engines() -> list[str]
    The engines' names, v1 first.
detectfile(engine: str, picture: str | bytes | os.PathLike, folder: str | bytes | os.PathLike | None,
           read: bool = True) -> list[tuple]
detectarray(engine: str, picture: numpy.ndarray, folder: str | bytes | os.PathLike | None,
            read: bool = True) -> list[tuple]
    One engine's plates on a picture file or on pixels (uint8, H x W grey,
    H x W x 3 BGR or H x W x 4 BGRA), each (number, corners, box, score,
    crop, file, reading), with the crop files written into the folder (made
    with its parents where missing) unless it is None. reading is (text,
    confidence, [(text, confidence), ...]) of the plate's text and its
    alternatives, best first, or None when read is False or the region could
    not be read. They raise and warn as plateview.find does.
readfile(picture: str | bytes | os.PathLike, region: list[float]) -> tuple
readarray(picture: numpy.ndarray, region: list[float]) -> tuple
    The text of a region of a picture file or of pixels as detect* take
    them: region is a box's x, y, width and height, or the x and y of its 4
    corners in order around it; a reading as detect*'s. They raise and
    warn as plateview.read does.
PictureError
    The picture cannot be read, or the array is no picture (a ValueError).
PictureWarning
    The picture is damaged and was read in part (a UserWarning).

For batch runners, the runs of many pictures as the tool platefind makes
them:

_collectpictures(operands: list[str], recursive: bool) -> tuple[list[str], list[tuple[str, str]]]
    The picture files that the operands (files and folders) name, in the
    tool's order, and the paths that could not be read, as (path, reason).
_picturefolders(pictures: list[str], output: str) -> list[str]
    One results folder per picture under output, named after the picture.
_runpicture(engines: list[str], overview: bool, picture: str, folder: str, read: bool = True) -> bytes
    The engines' run on one picture, its crops (and with overview the
    overview picture) written into folder and unless read is False their
    texts read, as bytes for a _batchreport (on another machine, perhaps).
_batchreport(program: str, engines: list[str], json: bool, truth: str | None, pictures: list[str],
             folders: list[str], unread: list[tuple[str, str]], out: BinaryIO, err: BinaryIO, read: bool = True)
    What platefind prints about a batch, on out and err (binary files, each
    piece written and flushed at once, the progress line only when err is
    a terminal), its messages named by program; with truth, the evaluation
    against the ground truth there (a ValueError when it cannot be read),
    which scores the texts when read says the runs read them.
    unread holds the paths that could not be read. Its start() names them
    (with json also as lines of their own), starts the clock and shows the
    progress line; arrived(index, run) takes the
    bytes of _runpicture for pictures[index], in any order (bytes of another
    build fail that picture, saying so); lost(index,
    reason) fails that picture; finish() tells the summary and the
    evaluation and is True when every operand and picture was processed.

For measuring a model of variant 3 before it is built into the engine:

_findv3(model: bytes, picture: numpy.ndarray, platescore: float = the engine's) -> list[tuple]
    Variant 3's decoding with a network of the ONNX model's bytes on BGR
    pixels (uint8, H x W x 3): each plate scoring at least platescore as
    (score, x, y, width, height) of its crop rectangle, best first. With the
    built-in model's bytes and the engine's plate score, the scores and
    boxes of find(picture, engine="v3"). A lower plate score gives the
    plates of every higher one, in their order, and more. Raises ValueError
    for a model that cannot be read, PictureError for an array that is no
    BGR picture, RuntimeError when the network fails on it.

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

const platefind::engine& namedengine(const std::string& name)
{
    const platefind::engine* which = platefind::findengine(name);
    if (!which)
        throw py::value_error("unknown engine '" + name + "': the engines are " + platefind::enginenames(", "));
    return *which;
}

// The named engines, all of them known.
std::vector<const platefind::engine*> namedengines(const std::vector<std::string>& names)
{
    std::vector<const platefind::engine*> entries;
    for (const std::string& name : names)
        entries.push_back(&namedengine(name));
    return entries;
}

// The error for a picture that cannot be read and the warning for one that
// is damaged; made when the module is.
PyObject* pictureerror = nullptr;
PyObject* picturewarning = nullptr;

[[noreturn]] void raise(PyObject* type, const py::str& message)
{
    PyErr_SetObject(type, message.ptr());
    throw py::error_already_set();
}

// The library's texts hold file names, which need not be UTF-8.
[[noreturn]] void raise(PyObject* type, const py::str& named, const std::string& problem)
{
    raise(type, py::str("{}: {}").format(named, pathstring(problem)));
}

// The OSError for errno, with the file's name: FileNotFoundError,
// PermissionError, ... as the number says.
[[noreturn]] void raiseerrno(int number, const py::object& file)
{
    errno = number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, file.ptr());
    throw py::error_already_set();
}

// The PictureWarning of a damaged picture, for the caller of the package's
// function; raised instead where warnings are made errors.
void warnofdamage(const py::str& named, const std::string& warning)
{
    if (warning.empty())
        return;
    // stacklevel 2: the line that called the package's function. A str,
    // since the file's name need not be UTF-8.
    py::module_::import("warnings")
        .attr("warn")(py::str("{}: {}").format(named, pathstring(warning)), py::handle(picturewarning), 2);
}

// Crop files could not go into the folder: the error writing them would meet,
// raised before the engine runs.
void checkfolder(const std::string& folder, const py::object& name)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        raiseerrno(errno, name);
    if (!S_ISDIR(info.st_mode))
        raiseerrno(ENOTDIR, name);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        raiseerrno(errno, name);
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

// (text, confidence, [(text, confidence), ...]), or None for nothing read.
py::object readingtuple(const std::optional<platefind::platereading>& reading)
{
    if (!reading)
        return py::none();
    py::list alternatives;
    for (const platefind::platealternative& a : reading->alternatives)
        alternatives.append(py::make_tuple(a.text, a.confidence));
    return py::make_tuple(reading->text, reading->confidence, alternatives);
}

// The fields of the package's Plate: number, corners, box, score, crop,
// file, reading.
py::tuple platetuple(const platefind::plate& p)
{
    const std::array<cv::Point2f, 4> outline = platefind::platecorners(p.position);
    py::array_t<float> corners({4, 2});
    for (py::ssize_t i = 0; i < 4; ++i) {
        corners.mutable_at(i, 0) = outline[i].x;
        corners.mutable_at(i, 1) = outline[i].y;
    }
    const cv::Rect box = platefind::boundingbox(p.position);
    const py::object score = p.score ? py::object(py::float_(*p.score)) : py::object(py::none());
    const py::object file = p.file.empty() ? py::object(py::none()) : py::object(pathstring(p.file));
    return py::make_tuple(p.number, corners, py::make_tuple(box.x, box.y, box.width, box.height), score,
                          pixels(p.crop), file, readingtuple(p.reading));
}

// The plates, or the error of a run that did not find them all or could not
// write them all; `named` is the picture as the error names it.
py::list foundplates(const platefind::enginerun& found, const py::str& named)
{
    switch (found.result) {
    case platefind::outcome::found: break;
    case platefind::outcome::unreadable: raise(pictureerror, named, found.error);
    case platefind::outcome::failed: raise(PyExc_RuntimeError, named, found.error);
    // The writer does not say why: no errno, and the message names the file
    // (an OSError's filename would stand in its place).
    case platefind::outcome::notwritten: raise(PyExc_OSError, pathstring(found.error));
    }
    warnofdamage(named, found.warning);
    py::list plates;
    for (const platefind::plate& p : found.plates)
        plates.append(platetuple(p));
    return plates;
}

// The folder as the library takes it, made with its parents as platefind
// makes its output folder, and checked; empty for None.
std::string cropfolder(const py::object& folder)
{
    if (folder.is_none())
        return "";
    const std::string path = pathbytes(folder);
    std::error_code made;
    std::filesystem::create_directories(path, made);
    if (made)
        raiseerrno(made.value(), folder);
    checkfolder(path, folder);
    return path;
}

py::list detectfile(const std::string& engine, const py::object& picture, const py::object& folder, bool read)
{
    const platefind::engine& which = namedengine(engine);
    const std::string path = pathbytes(picture), into = cropfolder(folder);
    platefind::enginerun found;
    {
        py::gil_scoped_release released;
        found = platefind::runengine(which, path, into, {read});
    }
    return foundplates(found, pathstring(path));
}

std::string shapetext(const py::array& picture)
{
    return py::str(py::tuple(py::cast(std::vector<py::ssize_t>(picture.shape(), picture.shape() + picture.ndim()))));
}

// Raises the PictureError of an array that cannot be a picture.
void checkarray(const py::array& picture)
{
    if (!picture.dtype().is(py::dtype::of<std::uint8_t>()))
        raise(pictureerror, "the picture array's pixels are " + std::string(py::str(picture.dtype())) + ", not uint8");
    const bool channels = picture.ndim() == 2 || (picture.ndim() == 3 && (picture.shape(2) == 1 ||
                                                                            picture.shape(2) == 3 ||
                                                                            picture.shape(2) == 4));
    if (!channels)
        raise(pictureerror, "the picture array's shape is " + shapetext(picture) +
                                ", not H x W grey, H x W x 3 BGR or H x W x 4 BGRA");
    if (picture.shape(0) > INT_MAX || picture.shape(1) > INT_MAX)
        raise(pictureerror, "the picture array's shape is " + shapetext(picture) + ", too large a picture");
}

// The array's pixels in rows one after another, copied only when they are
// not; checked first.
py::array_t<std::uint8_t, py::array::c_style> pixelrows(const py::array& picture)
{
    checkarray(picture);
    const auto rows = py::array_t<std::uint8_t, py::array::c_style>::ensure(picture);
    if (!rows)
        throw py::error_already_set();
    return rows;
}

// The pixels as a picture in memory, valid while `rows` is held.
cv::Mat wrappedpicture(const py::array_t<std::uint8_t, py::array::c_style>& rows)
{
    const int channels = rows.ndim() == 3 ? static_cast<int>(rows.shape(2)) : 1;
    return cv::Mat(static_cast<int>(rows.shape(0)), static_cast<int>(rows.shape(1)), CV_8UC(channels),
                   const_cast<std::uint8_t*>(rows.data()));
}

py::str arrayname(const py::array& picture)
{
    return py::str("the picture array of shape " + shapetext(picture));
}

py::list detectarray(const std::string& engine, const py::array& picture, const py::object& folder, bool read)
{
    const platefind::engine& which = namedengine(engine);
    const std::string into = cropfolder(folder);
    // The array is held, and so are its pixels, until the run is over.
    const auto rows = pixelrows(picture);
    const cv::Mat wrapped = wrappedpicture(rows);
    platefind::enginerun found;
    {
        py::gil_scoped_release released;
        found = platefind::runengine(which, wrapped, into, {read});
    }
    return foundplates(found, arrayname(picture));
}

// The region's reading on the picture (a path's bytes or pixels), loaded as
// the engines load it: PictureError for one that cannot be, ValueError with
// the reader's reason for a region that cannot be read.
template <typename Picture>
py::object readregion(const Picture& picture, const std::vector<float>& region, const py::str& named)
{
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
                                                                             cvRound(region[2]), cvRound(region[3])))
                              : platefind::readregion(photo.pixels, {{region[0], region[1]}, {region[2], region[3]},
                                                                     {region[4], region[5]}, {region[6], region[7]}});
        } catch (const cv::Exception& failure) {
            unreadable = failure.err;
        }
    }
    if (!photo.problem.empty())
        raise(pictureerror, named, photo.problem);
    if (!unreadable.empty())
        throw py::value_error("the region cannot be read: " + unreadable);
    warnofdamage(named, photo.warning);
    return readingtuple(reading);
}

py::object readfile(const py::object& picture, const std::vector<float>& region)
{
    const std::string path = pathbytes(picture);
    return readregion(path, region, pathstring(path));
}

py::object readarray(const py::array& picture, const std::vector<float>& region)
{
    const auto rows = pixelrows(picture);
    return readregion(wrappedpicture(rows), region, arrayname(picture));
}

py::tuple collectpictures(const std::vector<py::object>& operands, bool recursive)
{
    const std::vector<std::string> paths = pathsbytes(operands);
    std::vector<std::string> pictures;
    std::vector<platefind::unreadpath> missing;
    {
        py::gil_scoped_release released;
        pictures = platefind::collectpictures(paths, recursive, missing);
    }
    py::list unread;
    for (const platefind::unreadpath& path : missing)
        unread.append(py::make_tuple(pathstring(path.path), path.reason));
    return py::make_tuple(pathstrings(pictures), unread);
}

py::list picturefolders(const std::vector<py::object>& pictures, const py::object& output)
{
    return pathstrings(platefind::picturefolders(pathsbytes(pictures), pathbytes(output)));
}

py::bytes batchpicturerun(const std::vector<std::string>& names, bool overview, const py::object& picture,
                          const py::object& folder, bool read)
{
    const std::vector<const platefind::engine*> engines = namedengines(names);
    const std::string path = pathbytes(picture), into = pathbytes(folder);
    platefind::picturerun run;
    {
        py::gil_scoped_release released;
        try {
            run = platefind::runpicture(engines, overview, path, into, {read});
        } catch (const std::exception& problem) {
            run = platefind::failedrun(engines, problem.what());
        }
    }
    return py::bytes(platefind::encoderun(run));
}

// A binary file as a stream of the report: each piece written and flushed.
std::function<void(const std::string&)> filestream(const py::object& file)
{
    return [file](const std::string& text) {
        file.attr("write")(py::bytes(text));
        file.attr("flush")();
    };
}

platefind::batchreport makebatchreport(const std::string& program, const std::vector<std::string>& names, bool json,
                                       const py::object& truth, const std::vector<py::object>& pictures,
                                       const std::vector<py::object>& folders,
                                       const std::vector<std::pair<py::object, std::string>>& unread,
                                       const py::object& out, const py::object& err, bool read)
{
    std::optional<platefind::truthset> truthread;
    if (!truth.is_none()) {
        try {
            truthread = platefind::readtruth(pathbytes(truth));
        } catch (const std::runtime_error& problem) {
            raise(PyExc_ValueError, pathstring(problem.what()));
        }
    }
    std::vector<platefind::unreadpath> missing;
    for (const auto& [path, reason] : unread)
        missing.push_back({pathbytes(path), reason});
    return platefind::batchreport({program, namedengines(names), json, std::move(truthread), read}, pathsbytes(pictures),
                                  pathsbytes(folders), std::move(missing),
                                  {filestream(out), filestream(err), err.attr("isatty")().cast<bool>()});
}

// Variant 3's plates on BGR pixels with a network of the model's bytes, read
// for this call: a model is measured as the engine would run it.
py::list findv3(const py::bytes& model, const py::array& picture, float platescore)
{
    const auto rows = pixelrows(picture);
    if (picture.ndim() != 3 || picture.shape(2) != 3)
        raise(pictureerror, "the picture array's shape is " + shapetext(picture) + ", not H x W x 3 BGR");
    if (picture.size() == 0)
        raise(pictureerror, "the picture array of shape " + shapetext(picture) + " has no pixels");
    const cv::Mat bgr = wrappedpicture(rows);
    const std::string_view bytes = model;
    platefindv3::platenetwork network;
    try {
        network = platefindv3::readnetwork({bytes.data(), bytes.size()});
    } catch (const cv::Exception& problem) {
        raise(PyExc_ValueError, "the model cannot be read: " + problem.err);
    }
    std::vector<platefindv3::scoredbox> found;
    {
        py::gil_scoped_release released;
        found = platefindv3::findboxes(network, bgr, platescore);
    }
    py::list plates;
    for (const platefindv3::scoredbox& plate : found) {
        const cv::Rect crop = platefindv3::croprectangle(plate.box, bgr.size());
        plates.append(py::make_tuple(plate.score, crop.x, crop.y, crop.width, crop.height));
    }
    return plates;
}

// A new exception or warning type, plateview.NAME, as the module's NAME.
PyObject* addtype(py::module_& module, const char* name, const char* doc, PyObject* base)
{
    PyObject* type = PyErr_NewExceptionWithDoc((std::string("plateview.") + name).c_str(), doc, base, nullptr);
    if (!type)
        throw py::error_already_set();
    module.attr(name) = py::reinterpret_borrow<py::object>(type);
    return type;
}

}  // namespace

PYBIND11_MODULE(_plateview, module)
{
    module.doc() = moduledoc;
    pictureerror = addtype(module, "PictureError",
                           "The picture cannot be read, or the array is not a picture's pixels.\n\n"
                           "The message names the file (or describes the array) and says why.",
                           PyExc_ValueError);
    picturewarning = addtype(module, "PictureWarning",
                             "The picture is damaged (a JPEG file cut short, say): its plates are those of the part\n"
                             "that could be decoded, the rest filled in.\n\n"
                             "The message names the file and gives the decoder's words.",
                             PyExc_UserWarning);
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
               py::arg("read") = true, "One engine's plates on a picture file.");
    module.def("detectarray", &detectarray, py::arg("engine"), py::arg("picture"), py::arg("folder"),
               py::arg("read") = true, "One engine's plates on a picture's pixels.");
    module.def("readfile", &readfile, py::arg("picture"), py::arg("region"),
               "The text of a region (a box or 4 corners, flat) of a picture file.");
    module.def("readarray", &readarray, py::arg("picture"), py::arg("region"),
               "The text of a region (a box or 4 corners, flat) of a picture's pixels.");
    module.def("_collectpictures", &collectpictures, py::arg("operands"), py::arg("recursive"),
               "The picture files the operands name, and the operands that do not exist: (pictures, missing).");
    module.def("_picturefolders", &picturefolders, py::arg("pictures"), py::arg("output"),
               "One results folder per picture under output.");
    module.def("_runpicture", &batchpicturerun, py::arg("engines"), py::arg("overview"), py::arg("picture"),
               py::arg("folder"), py::arg("read") = true, "One picture's run, as the bytes that _batchreport.arrived takes.");
    py::class_<platefind::batchreport>(module, "_batchreport", "What platefind prints about a batch of pictures.")
        .def(py::init(&makebatchreport), py::arg("program"), py::arg("engines"), py::arg("json"), py::arg("truth"),
             py::arg("pictures"), py::arg("folders"), py::arg("unread"), py::arg("out"), py::arg("err"),
             py::arg("read") = true)
        .def("start", &platefind::batchreport::start, "Starts the clock and shows the progress line.")
        .def(
            "arrived",
            [](platefind::batchreport& report, std::size_t index, const py::bytes& run) {
                report.arrived(index, std::string(run));
            },
            py::arg("index"), py::arg("run"), "The run of pictures[index], as _runpicture's bytes, in any order.")
        .def("lost", &platefind::batchreport::lost, py::arg("index"), py::arg("reason"),
             "pictures[index] was not processed: each engine's run failed for reason.")
        .def("finish", &platefind::batchreport::finish,
             "The summary and the evaluation; True when every operand and picture was processed.");
    module.def("_findv3", &findv3, py::arg("model"), py::arg("picture"),
               py::arg("platescore") = platefindv3::platescore,
               "Variant 3's plates with a model's network: (score, x, y, width, height) of each crop, best first.");
    // For the Dask runner's workers, whose threads each run one picture at a
    // time, as platefind's worker processes do, without the image library's
    // own threads competing with them.
    module.def(
        "_imagethreads", [](int threads) { cv::setNumThreads(threads); }, py::arg("threads"),
        "Sets the threads of the image library's own parallel loops; 1 runs them in the calling thread.");
}
