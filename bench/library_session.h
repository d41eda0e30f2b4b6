// One session of the library on the benchmark's simulator, open for the
// life of the object.
#pragma once

#include <string>

namespace bench {

class LibrarySession {
  public:
    // Opens with the target's descriptor (or the one given); ok() tells
    // whether it worked.
    LibrarySession();
    explicit LibrarySession(const std::string& descriptor);
    ~LibrarySession();  // closes
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    bool ok() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    // The library's text for the last failure (of this session when open).
    std::string last_error() const;

  private:
    void* handle_ = nullptr;
};

}  // namespace bench
