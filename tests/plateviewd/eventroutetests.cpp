// The events' routes end to end: a real service on the loopback, handed
// events as a camera hands them, called by an HTTP client.
#include "plateviewd/eventroutes.h"
#include "plateviewd/service.h"
#include "tests/plateviewd/drawnevents.h"
#include "platefindlib/json.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <opencv2/imgcodecs.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using testhelpers::daysago;
using testhelpers::drawnevent;
using testhelpers::v3;

// Shorter than readseconds, so a stream that stays silent fails in waitfor, with the test's own
// message, before the client gives up on the socket.
constexpr auto longestwait = std::chrono::seconds(30);  // for an answer or a stream's next lines
constexpr time_t readseconds = 60;                      // a client's longest wait for a byte

// A port of the loopback that was free a moment ago.
int freeport()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port asked for is 0: bind then picks a free one, and getsockname writes it
    // back into address, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool found = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(probe);
    // 0 stands for a failed bind or getsockname. The probe is closed by now, or the service could
    // not bind the port itself.
    return found ? ntohs(address.sin_port) : 0;
}

// The service on a thread of its own, its state in a folder of its own.
class runningservice {
public:
    // Members are initialised in the order they are declared, so port is set before client reads
    // it. A limit left out means the service's own defaults.
    explicit runningservice(plateviewd::limits limit = {}) : port(freeport()), client("127.0.0.1", port)
    {
        plateviewd::settings chosen;
        chosen.port = port;
        chosen.limit = limit;
        chosen.events.folder = state.path();
        server = std::make_unique<plateviewd::service>(chosen);
        std::string problem;
        // Bound on the caller's thread, before the serving thread exists: a failure can leave the
        // constructor as an exception with no thread left to join.
        if (!server->bind(problem))
            throw std::runtime_error(problem);
        serving = std::thread([this] { server->run(); });
        client.set_read_timeout(readseconds);
    }
    ~runningservice() { stop(); }
    runningservice(const runningservice&) = delete;
    runningservice& operator=(const runningservice&) = delete;

    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing when a test has already stopped the service.
    void stop()
    {
        if (serving.joinable()) {
            server->stop();
            serving.join();
        }
    }

    // Declared first and so destroyed last: the folder outlives the service that keeps its files
    // there.
    testhelpers::tempfolder state;
    int port = 0;
    std::unique_ptr<plateviewd::service> server;
    std::thread serving;
    httplib::Client client;
};

// The ids a list's page lists (each payload starts with its id), and its "next".
std::vector<std::int64_t> listedids(const std::string& body)
{
    static const std::string idfield = "{\"id\":";
    std::vector<std::int64_t> ids;
    // stoll stops at the first character that is no digit, so the text from the id to the body's
    // end can be handed over whole. A page without events gives an empty list.
    for (std::size_t at = body.find(idfield); at != std::string::npos; at = body.find(idfield, at + 1))
        ids.push_back(std::stoll(body.substr(at + idfield.size())));
    return ids;
}
// Returns the value as written, not parsed: a body ending in ],"next":3} gives 3, one ending in
// ],"next":null} gives null. "(none)" equals neither, so a missing field fails the comparison.
std::string nextfield(const std::string& body)
{
    static const std::string field = ",\"next\":";
    // Searched from the end, since the field closes the body and the payloads come before it.
    const std::size_t at = body.rfind(field);
    if (at == std::string::npos || body.back() != '}')
        return "(none)";
    const std::size_t start = at + field.size();
    return body.substr(start, body.size() - 1 - start);
}

// A reader of the live stream on a thread of its own.
class livereader {
public:
    livereader(int port, const httplib::Headers& headers) : client("127.0.0.1", port)
    {
        client.set_read_timeout(readseconds);
        // The headers are captured by copy, because the thread goes on after the constructor's
        // argument is gone. Get returns when the stream ends or the client is stopped, so it needs
        // this thread.
        reading = std::thread([this, headers] {
            const httplib::Result result = client.Get(
                "/api/v1/events/live", headers,
                [this](const httplib::Response& response) {
                    // The headers arrive before any of the body, so status is set while the stream
                    // is still open. That is what connected() waits for.
                    tell([&] { status = response.status; });
                    return true;
                },
                [this](const char* data, std::size_t length) {
                    tell([&] { text.append(data, length); });
                    return true;
                });
            tell([&] {
                ended = true;
                // Without a result, as when the stream is cut, the status the headers brought is
                // kept. It stays 0 if no answer ever came, and connected() then gives false after
                // its wait.
                status = result ? result->status : status;
            });
        });
    }
    ~livereader()
    {
        // Stopped before the join: Get would otherwise go on reading an open stream, and the join
        // would wait for it.
        client.stop();
        reading.join();
    }
    livereader(const livereader&) = delete;
    livereader& operator=(const livereader&) = delete;

    // Waits, with a bound, until what it has read so far satisfies the condition.
    template <typename Condition>
    bool waitfor(Condition&& holds)
    {
        std::unique_lock<std::mutex> waiting(lock);
        // The condition is checked with the lock held, so it may read text, status and ended
        // directly. It must not call read(), which takes the same lock. The result is false when
        // the time runs out with the condition still unmet.
        return changed.wait_for(waiting, longestwait, [&] { return holds(); });
    }
    bool connected() { return waitfor([this] { return status != 0; }); }
    bool hasread(const std::string& part) { return waitfor([&] { return text.find(part) != std::string::npos; }); }
    bool hasended() { return waitfor([this] { return ended; }); }
    std::string read()
    {
        const std::lock_guard<std::mutex> held(lock);
        return text;
    }

    int status = 0;

private:
    // Makes each change under the lock and then wakes the waiters, so that a wait cannot miss a
    // change between its check and its sleep.
    template <typename Change>
    void tell(Change&& change)
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            change();
        }
        changed.notify_all();
    }

    httplib::Client client;
    std::mutex lock;
    std::condition_variable changed;
    std::string text;
    bool ended = false;
    std::thread reading;
};

// The stream's message of the event the list gives as its first.
std::string messageof(runningservice& s, std::int64_t id)
{
    // The list runs from the newest down and before is exclusive, so for id 2 the query is
    // before=3 with limit 1, and event 2 is the one listed.
    const httplib::Result listed =
        s.client.Get("/api/v1/events", httplib::Params{{"before", std::to_string(id + 1)}, {"limit", "1"}}, httplib::Headers{});
    const std::string& body = listed->body;
    // Cuts out what stands between the opening of the events' array and its end. With one event
    // listed that is its payload, byte for byte, which the stream must repeat.
    const std::string payload = body.substr(std::string("{\"events\":[").size(),
                                            body.rfind("],\"next\":") - std::string("{\"events\":[").size());
    return "id: " + std::to_string(id) + "\nevent: plate\ndata: " + payload + "\n\n";
}

// GoogleTest makes a new fixture for each test, so each starts with an empty store and its ids
// count from 1.
class eventroutes : public ::testing::Test {
protected:
    runningservice s;
};

TEST_F(eventroutes, thelistfiltersandpages)
{
    s.server->addevent("gate", v3(), drawnevent("ABC123", daysago(3)));    // 1
    s.server->addevent("drive", v3(), drawnevent("ABD777", daysago(2)));   // 2
    s.server->addevent("gate", v3(), drawnevent("XYZ1", daysago(1)));      // 3
    s.server->addevent("gate", v3(), drawnevent("ABO555", daysago(0)));    // 4
    // Falls between event 2, two days old, and event 3, one day old: since must give 4 and 3,
    // until 2 and 1.
    const std::string daysago15 = platefind::isotime(daysago(1.5), 3);
    // With limit 2 the first page is 4 and 3, and its next is 3, the last id listed. Handed back
    // as before, it gives 2 and 1, and null as nothing older is left. AB0* finds ABO555, as O and
    // 0 count as one character.
    const struct {
        httplib::Params query;
        std::vector<std::int64_t> listed;
        const char* next;
    } cases[] = {
        {{}, {4, 3, 2, 1}, "null"},
        {{{"camera", "gate"}, {"text", "AB*"}}, {4, 1}, "null"},
        {{{"text", "ab?123"}}, {1}, "null"},
        {{{"text", "AB0*"}}, {4}, "null"},
        {{{"since", daysago15}}, {4, 3}, "null"},
        {{{"until", daysago15}}, {2, 1}, "null"},
        {{{"limit", "2"}}, {4, 3}, "3"},
        {{{"limit", "2"}, {"before", "3"}}, {2, 1}, "null"},
        {{{"text", "' OR '1'='1"}}, {}, "null"},
        {{{"camera", "x' OR 1=1; DROP TABLE events; --"}}, {}, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(httplib::detail::params_to_query_str(c.query));
        const httplib::Result answer = s.client.Get("/api/v1/events", c.query, httplib::Headers{});
        // A Result holds no response when the request itself failed, so this must stop the test
        // before answer is dereferenced.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(listedids(answer->body), c.listed) << answer->body;
        EXPECT_EQ(nextfield(answer->body), c.next) << answer->body;
    }
}

TEST_F(eventroutes, badparametersareanswered400)
{
    // The values sit just past a bound (0 and 501), are numbers in part (1e2), name a day or an
    // hour that does not exist, or leave a zone unfinished (+1). An unknown name is refused too,
    // so a misspelt filter cannot pass for no filter.
    const struct {
        const char* name;
        const char* value;
        const char* error;
    } cases[] = {
        {"limit", "0", "limit must be a whole number from 1 to 500"},
        {"limit", "501", "limit must be a whole number from 1 to 500"},
        {"limit", "ten", "limit must be a whole number from 1 to 500"},
        {"limit", "1e2", "limit must be a whole number from 1 to 500"},
        {"before", "0", "before must be an event's id, a whole number from 1"},
        {"before", "-3", "before must be an event's id, a whole number from 1"},
        {"since", "yesterday", "since must be an ISO 8601 time, as 2027-01-03T10:04:05Z"},
        {"since", "2027-01-03T25:00", "since must be an ISO 8601 time, as 2027-01-03T10:04:05Z"},
        {"until", "2027-02-30", "until must be an ISO 8601 time, as 2027-01-03T10:04:05Z"},
        {"until", "2027-01-03T10:04:05+1", "until must be an ISO 8601 time, as 2027-01-03T10:04:05Z"},
        {"colour", "blue", "unknown parameter colour: camera, text, since, until, limit and before are taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const httplib::Result answer = s.client.Get("/api/v1/events", httplib::Params{{c.name, c.value}}, httplib::Headers{});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        // The whole body is compared, so a 400 given for some other reason fails as well.
        EXPECT_EQ(answer->body, "{\"error\":" + platefind::jsonstring(c.error) + "}");
    }
    // The times it takes, each zone as written.
    for (const char* time : {"2027-01-03", "2027-01-03T10:04", "2027-01-03T10:04:05.5Z", "2027-01-03T10:04:05-05:30"}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(s.client.Get("/api/v1/events", httplib::Params{{"since", time}}, httplib::Headers{})->status, 200);
    }
    // A refused resume is an ordinary answer that ends, so a plain Get returns here; an accepted
    // one would keep the stream open.
    const httplib::Result resumed = s.client.Get("/api/v1/events/live", httplib::Headers{{"Last-Event-ID", "seven"}});
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status, 400);
    EXPECT_EQ(resumed->body, "{\"error\":\"Last-Event-ID must be an event's id\"}");
}

TEST_F(eventroutes, cropsareservedbyidalone)
{
    // Event 1 has a crop and event 2 has none, so the paths below can tell an event without a crop
    // from an id that was never given.
    s.server->addevent("gate", v3(), drawnevent("ABC123", daysago(0), {120, 30}));
    s.server->addevent("gate", v3(), drawnevent("ABC124", daysago(0), {}));
    const httplib::Result crop = s.client.Get("/api/v1/events/1/crop.jpg");
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->status, 200);
    EXPECT_EQ(crop->get_header_value("Content-Type"), "image/jpeg");
    // The route must hand out the stored file unchanged, not a picture encoded anew.
    EXPECT_EQ(crop->body, testhelpers::readbytes(s.state.path() + "/crops/1.jpg"));
    EXPECT_EQ(cv::imdecode(std::vector<uchar>(crop->body.begin(), crop->body.end()), cv::IMREAD_COLOR).size(),
              cv::Size(120, 30));
    // In turn: an event without a crop, an id not yet given, an id below the first, ids that are
    // no numbers or only start as one, and paths that try to reach the database beside the crops'
    // folder.
    for (const char* path : {"/api/v1/events/2/crop.jpg", "/api/v1/events/3/crop.jpg", "/api/v1/events/0/crop.jpg",
                             "/api/v1/events/abc/crop.jpg", "/api/v1/events/01x/crop.jpg",
                             "/api/v1/events/..%2Fevents.db/crop.jpg", "/api/v1/events/../events.db"}) {
        SCOPED_TRACE(path);
        const httplib::Result answer = s.client.Get(path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->body.rfind("{\"error\":", 0), 0u) << answer->body;
    }
}

TEST_F(eventroutes, thelivestreamtellseachnewevent)
{
    s.server->addevent("gate", v3(), drawnevent("OLD1", daysago(0)));
    livereader reader(s.port, {});
    // The next event must wait for this: added before the stream is open, it would count as an
    // earlier event and not be sent.
    ASSERT_TRUE(reader.connected());
    EXPECT_EQ(reader.status, 200);
    const std::int64_t id = s.server->addevent("gate", v3(), drawnevent("ABC123", daysago(0)));
    ASSERT_EQ(id, 2);
    EXPECT_TRUE(reader.hasread(messageof(s, 2))) << reader.read();
    s.server->addevent("drive", v3(), drawnevent("XYZ1", daysago(0)));
    EXPECT_TRUE(reader.hasread(messageof(s, 3))) << reader.read();
    // Compared whole, so a message repeated, out of order or sent for OLD1 fails, which hasread
    // alone would let through.
    EXPECT_EQ(reader.read(), messageof(s, 2) + messageof(s, 3)) << "the event before the stream is not sent";
    // Silent for its period, the stream sends a comment that keeps it open.
    EXPECT_TRUE(reader.hasread(": keep-alive\n\n"));
    EXPECT_EQ(reader.read(), messageof(s, 2) + messageof(s, 3) + ": keep-alive\n\n");
}

TEST_F(eventroutes, areaderthatresumesgetstheeventsafteritslast)
{
    for (const char* text : {"AB1", "AB2", "AB3"})
        s.server->addevent("gate", v3(), drawnevent(text, daysago(0)));
    // The reader says it has event 1, so 2 and 3 are sent from the store, and 4 follows once it is
    // added.
    livereader reader(s.port, {{"Last-Event-ID", "1"}});
    EXPECT_TRUE(reader.hasread(messageof(s, 3))) << reader.read();
    s.server->addevent("gate", v3(), drawnevent("AB4", daysago(0)));
    EXPECT_TRUE(reader.hasread(messageof(s, 4))) << reader.read();
    // Nothing may be lost or doubled where the stored events end and the new ones begin.
    EXPECT_EQ(reader.read(), messageof(s, 2) + messageof(s, 3) + messageof(s, 4));
}

TEST_F(eventroutes, stoppingtheserviceendsthestreams)
{
    livereader reader(s.port, {});
    ASSERT_TRUE(reader.connected());
    // Called while the reader is still connected: the stream has to end from the service's side,
    // as the reader is not stopped before its destructor.
    s.stop();
    EXPECT_TRUE(reader.hasended());
}

// Live readers hold threads of their own: with every stream taken the
// service still answers, and one stream more is refused.
TEST(eventstreams, readersbeyondtheboundarerefusedandtheservicegoeson)
{
    plateviewd::limits small;
    // With a single worker, one stream held on it would leave none to answer /healthz.
    small.workers = 1;
    small.queue = 0;
    runningservice s(small);
    // Held by pointer, as a livereader can be neither copied nor moved. Declared after the
    // service, the readers are stopped before it is.
    std::vector<std::unique_ptr<livereader>> readers;
    for (unsigned i = 0; i < plateviewd::livereaders; ++i) {
        readers.push_back(std::make_unique<livereader>(s.port, httplib::Headers{}));
        // Each stream is open before the next is asked for, so exactly livereaders of them are
        // held when the extra one is tried.
        ASSERT_TRUE(readers.back()->connected());
        EXPECT_EQ(readers.back()->status, 200);
    }
    const httplib::Result health = s.client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    const httplib::Result refused = s.client.Get("/api/v1/events/live");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "5");
}

}  // namespace
