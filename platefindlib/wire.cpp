// The Dask runner's workers may be other machines than the one reporting:
// every value has a fixed width and byte order, integers little-endian and
// floating-point numbers by their IEEE bits. They may also run another build
// of plateview, whose runs have other fields: the first byte is the layout's
// version, and bytes of another are refused before anything is read.
#include "platefindlib/wire.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace platefind {
namespace {

// One more with every change of what encoderun writes. Builds before 2 wrote
// no version: their first byte is the low byte of the run's error's length.
constexpr std::uint8_t wireversion = 2;

// These values go into the bytes as a position's first byte, 0 for turned and 1 for upright, so
// changing their order changes the layout.
enum class positionkind : std::uint8_t { turned, upright };

// The same bits as a value of another type of that size.
template <typename to, typename from>
to samebits(from value)
{
    // Equal sizes mean the copy fills all of `out` and reads nothing past `value`. Copying the
    // bytes avoids reading an object through a pointer of another type, which the language leaves
    // undefined.
    static_assert(sizeof(to) == sizeof(from));
    to out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Appends values to one growing string without tags or padding: the reader can only make sense of
// them by asking for the same kinds in the same order.
class writer {
public:
    template <typename unsignedvalue>
    void put(unsignedvalue value)
    {
        static_assert(std::is_unsigned_v<unsignedvalue>);
        // Lowest byte first, by shifting rather than copying memory, so the machine's own byte
        // order doesn't matter: integer(-2) becomes 0xFFFFFFFE and is written as FE FF FF FF.
        for (std::size_t k = 0; k < sizeof value; ++k)
            bytes_ += static_cast<char>((value >> (8 * k)) & 0xFFu);
    }
    void number(std::uint64_t value) { put(value); }
    void small(std::uint8_t value) { put(value); }
    void integer(std::int32_t value) { put(static_cast<std::uint32_t>(value)); }
    void single(float value) { put(samebits<std::uint32_t>(value)); }
    void real(double value) { put(samebits<std::uint64_t>(value)); }
    // The length goes first, in eight bytes, so the text needs no terminator and may hold any
    // byte, zero included.
    void text(const std::string& value)
    {
        number(value.size());
        bytes_ += value;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Takes values off the front of the bytes in the order they were written. It keeps a reference, so
// the string must outlive the reader.
class reader {
public:
    explicit reader(const std::string& bytes) : bytes_(bytes) {}
    template <typename unsignedvalue>
    unsignedvalue get()
    {
        static_assert(std::is_unsigned_v<unsignedvalue>);
        const char* from = take(sizeof(unsignedvalue));
        unsignedvalue value = 0;
        // Through unsigned char first, because a plain char may be signed and a byte such as 0xFE
        // would spread its sign over the higher bits; then widened before the shift, so that
        // shifts of up to 56 bits stay within the type.
        for (std::size_t k = 0; k < sizeof value; ++k)
            value |= static_cast<unsignedvalue>(static_cast<unsignedvalue>(static_cast<unsigned char>(from[k])) << (8 * k));
        return value;
    }
    std::uint64_t number() { return get<std::uint64_t>(); }
    // A value below `limit`, which the writer put with small().
    std::uint8_t small(std::uint8_t limit)
    {
        const auto value = get<std::uint8_t>();
        // The limit itself is refused: small(2) lets 0 and 1 through, which is how flags are read.
        if (value >= limit)
            throw std::runtime_error("a worker's result is not a picture's run");
        return value;
    }
    std::int32_t integer() { return static_cast<std::int32_t>(get<std::uint32_t>()); }
    float single() { return samebits<float>(get<std::uint32_t>()); }
    double real() { return samebits<double>(get<std::uint64_t>()); }
    std::string text()
    {
        const std::uint64_t size = number();
        return std::string(take(size), static_cast<std::size_t>(size));
    }
    bool atend() const { return at_ == bytes_.size(); }

private:
    const char* take(std::uint64_t size)
    {
        // Compared with what is left rather than by adding to at_, as a huge length could wrap the
        // sum round and pass. The subtraction can't wrap, since at_ never exceeds the size.
        if (size > bytes_.size() - at_)
            throw std::runtime_error("a worker's result is cut short");
        const char* start = bytes_.data() + at_;
        at_ += static_cast<std::size_t>(size);
        return start;
    }
    const std::string& bytes_;
    std::size_t at_ = 0;
};

// The kind's byte tells the reader what follows: four 32-bit integers for an upright box, five
// floats for a turned one.
void putposition(writer& out, const plateposition& position)
{
    if (const auto* box = std::get_if<cv::Rect>(&position)) {
        out.small(static_cast<std::uint8_t>(positionkind::upright));
        for (const int value : {box->x, box->y, box->width, box->height})
            out.integer(value);
        return;
    }
    const auto& turned = std::get<cv::RotatedRect>(position);
    out.small(static_cast<std::uint8_t>(positionkind::turned));
    for (const float value : {turned.center.x, turned.center.y, turned.size.width, turned.size.height, turned.angle})
        out.single(value);
}

plateposition getposition(reader& in)
{
    if (static_cast<positionkind>(in.small(2)) == positionkind::upright) {
        // One statement per field keeps the order of the bytes; as arguments of one constructor
        // call, the reads could happen in any order.
        cv::Rect box;
        box.x = in.integer();
        box.y = in.integer();
        box.width = in.integer();
        box.height = in.integer();
        return box;
    }
    cv::RotatedRect turned;
    turned.center.x = in.single();
    turned.center.y = in.single();
    turned.size.width = in.single();
    turned.size.height = in.single();
    turned.angle = in.single();
    return turned;
}

// Whether the plate was read; if so its text, confidence and alternatives.
void putreading(writer& out, const std::optional<platereading>& reading)
{
    out.small(reading.has_value());
    if (!reading)
        return;
    out.text(reading->text);
    out.single(reading->confidence);
    out.number(reading->alternatives.size());
    for (const platealternative& a : reading->alternatives) {
        out.text(a.text);
        out.single(a.confidence);
    }
}

std::optional<platereading> getreading(reader& in)
{
    if (in.small(2) == 0)
        return std::nullopt;
    platereading reading;
    reading.text = in.text();
    reading.confidence = in.single();
    // The count is not used to reserve memory. Each alternative takes at least 12 bytes, so a
    // count too large for the data ends in take()'s exception.
    for (auto alternatives = in.number(); alternatives > 0; --alternatives) {
        platealternative a;
        a.text = in.text();
        a.confidence = in.single();
        reading.alternatives.push_back(std::move(a));
    }
    return reading;
}

void putplate(writer& out, const plate& p)
{
    out.number(p.number);
    putposition(out, p.position);
    out.small(p.score.has_value());
    // Written even without a score, as 0, so the flag before it alone tells a missing score from a
    // real 0.
    out.single(p.score.value_or(0.0f));
    out.text(p.file);
    out.small(p.written);
    putreading(out, p.reading);
}

plate getplate(reader& in)
{
    plate p{};
    p.number = static_cast<std::size_t>(in.number());
    p.position = getposition(in);
    const bool scored = in.small(2) != 0;
    // Read whether or not there is a score, since its four bytes are always there; skipping them
    // would shift everything after.
    const float score = in.single();
    if (scored)
        p.score = score;
    p.file = in.text();
    p.written = in.small(2) != 0;
    p.reading = getreading(in);
    return p;
}

}  // namespace

// The order of the calls here and in the put functions is the layout; decoderun and the get
// functions mirror it step by step. Each run's `which` must be set, as its name is read through
// it.
std::string encoderun(const picturerun& run)
{
    writer out;
    out.small(wireversion);
    out.text(run.error);
    out.number(run.runs.size());
    for (const enginerun& e : run.runs) {
        // The engine travels by name, because a pointer means nothing in another process;
        // decoderun looks the name up again.
        out.text(e.which->name);
        out.small(static_cast<std::uint8_t>(e.result));
        out.text(e.error);
        out.text(e.warning);
        out.real(e.milliseconds);
        out.number(e.plates.size());
        for (const plate& p : e.plates)
            putplate(out, p);
    }
    return out.bytes();
}

picturerun decoderun(const std::string& bytes)
{
    reader in(bytes);
    // Read with get() rather than small(), so that an unexpected version reaches the message
    // instead of failing as an out-of-range value.
    if (const auto version = in.get<std::uint8_t>(); version != wireversion)
        throw std::runtime_error("a worker's result is in the layout of version " + std::to_string(version) +
                                 ", this build reads version " + std::to_string(wireversion) +
                                 ": the worker runs another build of plateview");
    picturerun run;
    run.error = in.text();
    for (auto runs = in.number(); runs > 0; --runs) {
        enginerun e;
        const std::string name = in.text();
        e.which = findengine(name);
        if (!e.which)
            throw std::runtime_error("a worker's result names an unknown engine '" + name + "'");
        // The limit takes `notwritten` as the last outcome: one added after it would be refused
        // here until the limit is moved.
        e.result = static_cast<outcome>(in.small(static_cast<std::uint8_t>(outcome::notwritten) + 1));
        e.error = in.text();
        e.warning = in.text();
        e.milliseconds = in.real();
        for (auto plates = in.number(); plates > 0; --plates)
            e.plates.push_back(getplate(in));
        run.runs.push_back(std::move(e));
    }
    // Bytes that remain after the last run mean that the two sides disagree about the layout, even
    // though each value read so far looked possible.
    if (!in.atend())
        throw std::runtime_error("a worker's result has bytes left over");
    return run;
}

}  // namespace platefind
