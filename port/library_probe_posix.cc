/*
 * Loads a library, checks the names in order and unloads it, returning the first failure as text.
 */
#include "port/library_probe.h"

#include <dlfcn.h>

namespace port {

std::string library_probe(const std::string& path, const std::vector<std::string>& names) {
    // RTLD_NOW resolves all undefined functions here, so a missing one fails the load with a
    // reason.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        return why != nullptr ? why : "it cannot be loaded";
    }
    std::string reason;
    for (const std::string& name : names) {
        if (dlsym(module, name.c_str()) == nullptr) {
            reason = "has no entry point " + name;
            break;
        }
    }
    dlclose(module);
    return reason;
}

}  // namespace port
