// The batch runners' functions (the Dask runner's): the runs of many
// pictures as the tool platefind makes them, and its report.
#include "python/bindings.h"

#include "platefindlib/batchreport.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/pictures.h"
#include "platefindlib/wire.h"

#include <opencv2/core/utility.hpp>

#include <exception>
#include <functional>
#include <stdexcept>

namespace plateviewpython {
namespace {

// The named engines, all of them known.
std::vector<const platefind::engine*> namedengines(const std::vector<std::string>& names)
{
    std::vector<const platefind::engine*> entries;
    for (const std::string& name : names)
        entries.push_back(&namedengine(name));
    return entries;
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
                                       const std::vector<py::object>& folders, std::size_t unread,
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
    return platefind::batchreport({program, namedengines(names), json, std::move(truthread), read}, pathsbytes(pictures),
                                  pathsbytes(folders), unread,
                                  {filestream(out), filestream(err), err.attr("isatty")().cast<bool>()});
}

}  // namespace

void bindbatch(py::module_& module)
{
    module.def("_collectpictures", &collectpictures, py::arg("operands"), py::arg("recursive"),
               "The picture files that the operands (files and folders) name, in platefind's order, and the\n"
               "operands that do not exist, as \"path: reason\": (pictures, missing).");
    module.def("_picturefolders", &picturefolders, py::arg("pictures"), py::arg("output"),
               "One results folder per picture under output, named after the picture.");
    module.def("_runpicture", &batchpicturerun, py::arg("engines"), py::arg("overview"), py::arg("picture"),
               py::arg("folder"), py::arg("read") = true,
               "The engines' run on one picture, its crops (and with overview the overview picture) written\n"
               "into folder and unless read is False their texts read, as the bytes that _batchreport.arrived\n"
               "takes (on another machine, perhaps).");
    py::class_<platefind::batchreport>(
        module, "_batchreport",
        "What platefind prints about a batch, on out and err (binary files, each piece written and flushed at\n"
        "once, the progress line only when err is a terminal), its messages named by program; with truth, the\n"
        "evaluation against the ground truth there (a ValueError when it cannot be read), which scores the\n"
        "texts when read says the runs read them. unread counts the operands that could not be read.")
        .def(py::init(&makebatchreport), py::arg("program"), py::arg("engines"), py::arg("json"), py::arg("truth"),
             py::arg("pictures"), py::arg("folders"), py::arg("unread"), py::arg("out"), py::arg("err"),
             py::arg("read") = true)
        .def("start", &platefind::batchreport::start, "Starts the clock and shows the progress line.")
        .def(
            "arrived",
            [](platefind::batchreport& report, std::size_t index, const py::bytes& run) {
                report.arrived(index, platefind::decoderun(run));
            },
            py::arg("index"), py::arg("run"), "The run of pictures[index], as _runpicture's bytes, in any order.")
        .def("lost", &platefind::batchreport::lost, py::arg("index"), py::arg("reason"),
             "pictures[index] was not processed: each engine's run failed for reason.")
        .def("finish", &platefind::batchreport::finish,
             "The summary and the evaluation; True when every operand and picture was processed.");
    // For the Dask runner's workers, whose threads each run one picture at a
    // time, as platefind's worker processes do, without the image library's
    // own threads competing with them.
    module.def(
        "_imagethreads", [](int threads) { cv::setNumThreads(threads); }, py::arg("threads"),
        "Sets the threads of the image library's own parallel loops; 1 runs them in the calling thread.");
}

}  // namespace plateviewpython
