// The file version of this library's own module, as its version resource
// states it.
#pragma once

#include <cstdint>

namespace port {

struct FileVersion {
    std::uint32_t ms = 0;                // more significant half: major << 16 | minor
    std::uint32_t ls = 0;                // less significant half: build << 16 | revision
    std::uint32_t fixed_block_size = 0;  // size of the fixed information block
};

// False when the module has no version resource or no fixed block.
bool module_file_version(FileVersion* out);

}  // namespace port
