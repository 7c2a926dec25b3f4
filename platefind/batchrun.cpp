/*
 * Translates the parsed options into the library's own arguments, once for a picture's run and
 * once for the report.
 */
#include "platefind/batchrun.h"

#include "platefindlib/picturerun.h"
#include "platefindlib/wire.h"

#include <exception>
#include <utility>

namespace platefindtool {

std::string runpicturebytes(const options& settings, const std::string& picture, const std::string& folder)
{
    // Encoding sits inside the try as well, so a failure there also becomes a failed run.
    try {
        return platefind::encoderun(
            platefind::runpicture(settings.engines, settings.overview, picture, folder,
                                  {settings.read, settings.region, settings.minscore, settings.minconfidence,
                                   settings.crops}));
    } catch (const std::exception& problem) {
        // Returned as ordinary bytes, so the caller's report receives it through arrived, not
        // lost.
        return platefind::encoderun(platefind::failedrun(settings.engines, problem.what()));
    }
}

platefind::reportsettings reportsettings(const options& settings, const std::string& program,
                                         std::optional<platefind::truthset> truth)
{
    // The values go by position: JSON third, CSV last, both false for any other format.
    return {program,       settings.engines, settings.format == outputformat::json, std::move(truth),
            settings.read, settings.format == outputformat::csv};
}

}  // namespace platefindtool
