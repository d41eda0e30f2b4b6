// The controller behind the library: a running qorsim reached over TCP as a
// terminal session. Sessions are kept open between calls (a login costs a
// second) and one is used by one call at a time, so calls of several threads
// run side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "comm/rcc_commu.h"
#include "comm/transports/dapi_entry_points.h"

namespace dapi {

class ControllerLink : public Zocc::CCommu {
  public:
    // Logs in to the controller the TCP descriptor names; throws when it
    // cannot.
    explicit ControllerLink(const std::string& descriptor);

    const std::string& descriptor() const { return descriptor_; }
    // Where the progress of the next transfer goes (null: nowhere).
    void report_progress_to(Zocc::DapiProgressFn progress, void* context, const char* text);
    void on_progress(std::int32_t done, std::int32_t total) override;

  private:
    std::string descriptor_;
    Zocc::DapiProgressFn progress_ = nullptr;
    void* context_ = nullptr;
    const char* text_ = nullptr;
};

// A logged-in session to the controller, taken for one call and handed back
// for the next when it goes out of scope.
class LinkLease {
  public:
    // Reuses an idle session to the same controller whose connection still
    // lives, or logs in anew; throws when the controller cannot be reached.
    explicit LinkLease(const std::string& descriptor);
    ~LinkLease();
    LinkLease(const LinkLease&) = delete;
    LinkLease& operator=(const LinkLease&) = delete;

    ControllerLink& operator*() const { return *link_; }
    ControllerLink* operator->() const { return link_.get(); }

  private:
    std::unique_ptr<ControllerLink> link_;
};

}  // namespace dapi
