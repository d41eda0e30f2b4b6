// The communication library's exception: one message text, copied at throw.
#pragma once

#include <exception>
#include <string>

namespace Zocc {

class rcc_exception : public std::exception {
  public:
    // host_text, a constant text, is what the host is told when this ends the
    // opening of a session: most failures of an open reach the host only as
    // "can't connect TCP/IP", whatever went wrong in detail. Without it the
    // host is told the message itself.
    explicit rcc_exception(const char* message, const char* host_text = nullptr)
        : message_(message != nullptr ? message : ""), host_text_(host_text) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const char* host_text() const noexcept {
        return host_text_ != nullptr ? host_text_ : message_.c_str();
    }

  private:
    std::string message_;
    const char* host_text_;
};

}  // namespace Zocc
