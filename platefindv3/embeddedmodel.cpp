// The network's ONNX model, assembled into the library from
// platefindv3/platefindv3.onnx, so that nothing has to be found at run time.
#include "platefindv3/stages.h"

// Aligned for the importer's sake: it parses the bytes where they lie.
__asm__(".pushsection .rodata\n"
        ".balign 64\n"
        ".globl platefindv3modelstart\n"
        ".hidden platefindv3modelstart\n"
        "platefindv3modelstart:\n"
        ".incbin \"" PLATEFINDV3_MODEL "\"\n"
        ".globl platefindv3modelend\n"
        ".hidden platefindv3modelend\n"
        "platefindv3modelend:\n"
        ".popsection\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const char platefindv3modelstart[];
__attribute__((visibility("hidden"))) extern const char platefindv3modelend[];
}

namespace platefindv3 {

modelbytes embeddedmodel()
{
    return {platefindv3modelstart, static_cast<std::size_t>(platefindv3modelend - platefindv3modelstart)};
}

}  // namespace platefindv3
