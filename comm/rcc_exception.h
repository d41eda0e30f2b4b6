// The communication library's exception: one message text, copied at throw.
#pragma once

#include <exception>
#include <string>

namespace Zocc {

class rcc_exception : public std::exception {
  public:
    explicit rcc_exception(const char* message) : message_(message != nullptr ? message : "") {}
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

}  // namespace Zocc
