// The web page (plateviewd/web/, built into the program), open without a
// key since it holds no data, and the list of engines it offers.
#pragma once

#include "plateviewd/call.h"

#include <vector>

namespace plateviewd {

// GET /, /app.js and /style.css; GET /api/v1/engines.
std::vector<route> pageroutes();

}  // namespace plateviewd
