// One open session of the export layer: its communication object and the
// buffers its calls share.
#pragma once

#include <memory>

#include "exports/commu_cb.h"

struct Session {
    std::unique_ptr<CCommu_cb> commu;  // its address is the session's handle
    char response[4096] = {};          // staging buffer for command responses
    char error[1024] = {};             // the session's last error text
};
