// One open session of the export layer: its communication object and the
// buffers its calls share.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "exports/call_lock.h"
#include "exports/commu_cb.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

struct Session {
    Session() { holders.reserve(4); }

    std::unique_ptr<CCommu_cb> commu;  // its address is the session's handle
    char response[4096] = {};          // staging buffer for command responses
    char error[1024] = {};             // the session's last error text

    // Held for the whole of every call that uses the session's buffers, its
    // host functions or its channel, one call at a time.
    CallLock call_lock;

    // The threads inside a call on this session, one entry per call (a host
    // function may call in again), guarded by holders_lock. A session is
    // destroyed only once no thread is inside a call on it.
    port::Mutex holders_lock;
    port::CondVar calls_ended;  // for a closer waiting on holders_lock
    std::vector<std::thread::id> holders GUARDED_BY(holders_lock);
    int closers_waiting GUARDED_BY(holders_lock) = 0;
    // Out of the registry; the last call out destroys it.
    bool closing GUARDED_BY(holders_lock) = false;
};
