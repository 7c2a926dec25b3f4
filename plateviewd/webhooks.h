// The webhook output: each event POSTed with cpp-httplib's client, as its
// JSON or, with crop = true, as a multipart form of "event" (the JSON) and
// "crop" (the JPEG); any 2xx answer acknowledges it.
#pragma once

#include "plateviewd/outputs.h"

#include <memory>

namespace plateviewd {

std::unique_ptr<peer> webhookpeer(const webhooksettings& chosen);

}  // namespace plateviewd
