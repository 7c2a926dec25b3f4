// The events' routes: the list and its search, each event's crop, and the
// live stream of new events (eventroutes.cpp).
#pragma once

#include "plateviewd/call.h"
#include "plateviewd/eventstore.h"

#include <vector>

namespace plateviewd {

// Live streams served at once: each holds a thread of the server for as
// long as its reader stays, so the server's threads are this many more than
// the recognition needs, and a stream beyond them is refused (503).
constexpr unsigned livereaders = 8;

std::vector<route> eventroutes(eventstore& store);

}  // namespace plateviewd
