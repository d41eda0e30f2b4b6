// The module's load and unload, as the platform's DLL entry reports them to
// the library. The library defines both; the entry point calls them once
// each, after the library's static objects are constructed and before they
// are destroyed.
#pragma once

// The module has been loaded into a process. False refuses the load (the
// library has told the user why).
bool lumo_module_attach();
// The module is being unloaded by the host. Not called when the process is
// exiting (the other threads are gone by then, possibly in the middle of a
// call), nor after a refused attach.
void lumo_module_detach();
