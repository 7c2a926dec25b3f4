// The network's ONNX model, assembled into the library from
// platereader/platereader.onnx, so that nothing has to be found at run time.
#include "platereader/stages.h"

// Aligned for the importer's sake: it parses the bytes where they lie.
__asm__(".pushsection .rodata\n"
        ".balign 64\n"
        ".globl platereadermodelstart\n"
        ".hidden platereadermodelstart\n"
        "platereadermodelstart:\n"
        ".incbin \"" PLATEREADER_MODEL "\"\n"
        ".globl platereadermodelend\n"
        ".hidden platereadermodelend\n"
        "platereadermodelend:\n"
        ".popsection\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const char platereadermodelstart[];
__attribute__((visibility("hidden"))) extern const char platereadermodelend[];
}

namespace platereader {

modelbytes embeddedmodel()
{
    return {platereadermodelstart, static_cast<std::size_t>(platereadermodelend - platereadermodelstart)};
}

}  // namespace platereader
