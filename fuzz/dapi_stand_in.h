// The controller library that the qz_transport target loads in place of
// ours: its transfer and command entry points hand every call to a table
// the target installs, so that each input decides what the library does
// without a library load (or a controller) per input.
#pragma once

#include "comm/transports/dapi_entry_points.h"

namespace lumo_fuzz {

struct DapiStandIn {
    Zocc::DapiExecMonFn exec_mon;
    Zocc::DapiSaveExFn save_ex;
    Zocc::DapiLoadExFn load_ex;
    Zocc::DapiGetNameFn get_name;
};

// The stand-in's one export beyond the library's ten entry points.
using DapiInstallFn = void (*)(const DapiStandIn* table);
constexpr char kDapiInstall[] = "lumo_fuzz_dapi_install";

}  // namespace lumo_fuzz
