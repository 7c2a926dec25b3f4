#include "plateviewd/eventstore.h"

#include "common/enginecommon.h"
#include "platefindlib/json.h"
#include "platefindlib/texts.h"
#include "plateviewd/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace plateviewd {
namespace {

namespace fs = std::filesystem;
using wallclock = std::chrono::system_clock;

constexpr auto retentionperiod = std::chrono::hours(1);  // between the retention's rounds
constexpr double secondsaday = 24 * 60 * 60;
constexpr int busymilliseconds = 5000;  // the longest wait for the outputs' connections to let go
// bytes a row takes beyond its texts, in the estimate of what deleting it frees
constexpr std::uint64_t rowoverhead = 64;

constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  camera TEXT NOT NULL,
  text TEXT NOT NULL,
  name TEXT NOT NULL,
  first REAL NOT NULL,
  last REAL NOT NULL,
  payload TEXT NOT NULL,
  crop INTEGER NOT NULL
))";

// When an event was first and last seen: its frames' wall clock, or for a
// source without one (a video file) the time it was stored as its last,
// and its first as far before as the video's own times say.
struct seenspan {
    wallclock::time_point first, last;
};
seenspan seen(const platefind::plateevent& e, wallclock::time_point stored)
{
    if (e.first.clock && e.last.clock)
        return {*e.first.clock, *e.last.clock};
    const auto span = std::chrono::duration_cast<wallclock::duration>(
        std::chrono::duration<double>(std::max(0.0, e.last.time - e.first.time)));
    return {stored - span, stored};
}

double secondsof(wallclock::time_point when)
{
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

// A plate text as plate texts are compared: upper case, O and 0 as one.
std::string platekey(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return platefind::comparabletext(text);
}

// Whether the text matches the pattern, * standing for any run of
// characters and ? for one: each * tried at the shortest run first, going
// back to the latest * when the rest does not match.
bool wildcardmatch(const std::string& pattern, const std::string& text)
{
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The LIKE pattern of a text with * and ?: LIKE's own %, _ and the escape
// character \ stand for themselves.
std::string likepattern(const std::string& wildcards)
{
    std::string pattern;
    for (const char c : platekey(wildcards)) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c == '*' ? '%' : c == '?' ? '_' : c;
    }
    return pattern;
}

// The id a crop's file name holds; nothing for another name.
std::optional<std::int64_t> cropid(const std::string& filename)
{
    const std::size_t digits = filename.size() > 4 ? filename.size() - 4 : 0;
    if (digits == 0 || digits > 18 || filename.compare(digits, 4, ".jpg") != 0 ||
        !std::all_of(filename.begin(), filename.begin() + static_cast<std::ptrdiff_t>(digits),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(filename.substr(0, digits));
}

// The crop written as its file, its bytes on the disk before the row that
// names it commits: writecrop writes a temporary file and renames it.
bool writedurably(const std::string& name, const cv::Mat& crop)
{
    if (crop.empty() || !platefind::writecrop(name, crop))
        return false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

std::uint64_t filebytes(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace

std::string databasefile(const std::string& folder)
{
    return folder + "/events.db";
}

std::string cropname(const std::string& folder, std::int64_t id)
{
    return folder + "/crops/" + std::to_string(id) + ".jpg";
}

struct eventstore::state {
    state(const std::string& folder, const eventsettings& chosen) : where(folder), settings(chosen) {}

    void open();
    void removestrays();
    std::string payload(std::int64_t id, const std::string& camera, const platefind::engine& which,
                        const platefind::plateevent& e, const std::string& name, bool crop,
                        const seenspan& when) const;
    std::string knownname(const std::string& text) const;
    std::uint64_t bytes() const;
    void applyretention();
    void removewhere(const char* condition, double value);
    void retentionrounds();

    const std::string where;
    const eventsettings settings;
    connection connected;
    sqlite3* db = nullptr;  // connected's
    mutable std::mutex lock;  // of the connection and the counts below
    std::uint64_t cropbytes = 0;
    std::mutex listenerslock;
    std::vector<listener> listeners;
    // The hourly retention's thread, and its stop.
    std::mutex stoplock;
    std::condition_variable stopping;
    bool stopped = false;
    std::thread rounds;
};

void eventstore::state::open()
{
    std::error_code error;
    if (where.empty())
        throw std::runtime_error("no state folder: set state_folder, or STATE_DIRECTORY, XDG_STATE_HOME or HOME");
    fs::create_directories(where + "/crops", error);
    if (error)
        throw std::runtime_error("cannot create the state folder " + where + ": " + error.message());
    connected = opendatabase(databasefile(where), busymilliseconds);
    db = connected.get();
    // Incremental vacuum, set before the table is made, lets deleted
    // events give their pages back to the disk; WAL lets the outputs read
    // while events are added; FULL syncs each commit before it returns.
    execute(db, "PRAGMA auto_vacuum = INCREMENTAL");
    execute(db, "PRAGMA journal_mode = WAL");
    execute(db, "PRAGMA synchronous = FULL");
    execute(db, schema);
}

// Crop files no row names: those of a run stopped between writing a crop
// and committing its row, or between deleting a row and its crop.
void eventstore::state::removestrays()
{
    std::error_code unread, unremoved;
    for (const fs::directory_entry& entry : fs::directory_iterator(where + "/crops", unread)) {
        const std::optional<std::int64_t> id = cropid(entry.path().filename().string());
        bool kept = false;
        if (id) {
            statement row(db, "SELECT crop FROM events WHERE id = ?1");
            kept = row.bind(1, *id).step() && row.integer(0) == 1;
        }
        if (kept)
            cropbytes += filebytes(entry.path().string());
        else
            fs::remove(entry.path(), unremoved);
    }
}

// The event's JSON, seen over `when`.
std::string eventstore::state::payload(std::int64_t id, const std::string& camera, const platefind::engine& which,
                                       const platefind::plateevent& e, const std::string& name, bool crop,
                                       const seenspan& when) const
{
    const cv::Rect& box = e.bestbox;
    const std::string idtext = std::to_string(id);
    return "{\"id\":" + idtext + ",\"camera\":" + platefind::jsonstring(camera) +
           ",\"engine\":" + platefind::jsonstring(which.name) +
           platefind::jsonreading(e.read ? e.reading : platefind::platereading{}) +
           ",\"name\":" + platefind::jsonstring(name) +
           ",\"first\":" + platefind::jsonstring(platefind::isotime(when.first, 3)) +
           ",\"last\":" + platefind::jsonstring(platefind::isotime(when.last, 3)) +
           ",\"frames\":" + std::to_string(e.frames) + ",\"box\":{\"x\":" + std::to_string(box.x) +
           ",\"y\":" + std::to_string(box.y) + ",\"width\":" + std::to_string(box.width) +
           ",\"height\":" + std::to_string(box.height) +
           "},\"crop\":" + (crop ? "\"/api/v1/events/" + idtext + "/crop.jpg\"" : std::string("null")) + "}";
}

std::string eventstore::state::knownname(const std::string& text) const
{
    const std::string key = platekey(text);
    for (const knownplate& known : settings.known)
        if (!text.empty() && wildcardmatch(platekey(known.plate), key))
            return known.name;
    return "";
}

std::uint64_t eventstore::state::bytes() const
{
    return static_cast<std::uint64_t>(single(db, "PRAGMA page_count") * single(db, "PRAGMA page_size")) + cropbytes;
}

// Deletes the events the condition (a constant of this file, with one
// value bound) picks, their rows first so that no row names a missing crop.
void eventstore::state::removewhere(const char* condition, double value)
{
    std::vector<std::int64_t> crops;
    transaction change(db);
    statement withcrop(db, (std::string("SELECT id FROM events WHERE crop = 1 AND ") + condition).c_str());
    withcrop.bind(1, value);
    while (withcrop.step())
        crops.push_back(withcrop.integer(0));
    statement removal(db, (std::string("DELETE FROM events WHERE ") + condition).c_str());
    removal.bind(1, value).step();
    change.commit();
    for (const std::int64_t id : crops) {
        const std::string name = cropname(where, id);
        cropbytes -= std::min(cropbytes, filebytes(name));
        std::remove(name.c_str());
    }
    execute(db, "PRAGMA incremental_vacuum");
}

void eventstore::state::applyretention()
{
    if (settings.retentiondays > 0)
        removewhere("last < ?1", secondsof(wallclock::now()) - settings.retentiondays * secondsaday);
    // The oldest events go, as many as the estimate of their bytes says
    // are over, until the whole is within the bound.
    while (settings.retentionbytes > 0 && bytes() > settings.retentionbytes) {
        const std::uint64_t over = bytes() - settings.retentionbytes;
        statement oldest(db, "SELECT id, crop, length(payload) + length(camera) + length(text) + length(name) "
                             "FROM events ORDER BY id");
        std::uint64_t freed = 0;
        std::optional<std::int64_t> upto;
        while (freed < over && oldest.step()) {
            upto = oldest.integer(0);
            freed += static_cast<std::uint64_t>(oldest.integer(2)) + rowoverhead +
                     (oldest.integer(1) == 1 ? filebytes(cropname(where, *upto)) : 0);
        }
        if (!upto)
            return;
        removewhere("id <= ?1", static_cast<double>(*upto));
    }
}

void eventstore::state::retentionrounds()
{
    std::unique_lock<std::mutex> waiting(stoplock);
    while (!stopping.wait_for(waiting, retentionperiod, [this] { return stopped; })) {
        try {
            const std::lock_guard<std::mutex> held(lock);
            applyretention();
        } catch (const std::exception& problem) {
            std::fprintf(stderr, "plateviewd: the events' retention: %s\n", problem.what());
        }
    }
}

eventstore::eventstore(const std::string& folder, const eventsettings& chosen)
    : own(std::make_unique<state>(folder, chosen))
{
    own->open();
    own->removestrays();
    own->applyretention();
    own->rounds = std::thread([s = own.get()] { s->retentionrounds(); });
}

eventstore::~eventstore()
{
    {
        const std::lock_guard<std::mutex> held(own->stoplock);
        own->stopped = true;
    }
    own->stopping.notify_all();
    own->rounds.join();
}

std::int64_t eventstore::add(const std::string& camera, const platefind::engine& which,
                             const platefind::plateevent& e)
{
    const std::string text = e.read ? e.reading.text : "";
    const std::string name = own->knownname(text);
    const seenspan when = seen(e, wallclock::now());
    std::int64_t id = 0;
    std::string payload;
    {
        const std::lock_guard<std::mutex> held(own->lock);
        sqlite3* db = own->db;
        transaction change(db);
        statement insert(db, "INSERT INTO events (camera, text, name, first, last, payload, crop) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, '', 0)");
        insert.bind(1, camera).bind(2, text).bind(3, name);
        insert.bind(4, secondsof(when.first)).bind(5, secondsof(when.last));
        insert.step();
        id = sqlite3_last_insert_rowid(db);
        const std::string crop = cropname(own->where, id);
        const bool cropped = writedurably(crop, e.bestcrop);
        payload = own->payload(id, camera, which, e, name, cropped, when);
        try {
            statement complete(db, "UPDATE events SET payload = ?1, crop = ?2 WHERE id = ?3");
            complete.bind(1, payload).bind(2, std::int64_t{cropped}).bind(3, id).step();
            change.commit();
        } catch (const std::runtime_error&) {
            std::remove(crop.c_str());
            throw;
        }
        own->cropbytes += cropped ? filebytes(crop) : 0;
        if (own->settings.retentionbytes > 0 && own->bytes() > own->settings.retentionbytes)
            own->applyretention();
    }
    std::vector<listener> told;
    {
        const std::lock_guard<std::mutex> held(own->listenerslock);
        told = own->listeners;
    }
    for (const listener& l : told)
        l(id, payload);
    return id;
}

void eventstore::listen(listener told)
{
    const std::lock_guard<std::mutex> held(own->listenerslock);
    own->listeners.push_back(std::move(told));
}

eventpage eventstore::find(const eventfilter& filter) const
{
    const std::lock_guard<std::mutex> held(own->lock);
    // One more than asked for tells whether there is a next page.
    statement query(own->db, "SELECT id, payload FROM events "
                             "WHERE (?1 = '' OR camera = ?1) "
                             "AND (?2 = '' OR replace(upper(text), 'O', '0') LIKE ?2 ESCAPE '\\') "
                             "AND (?3 IS NULL OR last >= ?3) AND (?4 IS NULL OR first <= ?4) "
                             "AND (?5 IS NULL OR id < ?5) ORDER BY id DESC LIMIT ?6");
    query.bind(1, filter.camera).bind(2, likepattern(filter.text)).bind(3, filter.since).bind(4, filter.until);
    query.bind(5, filter.before).bind(6, static_cast<std::int64_t>(filter.limit) + 1);
    eventpage page;
    std::int64_t last = 0;
    while (query.step()) {
        if (page.payloads.size() == filter.limit) {
            page.next = last;
            break;
        }
        last = query.integer(0);
        page.payloads.push_back(query.text(1));
    }
    return page;
}

std::vector<storedevent> eventstore::after(std::int64_t id, std::size_t most) const
{
    const std::lock_guard<std::mutex> held(own->lock);
    statement query(own->db, "SELECT id, payload FROM events WHERE id > ?1 ORDER BY id LIMIT ?2");
    query.bind(1, id).bind(2, static_cast<std::int64_t>(most));
    std::vector<storedevent> found;
    while (query.step())
        found.push_back({query.integer(0), query.text(1)});
    return found;
}

std::int64_t eventstore::newest() const
{
    const std::lock_guard<std::mutex> held(own->lock);
    return single(own->db, "SELECT coalesce(max(id), 0) FROM events");
}

std::optional<std::string> eventstore::cropfile(std::int64_t id) const
{
    const std::lock_guard<std::mutex> held(own->lock);
    statement query(own->db, "SELECT crop FROM events WHERE id = ?1");
    if (query.bind(1, id).step() && query.integer(0) == 1)
        return cropname(own->where, id);
    return std::nullopt;
}

std::uint64_t eventstore::bytes() const
{
    const std::lock_guard<std::mutex> held(own->lock);
    return own->bytes();
}

const std::string& eventstore::folder() const
{
    return own->where;
}

}  // namespace plateviewd
