#include "plateview/startup.h"

namespace plateview {

startupvalues startup(const std::string& programfile)
{
    startupvalues values;
    resultsfolder folder = chooseresultsfolder(programfile);
    values.ResultsFolder = std::move(folder.path);
    values.ResultsFolderProblem = std::move(folder.problem);
    values.DllV1 = platefind::bindengine(enginev1library);
    values.DllV2 = platefind::bindengine(enginev2library);
    values.DllV3 = platefind::bindengine(enginev3library);
    return values;
}

void shutdown(startupvalues& values)
{
    platefind::releaseengine(values.DllV1);
    platefind::releaseengine(values.DllV2);
    platefind::releaseengine(values.DllV3);
    values.ResultsFolder.clear();
    values.ResultsFolderProblem.clear();
}

}  // namespace plateview
