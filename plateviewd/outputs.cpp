#include "plateviewd/outputs.h"

#include "plateviewd/database.h"
#include "plateviewd/eventstore.h"
#include "plateviewd/mqtt.h"
#include "plateviewd/webhooks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace plateviewd {
namespace {

using seconds = std::chrono::duration<double>;

constexpr seconds firstpause{0.5};   // after a peer's first failure; doubled after each one
constexpr seconds longestpause{60};  // the pause stops growing there
// How often the table is looked at without a wake-up: events added by
// another connection, and a wake-up missed while a delivery was under way.
constexpr seconds lookevery{1};
constexpr int busymilliseconds = 5000;  // the wait for a write lock another connection holds

const char* const createdelivered = "CREATE TABLE IF NOT EXISTS delivered (output TEXT PRIMARY KEY, upto INTEGER NOT NULL)";

connection opencursors(const std::string& path)
{
    connection db = opendatabase(path, busymilliseconds);
    statement(db.get(), createdelivered).step();
    return db;
}

// The output's cursor; a new output's is the newest event, so that it sends
// what comes from now on, not the whole history.
std::int64_t readcursor(sqlite3* db, const std::string& output)
{
    statement(db, "INSERT OR IGNORE INTO delivered (output, upto) SELECT ?, coalesce(max(id), 0) FROM events")
        .bind(1, output)
        .step();
    statement read(db, "SELECT upto FROM delivered WHERE output = ?");
    read.bind(1, output).step();
    return read.integer(0);
}

void writecursor(sqlite3* db, const std::string& output, std::int64_t upto)
{
    statement(db, "UPDATE delivered SET upto = ? WHERE output = ?").bind(1, upto).bind(2, output).step();
}

std::string filebytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The first event after the cursor, with its crop when `withcrop` and one
// was stored in the state folder; nothing when there is none yet.
std::optional<outgoing> nextevent(sqlite3* db, std::int64_t after, const std::string& folder, bool withcrop)
{
    statement read(db, "SELECT id, camera, payload, crop FROM events WHERE id > ? ORDER BY id LIMIT 1");
    if (!read.bind(1, after).step())
        return std::nullopt;
    outgoing event{read.integer(0), read.text(1), read.text(2), {}};
    // A crop that retention removed meanwhile is left out.
    if (withcrop && read.integer(3) == 1)
        event.crop = filebytes(cropname(folder, event.id));
    return event;
}

std::string secondstext(seconds pause)
{
    std::ostringstream text;
    text << pause.count() << " s";
    return text.str();
}

}  // namespace

struct outputs::runner {
    explicit runner(const std::string& statefolder) : db(opencursors(databasefile(statefolder))), folder(statefolder)
    {
    }

    // What one look at the table did.
    enum class turn { sent, idle, failed };

    // Sends the next event, if any, and moves the cursor once it is acknowledged.
    turn once(std::string& problem)
    {
        try {
            if (!cursor)
                cursor = readcursor(db.get(), to->name());
            const std::optional<outgoing> event =
                nextevent(db.get(), *cursor, folder, to->takescrops());
            if (!event)
                return turn::idle;
            if (!to->deliver(*event, problem)) {
                problem = "event " + std::to_string(event->id) + ": " + problem;
                return turn::failed;
            }
            writecursor(db.get(), to->name(), event->id);
            cursor = event->id;
            return turn::sent;
        } catch (const std::runtime_error& error) {
            problem = error.what();
            return turn::failed;
        }
    }

    void run()
    {
        seconds pause = firstpause;
        bool failing = false;
        for (;;) {
            std::string problem;
            const turn done = once(problem);
            std::unique_lock<std::mutex> lock(guard);
            if (stopping)
                return;
            if (done == turn::sent) {
                if (failing)
                    std::fprintf(stderr, "plateviewd: output %s: delivering again\n", to->name().c_str());
                failing = false;
                pause = firstpause;
            } else if (done == turn::idle) {
                changed.wait_for(lock, lookevery, [&] { return stopping || woken; });
                woken = false;
            } else {
                std::fprintf(stderr, "plateviewd: output %s: %s; trying again in %s\n", to->name().c_str(),
                             problem.c_str(), secondstext(pause).c_str());
                failing = true;
                changed.wait_for(lock, pause, [&] { return stopping || peerback; });
                peerback = false;
                pause = std::min(pause * 2, longestpause);
            }
        }
    }

    // Sets one of the flags the thread waits for.
    void tell(bool runner::*flag)
    {
        {
            const std::lock_guard<std::mutex> lock(guard);
            this->*flag = true;
        }
        changed.notify_all();
    }

    connection db;
    const std::string folder;  // the state folder
    std::optional<std::int64_t> cursor;
    std::mutex guard;
    std::condition_variable changed;
    bool woken = false;     // new events
    bool peerback = false;  // the peer is reachable again: a retry need not wait
    bool stopping = false;
    std::thread thread;
    // Last, so that it goes first: a broker's thread may tell the flags above
    // until the peer is gone.
    std::unique_ptr<peer> to;
};

outputs::outputs(const std::string& statefolder, const outputsettings& chosen)
{
    const std::size_t count = chosen.webhooks.size() + (chosen.mqtt ? 1 : 0);
    if (count > 0)
        std::filesystem::create_directories(statefolder);
    for (std::size_t i = 0; i < count; ++i)
        running.push_back(std::make_unique<runner>(statefolder));
    std::size_t next = 0;
    if (chosen.mqtt) {
        runner& r = *running[next++];
        r.to = mqttpeer(*chosen.mqtt, [&r] { r.tell(&runner::peerback); });
    }
    for (const webhooksettings& hook : chosen.webhooks)
        running[next++]->to = webhookpeer(hook);
    for (const std::unique_ptr<runner>& r : running)
        r->thread = std::thread([&r = *r] { r.run(); });
}

outputs::~outputs()
{
    stop();
}

void outputs::wake()
{
    for (const std::unique_ptr<runner>& r : running)
        r->tell(&runner::woken);
}

void outputs::stop()
{
    for (const std::unique_ptr<runner>& r : running) {
        r->tell(&runner::stopping);
        r->to->cancel();
    }
    for (const std::unique_ptr<runner>& r : running)
        if (r->thread.joinable())
            r->thread.join();
}

}  // namespace plateviewd
