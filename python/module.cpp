// plateview._plateview: the detection library for Python. The package
// plateview is built on it; each part binds one API in its own file
// (bindings.h names them).
#include "python/bindings.h"

namespace {

const char* const moduledoc = R"(The plate engines of platefindlib, for the package plateview.

Use plateview.find, plateview.read and plateview.engines; this module holds
what they are built on (engines, detectfile, detectarray, readfile,
readarray), the batch runners' functions (_collectpictures,
_picturefolders, _runpicture, _batchreport, _imagethreads, and for videos
_takevideos, _islive, _annotateclash, _runvideo), variant 3's detector of a
model's bytes (_v3detector), and what plateview.Tracker and plateview.track
are built on (_frametracker, _videorun), each with its own help.

Every run lets go of the interpreter lock while the engines work, so that
threads run pictures at the same time. Paths are file system paths
(os.fsencode, os.fsdecode).)";

}  // namespace

// Runs when the extension is imported. The exception types are stored before anything is bound,
// because the bound functions read these global pointers only when they raise or warn: one left
// null would not show at import but at the first bad picture.
PYBIND11_MODULE(_plateview, module)
{
    namespace py = pybind11;
    module.doc() = moduledoc;
    module.attr("version") = PLATEVIEW_VERSION;
    // Deriving from ValueError lets one except clause for ValueError catch this along with an
    // unknown engine or region name.
    plateviewpython::pictureerror = plateviewpython::addtype(
        module, "PictureError",
        "The picture cannot be read, or the array is not a picture's pixels.\n\n"
        "The message names the file (or describes the array) and says why.",
        PyExc_ValueError);
    // As a UserWarning it is shown under Python's default filters, and callers can silence it or
    // turn it into an error by its type.
    plateviewpython::picturewarning = plateviewpython::addtype(
        module, "PictureWarning",
        "The picture is damaged (a JPEG file cut short, say): its plates are those of the part\n"
        "that could be decoded, the rest filled in.\n\n"
        "The message names the file and gives the decoder's words.",
        PyExc_UserWarning);
    // warnofvideo passes this pointer to warnings.warn as the category, which must be a subclass
    // of Warning.
    plateviewpython::videowarning = plateviewpython::addtype(
        module, "VideoWarning",
        "A video's run went on past something: damage decoded around, a stream that dropped and was\n"
        "opened again, a frame the engine failed on.\n\n"
        "The message names the video (or the frame) and says what happened.",
        PyExc_UserWarning);
    // The result is not stored, unlike the three above, so C++ code has no global pointer to raise
    // this type with. Python code reaches it as the module's attribute; a run's own error leaves
    // _videorun as text in its summary.
    plateviewpython::addtype(
        module, "VideoError",
        "A video cannot be opened or read on: a missing file, a file that is no video, an address that\n"
        "refuses or does not answer, a stream that stopped sending.\n\n"
        "The message names the video and says why. An OSError, as the faults of a file or a connection are.",
        PyExc_OSError);
    plateviewpython::bindfinding(module);
    plateviewpython::bindreading(module);
    plateviewpython::bindbatch(module);
    plateviewpython::binddetector(module);
    plateviewpython::bindtracking(module);
}
