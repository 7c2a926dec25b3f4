// The settings of the outputs: the [mqtt] table and the [[webhook]] entries,
// each secret (the broker's password, the webhooks' headers) read from a
// file the settings name, never from the configuration itself.
#pragma once

#include "plateviewd/settings.h"
#include "plateviewd/tablereader.h"

#include <vector>

namespace plateviewd {

void readoutputs(tablereader& top, settings& into, std::vector<fault>& faults);

}  // namespace plateviewd
