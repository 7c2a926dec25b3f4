/*
 * Loads an engine library, finds its entry point and unloads it again; a loader failure comes back
 * as text in the result.
 */
#include "common/enginebinding.h"

#include <dlfcn.h>
#include <link.h>

#include <cfenv>

namespace platefind {

boundengine bindengine(const char* library)
{
    boundengine engine;
    std::fenv_t saved;
    std::fegetenv(&saved);
    engine.handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    // Restored before the handle is checked, so that a failed load also leaves the caller's
    // floating-point environment as it was.
    std::fesetenv(&saved);
    if (!engine.handle) {
        const char* reason = ::dlerror();
        engine.error = reason ? reason : "cannot be loaded";
        return engine;
    }
    const link_map* loaded = nullptr;
    if (::dlinfo(engine.handle, RTLD_DI_LINKMAP, &loaded) == 0 && loaded && loaded->l_name)
        engine.file = loaded->l_name;
    ::dlerror();
    engine.entry = reinterpret_cast<engineentry>(::dlsym(engine.handle, "getlicplate"));
    if (!engine.entry) {
        const char* reason = ::dlerror();
        engine.error = reason ? reason : "exports no getlicplate";
    }
    return engine;
}

void releaseengine(boundengine& engine)
{
    if (engine.handle)
        ::dlclose(engine.handle);
    // Clears the handle, so that a second release closes nothing.
    engine = boundengine{};
}

}  // namespace platefind
