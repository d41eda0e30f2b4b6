// The DLL entry point of Lumo.dll.
//
// It runs under the loader lock, so it does only what the module's start-up
// must: the library's own attach hook (which starts the socket layer and may
// refuse the load) and, on a real unload, its detach hook. No threads are
// started or waited for here.
#include "port/dll_entry.h"

#include <windows.h>

namespace {

// Whether the attach hook accepted the load: a refused load still gets a
// detach call from the loader, which must not undo what never happened.
bool attached = false;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            attached = lumo_module_attach();
            return attached ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            // reserved is null for FreeLibrary, non-null at process exit.
            if (attached && reserved == nullptr) lumo_module_detach();
            attached = false;
            return TRUE;
        default:
            return TRUE;
    }
}
