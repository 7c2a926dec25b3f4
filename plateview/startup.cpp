#include "plateview/startup.h"

#include "plateview/callchannel.h"

#include <unistd.h>

#include <filesystem>

namespace plateview {

std::string callprogramfile(const std::string& programfile)
{
    const std::filesystem::path folder = std::filesystem::path(programfile).parent_path();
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
    for (std::size_t i = 0; i < enginecount; ++i)
        values.engines[i] = platefind::bindengine(enginetable[i].library);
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
