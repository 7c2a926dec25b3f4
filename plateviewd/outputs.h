// The outputs: each event of the events table sent on to each configured
// peer (the MQTT broker, each webhook), one at a time and in the order of
// their ids. Each output keeps its cursor, the last event its peer
// acknowledged, in the table `delivered` of the same database, so that what
// could not be delivered waits there and what was acknowledged is never sent
// again, across restarts of the service.
#pragma once

#include "plateviewd/settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plateviewd {

// An event as the outputs send it.
struct outgoing {
    std::int64_t id = 0;
    std::string camera;
    std::string payload;  // the event's JSON
    std::string crop;     // its crop's JPEG when the peer takes crops and one was stored, else empty
};

// Where an output sends its events.
class peer {
public:
    virtual ~peer() = default;
    // Its cursor's name ("mqtt", "webhook:NAME").
    virtual std::string name() const = 0;
    virtual bool takescrops() const = 0;
    // True once the peer acknowledged the event; false, with the reason in
    // `problem`, when it did not (to be tried again later).
    virtual bool deliver(const outgoing& event, std::string& problem) = 0;
    // Ends a delivery under way, from another thread, as the service stops.
    virtual void cancel() = 0;
};

class outputs {
public:
    // An output for the broker and each webhook, each sending the events of
    // FOLDER/events.db from its cursor (the newest event for a new one).
    outputs(const std::string& statefolder, const outputsettings& chosen);
    ~outputs();
    outputs(const outputs&) = delete;
    outputs& operator=(const outputs&) = delete;

    // New events are in the table (the events store calls it after each add).
    void wake();
    // Ends every output's thread; a delivery under way is cut short.
    void stop();

    struct runner;  // an output's peer, database connection and thread (outputs.cpp)

private:
    std::vector<std::unique_ptr<runner>> running;
};

}  // namespace plateviewd
