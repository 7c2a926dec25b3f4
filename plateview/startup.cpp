/*
 * Gathers, from the program file's path, what the window and its runs read. The startupvalues made
 * by startup is the one shared state: main fills it before the window exists and hands it to
 * shutdown after the window is destroyed.
 */
#include "plateview/startup.h"

#include "plateview/callchannel.h"

#include <unistd.h>

#include <filesystem>

namespace plateview {

std::string callprogramfile(const std::string& programfile)
{
    const std::filesystem::path folder = std::filesystem::path(programfile).parent_path();
    // The ".." is folded in the text alone, so that a message shows "/usr/lib" rather than
    // "/usr/bin/../lib".
    const std::string places[] = {(folder / callprogram).string(),
                                  (folder / ".." / PLATEVIEW_ENGINE_DIR / callprogram).lexically_normal().string()};
    for (const std::string& place : places)
        if (::access(place.c_str(), X_OK) == 0)
            return place;
    return places[0];
}

startupvalues startup(const std::string& programfile)
{
    startupvalues values;
    resultsfolder folder = chooseresultsfolder(programfile);
    values.ResultsFolder = std::move(folder.path);
    values.ResultsFolderProblem = std::move(folder.problem);
    // An engine that fails to bind still gets its entry, which keeps the indexes equal to the
    // table's rows.
    for (const enginerow& engine : enginetable())
        values.engines.push_back(platefind::bindengine(engine.library.c_str()));
    values.CallProgram = callprogramfile(programfile);
    return values;
}

void shutdown(startupvalues& values)
{
    for (platefind::boundengine& engine : values.engines)
        platefind::releaseengine(engine);
    values.ResultsFolder.clear();
    values.ResultsFolderProblem.clear();
    values.CallProgram.clear();
}

}  // namespace plateview
