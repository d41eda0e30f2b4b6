// The tool's command line in the order the parser wants it. A person puts
// options where they come to mind: "lumo cmd type 1 -d D" or
// "lumo load -d D file". After the subcommand, every word that is one of the
// tool's options (with its value) is taken as such, wherever it stands; for
// cmd every other word belongs to the controller's command, also one that
// begins with '-' ("lumo cmd type -1"), and "--" ends the options.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace lumo_tool {

// The words after the program's name, rearranged into "[options] SUBCOMMAND
// [its options] -- [its words]". False with *error set when a word where the
// subcommand belongs names none. words_subcommand is the subcommand whose
// words are all the controller's.
bool arrange_arguments(const CLI::App& app, const std::string& words_subcommand,
                       std::vector<std::string>* args, std::string* error);

}  // namespace lumo_tool
