// A picture's run as bytes, from a worker process to the main one. Both ends
// are the same program, so values travel in this machine's own layout.
#include "platefind/workers.h"

#include <cstring>
#include <type_traits>

namespace platefindtool {

using platefind::enginerun;
using platefind::picturerun;
using platefind::plate;
namespace {

// Appends values with no tags or type marks between them, so reader must take them in the same
// order and with the same types.
class writer {
public:
    template <typename T>
    void put(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put(const std::string& text)
    {
        // The length goes first, so the text may contain zero bytes.
        put(text.size());
        bytes_ += text;
    }
    std::string bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Walks over the bytes without copying them; the string must outlive the reader.
class reader {
public:
    explicit reader(const std::string& bytes) : bytes_(bytes) {}
    template <typename T>
    T get()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        // Copied rather than cast, since a value after a text can start at any address, aligned or
        // not.
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    std::string getstring()
    {
        const auto size = get<std::size_t>();
        return std::string(take(size), size);
    }
    bool atend() const { return at_ == bytes_.size(); }

private:
    const char* take(std::size_t size)
    {
        // at_ never passes the size, so the subtraction cannot wrap, whereas at_ + size could with
        // a huge length.
        if (size > bytes_.size() - at_)
            throw std::runtime_error("a worker's result is cut short");
        const char* start = bytes_.data() + at_;
        at_ += size;
        return start;
    }
    const std::string& bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::string encoderun(const picturerun& run)
{
    writer out;
    out.put(run.error);
    out.put(run.runs.size());
    for (const enginerun& e : run.runs) {
        // An engine travels by name and is looked up again in decoderun. The std::string matters:
        // a bare const char* would pick the template and send the address.
        out.put(std::string(e.which->name));
        out.put(e.result);
        out.put(e.milliseconds);
        out.put(e.error);
        out.put(e.plates.size());
        for (const plate& p : e.plates) {
            out.put(p.number);
            out.put(p.file);
            out.put(p.written);
            out.put(p.position.index());
            std::visit([&](const auto& position) { out.put(position); }, p.position);
            out.put(p.score.has_value());
            // Written even without a score, so that decoderun can read both fields
            // unconditionally; the flag tells a missing score from a real 0.
            out.put(p.score.value_or(0.0f));
        }
    }
    return out.bytes();
}

// Mirrors encoderun field by field; a change to one needs the same change in the other.
picturerun decoderun(const std::string& bytes)
{
    reader in(bytes);
    picturerun run;
    run.error = in.getstring();
    for (auto runs = in.get<std::size_t>(); runs > 0; --runs) {
        enginerun e;
        const std::string name = in.getstring();
        e.which = platefind::findengine(name);
        if (!e.which)
            throw std::runtime_error("a worker's result names an unknown engine '" + name + "'");
        e.result = in.get<platefind::outcome>();
        e.milliseconds = in.get<double>();
        e.error = in.getstring();
        for (auto plates = in.get<std::size_t>(); plates > 0; --plates) {
            plate p{};
            p.number = in.get<std::size_t>();
            p.file = in.getstring();
            p.written = in.get<bool>();
            // The index tells which type follows, and so how many bytes to take: 0 is a
            // RotatedRect of five floats, otherwise a Rect of four ints.
            if (in.get<std::size_t>() == 0)
                p.position = in.get<cv::RotatedRect>();
            else
                p.position = in.get<cv::Rect>();
            const bool scored = in.get<bool>();
            const auto score = in.get<float>();
            if (scored)
                p.score = score;
            e.plates.push_back(p);
        }
        run.runs.push_back(e);
    }
    // Bytes left here mean that the two ends disagree about the layout, even though each read
    // succeeded.
    if (!in.atend())
        throw std::runtime_error("a worker's result has bytes left over");
    return run;
}

}  // namespace platefindtool
