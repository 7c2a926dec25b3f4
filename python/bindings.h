// What the parts of the extension plateview._plateview share: paths as the
// file system takes them, the errors it raises, numpy arrays as pictures,
// and the package's plates, readings and events; and the part each source file binds.
#pragma once

#include "common/plate.h"
#include "platefindlib/engines.h"
#include "platefindlib/readplates.h"
#include "platefindlib/tracker.h"

#include <opencv2/core.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plateviewpython {

namespace py = pybind11;

// The parts of the module, each binding one API.
void bindfinding(py::module_& module);   // finding.cpp: engines, detectfile, detectarray
void bindreading(py::module_& module);   // reading.cpp: readfile, readarray, _straighten(lines)
void bindbatch(py::module_& module);     // batch.cpp: the batch runners' functions
void binddetector(py::module_& module);  // detector.cpp: variant 3's detector of a model's bytes
void bindtracking(py::module_& module);  // tracking.cpp: _frametracker, _videorun

// A path as the file system takes it (str, bytes or os.PathLike), and back.
std::string pathbytes(const py::handle& path);
py::str pathstring(const std::string& path);
py::list pathstrings(const std::vector<std::string>& paths);
std::vector<std::string> pathsbytes(const std::vector<py::object>& paths);

// The engine of that name; a ValueError naming the engines for none.
const platefind::engine& namedengine(const std::string& name);
// The region of that name, whose formats rank the readings; a ValueError
// naming the regions for none.
platefind::plateregion namedregion(const std::string& name);

// A new exception or warning type, plateview.NAME, as the module's NAME.
PyObject* addtype(py::module_& module, const char* name, const char* doc, PyObject* base);
// plateview.PictureError and plateview.PictureWarning, and
// plateview.VideoWarning, made with the module.
extern PyObject* pictureerror;
extern PyObject* picturewarning;
extern PyObject* videowarning;
// The PictureWarning of a damaged picture, for the caller of the package's
// function (nothing for an empty warning); raised instead where warnings are
// made errors.
void warnofdamage(const py::str& named, const std::string& warning);
// Raises the exception with the message; with `named` first, as "named:
// problem", the problem decoded as a file name (which need not be UTF-8).
[[noreturn]] void raise(PyObject* type, const py::str& message);
[[noreturn]] void raise(PyObject* type, const py::str& named, const std::string& problem);

using pixelarray = py::array_t<std::uint8_t, py::array::c_style>;
// The array's pixels in rows one after another, copied only when they are
// not; a PictureError for an array that is no picture (dtype, shape).
pixelarray pixelrows(const py::array& picture);
// The pixels as a picture in memory, valid while `rows` is held.
cv::Mat wrappedpicture(const pixelarray& rows);
// "(rows, columns[, channels])", and the array as the errors name it.
std::string shapetext(const py::array& picture);
py::str arrayname(const py::array& picture);

// The package's plateview.Plate of a plate, and plateview.Reading of a
// reading (None for nothing read): every field of the Python types is set
// here, by name.
py::object plateobject(const platefind::plate& p);
py::object readingobject(const std::optional<platefind::platereading>& reading);
// The package's plateview.Event of a plate event found by that engine.
py::object eventobject(const platefind::plateevent& e, const platefind::engine& which);

}  // namespace plateviewpython
