// A picture's run as bytes, from the process that runs it to the one that
// reports it: platefind's worker processes, or the Dask runner's workers.
// The crops' pixels stay behind; their files hold them.
#pragma once

#include "platefindlib/picturerun.h"

#include <string>

namespace platefind {

std::string encoderun(const picturerun& run);
// Throws std::runtime_error for bytes that encoderun did not make.
picturerun decoderun(const std::string& bytes);

}  // namespace platefind
