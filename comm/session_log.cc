/*
 * Passes text to a lock-guarded stream that start creates if there is none and stop takes away.
 */
#include "comm/session_log.h"

#include <utility>

namespace Zocc {

void SessionLog::write(const std::string& text) {
    port::LockGuard<port::Mutex> guard(lock_);
    if (stream_) stream_->write(text);
}

bool SessionLog::start(const char* path) {
    if (path == nullptr) return false;
    port::LockGuard<port::Mutex> guard(lock_);
    if (!stream_) stream_ = std::make_unique<CommLog>();
    bool ok = stream_->open(path);
    present_ = true;
    return ok;
}

bool SessionLog::stop() {
    std::unique_ptr<CommLog> stream;
    {
        // Only the move needs the lock; close runs after it, so a concurrent write neither waits
        // for it nor uses the stream.
        port::LockGuard<port::Mutex> guard(lock_);
        stream = std::move(stream_);
        present_ = false;
    }
    if (!stream) return true;
    return stream->close();
}

}  // namespace Zocc
