// Finding plates: what plateview.find and plateview.engines are built on.
#include "python/bindings.h"

#include "platefindlib/enginerun.h"
#include "platefindlib/picturerun.h"


#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace plateviewpython {
namespace {

// The OSError for errno, with the file's name: FileNotFoundError,
// PermissionError, ... as the number says.
[[noreturn]] void raiseerrno(int number, const py::object& file)
{
    errno = number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, file.ptr());
    throw py::error_already_set();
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

// The folder as the library takes it, made with its parents as platefind
// makes its output folder, checked and emptied of the engine's earlier
// crops, as platefind empties a picture's folder; empty for None.
std::string cropfolder(const py::object& folder, const platefind::engine& which)
{
    if (folder.is_none())
        return "";
    const std::string path = pathbytes(folder);
    std::error_code made;
    std::filesystem::create_directories(path, made);
    if (made)
        raiseerrno(made.value(), folder);
    checkfolder(path, folder);
    platefind::removecrops(path, which);
    return path;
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
        plates.append(plateobject(p));
    return plates;
}

py::list detectfile(const std::string& engine, const py::object& picture, const py::object& folder, bool read,
                    const std::string& region)
{
    const platefind::engine& which = namedengine(engine);
    const platefind::runoptions options{read, namedregion(region)};
    const std::string path = pathbytes(picture), into = cropfolder(folder, which);
    platefind::enginerun found;
    {
        py::gil_scoped_release released;
        found = platefind::runengine(which, path, into, options);
    }
    return foundplates(found, pathstring(path));
}

py::list detectarray(const std::string& engine, const py::array& picture, const py::object& folder, bool read,
                     const std::string& region)
{
    const platefind::engine& which = namedengine(engine);
    const platefind::runoptions options{read, namedregion(region)};
    // The array is held, and so are its pixels, until the run is over.
    const pixelarray rows = pixelrows(picture);
    const std::string into = cropfolder(folder, which);
    const cv::Mat wrapped = wrappedpicture(rows);
    platefind::enginerun found;
    {
        py::gil_scoped_release released;
        found = platefind::runengine(which, wrapped, into, options);
    }
    return foundplates(found, arrayname(picture));
}

}  // namespace

void bindfinding(py::module_& module)
{
    module.def(
        "engines",
        [] {
            std::vector<std::string> names;
            for (const platefind::engine& e : platefind::engines())
                names.emplace_back(e.name);
            return names;
        },
        "engines() -> list[str]: the engines' names, v1 first.");
    const char* const detectdoc =
        "One engine's plates on a picture file (detectfile) or on pixels (detectarray: uint8, H x W grey,\n"
        "H x W x 3 BGR or H x W x 4 BGRA), as plateview.Plate objects, best first for v2 and v3. Unless\n"
        "folder is None, the engine's earlier crop files there are removed and this run's written (the\n"
        "folder made with its parents where missing). read=False leaves the texts None; region (any, eu,\n"
        "us, br) names the formats that rank the readings. They raise what plateview.find raises.";
    module.def("detectfile", &detectfile, py::arg("engine"), py::arg("picture"), py::arg("folder"),
               py::arg("read") = true, py::arg("region") = "any", detectdoc);
    module.def("detectarray", &detectarray, py::arg("engine"), py::arg("picture"), py::arg("folder"),
               py::arg("read") = true, py::arg("region") = "any", detectdoc);
}

}  // namespace plateviewpython
