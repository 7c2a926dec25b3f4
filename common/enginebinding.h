// Loading an engine library by name and finding its entry, for the programs
// that call the engines through their exported contract.
#pragma once

#include <string>

namespace platefind {

// int getlicplate(const char* picture, const char* folder)
using engineentry = int (*)(const char*, const char*);

struct boundengine {
    void* handle = nullptr;       // null when the library did not load
    engineentry entry = nullptr;  // null when the library or its export is missing
    std::string error;            // the loader's reason when entry is null
};

// dlopen of the bare library name (the calling program's RUNPATH decides
// where it is looked for), with the floating-point environment saved before
// and restored after, whatever the library's start-up code did to it.
boundengine bindengine(const char* library);

// dlclose of a loaded library; nothing for one that never loaded.
void releaseengine(boundengine& engine);

}  // namespace platefind
