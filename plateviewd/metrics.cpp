/*
 * Keeps running counts of answered requests and writes them out as a Prometheus text page.
 * answered() raises the counts and page() renders them under the same mutex, so a page never shows
 * a request in one figure and not yet in another. The queue's two gauges are not kept here but
 * passed in for each page. Text from other parts comes from the functions given to addlines(),
 * which page() calls afresh each time.
 */
#include "plateviewd/metrics.h"

#include "platefindlib/json.h"

namespace plateviewd {
namespace {

// A label's value in the text format: backslash, double quote and line feed escaped.
std::string labelvalue(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        // The backslash goes in first and the character itself follows below, so a"b becomes a\"b.
        if (c == '\\' || c == '"')
            escaped += '\\';
        // A raw line feed would end the sample's line, so it is written as a backslash and the
        // letter n.
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return escaped;
}

}  // namespace

std::string metricheader(const std::string& name, const std::string& help, const std::string& type)
{
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::string metricline(const std::string& name, const std::vector<std::pair<std::string, std::string>>& labels,
                       double number)
{
    std::string line = name;
    for (std::size_t i = 0; i < labels.size(); ++i)
        line += (i == 0 ? "{" : ",") + labels[i].first + "=\"" + labelvalue(labels[i].second) + "\"";
    // The brace is opened by the first label, so without labels only a space goes between name and
    // number.
    return line + (labels.empty() ? " " : "} ") + platefind::jsonnumber(number) + "\n";
}

void metrics::addlines(std::function<std::string()> lines)
{
    const std::lock_guard<std::mutex> hold(lock);
    parts.push_back(std::move(lines));
}

void metrics::answered(const std::string& route, int status, double seconds)
{
    const std::lock_guard<std::mutex> hold(lock);
    // A route and status pair first appears on the page with its first answer, as the map makes
    // the entry at zero here.
    ++requests[{route, status}];
    // Buckets are cumulative: 0.3 s raises the five from 0.5 to 10. A time of 12 s raises none and
    // shows only in latencycount, which page() writes as the +Inf bucket.
    for (std::size_t i = 0; i < bounds.size(); ++i)
        if (seconds <= bounds[i])
            ++buckets[i];
    ++latencycount;
    latencysum += seconds;
    if (status == 503)
        ++refused;
}

std::string metrics::page(std::size_t waiting, std::size_t running) const
{
    const std::lock_guard<std::mutex> hold(lock);
    std::string text = "# HELP plateviewd_requests_total Requests answered, by route and status.\n"
                       "# TYPE plateviewd_requests_total counter\n";
    for (const auto& [key, count] : requests)
        text += "plateviewd_requests_total{route=\"" + key.first + "\",status=\"" + std::to_string(key.second) +
                "\"} " + std::to_string(count) + "\n";
    text += "# HELP plateviewd_request_seconds Time from a request's headers to its answer.\n"
            "# TYPE plateviewd_request_seconds histogram\n";
    for (std::size_t i = 0; i < bounds.size(); ++i)
        text += "plateviewd_request_seconds_bucket{le=\"" + platefind::jsonnumber(bounds[i]) + "\"} " +
                std::to_string(buckets[i]) + "\n";
    text += "plateviewd_request_seconds_bucket{le=\"+Inf\"} " + std::to_string(latencycount) + "\n" +
            "plateviewd_request_seconds_sum " + platefind::jsonnumber(latencysum) + "\n" +
            "plateviewd_request_seconds_count " + std::to_string(latencycount) + "\n" +
            "# HELP plateviewd_refused_total Requests refused for want of room (503).\n"
            "# TYPE plateviewd_refused_total counter\n"
            "plateviewd_refused_total " + std::to_string(refused) + "\n" +
            "# HELP plateviewd_queue_depth Requests waiting for a worker.\n"
            "# TYPE plateviewd_queue_depth gauge\n"
            "plateviewd_queue_depth " + std::to_string(waiting) + "\n" +
            "# HELP plateviewd_running Pictures being read.\n"
            "# TYPE plateviewd_running gauge\n"
            "plateviewd_running " + std::to_string(running) + "\n";
    // These run with the mutex held, so a function must not call back into this object, which
    // would deadlock, and a slow one holds up answered(). Each must end its text with a line feed,
    // as nothing is put between them.
    for (const std::function<std::string()>& lines : parts)
        text += lines();
    return text;
}

}  // namespace plateviewd
