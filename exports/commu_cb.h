// The session object of the export layer: forwards the library's callbacks to
// the host's functions.
#pragma once

#include <atomic>
#include <thread>

#include "comm/commu.h"
#include "exports/lumo.h"

class CCommu_cb : public Zocc::CCommu {
  public:
    explicit CCommu_cb(const char* commu_port, Zocc::ConnectCancel* cancel = nullptr)
        : Zocc::CCommu(commu_port, cancel) {}

    // Each ends the running call with an exception, instead of calling the
    // host, once the session's close has begun (on_progress also when the
    // host gave no progress function).
    void on_progress(std::int32_t done, std::int32_t total) override;
    bool on_question(const std::string& question, std::string* answer) override;
    bool on_line(const std::string& line, std::string* reply) override;
    // Whether the host gave a progress function for the running transfer.
    bool wants_progress() const override { return progress_callback != nullptr; }

    // The session is closing, from any thread: no host function starts from
    // now on, and the channel is shut down, so that a running call ends.
    void begin_close() noexcept;
    // Whether a thread other than the caller's has begun the close.
    bool closed_elsewhere() const noexcept;

    void* handle() { return this; }

    LineCallback line_callback = nullptr;
    ProgressCallback progress_callback = nullptr;
    QuestionCallback question_callback = nullptr;

  private:
    void refuse_when_closing() const;

    std::atomic<bool> closing_{false};
    std::atomic<std::thread::id> closer_{};
};
