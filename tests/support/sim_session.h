// A simulator on a free loopback port with one session open on it through
// the C interface.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/qorsim.h"
#include "support/export_helpers.h"

namespace lumo_test {

inline std::string tcp_descriptor(const qorsim::Simulator& sim, int conn_timeout = 3000) {
    return "TCP 127.0.0.1 " + std::to_string(sim.port()) + " " + std::to_string(conn_timeout) +
           " 1";
}

class SimSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start());
        ASSERT_EQ(LumoConnect(tcp_descriptor(sim).c_str(), &handle), 0) << last_error();
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(LumoDisconnect(handle), 0);
        }
    }
    // What the controller received from the session since the login and the
    // probe, as it arrived.
    std::string received() { return sim.received(0); }

    qorsim::Simulator sim;
    void* handle = nullptr;
};

}  // namespace lumo_test
