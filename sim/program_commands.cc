/*
 * Carries out the terminal commands that list, show and delete stored programs. Arguments are
 * checked before the store is touched. Printing works on copies from the store, so its lock is not
 * held while lines go out.
 */
#include "sim/program_commands.h"

#include <string>

#include "sim/error_messages.h"
#include "sim/terminal.h"
#include "sim/transfer_commands.h"

namespace qorsim {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The one program name of args; reports the error and gives nothing otherwise.
std::string_view program_name(Terminal& t, std::string_view args) {
    // The result is a view into args. An empty one means the error is already reported, so callers
    // simply return.
    std::string_view name = trim(args);
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
        t.report_error(error::kSyntax);
        return {};
    }
    return name;
}

}  // namespace

void directory_command(Terminal& t, std::string_view args) {
    if (!trim(args).empty()) return t.report_error(error::kSyntax);
    for (const Program& program : t.controller().programs().all()) {
        if (!t.print_line(program.name)) return;
    }
}

void list_command(Terminal& t, std::string_view args) {
    std::string_view name = program_name(t, args);
    if (name.empty()) return;
    auto program = t.controller().programs().find(name);
    if (!program) return t.report_error(error::kNoSuchProgram, name);
    for (const std::string& line : program->lines) {
        if (!t.print_line(line)) return;
    }
}

void delete_command(Terminal& t, std::string_view args) {
    std::string_view name = program_name(t, args);
    if (name.empty()) return;
    // Checked before the question, so nobody is asked to confirm deleting a missing program.
    if (!t.controller().programs().contains(name)) {
        return t.report_error(error::kNoSuchProgram, name);
    }
    if (t.options().questions) {
        std::string answer;
        if (!t.ask(kOverwriteQuestion, answer) || trim(answer) != "1") return;
    }
    // The store is not locked while the question waits, so another terminal may have erased the
    // program by now; erase then does nothing.
    t.controller().programs().erase(name);
}

}  // namespace qorsim
