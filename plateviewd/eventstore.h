// The plate events the service has seen, kept in SQLite (STATE/events.db)
// with each event's best crop as STATE/crops/ID.jpg: listed and searched by
// the API, read in order by the outputs, told to listeners as they come, and
// kept within the retention's days and bytes, the oldest going first.
#pragma once

#include "plateviewd/settings.h"
#include "platefindlib/engines.h"
#include "platefindlib/tracker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plateviewd {

// Which events a search lists.
struct eventfilter {
    std::string camera;                  // empty: every camera
    std::string text;                    // * any run, ? one character; case and O/0 as one; empty: any
    std::optional<double> since, until;  // seconds since 1970: events seen within the span
    std::size_t limit = 50;              // the most events listed
    std::optional<std::int64_t> before;  // only events of smaller ids: the next page
};

struct eventpage {
    std::vector<std::string> payloads;  // newest first
    std::optional<std::int64_t> next;   // `before` of the next page; none on the last
};

struct storedevent {
    std::int64_t id;
    std::string payload;
};

// The state folder's database, and the file of an event's crop there, named
// by the event's id alone: where the store keeps them and the outputs read them.
std::string databasefile(const std::string& folder);
std::string cropname(const std::string& folder, std::int64_t id);

class eventstore {
public:
    using listener = std::function<void(std::int64_t id, const std::string& payload)>;

    // Opens folder/events.db and folder/crops/, creating what is missing,
    // and applies the retention; throws std::runtime_error naming the path
    // and the reason when it cannot.
    eventstore(const std::string& folder, const eventsettings& chosen);
    ~eventstore();
    eventstore(const eventstore&) = delete;
    eventstore& operator=(const eventstore&) = delete;

    // Stores the event (its crop first) and returns its id, then tells each
    // listener; throws std::runtime_error when the database cannot take it.
    std::int64_t add(const std::string& camera, const platefind::engine& which, const platefind::plateevent& e);
    // Told of each event added from now on, on the adding thread.
    void listen(listener told);

    eventpage find(const eventfilter& filter) const;
    // The events after `id`, oldest first, at most `most`.
    std::vector<storedevent> after(std::int64_t id, std::size_t most) const;
    // The id of the newest event; 0 when there is none.
    std::int64_t newest() const;
    // The path of the event's crop; nothing when it has none.
    std::optional<std::string> cropfile(std::int64_t id) const;
    // The database's pages and the crops' files, as the retention counts them.
    std::uint64_t bytes() const;
    const std::string& folder() const;

    struct state;

private:
    std::unique_ptr<state> own;
};

}  // namespace plateviewd
