// One open session of the export layer: its communication object and the
// buffers its calls share.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "exports/commu_cb.h"

struct Session {
    Session() { holders.reserve(4); }

    std::unique_ptr<CCommu_cb> commu;  // its address is the session's handle
    char response[4096] = {};          // staging buffer for command responses
    char error[1024] = {};             // the session's last error text

    // The threads inside a call on this session, one entry per call (a host
    // function may call in again), guarded by calls_lock. A closing session
    // is destroyed only once no other thread is inside a call.
    std::mutex calls_lock;
    std::condition_variable calls_ended;  // for a closer waiting on calls_lock
    std::vector<std::thread::id> holders;
    int closers_waiting = 0;
    bool closing = false;  // out of the registry; the last call out destroys it
};
