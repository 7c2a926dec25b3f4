// The batch runners' functions (the Dask runner's): the runs of many
// pictures as the tool platefind makes them, and its report.
#include "python/bindings.h"

#include "platefind/batchrun.h"
#include "platefind/options.h"
#include "platefind/videos.h"
#include "platefindlib/batchreport.h"
#include "platefindlib/pictures.h"
#include "platefindlib/videosource.h"
#include "platefindlib/wire.h"

#include <opencv2/core/utility.hpp>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace plateviewpython {
namespace {

// platefind's command line with the front end's own options (each with an
// argument), and -j refused: a ValueError with the parser's message for bad
// usage. The parser's state is the process's: the interpreter lock, held
// here, lets one thread parse at a time.
platefindtool::commandline parseoptions(const std::vector<py::object>& arguments, const std::vector<std::string>& own)
{
    // The arguments come without a program name, so this takes the first place of argv, where a
    // command line has it.
    std::vector<std::string> words = {"plateview.distributed"};
    for (const std::string& word : pathsbytes(arguments))
        words.push_back(word);
    // The pointers are taken once `words` is complete: a later push_back could move the strings
    // and leave earlier pointers dangling. `words` must also outlive the parse.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The closing null is not counted, as in main's argv: two arguments make an argc of 3 and four
    // pointers.
    argv.push_back(nullptr);
    try {
        return platefindtool::parseoptions(static_cast<int>(words.size()), argv.data(), {own, false});
    } catch (const platefindtool::usageerror& problem) {
        // raise() does not return, so no path leaves this function without a value.
        raise(PyExc_ValueError, pathstring(problem.what()));
    }
}

const char* requestname(platefindtool::request what)
{
    // There is no default, so a compiler can warn when a request is added without a case here.
    // `run` leaves the switch for the return below it.
    switch (what) {
    case platefindtool::request::run: break;
    case platefindtool::request::help: return "help";
    case platefindtool::request::version: return "version";
    }
    return "run";
}

py::tuple collectpictures(const std::vector<py::object>& operands, bool recursive)
{
    // The conversions to and from Python objects need the interpreter lock, so they stand before
    // and after the block that releases it; inside the block there are C++ values alone. The
    // functions below that release the lock keep the same order.
    const std::vector<std::string> paths = pathsbytes(operands);
    std::vector<std::string> pictures;
    std::vector<platefind::unreadpath> missing;
    {
        py::gil_scoped_release released;
        pictures = platefind::collectpictures(paths, recursive, missing);
    }
    // The path goes through pathstring() because a file name need not be UTF-8, which a plain
    // conversion to str would require.
    py::list unread;
    for (const platefind::unreadpath& path : missing)
        unread.append(py::make_tuple(pathstring(path.path), path.reason));
    return py::make_tuple(pathstrings(pictures), unread);
}

py::list picturefolders(const std::vector<py::object>& pictures, const py::object& output)
{
    // The lock is held throughout, as both conversions need it and they enclose the call.
    return pathstrings(platefind::picturefolders(pathsbytes(pictures), pathbytes(output)));
}

// `line` is read while the lock is released. That works because the _commandline type has
// read-only properties, so Python code cannot change the settings during a run, and the caller's
// argument keeps the object alive.
py::bytes batchpicturerun(const platefindtool::commandline& line, const py::object& picture, const py::object& folder)
{
    const std::string path = pathbytes(picture), into = pathbytes(folder);
    std::string run;
    {
        py::gil_scoped_release released;
        run = platefindtool::runpicturebytes(line.settings, path, into);
    }
    // Made bytes explicitly: pybind11 turns a std::string into a str by decoding it as UTF-8,
    // which would fail on binary data.
    return py::bytes(run);
}

py::tuple takevideos(const std::vector<py::object>& operands)
{
    // `rest` goes in with all the operands and comes out with those that are not videos. Given a
    // video a.mp4 and a picture b.jpg, the result is (["a.mp4"], ["b.jpg"]).
    std::vector<std::string> rest = pathsbytes(operands), videos;
    {
        py::gil_scoped_release released;
        videos = platefindtool::takevideos(rest);
    }
    return py::make_tuple(pathstrings(videos), pathstrings(rest));
}

// One video's runs as platefind runs them: what they print on standard
// output, and their messages for standard error, each "VIDEO: MESSAGE".
py::tuple batchvideorun(const platefindtool::commandline& line, const py::object& video, const py::object& folder)
{
    const std::string path = pathbytes(video), into = pathbytes(folder);
    std::string out;
    std::vector<std::string> messages;
    // The two functions are called while the interpreter lock is released, so they must not touch
    // Python objects; they collect into C++ strings, which are converted once the lock is held
    // again.
    const platefindtool::videooutput output{
        [&](const std::string& text) { out += text; },
        [&](const std::string& named, const std::string& text) { messages.push_back(named + ": " + text); }};
    // This stays false for the whole call, so nothing here asks the run to stop. A live source has
    // no end of its own; _islive tells a caller which addresses are live.
    const std::atomic<bool> never{false};
    bool ran = false;
    {
        py::gil_scoped_release released;
        ran = platefindtool::runvideo(line.settings, path, into, output, never);
    }
    // The output stays bytes, undecoded, while the messages go through pathstrings() because each
    // begins with the video's name, which need not be UTF-8.
    return py::make_tuple(py::bytes(out), pathstrings(messages), ran);
}

// A binary file as a stream of the report: each piece written and flushed.
std::function<void(const std::string&)> filestream(const py::object& file)
{
    // The file is captured by value, so the function holds its own reference to it however long
    // the report lives. Calling, copying or destroying the function touches that Python object and
    // so needs the interpreter lock.
    return [file](const std::string& text) {
        file.attr("write")(py::bytes(text));
        file.attr("flush")();
    };
}

platefind::batchreport makebatchreport(const std::string& program, const platefindtool::commandline& line,
                                       const std::vector<py::object>& pictures, const std::vector<py::object>& folders,
                                       const std::vector<std::pair<py::object, std::string>>& unread,
                                       const py::object& out, const py::object& err)
{
    // Stays empty without --truth. The ground truth is read before the report exists, so an
    // unreadable file fails at construction and not after the pictures have been run.
    std::optional<platefind::truthset> truth;
    if (line.settings.truth) {
        try {
            truth = platefind::readtruth(*line.settings.truth);
        } catch (const std::runtime_error& problem) {
            raise(PyExc_ValueError, pathstring(problem.what()));
        }
    }
    std::vector<platefind::unreadpath> missing;
    for (const auto& [path, reason] : unread)
        missing.push_back({pathbytes(path), reason});
    // The order of `pictures` matters after this call, as arrived() and lost() name a picture by
    // its index in it. Whether err is a terminal is asked once, here, and holds for the report's
    // whole life.
    return platefind::batchreport(platefindtool::reportsettings(line.settings, program, std::move(truth)),
                                  pathsbytes(pictures), pathsbytes(folders), std::move(missing),
                                  {filestream(out), filestream(err), err.attr("isatty")().cast<bool>()});
}

}  // namespace

void bindbatch(py::module_& module)
{
    // Registered before the functions that take it, so that pybind11 can write its Python name in
    // their signatures. No constructor is bound: Python code gets a _commandline from
    // _parseoptions.
    py::class_<platefindtool::commandline>(module, "_commandline",
                                           "platefind's command line as _parseoptions parsed it.")
        .def_property_readonly("request", [](const platefindtool::commandline& line) { return requestname(line.what); },
                               "\"run\", \"help\" or \"version\".")
        .def_property_readonly("frontend", [](const platefindtool::commandline& line) {
                // A new dict at each access, so changing it does not change the command line. The
                // values are decoded as paths, since an option's argument may be a file name that
                // is not UTF-8.
                py::dict values;
                for (const auto& [name, value] : line.frontendvalues)
                    values[py::str(name)] = pathstring(value);
                return values;
            }, "The front end's own options given, by name, each with its last value.")
        .def_property_readonly("optionwords", [](const platefindtool::commandline& line) {
                // No pickling is bound for this type, so these words are what a front end can send
                // to another process, where _parseoptions makes a command line of them again.
                return pathstrings(line.optionwords);
            }, "The options and their arguments as given: with other operands they parse to the same settings.")
        .def_property_readonly("operands", [](const platefindtool::commandline& line) {
                return pathstrings(line.settings.operands);
            }, "The pictures and folders.")
        .def_property_readonly("recursive", [](const platefindtool::commandline& line) {
                return line.settings.recursive;
            }, "-r: the pictures in subfolders too.")
        .def_property_readonly("csv", [](const platefindtool::commandline& line) {
                return line.settings.format == platefindtool::outputformat::csv;
            }, "--csv: the results as CSV, which is for pictures alone.")
        .def_property_readonly("output", [](const platefindtool::commandline& line) {
                return pathstring(line.settings.output);
            }, "-o: where the results go.");
    module.def("_parseoptions", &parseoptions, py::arg("arguments"), py::arg("own"),
               "platefind's command line (without the program's name), as platefind parses it, with the front\n"
               "end's own long options (names without --, each with an argument) and without -j: a\n"
               "_commandline, or a ValueError with the message for bad usage.");
    module.def("_optionshelp", &platefindtool::optionshelp, "The lines of platefind --help that tell its options.");
    module.def("_collectpictures", &collectpictures, py::arg("operands"), py::arg("recursive"),
               "The picture files that the operands (files and folders) name, in platefind's order, and the\n"
               "paths that could not be read, as (path, reason): (pictures, unread).");
    // The rest comes back as a list of paths, which _collectpictures can take as its operands.
    module.def("_takevideos", &takevideos, py::arg("operands"),
               "The operands that platefind runs as videos (stream addresses, cameras, files whose content is a\n"
               "video), in their order, and the rest: (videos, rest).");
    // Wrapped in a lambda so that the address may be str, bytes or os.PathLike, as pathbytes()
    // takes it.
    module.def(
        "_islive", [](const py::object& address) { return platefind::islivesource(pathbytes(address)); },
        py::arg("address"), "True for a stream address or a camera, which a run watches until it is stopped.");
    module.def(
        "_annotateclash",
        [](const platefindtool::commandline& line, std::size_t videos) {
            // The empty string is false in Python, so a caller can test the result directly and
            // show it when it is not empty.
            return pathstring(platefindtool::annotateclash(line.settings, videos));
        },
        py::arg("commandline"), py::arg("videos"),
        "Why the command line's --annotate cannot take this many videos' runs, or \"\" when it can.");
    module.def("_runvideo", &batchvideorun, py::arg("commandline"), py::arg("video"), py::arg("folder"),
               "One video's runs as platefind runs them with the command line's options, its files written\n"
               "into folder: (what they print on standard output as bytes, their messages for standard error as\n"
               "\"VIDEO: MESSAGE\", True when every run went to its end and wrote every file).");
    module.def("_picturefolders", &picturefolders, py::arg("pictures"), py::arg("output"),
               "One results folder per picture under output, named after the picture.");
    // The run comes back as plain bytes and no report is needed to make it, so it can be made in
    // one process and handed to the report in another.
    module.def("_runpicture", &batchpicturerun, py::arg("commandline"), py::arg("picture"), py::arg("folder"),
               "One picture's run as platefind runs it with the command line's options, its files written\n"
               "into folder, as the bytes that _batchreport.arrived takes (on another machine, perhaps).");
    // The methods are bound without releasing the interpreter lock, and must stay so: the report
    // writes through filestream()'s functions, which call Python file objects. The report is told
    // of each picture by its index, with arrived() for a run's bytes or lost() for a picture that
    // has none; finish() then sums up, or stop() ends the batch early.
    py::class_<platefind::batchreport>(
        module, "_batchreport",
        "What platefind prints about a batch with the command line's options, on out and err (binary files,\n"
        "each piece written and flushed at once, the progress line only when err is a terminal), its messages\n"
        "named by program; with --truth, the evaluation against the ground truth there (a ValueError when it\n"
        "cannot be read). unread holds the paths that could not be read, as (path, reason): start() names them.")
        .def(py::init(&makebatchreport), py::arg("program"), py::arg("commandline"), py::arg("pictures"),
             py::arg("folders"), py::arg("unread"), py::arg("out"), py::arg("err"))
        .def("start", &platefind::batchreport::start, "Starts the clock and shows the progress line.")
        .def(
            "arrived",
            [](platefind::batchreport& report, std::size_t index, const py::bytes& run) {
                // The parameter is py::bytes, so a str is refused with a TypeError instead of
                // being encoded, and the bytes are copied unchanged into the string the report
                // takes.
                report.arrived(index, std::string(run));
            },
            py::arg("index"), py::arg("run"),
            "The run of pictures[index], as _runpicture's bytes, in any order (bytes of another build fail\n"
            "that picture, saying so).")
        .def("lost", &platefind::batchreport::lost, py::arg("index"), py::arg("reason"),
             "pictures[index] was not processed: each engine's run failed for reason.")
        .def("stop", &platefind::batchreport::stop, py::arg("reason"),
             "The batch ends here: says why and how many pictures are not done, and names each of them.")
        .def("tell", &platefind::batchreport::tell, py::arg("message"),
             "A message of the runner's on err, the progress line taken away for it.")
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
