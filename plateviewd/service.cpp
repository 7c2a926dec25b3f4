#include "plateviewd/service.h"

#include "plateviewd/call.h"
#include "plateviewd/cameras.h"
#include "plateviewd/eventroutes.h"
#include "plateviewd/eventsettings.h"
#include "plateviewd/eventstore.h"
#include "plateviewd/form.h"
#include "plateviewd/gate.h"
#include "plateviewd/metrics.h"
#include "plateviewd/outputs.h"
#include "plateviewd/replies.h"
#include "plateviewd/webpage.h"
#include "platefindlib/engines.h"
#include "platefindlib/json.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace plateviewd {
namespace {

using clock = std::chrono::steady_clock;

// Threads beyond the workers and the queue, so that /healthz, /metrics and
// the refusals are answered while every worker is busy.
constexpr unsigned sparethreads = 4;
constexpr const char* retryseconds = "1";  // Retry-After of a refusal for want of room
constexpr const char* defaultengine = "v3";
constexpr const char* busy = "the service is busy: every worker and the queue are taken";

// A pool of threads that ends its threads as it goes, also when the
// service's start fails after it was made. By then the HTTP server has
// stopped: no request waits on a worker.
struct pictureworkers : httplib::ThreadPool {
    using httplib::ThreadPool::ThreadPool;
    ~pictureworkers() override { shutdown(); }
};

}  // namespace

struct service::state {
    explicit state(const settings& given)
        : chosen(given),
          turns(workercount(given.limit), given.limit.queue),
          engines(workercount(given.limit)),
          events(std::make_unique<eventstore>(statefolder(given.events), given.events)),
          sent(sendon(*events, given.outputs)),
          watched(std::make_unique<cameras>(given.cameras, [this](const std::string& camera,
                                                                  const platefind::engine& which,
                                                                  const platefind::plateevent& e) {
              keep(camera, which, e);
          }))
    {
    }

    // A camera's event stored and told as a line of the log; one that cannot
    // be stored is told as lost, and the camera goes on.
    void keep(const std::string& camera, const platefind::engine& which, const platefind::plateevent& e)
    {
        const char* text = e.read ? e.reading.text.c_str() : "not read";
        try {
            const std::int64_t id = events->add(camera, which, e);
            std::fprintf(stderr, "plateviewd: camera %s: event %lld, plate %s (%s, confidence %g, %zu frames)\n",
                         camera.c_str(), static_cast<long long>(id), text, which.name, e.reading.confidence, e.frames);
        } catch (const std::runtime_error& problem) {
            std::fprintf(stderr, "plateviewd: camera %s: the event of plate %s is lost: %s\n", camera.c_str(), text,
                         problem.what());
        }
    }

    // The outputs of the store's events, woken by each new one.
    static std::unique_ptr<outputs> sendon(eventstore& store, const outputsettings& chosen)
    {
        auto started = std::make_unique<outputs>(store.folder(), chosen);
        store.listen([&woken = *started](std::int64_t, const std::string&) { woken.wake(); });
        return started;
    }

    static unsigned workercount(const limits& limit)
    {
        return limit.workers ? limit.workers : std::max(1u, std::thread::hardware_concurrency());
    }

    settings chosen;
    httplib::Server server;
    gate turns;
    // The threads that read the pictures, one per worker: the engines keep
    // a network per thread and the memory allocator an arena per thread, so
    // that pictures read on the connections' own threads (workers, queue
    // and spares) held that many of each, and the memory grew with them.
    pictureworkers engines;
    metrics counts;
    std::unique_ptr<eventstore> events;
    std::atomic<std::uint64_t> requests{0};
    // Every part's routes, and the pattern of each one's path.
    std::vector<route> routes;
    std::vector<std::regex> patterns;
    int listening = -1;  // the listening socket, once made
    // The events sent on to the broker and the webhooks.
    std::unique_ptr<outputs> sent;
    // Last, so that the cameras stop before what their sink uses goes.
    std::unique_ptr<cameras> watched;
};

namespace {

thread_local clock::time_point arrived;

// What `work` gives, run on one of the service's picture threads while the
// calling thread waits.
template <typename Work>
auto onworker(service::state& s, Work&& work) -> decltype(work())
{
    std::packaged_task<decltype(work())()> task(std::forward<Work>(work));
    std::future<decltype(work())> result = task.get_future();
    s.engines.enqueue([&task] { task(); });
    return result.get();
}

// The picture a recognition request sends, read and run by the engine with
// its plates' texts; nothing, with the answer given, when it cannot be.
struct recognition {
    platefind::enginerun run;
    requestfacts facts;
};
std::optional<recognition> recognise(const call& c, service::state& s, const platefind::engine& which,
                                     const std::string& picture, platefind::runoptions options)
{
    if (!s.turns.enter()) {
        c.response.set_header("Retry-After", retryseconds);
        fail(c, 503, busy);
        return std::nullopt;
    }
    const gate::turn held(s.turns);
    options.crops = false;
    platefind::loadedpicture loaded;
    std::optional<platefind::enginerun> run = onworker(s, [&]() -> std::optional<platefind::enginerun> {
        loaded = platefind::readpicturebytes(picture, s.chosen.limit.pixels);
        if (loaded.pixels.empty())
            return std::nullopt;
        platefind::enginerun found = platefind::runengine(which, loaded.pixels, {}, options);
        loaded.pixels.release();  // freed on the thread that made it
        return found;
    });
    if (!run) {
        fail(c, 400, "the upload is " + loaded.problem);
        return std::nullopt;
    }
    recognition done{std::move(*run), {}};
    done.run.warning = loaded.warning;
    if (done.run.result != platefind::outcome::found) {
        fail(c, 500, done.run.error);
        return std::nullopt;
    }
    done.facts.requestid = std::to_string(++s.requests);
    done.facts.timestamp = platefind::isotime(std::chrono::system_clock::now(), 6);
    return done;
}

double millisecondssince(clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock::now() - start).count();
}

// The picture of the multipart field upload; nothing, with the answer
// given, when there is none.
std::optional<std::string> upload(const call& c, std::string& filename)
{
    std::optional<std::string> picture = formfield(c.request, "upload", &filename);
    if (!picture || picture->empty())
        fail(c, 400, "no picture: send it as the form field upload");
    return picture && !picture->empty() ? picture : std::nullopt;
}

// A form field that, when given, is a number from 0 to 1; false, with the
// answer given, when it is another text.
bool numberfield(const call& c, const char* name, std::optional<float>& into)
{
    const std::optional<std::string> given = formfield(c.request, name);
    if (given)
        into = parsenumber(*given, 0.0f, 1.0f);
    if (given && !into)
        fail(c, 400, std::string(name) + " must be a number from 0 to 1");
    return !given || into;
}

// The vendors' plates are those read as a text.
platefind::runoptions vendoroptions()
{
    platefind::runoptions options;
    options.minconfidence = 0.0f;
    return options;
}

void codeprojectalpr(const call& c, service::state& s)
{
    std::string filename;
    const std::optional<std::string> picture = upload(c, filename);
    // min_confidence is against the detection score.
    platefind::runoptions options = vendoroptions();
    if (!picture || !numberfield(c, "min_confidence", options.minscore))
        return;
    std::optional<recognition> done = recognise(c, s, *platefind::findengine(defaultengine), *picture, options);
    if (!done)
        return;
    done->facts.roundtripms = millisecondssince(arrived);
    c.response.set_content(codeprojectreply(done->run, done->facts), "application/json");
}

// The picture at the address upload_url names, when the configuration
// lists its host; at most upload_bytes of it. Nothing, with the answer
// given, when it is not taken or cannot be fetched.
std::optional<std::string> fetchpicture(const call& c, const service::state& s, const std::string& text)
{
    const std::optional<webaddress> address = parseaddress(text);
    const std::vector<std::string>& hosts = s.chosen.uploadhosts;
    if (!address || std::find(hosts.begin(), hosts.end(), address->host) == hosts.end()) {
        fail(c, 400, "upload_url is not taken for that host: fetching an address a client gives is a "
                     "request-forgery risk (the setting upload_url_hosts lists the hosts that are taken)");
        return std::nullopt;
    }
    httplib::Client client(origin(*address));
    client.set_connection_timeout(s.chosen.limit.requestseconds);
    client.set_read_timeout(s.chosen.limit.requestseconds);
    std::string picture;
    const httplib::Result fetched = client.Get(address->path, [&](const char* data, std::size_t length) {
        picture.append(data, length);
        return picture.size() <= s.chosen.limit.uploadbytes;
    });
    if (!fetched || fetched->status != 200) {
        fail(c, 400, "upload_url cannot be fetched: " +
                         (fetched ? "HTTP " + std::to_string(fetched->status) : httplib::to_string(fetched.error())));
        return std::nullopt;
    }
    return picture;
}

// Plate Recognizer's picture: upload_url's, or upload, a file or its base64
// text (a part without a file name, or a plain form field).
std::optional<std::string> snapshotpicture(const call& c, const service::state& s, std::string& filename)
{
    if (const std::optional<std::string> address = formfield(c.request, "upload_url"))
        return fetchpicture(c, s, *address);
    std::optional<std::string> picture = upload(c, filename);
    if (picture && filename.empty() && !platefind::ispicturestart(*picture)) {
        picture = decodebase64(*picture);
        if (!picture)
            fail(c, 400, "upload is neither a picture file nor base64 text");
    }
    return picture;
}

void platerecognizer(const call& c, service::state& s)
{
    std::string filename;
    const std::optional<std::string> picture = snapshotpicture(c, s, filename);
    if (!picture)
        return;
    const std::string regions = formfield(c.request, "regions").value_or("");
    platefind::runoptions options = vendoroptions();
    options.region = regionofcodes(regions);
    std::optional<recognition> done = recognise(c, s, *platefind::findengine(defaultengine), *picture, options);
    if (!done)
        return;
    done->facts.filename = filename;
    done->facts.cameraid = formfield(c.request, "camera_id").value_or("");
    done->facts.timestamp = formfield(c.request, "timestamp").value_or(done->facts.timestamp);
    done->facts.region = regions.substr(0, regions.find(','));
    c.response.status = 201;  // Plate Recognizer answers a snapshot with "Created"
    c.response.set_content(platerecognizerreply(done->run, done->facts), "application/json");
}

void ownread(const call& c, service::state& s)
{
    std::string filename;
    const std::optional<std::string> picture = upload(c, filename);
    if (!picture)
        return;
    const std::string name = formfield(c.request, "engine").value_or(defaultengine);
    const platefind::engine* which = platefind::findengine(name);
    if (!which)
        return fail(c, 400, "unknown engine '" + name + "': " + platefind::enginenames(" or "));
    const std::string region = formfield(c.request, "region").value_or("any");
    platefind::runoptions options;
    if (const std::optional<platefind::plateregion> formats = platefind::findregion(region))
        options.region = *formats;
    else
        return fail(c, 400, "unknown region '" + region + "': " + platefind::regionnames(", ", " or "));
    if (!numberfield(c, "min_score", options.minscore) || !numberfield(c, "min_confidence", options.minconfidence))
        return;
    std::optional<recognition> done = recognise(c, s, *which, *picture, options);
    if (!done)
        return;
    done->facts.filename = filename;
    c.response.set_content(ownreply(done->run, done->facts, formfield(c.request, "crops").value_or("") == "true"),
                           "application/json");
}

void healthz(const call& c, service::state&)
{
    c.response.set_content("{\"status\":\"ok\"}", "application/json");
}

void prometheus(const call& c, service::state& s)
{
    c.response.set_content(s.counts.page(s.turns.waitingcount(), s.turns.runningcount()),
                           "text/plain; version=0.0.4");
}

// The routes of recognition, health and counts.
std::vector<route> recognitionroutes(service::state& s)
{
    const auto with = [&s](void (*handle)(const call&, service::state&)) {
        return [&s, handle](const call& c) { handle(c, s); };
    };
    return {
        {"POST", "/v1/vision/alpr", codeprojecterror, with(codeprojectalpr)},
        {"POST", "/v1/image/alpr", codeprojecterror, with(codeprojectalpr)},
        {"POST", "/v1/plate-reader/", platerecognizererror, with(platerecognizer)},
        {"POST", "/api/v1/read", ownerror, with(ownread)},
        {"GET", "/healthz", ownerror, with(healthz), false},
        {"GET", "/metrics", ownerror, with(prometheus)},
    };
}

// The regular expression of a route's path: its {name} parts one segment
// each, every other character as it stands.
std::string pathpattern(const std::string& path)
{
    std::string pattern;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '{') {
            i = path.find('}', i);
            pattern += "([A-Za-z0-9._-]+)";
        } else {
            if (std::string_view(".^$|()[]{}*+?\\").find(path[i]) != std::string_view::npos)
                pattern += '\\';
            pattern += path[i];
        }
    }
    return pattern;
}

const route* findroute(const service::state& s, const std::string& path)
{
    for (std::size_t i = 0; i < s.routes.size(); ++i)
        if (std::regex_match(path, s.patterns[i]))
            return &s.routes[i];
    return nullptr;
}

errorbody errorshape(const service::state& s, const httplib::Request& request)
{
    const route* r = findroute(s, request.path);
    return r ? r->error : ownerror;
}

// Compares every byte of both, so that the time taken tells nothing of
// where a guessed key first differs.
bool sameinconstanttime(const std::string& given, const std::string& key)
{
    unsigned char difference = given.size() == key.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ key[i % std::max<std::size_t>(key.size(), 1)]);
    return difference == 0;
}

bool authorised(const httplib::Request& request, const std::vector<std::string>& keys)
{
    constexpr const char tokenprefix[] = "Token ";
    const std::string authorization = request.get_header_value("Authorization");
    const std::string given = authorization.rfind(tokenprefix, 0) == 0 ? authorization.substr(sizeof tokenprefix - 1)
                                                                        : request.get_header_value("X-API-Key");
    bool found = false;
    for (const std::string& key : keys)
        found = sameinconstanttime(given, key) || found;
    return found;
}

// Refuses a request before its body is read. The answer asks the client to
// close the connection: the HTTP library keeps it open and reads the body
// left unread as the requests that follow (each answered 400), up to its
// count of requests a connection.
httplib::Server::HandlerResponse refuse(const call& c, int status, const std::string& message)
{
    c.response.set_header("Connection", "close");
    fail(c, status, message);
    return httplib::Server::HandlerResponse::Handled;
}

// Before a body is read: the key and the declared size. The room to run is
// the recognition's to check once the body is read, so that a refusal for
// want of room, which a client meets in the course of things, leaves the
// connection in step.
httplib::Server::HandlerResponse admit(const httplib::Request& request, httplib::Response& response,
                                       service::state& s)
{
    arrived = clock::now();
    const route* r = findroute(s, request.path);
    const call c{request, response, r ? r->error : ownerror};
    if (!s.chosen.keys.empty() && (!r || r->keyed) && !authorised(request, s.chosen.keys))
        return refuse(c, 401, "a key is needed: Authorization: Token KEY, or X-API-Key: KEY");
    if (request.get_header_value<std::uint64_t>("Content-Length") > s.chosen.limit.uploadbytes)
        return refuse(c, 413, "the request is larger than " + std::to_string(s.chosen.limit.uploadbytes) + " bytes");
    return httplib::Server::HandlerResponse::Unhandled;
}

// The errors the HTTP library answers itself (a form it cannot read, a body
// too large, no such route), in the route's shape.
httplib::Server::HandlerResponse explain(const httplib::Request& request, httplib::Response& response,
                                         const service::state& s)
{
    if (!response.body.empty())
        return httplib::Server::HandlerResponse::Unhandled;
    const call c{request, response, errorshape(s, request)};
    switch (response.status) {
    case 404: fail(c, 404, "no such route: " + request.path); break;
    case 405: fail(c, 405, "the route takes another method"); break;
    case 413: fail(c, 413, "the request is too large"); break;
    default: fail(c, response.status, "the request cannot be read (HTTP " + std::to_string(response.status) + ")");
    }
    return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

service::service(const settings& chosen) : own(std::make_unique<state>(chosen))
{
    state& s = *own;
    const limits& limit = chosen.limit;
    s.server.new_task_queue = [threads = state::workercount(limit) + limit.queue + sparethreads + livereaders] {
        return new httplib::ThreadPool(threads);
    };
    // An answer's header and body go out in separate writes: without this
    // the body waits for the client's delayed acknowledgement (40 ms).
    s.server.set_tcp_nodelay(true);
    s.server.set_payload_max_length(limit.uploadbytes);
    s.server.set_read_timeout(limit.requestseconds);
    s.server.set_write_timeout(limit.requestseconds);
    s.server.set_pre_routing_handler(
        [&s](const httplib::Request& request, httplib::Response& response) { return admit(request, response, s); });
    s.server.set_error_handler(httplib::Server::HandlerWithResponse(
        [&s](const httplib::Request& request, httplib::Response& response) { return explain(request, response, s); }));
    s.server.set_logger([&s](const httplib::Request& request, const httplib::Response& response) {
        const route* r = findroute(s, request.path);
        s.counts.answered(r ? r->path : "other", response.status,
                          std::chrono::duration<double>(clock::now() - arrived).count());
    });
    s.routes = recognitionroutes(s);
    for (route& r : pageroutes())
        s.routes.push_back(r);
    for (route& r : cameraroutes(*s.watched))
        s.routes.push_back(r);
    s.counts.addlines([&c = *s.watched] { return camerametrics(c); });
    for (route& r : eventroutes(*s.events))
        s.routes.push_back(r);
    for (const route& r : s.routes) {
        const std::string pattern = pathpattern(r.path);
        s.patterns.emplace_back(pattern);
        const auto handler = [&r](const httplib::Request& request, httplib::Response& response) {
            r.handle(call{request, response, r.error});
        };
        if (r.method == std::string("GET"))
            s.server.Get(pattern, handler);
        else
            s.server.Post(pattern, handler);
    }
}

service::~service() = default;

bool service::bind(std::string& problem)
{
    // The HTTP library listens with a backlog of 5 connections not yet
    // accepted; a burst beyond it (a recorder's cameras all at once, clients
    // reconnecting after their refusals) waited for the kernel's retries
    // and, under load, some were reset. The kernel's own bound instead.
    own->server.set_socket_options([&s = *own](socket_t socket) {
        httplib::default_socket_options(socket);
        s.listening = socket;
    });
    if (own->server.bind_to_port(own->chosen.listen, own->chosen.port) && ::listen(own->listening, SOMAXCONN) == 0)
        return true;
    problem = "cannot listen on " + own->chosen.listen + " port " + std::to_string(own->chosen.port);
    return false;
}

void service::run()
{
    own->server.listen_after_bind();
}

void service::stop()
{
    own->watched->stop();
    own->server.stop();
}

std::int64_t service::addevent(const std::string& camera, const platefind::engine& which,
                               const platefind::plateevent& e)
{
    return own->events->add(camera, which, e);
}

}  // namespace plateviewd
