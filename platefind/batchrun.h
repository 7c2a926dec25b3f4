// What platefind's options make of a batch, for platefind and the Dask
// runner alike: each picture's run and the report's settings. An option that
// changes a picture's run or the report takes effect here, for both.
#pragma once

#include "platefind/options.h"
#include "platefindlib/batchreport.h"
#include "platefindlib/evaluation.h"

#include <optional>
#include <string>

namespace platefindtool {

// One picture's run as the options ask for it, into its results folder, as
// the bytes of the wire format (platefindlib/wire.h); a run that throws is a
// failed run with the reason.
std::string runpicturebytes(const options& settings, const std::string& picture, const std::string& folder);
// The report's settings as the options ask for them, its messages named by
// program, with the ground truth read from settings.truth.
platefind::reportsettings reportsettings(const options& settings, const std::string& program,
                                         std::optional<platefind::truthset> truth);

}  // namespace platefindtool
