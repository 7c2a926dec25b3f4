// A file's bytes assembled into the library that uses this, so that nothing
// has to be found at run time. EMBEDDEDFILE(name, "path") in one source file
// defines name##start and name##end around the bytes, hidden outside the
// library; the path is the file's, given by CMake as a definition (with the
// source file depending on the file, so that a new one rebuilds it).
#pragma once

// Aligned for the ONNX importer's sake: it parses the bytes where they lie.
#define EMBEDDEDFILE(name, path)                                                   \
    __asm__(".pushsection .rodata\n"                                               \
            ".balign 64\n"                                                         \
            ".globl " #name "start\n"                                              \
            ".hidden " #name "start\n" #name "start:\n"                            \
            ".incbin \"" path "\"\n"                                               \
            ".globl " #name "end\n"                                                \
            ".hidden " #name "end\n" #name "end:\n"                                \
            ".popsection\n");                                                      \
    extern "C" {                                                                   \
    __attribute__((visibility("hidden"))) extern const char name##start[];         \
    __attribute__((visibility("hidden"))) extern const char name##end[];           \
    }
