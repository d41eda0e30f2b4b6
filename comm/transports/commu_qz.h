// The controller-library transport: a session that reaches the controller
// through the outside controller library dapi_dll instead of a byte channel.
#pragma once

#include <cstdint>
#include <string>

#include "comm/rcc_commu.h"
#include "comm/transports/dapi_entry_points.h"
#include "port/dynload.h"

namespace Zocc {

class CCommuQZ : public CCommuImpl {
  public:
    // Loads nothing; the library is loaded by connect.
    explicit CCommuQZ(SessionCallbacks* session_owner);

    // Loads the library and binds its entry points: 0 bound; -2 the library
    // file is not on the search path; -4 it cannot be loaded; -5 an entry
    // point is missing. The result is kept as status().
    std::int32_t connect() override;
    // One library save; the library's result unchanged. A null or empty
    // selection is passed as null.
    std::int32_t save(const char* file, const char* programs, const char* qualifier) override;
    // One library load; the library's result unchanged. The qualifier is not
    // used: the library's load takes none.
    std::int32_t load(const char* file, const char* qualifier) override;
    // Runs one command through the library and joins the pieces of its
    // output: 0 done, -1 failed with nothing collected, -2 failed after some.
    virtual std::int32_t exec_monitor(const char* command, std::string* response, std::int32_t tmo);

    std::int32_t status() const { return status_; }
    // The loaded library; null before a connect got that far.
    port::Module module() const { return dapi_module_; }

  private:
    port::Module dapi_module_ = nullptr;
    std::int32_t status_ = 0;
    const std::int32_t arm_ = 0;
};

// The progress callback handed to the library's transfer calls: passes the
// report on to the session's owner with the transfer's total and returns 1.
std::int32_t dapi_progress(void* context, std::int32_t done, const char* text);

}  // namespace Zocc
