#include "port/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port {

namespace {

// Closes the descriptor when the read is done, whichever way it ends.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool is_small_regular_file(const struct stat& st, std::size_t limit) {
    return S_ISREG(st.st_mode) && st.st_size >= 0 &&
           static_cast<unsigned long long>(st.st_size) <= limit;
}

}  // namespace

bool read_regular_file(const std::string& path, std::size_t limit, std::string* text) {
    text->clear();
    // A look before the open keeps devices from being opened at all (opening
    // one may have an effect of its own); the check that counts is the fstat
    // of the descriptor below.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !is_small_regular_file(named, limit)) return false;
    // O_NONBLOCK: a FIFO put in place after the look opens at once instead of
    // waiting for a writer, and is then refused by the fstat.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !is_small_regular_file(opened, limit)) return false;

    // Room for one byte more than the file holds: a file that grows while it
    // is read fills it, and one that grows past the bound is refused whole.
    std::string content(static_cast<std::size_t>(opened.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == content.size()) {
            if (got > limit) return false;
            content.resize(std::min(limit + 1, content.size() * 2));
        }
        ssize_t n = ::read(file.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    *text = std::move(content);
    return true;
}

}  // namespace port
