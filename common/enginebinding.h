// Loading an engine library by name and finding its entry, and the
// floating-point setting the engines are called with.
#pragma once

#include <cfenv>
#include <string>

namespace platefind {

// int getlicplate(const char* picture, const char* folder)
using engineentry = int (*)(const char*, const char*);

struct boundengine {
    void* handle = nullptr;       // null when the library did not load
    engineentry entry = nullptr;  // null when the library or its export is missing
    std::string error;            // the loader's reason when entry is null
    std::string file;             // the library's file as the loader found it, when it loaded
};

// dlopen of the bare library name (the calling program's RUNPATH decides
// where it is looked for), with the floating-point environment saved before
// and restored after, whatever the library's start-up code did to it.
boundengine bindengine(const char* library);

// dlclose of a loaded library; nothing for one that never loaded.
void releaseengine(boundengine& engine);

// While one lives, the invalid-operation and zero-divide exceptions are
// masked in this thread, as the engines rely on (they are by default; a
// program may have unmasked them); then the thread's floating-point
// environment is the caller's again, traps and flags.
class maskedtraps {
public:
    maskedtraps()
    {
        std::fegetenv(&caller_);
        fedisableexcept(FE_INVALID | FE_DIVBYZERO);
    }
    ~maskedtraps() { std::fesetenv(&caller_); }
    maskedtraps(const maskedtraps&) = delete;
    maskedtraps& operator=(const maskedtraps&) = delete;

private:
    std::fenv_t caller_;
};

}  // namespace platefind
