#include "tools/lumo/backup/restore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "lumo.h"
#include "tools/lumo/backup/git_archive.h"
#include "tools/lumo/backup/program_files.h"
#include "tools/lumo/backup/snapshot.h"
#include "tools/lumo/connection.h"
#include "tools/lumo/failure_text.h"
#include "tools/lumo/terminal_text.h"

namespace lumo_tool::backup {

namespace fs = std::filesystem;

namespace {

constexpr int kFailed = 1;
constexpr char kLoadFile[] = "restore.pg";

// The controller's questions whether to replace a program it already has,
// by a part of their text, with the answers that replace it and that keep it.
struct ReplaceQuestion {
    const char* text;
    const char* replace;
    const char* keep;
};
// The digits do not mean the same in all rows: 1 replaces in the yes/no questions but keeps in
// those that offer 9. The first row found in a line wins. "1, No:0)" is also part of the first
// row's text, which does no harm as both have the same answers.
const ReplaceQuestion kReplaceQuestions[] = {
    {"(Yes:1, No:0)", "1\r\n", "0\r\n"},
    {"(Kylla:1, Ei:0)", "1\r\n", "0\r\n"},
    {"(Ja:1, Nein:0)", "1\r\n", "0\r\n"},
    {"1, No:0)", "1\r\n", "0\r\n"},
    {"1:Skip, 9:Force load", "9\r\n", "1\r\n"},
    {"1:Saltare, 9:Caricare forza", "9\r\n", "1\r\n"},
    {"1:Yes, 0:No / 2:", "1\r\n", "0\r\n"},
    {"1:Si, 0:No / 2:", "1\r\n", "0\r\n"},
    {"1:Kylla, 0:Ei / 2:", "1\r\n", "0\r\n"},
    {"1:Ja, 0:Nein / 2:", "1\r\n", "0\r\n"},
    // The Japanese questions, in code page 932 as the controller sends them.
    {"\x28\x82\xcd\x82\xa2\x3a\x82\x50\x2c\x20\x82\xa2\x82\xa2\x82\xa6\x3a\x82\x4f\x29", "1\r\n",
     "0\r\n"},
    {"\x82\x50\x81\x46\x83\x58\x83\x4c\x83\x62\x83\x76\x2c\x20\x82\x58\x81\x46\x8b\xad\x90\xa7\x83"
     "\x8d\x81\x5b\x83\x68",
     "9\r\n", "1\r\n"},
    {"\x81\x69\x82\x50\x81\x46\x82\xcd\x82\xa2\x81\x43\x82\x4f\x81\x46\x82\xa2\x82\xa2\x82\xa6\x81"
     "\x5e\x82\x51\x81\x46",
     "1\r\n", "0\r\n"},
};

std::string upper(std::string text) {
    // The cast is needed because toupper is undefined for negative values other than EOF, which
    // bytes from 0x80 up are where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool is_name_byte(char c) {
    // The dot belongs to a name, so "pick" is not found in "pick.up".
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// True when word stands in line as a word of its own, in any letter case.
bool mentions(const std::string& line, const std::string& word) {
    std::string l = upper(line), w = upper(word);
    // A hit inside a longer name does not end the search: in "pick2 pick" the hit at 0 fails
    // because of the '2', and the one at 6 counts.
    for (std::size_t at = l.find(w); at != std::string::npos; at = l.find(w, at + 1)) {
        bool starts = at == 0 || !is_name_byte(l[at - 1]);
        bool ends = at + w.size() == l.size() || !is_name_byte(l[at + w.size()]);
        if (starts && ends) return true;
    }
    return false;
}

// The controller's summary of a load, "Load completed: 2 loaded, 1 skipped",
// where it is one this tool knows; a controller speaking another language
// says the same in words this tool does not read.
struct LoadSummary {
    int loaded = 0;
    int skipped = 0;
};
std::optional<LoadSummary> load_summary(const std::string& line) {
    constexpr std::string_view kStart = "Load completed: ";
    std::size_t at = line.find(kStart);
    if (at == std::string::npos) return std::nullopt;
    LoadSummary summary;
    if (std::sscanf(line.c_str() + at + kStart.size(), "%d loaded, %d skipped", &summary.loaded,
                    &summary.skipped) != 2) {
        return std::nullopt;
    }
    return summary;
}

// An error line of the controller, "(E0202) Program has no .END: a".
bool is_error_line(const std::string& line) {
    std::size_t at = line.find("(E");
    if (at == std::string::npos) return false;
    std::size_t digits = at + 2;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    return digits > at + 2 && digits < line.size() && line[digits] == ')';
}

std::string without_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// What the questions of one load need; the library calls back on the
// loading thread with nothing but the handle.
struct LoadDialogue {
    bool keep = false;
    std::vector<std::string> names;  // the programs of the loaded file
    std::string last_named;          // the program the controller spoke of last
    std::vector<std::string> skipped;
    std::optional<LoadSummary> summary;
    // The controller's error lines: by the program they name, and those
    // that name none.
    std::map<std::string, std::string> rejected;
    std::vector<std::string> errors;
    std::string answer;  // stays valid after the callback returns
};
// Points at a local of run_restore while LumoLoad runs and is null otherwise. Being thread-local,
// it keeps loads on different threads apart.
thread_local LoadDialogue* dialogue = nullptr;

unsigned char LUMO_STDCALL on_question(const char* text, const char** answer, void*) {
    std::string line(text);
    if (line.empty() || dialogue == nullptr) return 0;  // a quiet spell
    std::string shown = to_display(line);
    if (shown.back() != '\n') shown += '\n';
    std::fputs(shown.c_str(), stdout);
    std::fflush(stdout);
    std::string named;
    for (const std::string& name : dialogue->names) {
        if (mentions(line, name)) named = dialogue->last_named = name;
    }
    if (auto summary = load_summary(line)) dialogue->summary = summary;
    if (is_error_line(line)) {
        std::string error = to_display(without_line_end(line));
        if (named.empty())
            dialogue->errors.push_back(error);
        else
            dialogue->rejected.emplace(named, error);
    }
    for (const ReplaceQuestion& q : kReplaceQuestions) {
        if (line.find(q.text) == std::string::npos) continue;
        if (dialogue->keep) {
            dialogue->skipped.push_back(dialogue->last_named.empty() ? "(a program)"
                                                                     : dialogue->last_named);
        }
        dialogue->answer = dialogue->keep ? q.keep : q.replace;
        *answer = dialogue->answer.c_str();
        return 1;
    }
    return 0;  // the library's answer tables answer the rest
}

// The snapshot's files of the controller, as they are or at a revision.
class SnapshotSource {
  public:
    SnapshotSource(const RestoreRequest& request, const std::string& controller)
        : request_(request), folder_(controller) {
        if (request.from.empty()) return;
        git_ = std::make_unique<GitArchive>(request.archive, false);
        if (!git_->has_revision(request.from)) {
            throw std::runtime_error("no revision " + request.from +
                                     " in the archive's repository");
        }
    }

    // path is relative to the controller's folder, with '/' between its parts. A missing file and
    // any GitError both give nullopt, which the caller turns into its own message.
    std::optional<std::string> read(const std::string& path) {
        if (git_) {
            try {
                return git_->read(request_.from, folder_ + "/" + path);
            } catch (const GitError&) {
                return std::nullopt;
            }
        }
        std::ifstream in(request_.archive / folder_ / path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> program_files() {
        if (git_) return git_->list(request_.from, folder_ + "/" + kProgramFolder);
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception;
        // reading the wanted program then fails with a message that names it.
        for (const auto& e :
             fs::directory_iterator(request_.archive / folder_ / kProgramFolder, ec))
            names.push_back(e.path().filename().string());
        return names;
    }

  private:
    // Only a reference, so the request must outlive this object.
    const RestoreRequest& request_;
    std::string folder_;
    std::unique_ptr<GitArchive> git_;
};

std::string where(const RestoreRequest& request, const std::string& controller) {
    return "the snapshot of " + controller + (request.from.empty() ? "" : " at " + request.from);
}

// The text to load; throws std::runtime_error when the snapshot lacks it.
std::string text_to_load(const RestoreRequest& request, const std::string& controller) {
    SnapshotSource source(request, controller);
    if (request.programs.empty()) {
        auto whole = source.read(kWholeFile);
        if (!whole) {
            throw std::runtime_error("no snapshot of " + controller +
                                     (request.from.empty() ? "" : " at " + request.from));
        }
        return *whole;
    }
    std::vector<std::string> files = source.program_files();
    std::string text;
    for (const std::string& wanted : request.programs) {
        // The controller does not tell names apart by letter case; the
        // archive does, so the exact name goes first.
        std::string file = program_file_name(wanted);
        // "Pick" is first looked for as "^pick.pg". If the archive only has "pick.pg", both names
        // compare as "PICK" and that file is taken; of several such files the last one listed
        // wins. With no match file keeps the exact name, and the read below reports the program as
        // missing.
        if (std::find(files.begin(), files.end(), file) == files.end()) {
            for (const std::string& f : files) {
                if (upper(program_name_of_file(f)) == upper(wanted)) file = f;
            }
        }
        auto program = source.read(std::string(kProgramFolder) + "/" + file);
        if (!program) {
            throw std::runtime_error("no program " + wanted + " in " + where(request, controller));
        }
        // Joined in the order of the request, not of the saved file.
        text += *program;
    }
    return text;
}

int fail(const std::string& text) {
    // Puts the controller's lines out before the error, so the two stay in order when both streams
    // go to one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "lumo: %s\n", text.c_str());
    return kFailed;
}

std::string program_count(std::size_t n) {
    return std::to_string(n) + " program" + (n == 1 ? "" : "s");
}

std::string join(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : separator) + w;
    return text;
}

// What became of each program of the load, by what the controller said: a
// program is loaded only when the controller's summary confirms it.
int report_load(const std::string& controller, const LoadDialogue& load) {
    std::vector<std::string> pending, problems;
    for (const std::string& name : load.names) {
        if (std::find(load.skipped.begin(), load.skipped.end(), name) != load.skipped.end())
            continue;
        if (auto r = load.rejected.find(name); r != load.rejected.end()) {
            problems.push_back(name + ": rejected: " + r->second);
            continue;
        }
        pending.push_back(name);
    }
    std::size_t confirmed = 0;
    if (load.summary && static_cast<std::size_t>(load.summary->loaded) == pending.size()) {
        confirmed = pending.size();
    } else if (!load.errors.empty() && (!load.summary || load.summary->loaded == 0)) {
        for (const std::string& name : pending)
            problems.push_back(name + ": rejected: " + load.errors.front());
    } else {
        std::string why = load.summary
                              ? "the controller loaded " + std::to_string(load.summary->loaded) +
                                    " of " + std::to_string(pending.size())
                              : "the controller did not say it loaded it";
        if (!load.errors.empty()) why += "; " + load.errors.front();
        for (const std::string& name : pending)
            problems.push_back(name + ": not confirmed (" + why + ")");
    }
    std::fflush(stdout);
    if (!load.skipped.empty()) {
        std::fprintf(stderr, "%s kept its own %s (--no)\n", controller.c_str(),
                     join(load.skipped, ", ").c_str());
    }
    for (const std::string& p : problems)
        std::fprintf(stderr, "lumo: %s: %s\n", controller.c_str(), p.c_str());
    std::size_t wanted = load.names.size() - load.skipped.size();
    if (confirmed == wanted) {
        std::fprintf(stderr, "restored %s into %s\n", program_count(confirmed).c_str(),
                     controller.c_str());
        return 0;
    }
    std::fprintf(stderr, "restored %zu of %s into %s\n", confirmed, program_count(wanted).c_str(),
                 controller.c_str());
    return kFailed;
}

}  // namespace

int run_restore(const Controller& controller, const RestoreRequest& request) {
    std::string text;
    try {
        text = text_to_load(request, controller.name);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The library cannot send a NUL byte and refuses such a file whole: the
    // line is named before anything is sent.
    if (std::size_t nul = text.find('\0'); nul != std::string::npos) {
        std::size_t line =
            1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + nul, '\n'));
        return fail("line " + std::to_string(line) +
                    " of the text to load holds a NUL byte, "
                    "which cannot be sent to the controller");
    }
    LoadDialogue questions;
    questions.keep = request.keep;
    for (const SavedProgram& p : split_programs(text).programs) questions.names.push_back(p.name);

    std::string error;
    SessionTarget target;
    target.descriptor = controller.descriptor;
    auto connection = Connection::open(target, nullptr, &error);
    if (!connection) return fail(error);
    if (request.dry_run) {
        std::printf("would load %s into %s: %s\n", program_count(questions.names.size()).c_str(),
                    controller.name.c_str(), join(questions.names, ", ").c_str());
        std::fflush(stdout);
        return 0;
    }
    // The controller's error number stays from whatever failed last: only
    // one that the load changed, or an error line during it, is the load's.
    std::string error_before;
    bool knew_before = qor_error(connection->handle(), controller.timeout_ms, &error_before);
    bool loaded = false;
    try {
        ScratchPlace scratch(fs::temp_directory_path(), "lumo-restore-" + controller.name);
        fs::path file = scratch.path() / kLoadFile;
        {
            std::ofstream out(file, std::ios::binary);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            if (!out) return fail("cannot write " + file.string());
        }
        dialogue = &questions;
        loaded = LumoLoad(connection->handle(), file.string().c_str(), nullptr,
                          controller.timeout_ms, on_question, nullptr) == 0;
        dialogue = nullptr;
        if (!loaded) error = connection->error_text();
    } catch (const std::exception& e) {
        dialogue = nullptr;
        return fail(e.what());
    }
    if (!loaded) return fail(plain_failure(error, controller.timeout_ms));
    std::string error_after;
    if (qor_error(connection->handle(), controller.timeout_ms, &error_after) &&
        upper(error_after) != "NO ERROR" && questions.errors.empty() &&
        questions.rejected.empty() && (!knew_before || error_after != error_before)) {
        questions.errors.push_back(error_after);
    }
    return report_load(controller.name, questions);
}

}  // namespace lumo_tool::backup
