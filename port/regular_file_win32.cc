#include "port/regular_file.h"

#include <algorithm>
#include <utility>

#include <windows.h>

namespace port {

namespace {

// Closes the handle when the read is done, whichever way it ends.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

bool read_regular_file(const std::string& path, std::size_t limit, std::string* text) {
    text->clear();
    // Other readers may hold the file open too. A folder does not open
    // without backup semantics; a pipe or a device opens, and is refused by
    // its type below.
    Handle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit) return false;

    // Room for one byte more than the file holds: a file that grows while it
    // is read fills it, and one that grows past the bound is refused whole.
    std::string content(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == content.size()) {
            if (got > limit) return false;
            content.resize(std::min(limit + 1, content.size() * 2));
        }
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - got, 1u << 20));
        DWORD n = 0;
        if (!::ReadFile(file.get(), content.data() + got, want, &n, nullptr)) return false;
        if (n == 0) break;
        got += n;
    }
    content.resize(got);
    *text = std::move(content);
    return true;
}

}  // namespace port
