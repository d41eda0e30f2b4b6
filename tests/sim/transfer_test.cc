// LOAD and SAVE over real loopback sockets, the test playing the host's side
// of the file dialogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/qorsim.h"
#include "support/host.h"
#include "support/host_transfer.h"

namespace qorsim_test {
namespace {

using qorsim::Options;
using qorsim::Program;
using qorsim::Simulator;
using qorsim::TransferFault;

// Eight CRLF lines, five in main and three in sub, with an empty line, parameters and quotes that
// must survive a round trip. The request strings expected below depend on that count: a full SAVE
// sends B, eight D lines, a D holding \x1a, and E, so adding a line here changes those
// expectations.
const std::string kTwoPrograms =
    ".PROGRAM main(a, b)\r\n"
    "  CALL sub\r\n"
    "\r\n"
    "  TYPE \"done\"\r\n"
    ".END\r\n"
    ".PROGRAM sub()\r\n"
    "  HOME\r\n"
    ".END\r\n";

// The prompts must match byte for byte, trailing blank included, since they serve both as keys for
// the scripted answers and as the expected question text. DELETE asks with kOverwrite too.
const std::string kOverwrite = "Are you sure ? (Yes:1, No:0) ";
const std::string kConfirm = "Confirm! (Press ENTER.)";
const std::string kRetry = "0:abort, 9:retry";

class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }

    // Returns void because the ASSERT macros leave the function with a bare return. The simulator
    // must be started before its port is handed to the host. A second call replaces the pair, so
    // connection 0 then means the first connection of the new simulator.
    void start(Options options) {
        sim_ = std::make_unique<Simulator>(std::move(options));
        ASSERT_TRUE(sim_->start());
        host_ = std::make_unique<Host>(sim_->port());
        ASSERT_TRUE(host_->login());
    }

    // Sends the command line and plays the host up to the prompt.
    void run(const std::string& command, HostFile& file) {
        host_->send(command + "\n");
        ASSERT_TRUE(file.serve(*host_)) << command;
        ASSERT_FALSE(file.lines.empty());
        EXPECT_EQ(file.lines.front(), command + "\r\n");  // the echo
    }

    // Yields the echo, the number and the prompt as one string. With no answer it yields an empty
    // string, so the caller's comparison fails instead of dereferencing nothing.
    std::string type_error() {
        auto answer = host_->command("type ERROR");
        return answer ? *answer : "";
    }

    // Each name is followed by a blank, the last one too, so expected values read like "main sub
    // ".
    static std::string names(const std::vector<Program>& programs) {
        std::string out;
        for (const Program& p : programs) out += p.name + " ";
        return out;
    }

    // Members are destroyed in reverse order, so the host goes before the simulator it is
    // connected to.
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Host> host_;
};

TEST_F(TransferTest, LoadThenSaveGivesBackTheSameBytes) {
    HostFile load;
    load.content = kTwoPrograms;
    run("LOAD using.rcc", load);
    // A opens the file, the first C fetches the whole short text, the second C finds the end, and
    // E closes.
    EXPECT_EQ(load.requests, (std::vector<std::string>{"A", "C", "C", "E"}));
    ASSERT_EQ(load.lines.size(), 3u);
    EXPECT_EQ(load.lines[1], "Loading...(using.rcc)\r\n");
    EXPECT_EQ(load.lines[2], "Load completed: 2 loaded, 0 skipped\r\n");
    EXPECT_TRUE(load.questions.empty());
    // Each request starts a line: the progress line ends before it.
    EXPECT_NE(sim_->received(0).find(std::string("\x02"
                                                 "A    0\x17",
                                                 8)),
              std::string::npos);

    ASSERT_EQ(sim_->programs().size(), 2u);
    // The lookup ignores case, while the stored name keeps the spelling of the loaded text.
    Program main = *sim_->program("MAIN");
    EXPECT_EQ(main.name, "main");
    EXPECT_EQ(main.lines, (std::vector<std::string>{".PROGRAM main(a, b)", "  CALL sub", "",
                                                    "  TYPE \"done\"", ".END"}));

    HostFile save;
    run("SAVE using.rcc", save);
    EXPECT_EQ(save.codes(), "BDDDDDDDDDE");
    EXPECT_EQ(save.requests[1], "D.PROGRAM main(a, b)");
    EXPECT_EQ(save.requests[3], "D");  // the empty line
    EXPECT_EQ(save.requests[9], std::string("D\x1a"));
    EXPECT_EQ(save.saved, kTwoPrograms);
    EXPECT_EQ(save.lines[1], "Saving...(using.rcc)\r\n");
    EXPECT_EQ(save.lines.back(), "Save completed: 2 programs\r\n");
    EXPECT_EQ(type_error(), "type ERROR\r\n0\r\n> ");
}

TEST_F(TransferTest, AMebibyteProgramRoundTrips) {
    std::string big = ".PROGRAM big()\r\n";
    // The number in each point name makes the lines differ, so a lost, repeated or swapped block
    // shows up in the comparison. The loop stops at 1048576 bytes or just above, before .END is
    // added.
    for (int i = 0; big.size() < (1u << 20); ++i) {
        big += "  POINT p" + std::to_string(i) + " = TRANS(1, 2, 3, 4, 5, 6)\r\n";
    }
    big += ".END\r\n";
    HostFile load;
    load.content = big;
    run("LOAD /Q using.rcc", load);
    // Two requests open and close the file, the division rounds the block count up, and the last 1
    // is the C that finds the end. For a file that fits one block this gives 2 + 1 + 1 = 4, as in
    // the test above.
    EXPECT_EQ(load.requests.size(), 2 + (big.size() + kBlockSize - 1) / kBlockSize + 1);
    HostFile save;
    run("SAVE/P using.rcc=big", save);
    EXPECT_EQ(save.saved.size(), big.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of a mebibyte
    // each.
    EXPECT_TRUE(save.saved == big);
}

TEST_F(TransferTest, AnExistingProgramIsReplacedOnlyAfterYes) {
    struct Case {
        const char* answer;
        const char* first_line;
    };
    const Case cases[] = {{"1\r\n", ".PROGRAM sub(x)"}, {"0\r\n", ".PROGRAM sub()"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The pass answered with 1 replaces sub, so memory is reset to the original pair before
        // each pass.
        sim_->clear_programs();
        sim_->store_program_text(kTwoPrograms);
        HostFile load;
        // Split into blocks of any size: the question comes between them.
        load.content = std::string(4000, '\n') + ".PROGRAM sub(x)\r\n.END\r\n";
        load.answers = {{kOverwrite, c.answer}};
        run("LOAD using.rcc", load);
        ASSERT_EQ(load.questions.size(), 1u);
        EXPECT_EQ(load.questions[0], kOverwrite);
        EXPECT_EQ(load.lines[2], "Program sub already exists.\r\n");
        EXPECT_EQ(load.lines[3], c.answer);  // the typed answer, echoed
        // 4000 newlines plus 23 bytes of program take two blocks, and the third C finds the end of
        // the file.
        EXPECT_EQ(load.codes(), "ACCCE");
        EXPECT_EQ(sim_->program("sub")->lines.front(), c.first_line);
        EXPECT_EQ(names(sim_->programs()), "main sub ");
    }
    // Without questions the program is replaced at once.
    sim_->update_options([](Options& o) { o.questions = false; });
    HostFile quiet;
    quiet.content = ".PROGRAM main()\r\n.END\r\n";
    run("LOAD using.rcc", quiet);
    EXPECT_TRUE(quiet.questions.empty());
    EXPECT_EQ(sim_->program("main")->lines.size(), 2u);
}

TEST_F(TransferTest, ProgramWithoutEndIsReportedAndConfirmed) {
    HostFile load;
    // The header line lies outside a program and is passed over without counting as skipped.
    // Program a is complete and stored; b reaches the \x1a without .END and is not.
    load.content = "header line\n.PROGRAM a()\n.END\n.PROGRAM b()\n  HOME\n\x1a";
    load.answers = {{kConfirm, "\r\n"}};
    run("LOAD using.rcc", load);
    EXPECT_EQ(load.lines[2], "(E0202) Program has no .END: b\r\n");
    EXPECT_EQ(load.questions, std::vector<std::string>{kConfirm});
    EXPECT_EQ(load.lines.back(), "Load completed: 1 loaded, 0 skipped\r\n");
    EXPECT_EQ(names(sim_->programs()), "a ");
    // The number is the one in the message without its leading zero: E0202 reads back as 202.
    EXPECT_EQ(type_error(), "type ERROR\r\n202\r\n> ");
}

TEST_F(TransferTest, SaveOfSelectedProgramsReportsMissingOnes) {
    sim_->store_program_text(kTwoPrograms);
    HostFile save;
    save.answers = {{kConfirm, "\r\n"}};
    // Names may be separated by a comma or a blank. The missing one is reported before the
    // transfer, and the others are saved in the order given, sub ahead of main.
    run("SAVE/P using.rcc=sub,nothere main", save);
    EXPECT_EQ(save.lines[1], "(E0201) Program does not exist: nothere\r\n");
    EXPECT_EQ(save.questions, std::vector<std::string>{kConfirm});
    EXPECT_EQ(save.saved,
              ".PROGRAM sub()\r\n  HOME\r\n.END\r\n.PROGRAM main(a, b)\r\n"
              "  CALL sub\r\n\r\n  TYPE \"done\"\r\n.END\r\n");

    HostFile none;
    none.answers = {{kConfirm, "\r\n"}};
    run("SAVE using.rcc=nothere", none);
    // With no program left to save, the host's file is not even opened.
    EXPECT_TRUE(none.requests.empty());
    EXPECT_EQ(none.lines.back(), "(E0203) No program to save\r\n");
}

TEST_F(TransferTest, FailedOpenOfTheSaveFileAsksToRetry) {
    sim_->store_program_text(kTwoPrograms);
    HostFile abort;
    abort.failing_opens = 1;
    abort.answers = {{kRetry, "0\r\n"}};
    run("SAVE using.rcc", abort);
    EXPECT_EQ(abort.codes(), "B");
    EXPECT_EQ(abort.lines[2], "(E0301) File open error: using.rcc\r\n");
    EXPECT_EQ(abort.questions, std::vector<std::string>{kRetry});

    HostFile retry;
    retry.failing_opens = 1;
    retry.answers = {{kRetry, "9\r\n"}};
    run("SAVE using.rcc", retry);
    // The first B fails, the answer 9 sends a second one, and from there the save runs in full:
    // nine D requests and E.
    EXPECT_EQ(retry.codes(), "BBDDDDDDDDDE");
    EXPECT_EQ(retry.saved, kTwoPrograms);

    sim_->update_options([](Options& o) { o.questions = false; });
    HostFile plain;
    plain.failing_opens = 1;
    run("SAVE using.rcc", plain);
    EXPECT_EQ(plain.codes(), "B");
    EXPECT_TRUE(plain.questions.empty());
    EXPECT_EQ(plain.lines.back(), "(E0301) File open error: using.rcc\r\n");
}

TEST_F(TransferTest, FailuresOfTheHostEndTheTransferWithAnError) {
    sim_->store_program_text(kTwoPrograms);
    HostFile write_fails;
    write_fails.failing_writes = true;
    run("SAVE using.rcc", write_fails);
    EXPECT_EQ(write_fails.lines.back(), "(E0303) File write error: using.rcc\r\n");
    EXPECT_EQ(write_fails.requests.back(), "E");  // the file is closed again
    EXPECT_LT(write_fails.requests.size(), 12u);

    HostFile open_fails;
    open_fails.failing_opens = 1;
    run("LOAD using.rcc", open_fails);
    EXPECT_EQ(open_fails.codes(), "A");
    EXPECT_EQ(open_fails.lines.back(), "(E0301) File open error: using.rcc\r\n");
    EXPECT_EQ(type_error(), "type ERROR\r\n301\r\n> ");

    // Shortened so that the wait for a host that does not answer ends quickly.
    sim_->update_options([](Options& o) { o.reply_timeout_ms = 100; });
    HostFile silent;
    silent.mute = true;
    run("LOAD using.rcc", silent);
    EXPECT_EQ(silent.codes(), "A");
    EXPECT_EQ(silent.lines.back(), "(E0304) No reply from host: using.rcc\r\n");
}

TEST_F(TransferTest, TransferFaults) {
    struct Case {
        TransferFault fault;
        const char* command;
        const char* codes;  // the requests, for faults that end with a prompt
    };
    // Compare with the undisturbed ACCE for LOAD and B, nine D, E for SAVE: kReopen doubles the
    // open, kNop puts an F before the close, and kNoClose leaves the E out. The transfer still
    // reports completion in each case.
    const Case finishing[] = {
        {TransferFault::kReopen, "LOAD using.rcc", "AACCE"},
        {TransferFault::kNop, "LOAD using.rcc", "ACCFE"},
        {TransferFault::kNoClose, "LOAD using.rcc", "ACC"},
        {TransferFault::kReopen, "SAVE using.rcc", "BBDDDDDDDDDE"},
        {TransferFault::kNoClose, "SAVE using.rcc", "BDDDDDDDDD"},
    };
    for (const Case& c : finishing) {
        SCOPED_TRACE(c.codes);
        sim_->update_options([&](Options& o) { o.transfer_fault = c.fault; });
        sim_->clear_programs();
        sim_->store_program_text(kTwoPrograms);
        HostFile file;
        file.content = kTwoPrograms;
        // Both programs are already stored when LOAD runs, so it asks before replacing them.
        file.answers = {{kOverwrite, "1\r\n"}};
        run(c.command, file);
        EXPECT_EQ(file.codes(), c.codes);
        // Skips the first letter and takes ten characters, so "Load completed" gives "oad comple".
        EXPECT_EQ(file.lines.back().substr(1, 10),
                  c.command[0] == 'L' ? "oad comple" : "ave comple");
    }
}

TEST_F(TransferTest, SilenceAndDropStrikeAfterTheFirstBlockOrLine) {
    struct Case {
        TransferFault fault;
        const char* command;
        const char* codes;
    };
    const Case cases[] = {
        {TransferFault::kSilent, "LOAD using.rcc", "AC"},
        {TransferFault::kDrop, "LOAD using.rcc", "AC"},
        {TransferFault::kSilent, "SAVE using.rcc", "BD"},
        {TransferFault::kDrop, "SAVE using.rcc", "BD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.codes);
        Options options;
        options.transfer_fault = c.fault;
        // Neither fault leaves a usable connection, so each case gets a fresh simulator and host.
        start(options);
        sim_->store_program_text(kTwoPrograms);
        HostFile file;
        file.content = kTwoPrograms;
        host_->send(std::string(c.command) + "\n");
        if (c.fault == TransferFault::kSilent) {
            file.stop_after = 2;
            ASSERT_TRUE(file.serve(*host_));
            // The controller has taken the host's last reply and says
            // nothing more, even to a new command, until it hangs up.
            std::string last_reply = c.command[0] == 'L' ? "\x02"
                                                           "C    0"
                                                         : "\x02"
                                                           "B    0";
            ASSERT_TRUE(sim_->wait_for_received(0, last_reply, kWait));
            host_->send("type 1\n");
            ASSERT_TRUE(sim_->wait_for_received(0, "type 1\n", kWait));
            // An empty read means silence only once the simulator has received the command and
            // finished with it. Dropping the connection then gives read_to_end its end.
            ASSERT_TRUE(sim_->wait_for_idle(0, kWait));
            sim_->drop(0);
            auto rest = host_->read_to_end();
            ASSERT_TRUE(rest);
            EXPECT_EQ(*rest, "");
        } else {
            // The connection ends before a prompt arrives, so serve reports failure.
            EXPECT_FALSE(file.serve(*host_));
        }
        EXPECT_EQ(file.codes(), c.codes);
        EXPECT_TRUE(sim_->wait_for_close(0, kWait));
    }
}

TEST_F(TransferTest, ProgramMemoryFromADirectoryAndItsCommands) {
    namespace fs = std::filesystem;
    // The port is in use by this simulator, which keeps the directory name distinct from that of a
    // test running alongside.
    fs::path dir = fs::temp_directory_path() / ("qorsim_programs_" + std::to_string(sim_->port()));
    fs::create_directories(dir);
    std::ofstream(dir / "b.pg", std::ios::binary) << kTwoPrograms;
    // The program named open has no .END: it becomes the single reported problem and is not
    // stored, while loading the directory still succeeds.
    std::ofstream(dir / "a.pg", std::ios::binary) << ".PROGRAM first()\n.END\n.PROGRAM open()\n";
    std::vector<std::string> problems;
    ASSERT_TRUE(sim_->store_program_dir(dir.string(), &problems));
    // The programs are already in memory, so the files can go. The next call then checks that a
    // missing directory is refused.
    fs::remove_all(dir);
    EXPECT_FALSE(sim_->store_program_dir(dir.string()));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("open"), std::string::npos);
    EXPECT_EQ(names(sim_->programs()), "first main sub ");

    auto directory = host_->command("DIRECTORY");
    ASSERT_TRUE(directory);
    EXPECT_EQ(*directory, "DIRECTORY\r\nfirst\r\nmain\r\nsub\r\n> ");
    auto list = host_->command("list SUB");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, "list SUB\r\n.PROGRAM sub()\r\n  HOME\r\n.END\r\n> ");
    // Sent without command() because the reply stops at the question, not at a prompt. The 1 that
    // follows can use command(), as a prompt comes after it.
    host_->send("DELETE main\n");
    ASSERT_TRUE(host_->read_until("DELETE main\r\n" + kOverwrite));
    auto deleted = host_->command("1");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, "1\r\n> ");
    EXPECT_EQ(names(sim_->programs()), "first sub ");
    auto missing = host_->command("LIST main");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, "LIST main\r\n(E0201) Program does not exist: main\r\n> ");
}

}  // namespace
}  // namespace qorsim_test
