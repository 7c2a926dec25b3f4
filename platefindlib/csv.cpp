/*
 * Turns the engines' runs on one picture into CSV text, row by row in the order of the runs and of
 * the plates within them. The header and the plates' rows share one row builder, which quotes
 * fields through csvfield and appends the line end. The header's names and a plate's values are
 * two separate lists, so a column added to one must be added at the same place in the other.
 */
#include "platefindlib/csv.h"

#include "platefindlib/json.h"

namespace platefind {
namespace {

const char* const rowend = "\r\n";

std::string csvrow(const std::vector<std::string>& fields)
{
    std::string row;
    for (const std::string& field : fields)
        row += (row.empty() ? "" : ",") + csvfield(field);
    return row + rowend;
}

std::string csvplate(const std::string& picture, const engine& which, const plate& p)
{
    const cv::Rect box = boundingbox(p.position);
    return csvrow({picture, which.name, std::to_string(p.number), p.written ? p.file : "", std::to_string(box.x),
                   std::to_string(box.y), std::to_string(box.width), std::to_string(box.height),
                   p.score ? jsonnumber(*p.score) : "", p.reading ? p.reading->text : "",
                   p.reading ? jsonnumber(p.reading->confidence) : ""});
}

}  // namespace

std::string csvheader()
{
    return csvrow({"picture", "engine", "number", "file", "x", "y", "width", "height", "score", "text", "confidence"});
}

std::string csvrows(const std::string& picture, const picturerun& run)
{
    std::string rows;
    for (const enginerun& e : run.runs)
        for (const plate& p : e.plates)
            rows += csvplate(picture, *e.which, p);
    return rows;
}

std::string csvfield(const std::string& text)
{
    // Example: the text A"B contains a quote and becomes "A""B", while AB 12 has none of the four
    // characters and stays bare.
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace platefind
