/*
 * Renders an engine's run, or an error, as JSON in three forms: CodeProject's, Plate Recognizer's
 * and the service's own. The first two are put together from strings by field(), while the own
 * reply extends the line that platefind::jsonlines writes. Both compatible forms dereference each
 * plate's reading unchecked, so the plates handed to them must have one. Nothing is kept between
 * calls.
 */
#include "plateviewd/replies.h"

#include "plateviewd/form.h"
#include "platefindlib/json.h"
#include "platefindlib/picturerun.h"

#include <cctype>

namespace plateviewd {
namespace {

using platefind::jsonnumber;
using platefind::jsonstring;

// The region Plate Recognizer reports when none is known: the reader reads
// every format alike.
constexpr const char* unknownregion = "xx";

// Goes byte by byte; the cast keeps negative char values out of tolower, where they are undefined.
std::string lowercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value must already be JSON: field("count", "2") gives "count":2, and text has to go through
// jsonstring first. The name is not escaped, so it should be a plain literal.
std::string field(const char* name, const std::string& value)
{
    return std::string("\"") + name + "\":" + value;
}

// The plate's detection score: variant 3's, or 1 for an engine without one.
float detectionscore(const platefind::plate& p)
{
    return p.score.value_or(1.0f);
}

std::string codeprojectprediction(const platefind::plate& p)
{
    // The maximum corner is x plus width, one past the last pixel column: x 10 and width 50 give
    // x_max 60. The same holds for y and in platerecognizerresult.
    const cv::Rect box = platefind::boundingbox(p.position);
    const std::string& text = p.reading->text;
    // The confidence here is the detection's score; the reading's own confidence does not appear
    // in this form.
    return "{" + field("confidence", jsonnumber(detectionscore(p))) + "," + field("label", jsonstring("Plate: " + text)) +
           "," + field("plate", jsonstring(text)) + "," + field("x_min", std::to_string(box.x)) + "," +
           field("y_min", std::to_string(box.y)) + "," + field("x_max", std::to_string(box.x + box.width)) + "," +
           field("y_max", std::to_string(box.y + box.height)) + "}";
}

std::string platerecognizerresult(const platefind::plate& p, const std::string& region)
{
    const cv::Rect box = platefind::boundingbox(p.position);
    std::string candidates;
    // The comma depends on what is already there, so no alternatives at all give an empty list.
    for (const platefind::platealternative& a : p.reading->alternatives)
        candidates += (candidates.empty() ? "{" : ",{") + field("plate", jsonstring(lowercase(a.text))) + "," +
                      field("score", jsonnumber(a.confidence)) + "}";
    // The region is the one the request's facts carry, not one read from the plate: "GB" gives
    // code "gb" with score 1, and an empty one gives "xx" with score 0.
    const std::string regionfield = "{" + field("code", jsonstring(region.empty() ? unknownregion : lowercase(region))) +
                                    "," + field("score", jsonnumber(region.empty() ? 0.0f : 1.0f)) + "}";
    // Here score is the reading's confidence and dscore the detection's, unlike the single figure
    // of codeprojectprediction.
    return "{" + field("plate", jsonstring(lowercase(p.reading->text))) + "," +
           field("score", jsonnumber(p.reading->confidence)) + "," + field("dscore", jsonnumber(detectionscore(p))) +
           "," +
           field("box", "{" + field("xmin", std::to_string(box.x)) + "," + field("ymin", std::to_string(box.y)) + "," +
                            field("xmax", std::to_string(box.x + box.width)) + "," +
                            field("ymax", std::to_string(box.y + box.height)) + "}") +
           "," + field("candidates", "[" + candidates + "]") + "," + field("region", regionfield) + "}";
}

std::string textornull(const std::string& text)
{
    // An empty text becomes a bare null, not "", so a client can tell that no value was given.
    return text.empty() ? "null" : jsonstring(text);
}

}  // namespace

std::string codeprojectreply(const platefind::enginerun& run, const requestfacts& facts)
{
    std::string predictions, texts;
    // Builds the list and the message's text side by side: readings AB12 and CD34 give "Found
    // Plate: AB12, CD34".
    for (const platefind::plate& p : run.plates) {
        predictions += (predictions.empty() ? "" : ",") + codeprojectprediction(p);
        texts += (texts.empty() ? "" : ", ") + p.reading->text;
    }
    const std::string message = texts.empty() ? "No plates found" : "Found Plate: " + texts;
    // A run without plates is still a success, with count 0 and an empty list. The engine's time
    // fills both processMs and inferenceMs, while the round trip comes from the facts.
    return "{" + field("success", "true") + "," + field("message", jsonstring(message)) + "," +
           field("predictions", "[" + predictions + "]") + "," + field("count", std::to_string(run.plates.size())) +
           "," + field("processMs", jsonnumber(run.milliseconds)) + "," +
           field("inferenceMs", jsonnumber(run.milliseconds)) + "," + field("moduleId", jsonstring("ALPR")) + "," +
           field("command", jsonstring("alpr")) + "," + field("requestId", jsonstring(facts.requestid)) + "," +
           field("analysisRoundTripMs", jsonnumber(facts.roundtripms)) + "}";
}

std::string codeprojecterror(const std::string& error)
{
    return "{" + field("success", "false") + "," + field("error", jsonstring(error)) + "}";
}

std::string platerecognizerreply(const platefind::enginerun& run, const requestfacts& facts)
{
    std::string results;
    for (const platefind::plate& p : run.plates)
        results += (results.empty() ? "" : ",") + platerecognizerresult(p, facts.region);
    return "{" + field("filename", textornull(facts.filename)) + "," + field("timestamp", jsonstring(facts.timestamp)) +
           "," + field("camera_id", textornull(facts.cameraid)) + "," +
           field("processing_time", jsonnumber(run.milliseconds)) + "," + field("results", "[" + results + "]") + "}";
}

std::string platerecognizererror(const std::string& error)
{
    return "{" + field("detail", jsonstring(error)) + "}";
}

std::string ownreply(const platefind::enginerun& run, const requestfacts& facts, bool crops)
{
    // The run is wrapped as a picture with a single engine, so that one JSON object on one line
    // comes back. The cut below relies on that line ending in exactly a brace and a line feed; a
    // change to jsonlines' ending would break the reply.
    std::string line = platefind::jsonlines(facts.filename, "", platefind::picturerun{"", {run}});
    line.resize(line.size() - 2);  // its closing "}\n"
    if (crops) {
        std::string jpegs;
        // One entry for each plate in the run's order, so a client can match them by position. No
        // plates give "jpegs":[].
        for (const platefind::plate& p : run.plates) {
            const std::vector<uchar> bytes = platefind::cropbytes(p.crop);
            jpegs += (jpegs.empty() ? "" : ",") + jsonstring(encodebase64(std::string(bytes.begin(), bytes.end())));
        }
        line += "," + field("jpegs", "[" + jpegs + "]");
    }
    // Puts back the brace cut off above, whether or not crops were added; the line feed stays off.
    return line + "}";
}

std::string ownerror(const std::string& error)
{
    return "{" + field("error", jsonstring(error)) + "}";
}

}  // namespace plateviewd
