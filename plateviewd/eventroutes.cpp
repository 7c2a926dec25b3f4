#include "plateviewd/eventroutes.h"

#include "plateviewd/form.h"
#include "plateviewd/replies.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

namespace plateviewd {
namespace {

using clock = std::chrono::steady_clock;

constexpr std::int64_t mostlisted = 500;   // events in one page of the list
constexpr std::size_t streambatch = 50;    // events read from the store for one write of a stream
constexpr auto keepaliveperiod = std::chrono::seconds(15);  // a stream's longest silence
// The longest a stream waits for an event before it looks again whether
// the server stops or the keep-alive is due.
constexpr auto waitslice = std::chrono::milliseconds(250);
constexpr const char* retryseconds = "5";  // Retry-After when every live stream is taken
constexpr std::int64_t largestid = std::numeric_limits<std::int64_t>::max();

// Reads an ISO 8601 time one field after another.
class timereader {
public:
    explicit timereader(const std::string& read) : text(read) {}

    // Exactly `count` digits as a number in [least, most].
    bool digits(std::size_t count, int least, int most, int& into)
    {
        if (at + count > text.size())
            return false;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9')
                return false;
            value = value * 10 + (text[at] - '0');
        }
        into = value;
        return value >= least && value <= most;
    }
    bool take(char c)
    {
        const bool here = at < text.size() && text[at] == c;
        at += here ? 1 : 0;
        return here;
    }
    // The digits of a fraction after its point, as seconds.
    double fraction()
    {
        double value = 0, scale = 0.1;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            value += (text[at] - '0') * scale;
        return value;
    }
    bool done() const { return at == text.size(); }

private:
    const std::string& text;
    std::size_t at = 0;
};

// Seconds since 1970 of "2027-01-03", "2027-01-03T10:04", "2027-01-03T10:04:05.120Z",
// "...+01:00": UTC when no zone is written; nothing for another text or a
// date that does not exist.
std::optional<double> parseisotime(const std::string& text)
{
    timereader read(text);
    std::tm fields{};
    double fraction = 0;
    int zonehours = 0, zoneminutes = 0;
    if (!read.digits(4, 1970, 9999, fields.tm_year) || !read.take('-') || !read.digits(2, 1, 12, fields.tm_mon) ||
        !read.take('-') || !read.digits(2, 1, 31, fields.tm_mday))
        return std::nullopt;
    if (read.take('T') || read.take(' ')) {
        if (!read.digits(2, 0, 23, fields.tm_hour) || !read.take(':') || !read.digits(2, 0, 59, fields.tm_min))
            return std::nullopt;
        if (read.take(':') && !read.digits(2, 0, 60, fields.tm_sec))
            return std::nullopt;
        if (read.take('.'))
            fraction = read.fraction();
        const int sign = read.take('+') ? 1 : read.take('-') ? -1 : 0;
        if (sign != 0 && (!read.digits(2, 0, 23, zonehours) || !read.take(':') || !read.digits(2, 0, 59, zoneminutes)))
            return std::nullopt;
        if (sign == 0)
            read.take('Z');
        zonehours *= sign;
        zoneminutes *= sign;
    }
    if (!read.done())
        return std::nullopt;
    const int day = fields.tm_mday, month = fields.tm_mon;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const std::time_t seconds = timegm(&fields);
    // timegm carries 31 February into March: such a date does not exist.
    if (fields.tm_mday != day || fields.tm_mon != month - 1)
        return std::nullopt;
    return static_cast<double>(seconds) + fraction - (zonehours * 60 + zoneminutes) * 60.0;
}

// The search a list request asks for; nothing, with the answer given, when
// a parameter is wrong.
std::optional<eventfilter> readfilter(const call& c)
{
    eventfilter filter;
    for (const auto& [name, value] : c.request.params) {
        std::optional<std::int64_t> number;
        std::optional<double> time;
        if (name == "camera") {
            filter.camera = value;
        } else if (name == "text") {
            filter.text = value;
        } else if (name == "since" || name == "until") {
            if (!(time = parseisotime(value)))
                return fail(c, 400, name + " must be an ISO 8601 time, as 2027-01-03T10:04:05Z"), std::nullopt;
            (name == "since" ? filter.since : filter.until) = time;
        } else if (name == "limit") {
            if (!(number = parsewhole(value, 1, mostlisted)))
                return fail(c, 400, "limit must be a whole number from 1 to " + std::to_string(mostlisted)),
                       std::nullopt;
            filter.limit = static_cast<std::size_t>(*number);
        } else if (name == "before") {
            if (!(filter.before = parsewhole(value, 1, largestid)))
                return fail(c, 400, "before must be an event's id, a whole number from 1"), std::nullopt;
        } else {
            return fail(c, 400, "unknown parameter " + name + ": camera, text, since, until, limit and before are taken"),
                   std::nullopt;
        }
    }
    return filter;
}

void listevents(const call& c, const eventstore& store)
{
    const std::optional<eventfilter> filter = readfilter(c);
    if (!filter)
        return;
    const eventpage page = store.find(*filter);
    std::string body = "{\"events\":[";
    for (std::size_t i = 0; i < page.payloads.size(); ++i)
        body += (i ? "," : "") + page.payloads[i];
    body += "],\"next\":" + (page.next ? std::to_string(*page.next) : std::string("null")) + "}";
    c.response.set_content(body, "application/json");
}

// The crop of the event the path's id names; the file's name is made of
// that number alone.
void eventcrop(const call& c, const eventstore& store)
{
    const std::optional<std::int64_t> id = parsewhole(c.request.matches[1], 1, largestid);
    const std::optional<std::string> file = id ? store.cropfile(*id) : std::nullopt;
    std::ifstream crop;
    if (file)
        crop.open(*file, std::ios::binary);
    if (!crop.is_open())
        return fail(c, 404, "no crop for event " + std::string(c.request.matches[1]));
    std::ostringstream bytes;
    bytes << crop.rdbuf();
    c.response.set_content(bytes.str(), "image/jpeg");
}

// The newest event's id as the store tells each, for the streams to wait on.
struct livefeed {
    explicit livefeed(eventstore& watched) : store(watched), newest(watched.newest()) {}

    eventstore& store;
    std::mutex lock;
    std::condition_variable added;
    std::int64_t newest;
    std::atomic<unsigned> readers{0};
};

// One reader's stream: the id of the last event it was sent.
struct livestream {
    std::int64_t sent;
    clock::time_point written = clock::now();
};

std::string message(const storedevent& e)
{
    return "id: " + std::to_string(e.id) + "\nevent: plate\ndata: " + e.payload + "\n\n";
}

// One turn of a stream: the events it has not been sent, or a wait for
// them, and the keep-alive when it has been silent for its period; false
// when the reader has gone.
bool streamturn(livefeed& feed, livestream& stream, httplib::DataSink& sink)
{
    const std::vector<storedevent> events = feed.store.after(stream.sent, streambatch);
    for (const storedevent& e : events) {
        const std::string text = message(e);
        if (!sink.write(text.data(), text.size()))
            return false;
        stream.sent = e.id;
        stream.written = clock::now();
    }
    if (!events.empty())
        return true;
    {
        std::unique_lock<std::mutex> waiting(feed.lock);
        if (feed.added.wait_for(waiting, waitslice, [&] { return feed.newest > stream.sent; }))
            return true;
    }
    if (clock::now() - stream.written < keepaliveperiod)
        return true;
    static constexpr char keepalive[] = ": keep-alive\n\n";
    stream.written = clock::now();
    return sink.write(keepalive, sizeof keepalive - 1);
}

// Server-sent events: each new event as "event: plate" with its id, from
// the one after Last-Event-ID when the reader resumes.
void liveevents(const call& c, const std::shared_ptr<livefeed>& feed)
{
    std::optional<std::int64_t> resumed;
    if (c.request.has_header("Last-Event-ID") &&
        !(resumed = parsewhole(c.request.get_header_value("Last-Event-ID"), 0, largestid)))
        return fail(c, 400, "Last-Event-ID must be an event's id");
    if (feed->readers.fetch_add(1) >= livereaders) {
        --feed->readers;
        c.response.set_header("Retry-After", retryseconds);
        return fail(c, 503, "every live stream (" + std::to_string(livereaders) + ") is taken");
    }
    const auto stream = std::make_shared<livestream>(livestream{resumed.value_or(feed->store.newest())});
    c.response.set_header("Cache-Control", "no-cache");
    c.response.set_chunked_content_provider(
        "text/event-stream",
        [feed, stream](std::size_t, httplib::DataSink& sink) { return streamturn(*feed, *stream, sink); },
        [feed](bool) { --feed->readers; });
}

}  // namespace

std::vector<route> eventroutes(eventstore& store)
{
    const auto feed = std::make_shared<livefeed>(store);
    store.listen([feed](std::int64_t id, const std::string&) {
        {
            const std::lock_guard<std::mutex> held(feed->lock);
            feed->newest = id;
        }
        feed->added.notify_all();
    });
    return {
        {"GET", "/api/v1/events", ownerror, [&store](const call& c) { listevents(c, store); }},
        {"GET", "/api/v1/events/live", ownerror, [feed](const call& c) { liveevents(c, feed); }},
        {"GET", "/api/v1/events/{id}/crop.jpg", ownerror, [&store](const call& c) { eventcrop(c, store); }},
    };
}

}  // namespace plateviewd
