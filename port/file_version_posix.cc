#include "port/file_version.h"

#include "lumo_version.h"

namespace port {

// A shared object carries no version resource: the version defined by the
// build stands in for it, with the size of the fixed block it would have.
bool module_file_version(FileVersion* out) {
    out->ms = (LUMO_VERSION_MAJOR << 16) | LUMO_VERSION_MINOR;
    out->ls = (LUMO_VERSION_PATCH << 16) | LUMO_VERSION_BUILD;
    out->fixed_block_size = 52;
    return true;
}

}  // namespace port
