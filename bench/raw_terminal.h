// A host that works the controller's terminal over a bare socket, with no
// library in between: the baseline every library figure is set against.
//
// It logs in as the library does (the opener, a login line, the first
// prompt), but without the library's pause, and reads in large pieces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "port/net.h"

namespace bench {

class RawTerminal {
  public:
    RawTerminal() = default;
    ~RawTerminal();  // closes the connection
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Connects to 127.0.0.1:port with TCP_NODELAY, sends the opener and the
    // login name and reads through the first prompt "> ".
    // With quick_ack, acknowledges at once and re-arms that after every read,
    // as the library does.
    // With pause_ms, pauses between the opener and the login name, as the
    // library does.
    bool login(std::uint16_t port, bool quick_ack = false, int pause_ms = 0);

    bool send(std::string_view bytes);
    // Reads until the input holds mark; hands over (and forgets) the input
    // through the end of mark, keeping what came after it. False when the
    // connection ends first.
    bool read_through(std::string_view mark, std::string* got = nullptr);
    // Bytes already read but not yet handed over.
    std::string& pending() { return pending_; }
    // One recv call of at most len bytes, after the pending bytes are used up.
    int read_some(char* buf, int len);

    port::Socket socket() const { return sock_; }

  private:
    port::Socket sock_ = port::kNoSocket;
    std::string pending_;
    bool quick_ack_ = false;
};

}  // namespace bench
