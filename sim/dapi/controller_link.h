// The controller behind the library: a running qorsim reached over TCP as a
// terminal session, opened for one call of the library and closed at its
// end.
#pragma once

#include <cstdint>
#include <string>

#include "comm/commu.h"
#include "comm/transports/dapi_entry_points.h"

namespace dapi {

class ControllerLink : public Zocc::CCommu {
  public:
    // Logs in to the controller the TCP descriptor names; throws when it
    // cannot.
    explicit ControllerLink(const std::string& descriptor);

    // Where the progress of a transfer goes (null: nowhere).
    void report_progress_to(Zocc::DapiProgressFn progress, void* context, const char* text);
    void on_progress(std::int32_t done, std::int32_t total) override;

  private:
    Zocc::DapiProgressFn progress_ = nullptr;
    void* context_ = nullptr;
    const char* text_ = nullptr;
};

}  // namespace dapi
