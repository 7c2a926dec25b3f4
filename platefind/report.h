// What platefind prints for people: a line per engine run and a summary.
#pragma once

#include "platefindlib/picturerun.h"

#include <cstdio>
#include <string>
#include <vector>

namespace platefindtool {

// One line per engine: picture, engine, crops found, milliseconds.
void printrun(std::FILE* out, const std::string& picture, const platefind::picturerun& run);
// Pictures, failures, time, and per engine crops and median time.
void printsummary(std::FILE* out, const std::vector<platefind::picturerun>& runs, double seconds);
// The middle value (the mean of the two middle ones), 0 for none.
double median(std::vector<double> values);

}  // namespace platefindtool
