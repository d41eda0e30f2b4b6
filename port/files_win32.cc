#include "port/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace port {

std::FILE* create_new_file(const std::string& path, const std::string&) {
    int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = ::_fdopen(fd, "wb");
    if (f == nullptr) {
        ::_close(fd);
        ::DeleteFileA(path.c_str());
    }
    return f;
}

std::string final_target(const std::string& path) {
    // Links are rare among Windows program folders; a save replaces the
    // name it was given.
    return path;
}

bool replace_file(const std::string& from, const std::string& to) {
    // rename() refuses an existing target here; MoveFileEx replaces it.
    return ::MoveFileExA(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace port
