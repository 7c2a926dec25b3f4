// The worker processes that run pictures in parallel, and a picture's run as
// bytes between them and the main process.
#pragma once

#include "platefindlib/picturerun.h"

#include <cstddef>
#include <functional>
#include <string>

namespace platefindtool {

std::string encoderun(const platefind::picturerun& run);
// Throws std::runtime_error for bytes that encoderun did not make.
platefind::picturerun decoderun(const std::string& bytes);

// Runs work(0) ... work(count - 1) in `workers` forked processes, each one
// picture at a time. In this process, done(i, bytes) gets each result as it
// comes, in any order; lost(i, reason) is called instead when a worker ended
// during work i (a new worker takes over the rest).
void runinworkers(std::size_t count, unsigned workers, const std::function<std::string(std::size_t)>& work,
                  const std::function<void(std::size_t, const std::string&)>& done,
                  const std::function<void(std::size_t, const std::string&)>& lost);

}  // namespace platefindtool
