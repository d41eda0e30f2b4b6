// A session over a socket pair with its receiver running, for the tests of
// its communication log: scratch paths for the log files, and a way to wait
// until the receiver has stored what the test fed it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/scratch_dir.h"
#include "support/socket_transport.h"

namespace lumo_test {

class LogSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = std::make_unique<SocketTransport>(&owner);
        session->connect();
        session->show_first_prompt();
    }
    std::string path(const char* name) { return (dir / name).string(); }
    static std::string read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Feeds bytes and waits until the receiver has stored the marker line.
    void receive(const std::string& bytes) {
        session->feed(bytes + "sync\n");
        std::string line;
        bool timeouted;
        while (session->recv_buffer().get(&line, 2000, &timeouted) >= 0 &&
               line.find("sync") == std::string::npos) {
        }
    }

    lumo_test::ScratchDir scratch;
    const std::filesystem::path dir = scratch.path();
    ScriptedOwner owner;
    std::unique_ptr<SocketTransport> session;
};

}  // namespace lumo_test
