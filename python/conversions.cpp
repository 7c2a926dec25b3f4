/*
 * Carries values between Python and the C++ library: paths to bytes and back, engine and region
 * names to the library's values, arrays to OpenCV matrices, and problems to Python exceptions or
 * warnings. A picture array goes through pixelrows, which checks its type and shape, and then
 * through wrappedpicture, which lays a matrix over the same memory without copying. The array must
 * therefore outlive the matrix. The helpers touch Python objects, so they need the interpreter
 * lock. The exception types stay null until the module's initialisation stores them.
 */
#include "python/bindings.h"

#include <climits>
#include <string_view>

namespace plateviewpython {

PyObject* pictureerror = nullptr;
PyObject* picturewarning = nullptr;
PyObject* videowarning = nullptr;

PyObject* addtype(py::module_& module, const char* name, const char* doc, PyObject* base)
{
    PyObject* type = PyErr_NewExceptionWithDoc((std::string("plateview.") + name).c_str(), doc, base, nullptr);
    if (!type)
        throw py::error_already_set();
    // The new type comes with one reference. Borrowing adds a second for the attribute and leaves
    // the first with the returned raw pointer, which so stays valid even if the attribute is
    // deleted.
    module.attr(name) = py::reinterpret_borrow<py::object>(type);
    return type;
}

// Takes str, bytes or an os.PathLike. An embedded null byte is refused with a ValueError, so a C
// call cannot see a shortened path.
std::string pathbytes(const py::handle& path)
{
    PyObject* converted = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &converted))
        throw py::error_already_set();
    const py::bytes bytes = py::reinterpret_steal<py::bytes>(converted);
    return bytes;
}

// The way back from pathbytes. It also decodes the library's messages, since they can hold file
// names that are not UTF-8.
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

platefind::plateregion namedregion(const std::string& name)
{
    const std::optional<platefind::plateregion> region = platefind::findregion(name);
    if (!region)
        throw py::value_error("unknown region '" + name + "': the regions are " + platefind::regionnames(", ", ", "));
    return *region;
}

[[noreturn]] void raise(PyObject* type, const py::str& message)
{
    PyErr_SetObject(type, message.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise(PyObject* type, const py::str& named, const std::string& problem)
{
    // Both texts are arguments of format, not part of its pattern, so braces in a file name stay
    // as they are.
    raise(type, py::str("{}: {}").format(named, pathstring(problem)));
}

// Where the caller's filters turn warnings into errors, warn raises, and the exception leaves
// through here in place of a result.
void warnofdamage(const py::str& named, const std::string& warning)
{
    if (warning.empty())
        return;
    // stacklevel 2: the line that called the package's function. A str,
    // since the file's name need not be UTF-8.
    py::module_::import("warnings")
        .attr("warn")(py::str("{}: {}").format(named, pathstring(warning)), py::handle(picturewarning), 2);
}

std::string shapetext(const py::array& picture)
{
    return py::str(py::tuple(py::cast(std::vector<py::ssize_t>(picture.shape(), picture.shape() + picture.ndim()))));
}

py::str arrayname(const py::array& picture)
{
    return py::str("the picture array of shape " + shapetext(picture));
}

namespace {

void checkarray(const py::array& picture)
{
    if (!picture.dtype().is(py::dtype::of<std::uint8_t>()))
        raise(pictureerror, "the picture array's pixels are " + std::string(py::str(picture.dtype())) + ", not uint8");
    // shape(2) is asked only of three dimensions, since pybind11 throws for an axis that is not
    // there. 480 x 640 and 480 x 640 x 1 pass, 480 x 640 x 2 does not.
    const bool channels = picture.ndim() == 2 || (picture.ndim() == 3 && (picture.shape(2) == 1 ||
                                                                            picture.shape(2) == 3 ||
                                                                            picture.shape(2) == 4));
    if (!channels)
        raise(pictureerror, "the picture array's shape is " + shapetext(picture) +
                                ", not H x W grey, H x W x 3 BGR or H x W x 4 BGRA");
    // cv::Mat counts rows and columns in int, so a larger size would be cut short by the casts in
    // wrappedpicture.
    if (picture.shape(0) > INT_MAX || picture.shape(1) > INT_MAX)
        raise(pictureerror, "the picture array's shape is " + shapetext(picture) + ", too large a picture");
}

}  // namespace

pixelarray pixelrows(const py::array& picture)
{
    checkarray(picture);
    const auto rows = pixelarray::ensure(picture);
    if (!rows)
        throw py::error_already_set();
    return rows;
}

cv::Mat wrappedpicture(const pixelarray& rows)
{
    const int channels = rows.ndim() == 3 ? static_cast<int>(rows.shape(2)) : 1;
    // No step is given, so OpenCV takes the rows as packed without gaps. The cast is needed
    // because this constructor takes no const pointer; writing to the matrix would write to the
    // array.
    return cv::Mat(static_cast<int>(rows.shape(0)), static_cast<int>(rows.shape(1)), CV_8UC(channels),
                   const_cast<std::uint8_t*>(rows.data()));
}

}  // namespace plateviewpython
