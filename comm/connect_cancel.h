// Lets another thread end a connect that is still under way.
#pragma once

#include <atomic>

#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace Zocc {

class CCommuImpl;

class ConnectCancel {
  public:
    ConnectCancel() = default;
    ConnectCancel(const ConnectCancel&) = delete;
    ConnectCancel& operator=(const ConnectCancel&) = delete;

    // Any thread: the connect fails. The channel of the transport being
    // connected is shut at once, that of a transport attached later as soon
    // as it is attached, so that no wait of the connect lasts.
    void cancel() noexcept;
    bool cancelled() const noexcept { return cancelled_.load(); }

    // The factory's: the transport now being connected, and the end of that
    // (before the transport is handed out or destroyed).
    void attach(CCommuImpl* impl) noexcept;
    void detach() noexcept;

  private:
    port::Mutex lock_;  // keeps a shut apart from the transport's destruction
    CCommuImpl* impl_ GUARDED_BY(lock_) = nullptr;
    std::atomic<bool> cancelled_{false};
};

}  // namespace Zocc
