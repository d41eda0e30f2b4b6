// The session object of the communication library: the public face of one
// connection to one controller.
//
// CCommu asks the transport factory for its working object, a CCommuImpl
// (comm/rcc_commu.h), holds it for the session's life and forwards each
// operation to it; the command engine and the transfers call back into it
// (SessionCallbacks), and a derived class passes the calls on to the host.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "comm/session_callbacks.h"

namespace Zocc {

class CCommuImpl;
class ConnectCancel;

class CCommu : public SessionCallbacks {
  public:
    // Opens the session: null selects the transport-less controller. Throws
    // rcc_exception with the text the host is told: "can't login", "can't
    // connect TCP/IP", or a text that reaches the host as it stands ("bad
    // commu_port"); other exceptions from deeper down pass unchanged. A
    // connect cancelled through cancel (from another thread) fails as "can't
    // connect TCP/IP".
    explicit CCommu(const char* commu_port, ConnectCancel* cancel = nullptr);
    CCommu(const CCommu&) = delete;
    CCommu& operator=(const CCommu&) = delete;
    // Drains the receive buffer (waiting for a running command), then
    // releases the implementation, which closes the channel.
    virtual ~CCommu();

    // Callbacks of the command engine and the transfers; all on the thread
    // that runs the operation.
    void on_progress(std::int32_t done, std::int32_t total) override;
    bool on_question(const std::string& question, std::string* answer) override;
    bool on_line(const std::string& line, std::string* reply) override;

    // Runs a command and copies at most size - 1 bytes of the response and a
    // NUL into result (also after a time-out with partial text).
    std::int32_t command(const char* command, char* result, std::uint32_t size, std::int32_t tmo);
    // Runs a command, in callback mode or not; the response is discarded.
    std::int32_t command(const char* command, std::int32_t tmo, bool use_callback);
    std::int32_t save(const char* file, const char* programs, const char* qualifier);
    std::int32_t load(const char* file, const char* qualifier);
    void set_transfer_timeout(std::int32_t ms);
    bool start_log(const char* path);
    bool stop_log();
    // Makes the session's channel fail at once, from any thread: a send or a
    // wait of a call running elsewhere ends, and so does the receiver. The
    // session can then only be closed.
    void shut_channel() noexcept;

  private:
    CCommuImpl& checked_impl() const;

    boost::shared_ptr<CCommuImpl> impl;
};

}  // namespace Zocc
