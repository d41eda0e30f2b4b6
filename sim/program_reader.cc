/*
 * Cuts arriving bytes into lines, has lines_ classify each one and gathers a program's lines until
 * its end line completes it. Pieces may break anywhere, since partial_ and current_ carry
 * unfinished work from one feed to the next. The caller ends with finish, which takes the last
 * line and reports a program still open; read_programs runs both steps over a whole text.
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
        // Checked on the joined line, so a CR that ended one piece is still dropped when its LF
        // starts the next.
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        take_line(std::exchange(partial_, std::string()), events);
    }
}

void ProgramReader::finish(std::vector<Event>& events) {
    // After a final LF the SUB stands alone, and removing it leaves no line to take.
    if (!partial_.empty() && partial_.back() == '\x1a') partial_.pop_back();
    if (!partial_.empty()) take_line(std::exchange(partial_, std::string()), events);
    if (lines_.inside()) {
        abandon_current(events);
        lines_ = {};
    }
}

void ProgramReader::take_line(std::string line, std::vector<Event>& events) {
    using Kind = program_text::ProgramLines::Kind;
    // Must be read before take moves lines_ on, or the kBegin case could not tell whether a
    // program was still open.
    bool was_inside = lines_.inside();
    switch (lines_.take(line)) {
        case Kind::kOutside:
            return;
        case Kind::kBegin:
            // A program cut off by the next one's header has no ".END".
            if (was_inside) abandon_current(events);
            current_ = Program{lines_.name(), {std::move(line)}};
            events.push_back({Event::Kind::kBegin, lines_.name(), {}, {}});
            return;
        case Kind::kInside:
            current_.lines.push_back(std::move(line));
            return;
        case Kind::kEnd: {
            current_.lines.push_back(std::move(line));
            // Copied first, because the same event moves current_ away.
            std::string name = current_.name;
            events.push_back({Event::Kind::kProgram, std::move(name), std::move(current_), {}});
            current_ = {};
            return;
        }
    }
}

void ProgramReader::abandon_current(std::vector<Event>& events) {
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
