#include "port/file_version.h"

#include <windows.h>

#include <vector>

#include "port/paths.h"

namespace port {

// The version resource of the file this module was loaded from, read the way
// any other program would read it.
bool module_file_version(FileVersion* out) {
    std::string path = module_path();
    if (path.empty()) return false;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return false;
    void* block = nullptr;
    UINT block_size = 0;
    if (!VerQueryValueA(info.data(), "\\", &block, &block_size) || block == nullptr ||
        block_size < sizeof(VS_FIXEDFILEINFO))
        return false;
    auto fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
    out->ms = fixed->dwFileVersionMS;
    out->ls = fixed->dwFileVersionLS;
    out->fixed_block_size = block_size;
    return true;
}

}  // namespace port
