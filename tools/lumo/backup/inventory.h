// The inventory of a backup: which controllers there are, how to reach them
// and what to save from each, read from a TOML file:
//
//   push = "origin"            the git remote (a name or a URL) each run pushes to
//
//   [hooks]
//   after_run = ["mail-report", "--to", "controls"]   run after each run
//
//   [defaults]                 keys every controller takes unless it sets its own
//   timeout_ms = 5000
//
//   [controllers.cell1-robot]  one table per controller; the name is its folder
//   descriptor = "TCP 10.0.0.11"
//   programs = ["main", "pick"]    absent: all programs
//   qualifier = "/Q"
//   tags = ["line1"]
//   deadline_ms = 600000       the whole save, at most
//   retries = 2                tries again after a failure, retry_delay_ms apart
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumo_tool::backup {

struct Controller {
    std::string name;
    std::string descriptor;
    std::vector<std::string> programs;  // empty: all
    std::string qualifier;              // the SAVE option text, e.g. "/Q"
    int timeout_ms = 5000;
    // The most a whole save may take, connect included: a controller that
    // trickles its file holds a job no longer than this.
    int deadline_ms = 600'000;
    int retries = 0;  // further tries after a failure
    int retry_delay_ms = 5000;
    std::vector<std::string> tags;
};

// A bad inventory; what() reads "FILE:LINE: key KEY: problem".
class InventoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Inventory {
    std::vector<Controller> controllers;  // in the order the file names them
    std::string push;                     // the git remote to push to; empty: none
    std::vector<std::string> after_run;   // the hook: a program and its arguments
};

Inventory read_inventory(const std::string& path);

// A name that is a folder of its own on every file system: letters, digits,
// '_', '-' and '.', not beginning with '.' or '-', not ending with '.', at
// most 64 bytes, not a device name of Windows.
bool is_safe_folder_name(std::string_view name);
bool is_windows_device_name(std::string_view name);

// The controllers named or carrying one of the tags (both lists empty
// select all). Throws InventoryError for a name the inventory lacks.
std::vector<Controller> select_controllers(const std::vector<Controller>& all,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& tags);

}  // namespace lumo_tool::backup
