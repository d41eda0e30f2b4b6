#include "port/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port {

std::FILE* create_new_file(const std::string& path, const std::string& like) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat old {};
    if (::stat(like.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Only root may give a file away; the owner first, as a change of
        // owner clears the set-id bits that the mode then puts back.
        if (::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return nullptr;
        }
        ::fchmod(fd, old.st_mode & 07777);
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(path.c_str());
    }
    return f;
}

std::string final_target(const std::string& path) {
    // As many links as the system itself follows before it gives up.
    constexpr int kMaxLinks = 40;
    std::string current = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // The spare byte exposes a link that grew after lstat: it fills the buffer and is rejected
        // below. Some file systems report size 0, hence the fallback.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return path;
        // A relative link is read from the folder that holds it.
        std::string::size_type slash = current.rfind('/');
        // For example, /a/b/link pointing to ../c becomes /a/b/../c.
        if (target[0] != '/' && slash != std::string::npos) {
            target = current.substr(0, slash + 1) + target;
        }
        current = target;
    }
    return path;
}

bool replace_file(const std::string& from, const std::string& to) {
    // Both names must lie on the same file system, or rename fails.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace port
