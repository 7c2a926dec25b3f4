// The events' settings: the state folder, the retention and the known
// plates, read from the configuration file (eventsettings.cpp).
#pragma once

#include "plateviewd/settings.h"
#include "plateviewd/tablereader.h"

#include <string>
#include <vector>

namespace plateviewd {

// state_folder, [events] and the [[known]] entries of the file's top table.
void readevents(tablereader& top, settings& into, std::vector<fault>& faults);

// The folder of events.db and crops/: state_folder when set, else systemd's
// $STATE_DIRECTORY, else $XDG_STATE_HOME/plateview, else
// ~/.local/state/plateview; empty when none of them is known.
std::string statefolder(const eventsettings& chosen);

}  // namespace plateviewd
