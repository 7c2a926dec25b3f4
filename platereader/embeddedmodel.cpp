// The network's ONNX model, assembled into the library from
// platereader/platereader.onnx.
#include "common/embeddedfile.h"
#include "platereader/stages.h"

EMBEDDEDFILE(platereadermodel, PLATEREADER_MODEL)

namespace platereader {

modelbytes embeddedmodel()
{
    return {platereadermodelstart, static_cast<std::size_t>(platereadermodelend - platereadermodelstart)};
}

}  // namespace platereader
