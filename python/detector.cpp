// Variant 3's detector with a network of a model's bytes, for measuring a
// model as the engine would run it before it is built in (train/evaluate.py).
#include "python/bindings.h"

#include "platefindv3/detector.h"


#include <string_view>

namespace plateviewpython {
namespace {

// Serves as the Python constructor through py::init, so an exception thrown here is what the
// caller of _v3detector(model) gets.
platefindv3::detector makedetector(const py::bytes& model)
{
    // A view into the Python bytes object, not a copy. The argument keeps that object alive while
    // the detector is built.
    const std::string_view bytes = model;
    try {
        return platefindv3::detector({bytes.data(), bytes.size()});
    } catch (const cv::Exception& problem) {
        // Uncaught, a cv::Exception would reach Python as a RuntimeError, pybind11's translation
        // of a std::exception. Here it becomes the ValueError that the class's help promises.
        raise(PyExc_ValueError, "the model cannot be read: " + problem.err);
    }
}

// Each plate as (score, x, y, width, height) of its crop rectangle, best first.
py::list detect(platefindv3::detector& detector, const py::array& picture)
{
    // Checks the general rules for a picture first. The result stays in this scope until the end
    // because bgr points into its memory.
    const pixelarray rows = pixelrows(picture);
    // pixelrows also lets grey and BGRA pictures through, and nothing here converts them, so the
    // third axis has to be exactly 3.
    if (picture.ndim() != 3 || picture.shape(2) != 3)
        raise(pictureerror, "the picture array's shape is " + shapetext(picture) + ", not H x W x 3 BGR");
    // A shape such as 0 x 640 x 3 meets the two checks above, so emptiness needs one of its own
    // before the network runs.
    if (picture.size() == 0)
        raise(pictureerror, arrayname(picture) + py::str(" has no pixels"));
    const cv::Mat bgr = wrappedpicture(rows);
    std::vector<platefindv3::scoredbox> found;
    {
        // Other Python threads run while the network works, so nothing in this block may touch a
        // Python object. The lock is back at the closing brace, also when detect throws, in time
        // for the list below.
        py::gil_scoped_release released;
        found = detector.detect(bgr);
    }
    py::list plates;
    for (const platefindv3::scoredbox& plate : found) {
        // The box is turned into a whole-pixel rectangle with the picture's size at hand, so the
        // tuple holds the crop's integers and not the network's own box.
        const cv::Rect crop = platefindv3::croprectangle(plate.box, bgr.size());
        plates.append(py::make_tuple(plate.score, crop.x, crop.y, crop.width, crop.height));
    }
    return plates;
}

}  // namespace

void binddetector(py::module_& module)
{
    py::class_<platefindv3::detector>(
        module, "_v3detector",
        "_v3detector(model: bytes): variant 3's detector with a network of the ONNX model's bytes and the\n"
        "engine's settings (a ValueError for a model that cannot be read). With the built-in model's bytes it\n"
        "finds the scores and boxes of find(picture, engine=\"v3\"). One detect at a time per detector: threads\n"
        "that detect at once each make their own.")
        .def(py::init(&makedetector), py::arg("model"))
        .def_property("score_threshold", &platefindv3::detector::scorethreshold,
                      &platefindv3::detector::setscorethreshold,
                      "The least score of a plate, 0 to 1 (the engine's 0.4). A lower one gives the plates of every\n"
                      "higher one, in their order, and more. The engine compares scores in single precision.")
        .def_property("overlap_threshold", &platefindv3::detector::overlapthreshold,
                      &platefindv3::detector::setoverlapthreshold,
                      "The intersection over union, 0 to 1, above which the lower-scoring of two boxes is dropped\n"
                      "(the engine's 0.3).")
        .def_property("top_k", &platefindv3::detector::topk, &platefindv3::detector::settopk,
                      "The most plates a picture gives, 1 or more (the engine's 16).")
        .def("detect", &detect, py::arg("picture"),
             "The plates on BGR pixels (uint8, H x W x 3), best first: (score, x, y, width, height) of each\n"
             "crop rectangle. PictureError for an array that is no BGR picture, RuntimeError when the network\n"
             "fails on it.");
}

}  // namespace plateviewpython
