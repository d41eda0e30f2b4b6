/*
 * Whichever of cancel() and attach() takes the lock second shuts the channel, so neither order
 * misses it.
 */
#include "comm/connect_cancel.h"

#include "comm/rcc_commu.h"

namespace Zocc {

void ConnectCancel::cancel() noexcept {
    port::LockGuard<port::Mutex> guard(lock_);
    cancelled_ = true;
    if (impl_ != nullptr) impl_->shut_channel();
}

void ConnectCancel::attach(CCommuImpl* impl) noexcept {
    port::LockGuard<port::Mutex> guard(lock_);
    impl_ = impl;
    if (cancelled_) impl_->shut_channel();
}

// Waits out a running cancel(); a later one only sets the flag.
void ConnectCancel::detach() noexcept {
    port::LockGuard<port::Mutex> guard(lock_);
    impl_ = nullptr;
}

}  // namespace Zocc
