// The one place where the package's plates and readings are made from the
// library's: a new field of platefind::plate is set here, by its name in
// plateview.Plate.
#include "python/bindings.h"

#include <array>
#include <chrono>
#include <cstring>

namespace plateviewpython {
namespace {

// The package's type of that name (plateview is imported before its
// extension is).
py::object packagetype(const char* name)
{
    // Looked up on each call and not kept in a static, so no Python object is left to be destroyed
    // after the interpreter has ended. Importing a loaded module again only fetches it from
    // sys.modules.
    return py::module_::import("plateview").attr(name);
}

// A copy of the pixels that numpy owns: rows x columns, with a third axis
// for more than one channel.
py::array_t<std::uint8_t> pixels(const cv::Mat& picture)
{
    // A grey picture of 32 rows and 128 columns gives the shape (32, 128), a BGR one (32, 128, 3).
    std::vector<py::ssize_t> shape = {picture.rows, picture.cols};
    if (picture.channels() > 1)
        shape.push_back(picture.channels());
    py::array_t<std::uint8_t> copy(shape);
    // The bytes of a row's pixels alone: 128 BGR pixels are 384. Rows are copied one at a time
    // because a matrix cut out of a larger one has gaps between its rows, while the new array has
    // none.
    const std::size_t rowbytes = picture.cols * picture.elemSize();
    for (int row = 0; row < picture.rows; ++row)
        std::memcpy(copy.mutable_data(row), picture.ptr(row), rowbytes);
    return copy;
}

// Gives four rows of x and y, in the order in which platecorners returns the corners.
py::array_t<float> cornerarray(const platefind::plateposition& position)
{
    const std::array<cv::Point2f, 4> outline = platefind::platecorners(position);
    py::array_t<float> corners({4, 2});
    for (py::ssize_t i = 0; i < 4; ++i) {
        corners.mutable_at(i, 0) = outline[i].x;
        corners.mutable_at(i, 1) = outline[i].y;
    }
    return corners;
}

// Keeps the library's order. No alternatives give an empty list, which differs from the None that
// plateobject and eventobject give for a plate that was not read.
py::list alternativelist(const std::vector<platefind::platealternative>& alternatives)
{
    const py::object alternative = packagetype("Alternative");
    py::list objects;
    for (const platefind::platealternative& a : alternatives)
        objects.append(alternative(py::arg("text") = a.text, py::arg("confidence") = a.confidence));
    return objects;
}

template <typename Value>
py::object noneor(const std::optional<Value>& value)
{
    return value ? py::cast(*value) : py::none();
}

py::object fileobject(const std::string& file)
{
    // Both branches are made py::object because none and str are separate types, and a conditional
    // expression needs a common one.
    return file.empty() ? py::object(py::none()) : py::object(pathstring(file));
}

// An aware datetime in UTC, to the microsecond.
py::object clockobject(const std::optional<std::chrono::system_clock::time_point>& clock)
{
    if (!clock)
        return py::none();
    const py::module_ datetime = py::module_::import("datetime");
    // The clock counts from the Unix epoch. At today's values, around 1.7 billion seconds,
    // neighbouring doubles lie about 0.24 microseconds apart, so the microsecond survives the
    // conversion.
    const double seconds = std::chrono::duration<double>(clock->time_since_epoch()).count();
    // Without the time zone argument, fromtimestamp would give a naive datetime in the machine's
    // local time.
    return datetime.attr("datetime").attr("fromtimestamp")(seconds, datetime.attr("timezone").attr("utc"));
}

py::object frametimeobject(const platefind::frametime& when)
{
    return packagetype("FrameTime")(py::arg("frame") = when.frame, py::arg("time") = when.time,
                                    py::arg("clock") = clockobject(when.clock));
}

}  // namespace

py::object readingobject(const std::optional<platefind::platereading>& reading)
{
    if (!reading)
        return py::none();
    // The fields are passed by keyword, so their order in the Python type is free, but a field
    // renamed on one side alone makes this call raise a TypeError.
    return packagetype("Reading")(py::arg("text") = reading->text, py::arg("confidence") = reading->confidence,
                                  py::arg("alternatives") = alternativelist(reading->alternatives));
}

// The reading is spread over the plate's own text, confidence and alternatives and not nested as a
// Reading. All three are None together when the plate has no reading.
py::object plateobject(const platefind::plate& p)
{
    const cv::Rect box = platefind::boundingbox(p.position);
    const std::optional<platefind::platereading>& reading = p.reading;
    return packagetype("Plate")(
        py::arg("number") = p.number, py::arg("corners") = cornerarray(p.position),
        py::arg("box") = py::make_tuple(box.x, box.y, box.width, box.height), py::arg("score") = noneor(p.score),
        py::arg("crop") = pixels(p.crop),
        py::arg("file") = fileobject(p.file),
        py::arg("text") = reading ? py::cast(reading->text) : py::none(),
        py::arg("confidence") = reading ? py::cast(reading->confidence) : py::none(),
        py::arg("alternatives") = reading ? py::object(alternativelist(reading->alternatives)) : py::none());
}

// The engine is a parameter because its name is taken from there and not from the event.
py::object eventobject(const platefind::plateevent& e, const platefind::engine& which)
{
    const platefind::platereading& reading = e.reading;
    const cv::Rect& box = e.bestbox;
    // The reading is a plain member here, not an optional, so e.read has to decide whether its
    // values mean anything. Without that test an unread event would show the contents of an unused
    // reading instead of None.
    return packagetype("Event")(
        py::arg("number") = e.number, py::arg("engine") = which.name,
        py::arg("text") = e.read ? py::cast(reading.text) : py::none(),
        py::arg("confidence") = e.read ? py::cast(reading.confidence) : py::none(),
        py::arg("alternatives") = e.read ? py::object(alternativelist(reading.alternatives)) : py::none(),
        py::arg("first") = frametimeobject(e.first), py::arg("last") = frametimeobject(e.last),
        py::arg("best") = frametimeobject(e.best), py::arg("box") = py::make_tuple(box.x, box.y, box.width, box.height),
        py::arg("crop") = pixels(e.bestcrop), py::arg("frames") = e.frames, py::arg("file") = fileobject(e.file));
}

}  // namespace plateviewpython
