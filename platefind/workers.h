// The worker processes that run pictures in parallel.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platefindtool {

// Runs work(0) ... work(count - 1) in `workers` forked processes, each one
// picture at a time. In this process, done(i, bytes) gets each result as it
// comes, in any order; lost(i, reason) is called instead when a worker ended
// during work i (a new worker takes over the rest).
void runinworkers(std::size_t count, unsigned workers, const std::function<std::string(std::size_t)>& work,
                  const std::function<void(std::size_t, const std::string&)>& done,
                  const std::function<void(std::size_t, const std::string&)>& lost);

}  // namespace platefindtool
