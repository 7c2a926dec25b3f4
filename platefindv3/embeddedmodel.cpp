// The network's ONNX model, assembled into the library from
// platefindv3/platefindv3.onnx.
#include "common/embeddedfile.h"
#include "platefindv3/stages.h"

EMBEDDEDFILE(platefindv3model, PLATEFINDV3_MODEL)

namespace platefindv3 {

modelbytes embeddedmodel()
{
    return {platefindv3modelstart, static_cast<std::size_t>(platefindv3modelend - platefindv3modelstart)};
}

}  // namespace platefindv3
