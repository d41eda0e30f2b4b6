/*
 * Runs LOAD and SAVE as dialogues of coded requests to the host, which holds the files. LOAD opens
 * with 'A', reads with 'C' until the end mark and feeds the data to a ProgramReader, whose events
 * LoadSession turns into stored programs and questions. SAVE opens with 'B' and sends one 'D' per
 * program line, then the end mark. Both close with 'E' through close_file(). The steps are
 * templates over the dialogue type, so BlockDialogue must offer the same calls as FileDialogue and
 * use its Reply and Wait.
 */
#include "sim/transfer_commands.h"

#include <string>
#include <vector>

#include "sim/block_dialogue.h"
#include "sim/error_messages.h"
#include "sim/file_dialogue.h"
#include "sim/program_reader.h"
#include "sim/terminal.h"

namespace qorsim {

namespace {

// Marks the end of a file in both directions: LOAD stops at a reply equal to it, SAVE sends it as
// its last 'D'.
const std::string kEndOfData(1, '\x1a');

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, std::string_view separators) {
    std::vector<std::string_view> words;
    while (!s.empty()) {
        std::size_t start = s.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        std::size_t end = s.find_first_of(separators, start);
        // When end is npos the length is cut to the rest of s. With blank and comma as separators,
        // "a, b" gives "a" and "b"; a run of separators yields no empty word.
        words.push_back(s.substr(start, end - start));
        s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    }
    return words;
}

// One request and its reply. False, after an error line when the host
// stayed quiet, when the transfer cannot go on.
template <typename Dialogue>
bool exchange(Terminal& t, Dialogue& dialogue, char code, std::string_view file,
              FileDialogue::Reply& reply) {
    dialogue.request(code);
    switch (dialogue.await(code, reply)) {
        case FileDialogue::Wait::kReply:
            return true;
        case FileDialogue::Wait::kTimedOut:
            t.report_error(error::kNoReply, file);
            return false;
        // No error line here, as the connection is gone.
        case FileDialogue::Wait::kClosed:
            return false;
    }
    return false;
}

// Asks to close the file; false when the transfer has to end here.
template <typename Dialogue>
bool close_file(Terminal& t, Dialogue& dialogue, std::string_view file) {
    const Options& o = t.options();
    FileDialogue::Reply reply;
    // This fault puts an extra 'F' request before the close; its reply must arrive, but its status
    // is ignored.
    if (o.transfer_fault == TransferFault::kNop && !exchange(t, dialogue, 'F', file, reply)) {
        return false;
    }
    // No close request is sent, yet the caller goes on as if the file had been closed.
    if (o.transfer_fault == TransferFault::kNoClose) return true;
    if (!exchange(t, dialogue, 'E', file, reply)) return false;
    if (reply.status != 0) {
        t.report_error(error::kFileClose, file);
        return false;
    }
    return true;
}

// The faults that strike at the first block or line; true when one did.
bool strike_mid_transfer(Terminal& t) {
    switch (t.options().transfer_fault) {
        case TransferFault::kSilent:
            // Flushed first, so that text printed before the fault still goes out; after mute(),
            // write() drops everything, the prompt included.
            t.flush();
            t.mute();
            return true;
        case TransferFault::kDrop:
            t.hang_up();
            return true;
        default:
            return false;
    }
}

bool is_yes(std::string_view answer) {
    // Only 1 is a yes: " 1 " counts, while "yes" and an empty answer do not.
    return trim(answer) == "1";
}

// What one LOAD does with the programs of the text as it arrives.
class LoadSession {
  public:
    explicit LoadSession(Terminal& t) : t_(t) {}

    // False when the connection ended during a question.
    bool take(std::vector<ProgramReader::Event>& events) {
        for (ProgramReader::Event& event : events) {
            switch (event.kind) {
                case ProgramReader::Event::Kind::kBegin:
                    if (!begin(event.name)) return false;
                    break;
                case ProgramReader::Event::Kind::kProgram:
                    if (skip_) {
                        ++skipped_;
                    } else {
                        // Stored at once, so a LOAD that breaks off later keeps the programs read
                        // so far.
                        t_.controller().programs().store(std::move(event.program));
                        ++loaded_;
                    }
                    break;
                case ProgramReader::Event::Kind::kProblem: {
                    t_.report_error(error::kProgramIncomplete, event.name);
                    std::string answer;
                    // The question only holds the load up until the host answers; the answer
                    // itself is not looked at.
                    if (t_.options().questions && !t_.ask(kConfirmQuestion, answer)) return false;
                    break;
                }
            }
        }
        events.clear();
        return true;
    }

    std::string summary() const {
        return "Load completed: " + std::to_string(loaded_) + " loaded, " +
               std::to_string(skipped_) + " skipped";
    }

  private:
    bool begin(const std::string& name) {
        skip_ = false;
        // With questions off an existing program is replaced without asking. A new name that
        // occurs twice in one text asks the second time, as the first copy is stored by then.
        if (!t_.options().questions || !t_.controller().programs().contains(name)) return true;
        t_.print_line("Program " + name + " already exists.");
        std::string answer;
        if (!t_.ask(kOverwriteQuestion, answer)) return false;
        skip_ = !is_yes(answer);
        return true;
    }

    Terminal& t_;
    // Set by begin() for the program that follows, and reset at the next one.
    bool skip_ = false;
    int loaded_ = 0;
    int skipped_ = 0;
};

// LOAD and SAVE run the same steps over the terminal's file dialogue and,
// on a serial line, over the block protocol.
template <typename Dialogue>
void run_load(Terminal& t, std::string_view args) {
    std::vector<std::string_view> words = split(args, " \t");
    // One word is the file; of two, the first must start with '/' and is not looked at further.
    // split() yields no empty words, so front() is valid.
    if (words.empty() || words.size() > 2 || (words.size() == 2 && words[0].front() != '/')) {
        return t.report_error(error::kSyntax);
    }
    const std::string file(words.back());
    // Refers to the terminal's own copy of the switches, which run() refreshes between commands,
    // so the chosen fault stays the same throughout the transfer.
    const Options& o = t.options();
    t.print_line("Loading...(" + file + ")");

    Dialogue dialogue(t, o.reply_timeout_ms);
    FileDialogue::Reply reply;
    if (!exchange(t, dialogue, 'A', file, reply)) return;
    if (reply.status != 0) return t.report_error(error::kFileOpen, file);
    if (o.transfer_fault == TransferFault::kReopen && !exchange(t, dialogue, 'A', file, reply)) {
        return;
    }

    ProgramReader reader;
    LoadSession session(t);
    std::vector<ProgramReader::Event> events;
    for (bool first = true;; first = false) {
        if (!exchange(t, dialogue, 'C', file, reply)) return;
        if (reply.status != 0) {
            t.report_error(error::kFileRead, file);
            close_file(t, dialogue, file);
            return;
        }
        // The fault strikes after the first good reply and before its data is used, so nothing has
        // been stored yet.
        if (first && strike_mid_transfer(t)) return;
        if (reply.data == kEndOfData) break;
        reader.feed(reply.data, events);
        if (!session.take(events)) return;
    }
    // Tells the reader that the text is over; what it still reports goes through the session as
    // well.
    reader.finish(events);
    if (!session.take(events)) return;
    if (!close_file(t, dialogue, file)) return;
    t.print_line(session.summary());
}

template <typename Dialogue>
void run_save(Terminal& t, std::string_view args) {
    args = trim(args);
    if (!args.empty() && args.front() == '/') {
        std::size_t end = args.find_first_of(" \t");
        // "/x f=a,b" becomes "f=a,b"; a lone "/x" becomes empty and ends as a syntax error below.
        args = end == std::string_view::npos ? std::string_view() : trim(args.substr(end));
    }
    std::size_t eq = args.find('=');
    // Without '=' eq is npos and substr() gives the whole text, so "f g" fails the test for inner
    // blanks.
    const std::string file(trim(args.substr(0, eq)));
    if (file.empty() || file.find_first_of(" \t") != std::string::npos) {
        return t.report_error(error::kSyntax);
    }
    const Options& o = t.options();

    // Holds its own programs, so a change of the program memory by another connection does not
    // disturb a running save.
    std::vector<Program> selection;
    if (eq == std::string_view::npos) {
        selection = t.controller().programs().all();
    } else {
        // "f=" selects nothing and ends in kNothingToSave; a name given twice is saved and counted
        // twice.
        for (std::string_view name : split(args.substr(eq + 1), " \t,")) {
            if (auto program = t.controller().programs().find(name)) {
                selection.push_back(std::move(*program));
                continue;
            }
            t.report_error(error::kNoSuchProgram, name);
            std::string answer;
            if (o.questions && !t.ask(kConfirmQuestion, answer)) return;
        }
    }
    if (selection.empty()) return t.report_error(error::kNothingToSave);
    t.print_line("Saving...(" + file + ")");

    Dialogue dialogue(t, o.reply_timeout_ms);
    FileDialogue::Reply reply;
    for (;;) {
        if (!exchange(t, dialogue, 'B', file, reply)) return;
        if (reply.status == 0) break;
        t.report_error(error::kFileOpen, file);
        std::string answer;
        // Only the answer 9 tries the open again; any other answer, or questions switched off,
        // gives the save up.
        if (!o.questions || !t.ask(kRetryQuestion, answer) || trim(answer) != "9") return;
    }
    if (o.transfer_fault == TransferFault::kReopen && !exchange(t, dialogue, 'B', file, reply)) {
        return;
    }

    bool first = true;
    for (const Program& program : selection) {
        for (const std::string& line : program.lines) {
            // Lines are sent without an await() for each, so a failed write is found through
            // failed_writes(), here or after the close.
            if (!dialogue.request('D', line)) return;
            if (first) {
                first = false;
                // Reached only once a line was sent, so a selection of programs without lines
                // never triggers the fault.
                if (strike_mid_transfer(t)) return;
            }
            dialogue.poll();
            if (dialogue.failed_writes() > 0) {
                t.report_error(error::kFileWrite, file);
                close_file(t, dialogue, file);
                return;
            }
        }
    }
    dialogue.request('D', kEndOfData);
    if (!close_file(t, dialogue, file)) return;
    // A write that failed late is known by now: its reply came before the
    // reply to the close.
    if (dialogue.failed_writes() > 0) return t.report_error(error::kFileWrite, file);
    t.print_line("Save completed: " + std::to_string(selection.size()) + " programs");
}

}  // namespace

void load_command(Terminal& t, std::string_view args) {
    if (t.serial_line()) return run_load<BlockDialogue>(t, args);
    run_load<FileDialogue>(t, args);
}

void save_command(Terminal& t, std::string_view args) {
    if (t.serial_line()) return run_save<BlockDialogue>(t, args);
    run_save<FileDialogue>(t, args);
}

}  // namespace qorsim
