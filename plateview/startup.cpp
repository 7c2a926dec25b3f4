/*
 * Builds the values the window works from and takes them down again.
 */
#include "plateview/startup.h"

namespace plateview {

startupvalues startup(const std::string& programfile)
{
    startupvalues values;
    resultsfolder folder = chooseresultsfolder(programfile);
    values.ResultsFolder = std::move(folder.path);
    values.ResultsFolderProblem = std::move(folder.problem);
    // The shared index matters: a run pairs engines[i] with enginetable[i].
    for (std::size_t i = 0; i < enginecount; ++i)
        values.engines[i] = platefind::bindengine(enginetable[i].library);
    return values;
}

void shutdown(startupvalues& values)
{
    for (platefind::boundengine& engine : values.engines)
        platefind::releaseengine(engine);
    // The window must be gone by now, since its destructor deletes crops through this path.
    values.ResultsFolder.clear();
    values.ResultsFolderProblem.clear();
}

}  // namespace plateview
