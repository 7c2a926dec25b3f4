// The JSON bodies of the service's answers: CodeProject.AI's ALPR shape,
// Plate Recognizer's Snapshot shape and the service's own, built of the
// plate library's JSON values.
#pragma once

#include "platefindlib/enginerun.h"

#include <string>

namespace plateviewd {

// What a request brought besides its picture, and how long it took.
struct requestfacts {
    std::string filename;      // the upload's file name, or empty
    std::string cameraid;      // Plate Recognizer's camera_id, or empty
    std::string timestamp;     // as the client gave it, or the time it arrived (ISO 8601, UTC)
    std::string region;        // the first of Plate Recognizer's regions, or empty
    std::string requestid;     // the service's own number of the request
    double roundtripms = 0;    // from its arrival to the answer
};

std::string codeprojectreply(const platefind::enginerun& run, const requestfacts& facts);
std::string codeprojecterror(const std::string& error);
std::string platerecognizerreply(const platefind::enginerun& run, const requestfacts& facts);
// Plate Recognizer's errors: {"detail": "..."}.
std::string platerecognizererror(const std::string& error);
// platefind --json's line of the run, and with crops the base64 JPEG of
// each plate's crop, in the plates' order, as "jpegs".
std::string ownreply(const platefind::enginerun& run, const requestfacts& facts, bool crops);
std::string ownerror(const std::string& error);

}  // namespace plateviewd
