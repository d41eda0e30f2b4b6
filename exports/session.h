// One open session of the export layer: its communication object and the
// buffers its calls share.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "exports/commu_cb.h"

struct Session {
    Session() { holders.reserve(4); }

    std::unique_ptr<CCommu_cb> commu;  // its address is the session's handle
    char response[4096] = {};          // staging buffer for command responses
    char error[1024] = {};             // the session's last error text

    // The threads inside a call on this session, one entry per call (a host
    // function may call in again). Guarded by the registry's lock; a closing
    // session is destroyed only once no other thread is inside a call.
    std::vector<std::thread::id> holders;
    bool closing = false;  // out of the registry; the last call out destroys it
};
