// --sim: a qorsim of our own on a free loopback port, for one run of the tool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "port/child_process.h"

namespace lumo_tool {

class SimLauncher {
  public:
    // Finds qorsim beside the lumo program, else on PATH, starts it with
    // extra_args and waits until it listens; nullptr and *error on failure.
    static std::unique_ptr<SimLauncher> start(const std::vector<std::string>& extra_args,
                                              std::string* error);

    // Whether there is a qorsim to start.
    static bool found();

    // The descriptor that reaches it.
    const std::string& descriptor() const { return descriptor_; }

  private:
    SimLauncher(std::unique_ptr<port::ChildProcess> process, std::string descriptor)
        : process_(std::move(process)), descriptor_(std::move(descriptor)) {}

    std::unique_ptr<port::ChildProcess> process_;
    std::string descriptor_;
};

}  // namespace lumo_tool
