// The MQTT output, through Debian's libmosquitto: each event to
// PREFIX/CAMERA/plate with QoS 1, acknowledged by the broker's PUBACK, and
// PREFIX/status kept "online" (retained) while connected, "offline" as the
// last will and at a clean stop.
#pragma once

#include "plateviewd/outputs.h"

#include <functional>
#include <memory>

namespace plateviewd {

// Connects at once and again whenever the broker goes away; `reachable`
// is called at each connection (from libmosquitto's thread).
std::unique_ptr<peer> mqttpeer(const mqttsettings& chosen, std::function<void()> reachable);

}  // namespace plateviewd
