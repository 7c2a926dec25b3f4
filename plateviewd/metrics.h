// The service's counts, in Prometheus's text format: requests by route and
// status, their latency, those refused for want of room, and the queue; and
// the lines each part of the service adds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plateviewd {

// A metric's "# HELP" and "# TYPE" lines.
std::string metricheader(const std::string& name, const std::string& help, const std::string& type);
// One sample: "NAME{LABEL=\"VALUE\",...} NUMBER", each label's value escaped
// as the text format needs.
std::string metricline(const std::string& name, const std::vector<std::pair<std::string, std::string>>& labels,
                       double number);

class metrics {
public:
    // A request answered: its route ("other" for none), status and seconds
    // from its headers' arrival to its answer.
    void answered(const std::string& route, int status, double seconds);
    // The page, with the queue's two gauges as they are now.
    std::string page(std::size_t waiting, std::size_t running) const;
    // A part's lines, written after the service's own each time the page
    // is asked for; the part outlives the page's last request.
    void addlines(std::function<std::string()> lines);

private:
    // Upper bounds of the latency histogram's buckets, in seconds.
    static constexpr std::array<double, 10> bounds{0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

    mutable std::mutex lock;
    std::map<std::pair<std::string, int>, std::uint64_t> requests;
    std::array<std::uint64_t, bounds.size()> buckets{};
    std::uint64_t latencycount = 0;
    double latencysum = 0;
    std::uint64_t refused = 0;
    std::vector<std::function<std::string()>> parts;
};

}  // namespace plateviewd
