/*
 * Assembles programs from text that may be cut at any byte and reports them as events in text
 * order. Feeding joins the pieces into lines, and each complete line is judged by whether a
 * program is open. Finishing must follow the last piece, or an unterminated last line and an
 * unclosed program go unreported.
 */
#include "sim/program_reader.h"

#include <optional>
#include <utility>

namespace qorsim {

void ProgramReader::feed(std::string_view bytes, std::vector<Event>& events) {
    while (!bytes.empty()) {
        std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            partial_.append(bytes);
            return;
        }
        partial_.append(bytes.substr(0, lf));
        bytes.remove_prefix(lf + 1);
        // The CR is removed only once the line is whole, so a CR LF split between two pieces still
        // works.
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        take_line(std::exchange(partial_, std::string()), events);
    }
}

void ProgramReader::finish(std::vector<Event>& events) {
    if (!partial_.empty() && partial_.back() == '\x1a') partial_.pop_back();
    if (!partial_.empty()) take_line(std::exchange(partial_, std::string()), events);
    if (in_program_) abandon_current(events);
}

void ProgramReader::take_line(std::string line, std::vector<Event>& events) {
    if (std::optional<std::string> name = program_header_name(line)) {
        // A header inside an open program gives up the old one as a problem and starts the new one
        // normally.
        if (in_program_) abandon_current(events);
        in_program_ = true;
        current_ = Program{*name, {std::move(line)}};
        events.push_back({Event::Kind::kBegin, *name, {}, {}});
        return;
    }
    if (!in_program_) return;
    bool end = is_program_end(line);
    current_.lines.push_back(std::move(line));
    if (!end) return;
    in_program_ = false;
    // Copied first, because current_ is moved into the same event.
    std::string name = current_.name;
    events.push_back({Event::Kind::kProgram, std::move(name), std::move(current_), {}});
    current_ = {};
}

void ProgramReader::abandon_current(std::vector<Event>& events) {
    in_program_ = false;
    events.push_back({Event::Kind::kProblem, current_.name, {}, "no .END"});
    current_ = {};
}

std::vector<Program> read_programs(std::string_view text, std::vector<std::string>* problems) {
    ProgramReader reader;
    std::vector<ProgramReader::Event> events;
    reader.feed(text, events);
    reader.finish(events);
    std::vector<Program> programs;
    for (ProgramReader::Event& event : events) {
        if (event.kind == ProgramReader::Event::Kind::kProgram) {
            programs.push_back(std::move(event.program));
        } else if (event.kind == ProgramReader::Event::Kind::kProblem && problems != nullptr) {
            problems->push_back("program " + event.name + ": " + event.problem);
        }
    }
    return programs;
}

}  // namespace qorsim
