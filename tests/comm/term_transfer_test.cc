// Loads and saves over the terminal, the test playing the controller's side
// of the file-request dialogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "comm/rcc_svld.h"
#include "support/scratch_dir.h"
#include "support/socket_transport.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using lumo_test::ScriptedOwner;
using lumo_test::SocketTransport;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// ENQ and STX open each request frame that the test feeds; ETB ends requests and replies alike. A
// reply starts with STX alone, so the two directions can be told apart in a byte dump.
const std::string kEnqStx = "\x05\x02";
const std::string kEtb = "\x17";

// Builds the controller's half of the dialogue: a one-letter code, then the data as it stands.
// Data with a zero byte has to come as a std::string of explicit length, since a plain literal
// would be cut at the zero before it got here.
std::string request(char code, const std::string& data = "") {
    return kEnqStx + code + data + kEtb;
}
// Builds the answer expected from the library. The status is a number right-aligned in five
// characters, "    0" for success and "   -3" for a refusal, and the data of a 'C' reply follows
// it directly.
std::string reply(char code, const char* status, const std::string& data = "") {
    return "\x02" + std::string(1, code) + status + data + kEtb;
}

// Each dialogue test runs the blocking load or save on a second thread and plays the controller on
// its own: it checks the command line, feeds requests, checks the replies, shows the prompt "> "
// and then collects the result from the future. The expectations double as synchronisation,
// because waiting for a reply proves that the request before it was handled.
class TermTransferTest : public ::testing::Test {
  protected:
    // The session has to be connected and past its first prompt before a test starts a transfer,
    // so that the prompt fed later is taken as the end of that transfer.
    void SetUp() override {
        session.connect();
        session.show_first_prompt();
    }

    std::string path(const char* name) { return (dir / name).string(); }
    void write_file(const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs the load on its own thread. The lambda copies the file name, so its c_str() stays valid
    // for the whole call; the qualifier is copied as a bare pointer, so what it points to must
    // outlive the run. The future comes from std::async and waits in its destructor, so a test
    // that leaves early still waits for the transfer before the fixture goes away.
    std::future<std::int32_t> load(const std::string& file, const char* qualifier = nullptr) {
        return std::async(std::launch::async,
                          [=, this] { return session.load(file.c_str(), qualifier); });
    }
    // Same threading and lifetime rules as load(): the file name is copied, while programs and
    // qualifier are bare pointers that must stay valid until the future is ready.
    std::future<std::int32_t> save(const std::string& file, const char* programs = nullptr,
                                   const char* qualifier = nullptr) {
        return std::async(std::launch::async,
                          [=, this] { return session.save(file.c_str(), programs, qualifier); });
    }
    // Asks for as many bytes as it expects and compares them. An extra byte sent earlier therefore
    // shows up as a mismatch in the next call, which is how the tests notice an answer to a
    // request that should get none.
    void expect_sent(const std::string& bytes) { EXPECT_EQ(session.sent(bytes.size()), bytes); }
    // Keeps each question the host is shown (an empty one is none) and
    // leaves its answer to the answer tables.
    void keep_questions() {
        // The handler runs on the transfer's thread while the test reads the list from its own,
        // hence the lock. Returning false means that the host gave no answer. Install it before
        // the transfer starts, as the tests do, so that the handler is not replaced while it may
        // be called.
        owner.question_handler = [this](const std::string& q, std::string*) {
            std::lock_guard<std::mutex> hold(questions_lock_);
            if (!q.empty()) questions_.push_back(q);
            return false;
        };
    }
    // Returns a copy taken under the lock, so the caller can walk it while the transfer adds more
    // questions.
    std::vector<std::string> questions() {
        std::lock_guard<std::mutex> hold(questions_lock_);
        return questions_;
    }

    // Order matters here: dir is initialised from scratch, and session takes the address of owner.
    // Members are destroyed in reverse order, so the session ends before the owner it points to.
    lumo_test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ScriptedOwner owner;
    SocketTransport session{&owner};

  private:
    std::mutex questions_lock_;
    std::vector<std::string> questions_;
};

// Null and empty arguments give the same text. The two commands place the qualifier differently:
// LOAD sets it off with a space, SAVE has it attached, and the program list follows the fixed file
// name after "=".
TEST_F(TermTransferTest, CommandTexts) {
    EXPECT_EQ(Zocc::load_command_text(nullptr), "LOAD using.rcc");
    EXPECT_EQ(Zocc::load_command_text(""), "LOAD using.rcc");
    EXPECT_EQ(Zocc::load_command_text("/Q"), "LOAD /Q using.rcc");
    EXPECT_EQ(Zocc::save_command_text(nullptr, nullptr), "SAVE using.rcc");
    EXPECT_EQ(Zocc::save_command_text("a b", "/P"), "SAVE/P using.rcc=a b");
    EXPECT_EQ(Zocc::save_command_text("", "/P"), "SAVE/P using.rcc");
}

TEST_F(TermTransferTest, RefusesBeforeSendingAnything) {
    // The explicit length of 15 keeps the zero byte and what follows it: 11 bytes up to the first
    // line end, the zero, "x" and CR LF. Without the length the string would stop at the zero and
    // the file would be acceptable.
    write_file(path("zero.pg"), std::string("PROGRAM a\r\n\0x\r\n", 15));
    EXPECT_EQ(session.load("", nullptr), -3);
    EXPECT_EQ(session.load(nullptr, nullptr), -3);
    EXPECT_EQ(session.load(path("missing.pg").c_str(), nullptr), -3);
    EXPECT_EQ(session.load(path("zero.pg").c_str(), nullptr), -3);  // would be cut at the zero
    EXPECT_EQ(session.save(nullptr, nullptr, nullptr), -3);
    EXPECT_EQ(session.save("", "a", nullptr), -3);
    // Asks for a single byte and expects none: the refusals above must not have put even the start
    // of a command on the line.
    EXPECT_EQ(session.sent(1, 200), "");
    EXPECT_TRUE(owner.progress.empty());
}

// The file goes out in blocks of at most 2910 bytes, so 5000 bytes take two: 2910 and the
// remaining 2090. The end of the file is not part of the last block; the next 'C' gets a SUB by
// itself.
TEST_F(TermTransferTest, LoadServesTheFileInBlocksUntilSub) {
    const std::string content(5000, 'p');
    write_file(path("a.pg"), content);
    auto run = load(path("a.pg"), "/Q");
    expect_sent("LOAD /Q using.rcc\n");
    session.feed("LOAD /Q using.rcc\r\n" + request('A'));
    expect_sent(reply('A', "    0"));
    session.feed(request('C'));
    expect_sent(reply('C', "    0", content.substr(0, 2910)));
    session.feed(request('C'));
    expect_sent(reply('C', "    0", content.substr(2910)));
    session.feed(request('C'));
    expect_sent(reply('C', "    0", "\x1a"));
    session.feed(request('E'));
    expect_sent(reply('E', "    0"));
    session.feed("Loaded.\r\n> ");
    // The result of a successful transfer is the number of questions that were answered, and this
    // dialogue had none.
    EXPECT_EQ(run.get(), 0);
    using P = std::pair<std::int32_t, std::int32_t>;
    // Each pair holds the bytes served so far and the size of the file. The block that carries
    // just the SUB reports 5000 a second time, and -1 in the first place marks the end of the
    // transfer.
    EXPECT_EQ(owner.progress,
              (std::vector<P>{{2910, 5000}, {5000, 5000}, {5000, 5000}, {-1, 5000}}));
}

TEST_F(TermTransferTest, ASecondOpenReadsTheFileAsItIsThen) {
    write_file(path("a.pg"), std::string(3000, 'p'));
    auto run = load(path("a.pg"));
    expect_sent("LOAD using.rcc\n");
    // Two requests in one feed are served one after the other, with their replies in the same
    // order.
    session.feed(request('A') + request('C'));
    expect_sent(reply('A', "    0") + reply('C', "    0", std::string(2910, 'p')));
    // Closed with 90 of the 3000 bytes unread, so the next open must not go on from the old
    // position or with old contents.
    session.feed(request('E'));
    expect_sent(reply('E', "    0"));
    // Changed between the two opens: the second serves the new text whole.
    write_file(path("a.pg"), "PROGRAM b\r\n");
    session.feed(request('A') + request('C') + request('C') + request('E'));
    expect_sent(reply('A', "    0") + reply('C', "    0", "PROGRAM b\r\n") +
                reply('C', "    0", "\x1a") + reply('E', "    0"));
    session.feed("> ");
    EXPECT_EQ(run.get(), 0);
    using P = std::pair<std::int32_t, std::int32_t>;
    // The second open restarts the count and takes the size anew: "PROGRAM b" and its line end are
    // 11 bytes. There is one closing entry for the whole transfer, not one for each open.
    EXPECT_EQ(owner.progress, (std::vector<P>{{2910, 3000}, {11, 11}, {11, 11}, {-1, 11}}));
}

TEST_F(TermTransferTest, SaveWritesEachLineWithCrLfAndRepliesNothing) {
    auto run = save(path("out.pg"), "/P", "main");  // the facade, not the driver, swaps them
    expect_sent("SAVEmain using.rcc=/P\n");
    session.feed(request('B'));
    expect_sent(reply('B', "    0"));
    // The three cases of a line: without a line end it gets CR LF, with one it is not given a
    // second, and a lone SUB marks the end and is not written.
    session.feed(request('D', "PROGRAM main") + request('D', "  x = 1\r\n") + request('D', "\x1a"));
    session.feed(request('E'));
    expect_sent(reply('E', "    0"));  // nothing was sent for the 'D' requests
    session.feed("> ");
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(read_file(path("out.pg")), "PROGRAM main\r\n  x = 1\r\n");
    ASSERT_FALSE(owner.progress.empty());
    // "PROGRAM main" is 12 bytes and its added CR LF makes 14. The total is -1 because the size of
    // a save is not known beforehand.
    EXPECT_EQ(owner.progress.front(), std::make_pair(14, -1));
    EXPECT_EQ(owner.progress.back(), std::make_pair(-1, -1));
}

TEST_F(TermTransferTest, FailedRequestsAnswerMinusThree) {
    write_file(path("a.pg"), "x");
    auto run = load(path("a.pg"));
    expect_sent("LOAD using.rcc\n");
    session.feed(request('C'));  // nothing open yet
    expect_sent(reply('C', "   -3"));
    session.feed(request('A'));
    expect_sent(reply('A', "    0"));
    // A refused second open must leave the first one usable, which the 'C' that follows shows by
    // getting the file's byte.
    session.feed(request('A'));  // a second open while the file is open
    expect_sent(reply('A', "   -3"));
    session.feed(request('C'));  // the first open is still in use
    expect_sent(reply('C', "    0", "x"));
    session.feed(request('E'));
    expect_sent(reply('E', "    0"));
    session.feed(request('E'));  // nothing open to close
    expect_sent(reply('E', "   -3"));
    session.feed(request('D', "line"));  // nothing open to write to
    expect_sent(reply('D', "   -3"));
    session.feed("> ");
    // The load did serve its file, but its last request, the 'D', was refused, and that decides
    // the result. In ALoadOnlyReadsItsFile the refusals come earlier and a good close comes last,
    // so the result there is 0.
    EXPECT_EQ(run.get(), -3);
}

TEST_F(TermTransferTest, ALoadOnlyReadsItsFile) {
    const std::string victim = "PROGRAM victim\r\n  SPEED 10\r\nEND\r\n";
    write_file(path("victim.pg"), victim);
    auto run = load(path("victim.pg"));
    expect_sent("LOAD using.rcc\n");
    // A controller that asks to write during a load is refused at every step.
    session.feed(request('B'));
    expect_sent(reply('B', "   -3"));
    session.feed(request('D', "evil"));
    expect_sent(reply('D', "   -3"));
    session.feed(request('A'));
    expect_sent(reply('A', "    0"));
    session.feed(request('B'));  // even with the file open for reading
    expect_sent(reply('B', "   -3"));
    session.feed(request('D', "evil"));
    expect_sent(reply('D', "   -3"));
    // The end mark takes a path of its own when a save is being written, so it is tried separately
    // from ordinary text.
    session.feed(request('D', "\x1a"));
    expect_sent(reply('D', "   -3"));
    session.feed(request('E'));
    expect_sent(reply('E', "    0"));
    session.feed("> ");
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(read_file(path("victim.pg")), victim);
    // One entry in the folder means that the refused write requests did not leave a temporary file
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The ways a save can end before the controller closes its file.
enum class Ending {
    kSilence,
    kHangUp,
    kHostThrows,
    kFailedLastRequest,
    kFrameWithoutEnd,
    kAbortedWithoutEndMark,
    kSecondOpenThenClose
};

TEST_F(TermTransferTest, ASaveThatDoesNotFinishLeavesTheOldFileAsItWas) {
    struct Case {
        Ending ending;
        std::int32_t result;
    };
    // The results fall into three groups: -1 when the controller goes silent, is gone or leaves a
    // frame open, -2 when the host's handler throws, and -3 when a request was refused or the
    // prompt came without an end mark or a close. The cases share one session, so each but the
    // last must leave it fit for the next save.
    const Case cases[] = {{Ending::kSilence, -1},
                          {Ending::kFrameWithoutEnd, -1},
                          {Ending::kHostThrows, -2},
                          {Ending::kFailedLastRequest, -3},
                          {Ending::kAbortedWithoutEndMark, -3},
                          {Ending::kSecondOpenThenClose, -3},
                          {Ending::kHangUp, -1}};  // last: the peer is gone afterwards
    const std::string old_file = "OLD GOOD CONTENT";
    // Shortens the cases that end by silence. With quiet intervals of 250 ms, 500 leaves 250 after
    // the first and 0 after the second, so they end after about half a second.
    session.set_transfer_timeout(500);
    owner.question_handler = [](const std::string& q, std::string*) -> bool {
        if (q.find("boom") != std::string::npos) throw std::runtime_error("host failed");
        return false;
    };
    for (const Case& c : cases) {
        // The trace shows the enumerator's number, from 0 for kSilence to 6 for
        // kSecondOpenThenClose; this is not the order of the table.
        SCOPED_TRACE(static_cast<int>(c.ending));
        write_file(path("keep.pg"), old_file);
        auto run = save(path("keep.pg"));
        expect_sent("SAVE using.rcc\n");
        session.feed(request('B'));
        expect_sent(reply('B', "    0"));
        std::string lines;
        for (int i = 0; i < 100; ++i) lines += request('D', "  LINE " + std::to_string(i));
        // Write requests get no reply when they succeed, so there is nothing to wait for after the
        // hundred lines. The 'F' serves as a barrier: once it is answered, the lines before it
        // have been handled and the check of the old file means something.
        session.feed(lines + request('F'));
        expect_sent(reply('F', "    0"));
        EXPECT_EQ(read_file(path("keep.pg")), old_file);  // nothing in place before the close
        switch (c.ending) {
            case Ending::kSilence:
                break;
            case Ending::kFrameWithoutEnd:  // its ETB never comes
                // The literal is split after \x02 because "D" is a hexadecimal digit and would
                // otherwise be read as part of the escape. The same split appears wherever a
                // letter from A to F follows such a byte.
                session.feed(
                    "\x05\x02"
                    "D" +
                    std::string(9000, 'w'));
                break;
            case Ending::kHangUp:
                session.hang_up();
                break;
            case Ending::kHostThrows:
                // Ordinary text goes to the host's handler, which throws on this word while the
                // save still has its file open.
                session.feed("boom\r\n");
                break;
            case Ending::kFailedLastRequest:
                session.feed(request('B'));  // a second open while the file is open
                expect_sent(reply('B', "   -3"));
                session.feed("> ");
                break;
            case Ending::kAbortedWithoutEndMark:  // no end mark, no close
                // A prompt with neither an end mark nor a close is taken as a save broken off,
                // although no request failed. With the end mark before the prompt the same
                // dialogue succeeds, as ASaveReplacesTheOldFileWhenTheControllerClosesIt shows.
                session.feed("Aborted\r\n> ");
                break;
            case Ending::kSecondOpenThenClose:  // the refused open fails the file
                session.feed(request('B'));
                expect_sent(reply('B', "   -3"));
                // Even a complete ending does not rescue the file once the second open was
                // refused: the close itself is answered with -3, and neither the hundred lines nor
                // "SECOND" reach the old file.
                session.feed(request('D', "SECOND") + request('D', "\x1a") + request('E'));
                expect_sent(reply('E', "   -3"));
                session.feed("> ");
                break;
        }
        EXPECT_EQ(run.get(), c.result);
        EXPECT_EQ(read_file(path("keep.pg")), old_file);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "the temporary file is removed";
    }
}

TEST_F(TermTransferTest, ASaveReplacesTheOldFileWhenTheControllerClosesIt) {
    write_file(path("prog.pg"), "OLD GOOD CONTENT");
    // A file that happens to bear the first temporary name is not touched.
    const std::string stray = path("prog.pg") + ".~lumo0";
    write_file(stray, "NOT OURS");
    auto run = save(path("prog.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B'));
    expect_sent(reply('B', "    0"));
    session.feed(request('D', "PROGRAM new") + request('D', "\x1a") + request('E'));
    expect_sent(reply('E', "    0"));
    // Checked before the prompt is fed: the reply to the close is sent after the new file is in
    // place, so a controller that has seen it can count on the file.
    EXPECT_EQ(read_file(path("prog.pg")), "PROGRAM new\r\n");  // in place at the close
    session.feed("> ");
    EXPECT_EQ(run.get(), 0);

    // A controller that shows its prompt without closing, after its end
    // mark: what it wrote is saved.
    auto unclosed = save(path("prog.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B'));
    expect_sent(reply('B', "    0"));
    session.feed(request('D', "PROGRAM newer") + request('D', "\x1a") + "> ");
    EXPECT_EQ(unclosed.get(), 0);
    EXPECT_EQ(read_file(path("prog.pg")), "PROGRAM newer\r\n");
    EXPECT_EQ(read_file(stray), "NOT OURS");
    // The program and the stray file; the temporary files of both saves are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

#ifndef _WIN32
// The new text has to land in the file the link leads to. Putting a new file at the name the host
// gave would turn the link into a plain file and leave the real program old.
TEST_F(TermTransferTest, ASaveThroughALinkReplacesTheFileAtItsEnd) {
    fs::create_directory(path("real"));
    struct Case {
        const char* name;
        std::string saved_as;  // the name the host gives
        std::string replaced;  // the file that gets the new text
    };
    const Case cases[] = {
        {"a relative link", path("rel.pg"), path("real/target.pg")},
        {"a link to a link", path("chain.pg"), path("real/target.pg")},
        {"a link whose file does not exist yet", path("dangling.pg"), path("real/new.pg")},
    };
    write_file(path("real/target.pg"), "OLD");
    // A relative target counts from the folder of the link, not from the working directory of the
    // process, so a save that resolved it the second way would miss the file.
    fs::create_symlink("real/target.pg", path("rel.pg"));
    fs::create_symlink(path("rel.pg"), path("chain.pg"));
    fs::create_symlink(path("real/new.pg"), path("dangling.pg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = save(c.saved_as);
        expect_sent("SAVE using.rcc\n");
        // The case's name is the text saved. The first two cases end in the same file, and
        // different texts show that the second save really replaced the first. There is no end
        // mark here: a close is enough by itself.
        session.feed(request('B') + request('D', c.name) + request('E'));
        expect_sent(reply('B', "    0") + reply('E', "    0"));
        session.feed("> ");
        EXPECT_EQ(run.get(), 0);
        EXPECT_TRUE(fs::is_symlink(c.saved_as));
        EXPECT_EQ(read_file(c.replaced), std::string(c.name) + "\r\n");
    }
    // Nothing left behind beside the links or the files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
    // The file that was there from the start and the one created through the dangling link.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("real")), fs::directory_iterator()), 2);

    // A file with a second hard link is replaced by a new file: the other
    // name keeps the old text.
    write_file(path("one.pg"), "OLD");
    fs::create_hard_link(path("one.pg"), path("two.pg"));
    auto run = save(path("one.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B') + request('D', "NEW") + request('E') + "> ");
    expect_sent(reply('B', "    0") + reply('E', "    0"));
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(read_file(path("one.pg")), "NEW\r\n");
    EXPECT_EQ(read_file(path("two.pg")), "OLD");
}
#endif

// The failure is reported at the open, before the controller has sent any line. Found out at the
// close instead, it would cost the controller a whole program's worth of requests.
TEST_F(TermTransferTest, ASaveOverWhatCannotBeWrittenIsRefusedAtTheOpen) {
    fs::create_directory(path("folder.pg"));
    auto run = save(path("folder.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B'));
    expect_sent(reply('B', "   -3"));
    session.feed("> ");
    EXPECT_EQ(run.get(), -3);
    EXPECT_TRUE(fs::is_directory(path("folder.pg")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

#ifndef _WIN32
// Run as an unprivileged user by its own ctest entry when the suite runs as
// root, whom a folder's permissions do not stop.
TEST_F(TermTransferTest, ASaveIntoAFolderThatTakesNoNewFileWritesTheFileInPlace) {
    const fs::path folder = dir / "locked";
    const std::string target = (folder / "prog.pg").string();
    fs::create_directory(folder);
    write_file(target, "OLD GOOD CONTENT");
    fs::permissions(target, fs::perms(0640));
    // Mode 0555 lets the folder be read and entered but takes no new entry, so a temporary file
    // beside the target cannot be created. The target itself stays writable for its owner.
    fs::permissions(folder, fs::perms(0555));
    struct Unlock {  // so that the scratch folder can be removed
        fs::path folder;
        // Runs on each way out of the test, the skip and failed assertions included, and before
        // the fixture removes the scratch folder.
        ~Unlock() { fs::permissions(folder, fs::perms::owner_all); }
    } unlock{folder};
    // Tries the permission instead of asking for the user: if a file can be created here in spite
    // of the mode, the case under test cannot arise.
    if (std::ofstream(folder / "probe")) {
        GTEST_SKIP() << "this user may create files in a read-only folder (root); the "
                        "suite's entry TermTransfer.InPlaceAsAnUnprivilegedUser runs it";
    }
    enum class Way { kClosed, kAborted, kRefusedLine, kSilence };
    struct Case {
        Way way;
        std::int32_t result;
        std::string file;
    };
    // Writing in place gives up the temporary file but not the promise: the cases that do not
    // finish must still leave the old text. kClosed comes again at the end to show that the
    // failures before it did not spoil the session or the target.
    const Case cases[] = {{Way::kClosed, 0, "PROGRAM new\r\n"},
                          {Way::kAborted, -3, "OLD GOOD CONTENT"},
                          {Way::kRefusedLine, -3, "OLD GOOD CONTENT"},
                          {Way::kSilence, -1, "OLD GOOD CONTENT"},
                          {Way::kClosed, 0, "PROGRAM new\r\n"}};
    session.set_transfer_timeout(500);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.way));
        auto run = save(target);
        expect_sent("SAVE using.rcc\n");
        session.feed(request('B'));
        expect_sent(reply('B', "    0"));
        session.feed(request('D', "PROGRAM new"));
        switch (c.way) {
            case Way::kClosed:
                session.feed(request('D', "\x1a") + request('E'));
                expect_sent(reply('E', "    0"));
                session.feed("> ");
                break;
            case Way::kAborted:
                session.feed("Aborted\r\n> ");
                break;
            case Way::kRefusedLine:
                // The length of 2 keeps the zero byte, which is what gets the line refused. The
                // refusal is carried to the close, which fails as well.
                session.feed(request('D', std::string("a\0", 2)) + request('E'));
                expect_sent(reply('D', "   -3") + reply('E', "   -3"));
                session.feed("> ");
                break;
            case Way::kSilence:
                break;
        }
        EXPECT_EQ(run.get(), c.result);
        EXPECT_EQ(read_file(target), c.file);
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
        // Just the target: nothing was added to the folder beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        // Puts the old text back, so that the next case cannot pass on what this one wrote.
        write_file(target, "OLD GOOD CONTENT");
    }
}

TEST_F(TermTransferTest, ASaveKeepsTheModeAndForRootTheOwnerOfTheFile) {
    const std::string target = path("prog.pg");
    write_file(target, "OLD");
    // An uncommon mode on purpose: a newly created file would typically get 0644 under a umask of
    // 022, so 0604 can only have been carried over from the old file.
    fs::permissions(target, fs::perms(0604));
    const bool root = ::geteuid() == 0;
    // As root the file belongs to someone else, who keeps it.
    if (root) {
        // Giving a file to another user takes root's rights, so the check of the owner is limited
        // to that case.
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    auto run = save(target);
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B') + request('D', "PROGRAM new") + request('E'));
    expect_sent(reply('B', "    0") + reply('E', "    0"));
    session.feed("> ");
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(read_file(target), "PROGRAM new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds in its higher bits: 0100604 becomes 0604
    // for a regular file.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}
#endif

TEST_F(TermTransferTest, AWriteRequestKeepsEveryByteOfItsLine) {
    struct Case {
        const char* name;
        std::string data;     // of the 'D' request
        std::string written;  // what the file gets for it
    };
    // A question that the save's answer table answers with an empty line. Were it taken for text
    // here, "\r\n" would go out and the check of the close's reply would fail.
    const std::string confirm = "Confirm! (Press ENTER.)";
    // The 4092 letters are chosen so that, with ENQ, STX and the code before them, 4095 bytes
    // precede the question and it starts a new piece of the ring. That is the same length of text
    // as in OnlyALinesFirstPieceIsThePromptOrARequest. The bytes inside a frame are data up to the
    // ETB, even an ENQ and STX that look like the start of another request.
    const Case cases[] = {
        {"longer than a read of the ring", std::string(5000, 'x'), std::string(5000, 'x') + "\r\n"},
        // The second piece would read as a question the table answers.
        {"a question past the first piece", std::string(4092, 'y') + confirm,
         std::string(4092, 'y') + confirm + "\r\n"},
        {"a lone CR", "ab\rcd", "ab\rcd\r\n"},
        {"a DLE, then a prompt sign", "ab\x10>cd", "ab\x10>cd\r\n"},
        {"an ENQ",
         "abc\x05\x02"
         "D",
         "abc\x05\x02"
         "D\r\n"},
        {"its own CR LF", "line\r\n", "line\r\n"},
        {"its own LF", "line\n", "line\r\n"},
        // Only a SUB alone is the end mark.
        {"a SUB that leads text",
         "\x1a"
         "after",
         "\x1a"
         "after\r\n"},
        {"the end mark with a line end", "\x1a\r\n", ""},
    };
    auto run = save(path("out.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B'));
    expect_sent(reply('B', "    0"));
    std::string expected;
    // The cases go through a single save, one line after the other, so a line that lost or gained
    // bytes also shifts what follows it in the final comparison.
    for (const Case& c : cases) {
        session.feed(request('D', c.data));
        expected += c.written;
    }
    session.feed(request('D', "\x1a") + request('E'));
    expect_sent(reply('E', "    0"));  // nothing went out before it: no refusal, no answer
    session.feed("> ");
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(read_file(path("out.pg")), expected);
}

TEST_F(TermTransferTest, ARefusedWriteFailsTheSaveAndKeepsTheOldFile) {
    struct Case {
        const char* name;
        std::string request;
        std::string after_close;  // what the controller does after the failed close
    };
    // The second request holds one byte of data more than 1 << 20, that is 1048577. The strings
    // with a zero byte are given their lengths, as they would end at the zero otherwise.
    const Case cases[] = {
        {"a zero byte", request('D', std::string("ab\0cd", 5)), ""},
        {"a request past the longest frame", request('D', std::string((1 << 20) + 1, 'z')), ""},
        // The controller's last request succeeds: the lost line still counts.
        {"then a request that succeeds", request('D', std::string("\0", 1)), request('F')},
    };
    const std::string old_file = "OLD GOOD CONTENT";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("keep.pg"), old_file);
        auto run = save(path("keep.pg"));
        expect_sent("SAVE using.rcc\n");
        session.feed(request('B'));
        expect_sent(reply('B', "    0"));
        // The refused line is answered at once, though good lines get no reply. The line after it
        // gets none: an extra reply would turn up in front of that of the close.
        session.feed(request('D', "PROGRAM a") + c.request + request('D', "more"));
        expect_sent(reply('D', "   -3"));
        session.feed(request('E'));
        expect_sent(reply('E', "   -3"));
        if (!c.after_close.empty()) {
            session.feed(c.after_close);
            // Byte 2 of a request is its code, after ENQ and STX, so for request('F') this expects
            // the reply to 'F'.
            expect_sent(reply(c.after_close[2], "    0"));
        }
        session.feed("> ");
        // A line lost from a file weighs more than the last request: in the third case 'F'
        // succeeds after the failed close, and the result is still -3. Compare
        // TheLastRequestDecidesBetweenCountAndMinusThree, where a failed open followed by a good
        // 'F' gives 0.
        EXPECT_EQ(run.get(), -3);
        EXPECT_EQ(read_file(path("keep.pg")), old_file);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "the temporary file is removed";
    }
}

// A failure belongs to one file, not to the whole transfer: a new open after the failed close
// starts afresh, and a good close then puts the file in place and makes the result 0.
TEST_F(TermTransferTest, ARetryAfterAFailedFilePutsTheNewFileInPlace) {
    write_file(path("prog.pg"), "OLD");
    auto run = save(path("prog.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B') + request('D', std::string("a\0", 2)));
    expect_sent(reply('B', "    0") + reply('D', "   -3"));
    session.feed(request('E'));
    expect_sent(reply('E', "   -3"));
    EXPECT_EQ(read_file(path("prog.pg")), "OLD");
    session.feed(request('B') + request('D', "PROGRAM b") + request('E'));
    expect_sent(reply('B', "    0") + reply('E', "    0"));
    session.feed("> ");
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(read_file(path("prog.pg")), "PROGRAM b\r\n");
}

TEST_F(TermTransferTest, AWriteRequestAfterOneStrayByteIsServed) {
    // The receiver keeps a stray byte and the request in one line; the byte
    // goes to the host as text and the request is served. A stray byte that
    // arrives on its own, before a pause, is no different.
    keep_questions();
    // Waits until the host has been shown exactly this text. The list is copied once for each try,
    // because begin() and end() must come from the same vector.
    auto asked_for = [&](const std::string& q) {
        return SocketTransport::wait_until([&] {
            auto asked = questions();
            return std::find(asked.begin(), asked.end(), q) != asked.end();
        });
    };
    write_file(path("prog.pg"), "OLD");
    auto run = save(path("prog.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B'));
    expect_sent(reply('B', "    0"));
    session.feed(request('D', "line1") + "x" + request('D', "line2\r\n") + "\r" +
                 request('D', "line3") + "y");
    // Once "y" has reached the host by itself, the pause after it is over and the next request
    // arrives separately. Feeding on without this wait would repeat the case of a byte and a
    // request in one line.
    ASSERT_TRUE(asked_for("y"));
    session.feed(request('D', "line4") + request('D', "\x1a") + request('E'));
    expect_sent(reply('E', "    0"));
    session.feed("> ");
    EXPECT_EQ(run.get(), 0);
    // Four lines, each ended once, and none of the stray bytes among them.
    EXPECT_EQ(read_file(path("prog.pg")), "line1\r\nline2\r\nline3\r\nline4\r\n");
    EXPECT_TRUE(asked_for("x"));
    EXPECT_TRUE(asked_for("\r"));
}

TEST_F(TermTransferTest, AWriteRequestThatCannotBeServedFailsTheSave) {
    // A stray byte, the request's ENQ, a pause: the two reach the host as
    // text, and the rest of the request cannot be served any more.
    std::atomic<bool> asked{false};
    // Called on the transfer's thread, hence the atomic flag. It is set when the stray byte
    // reaches the host, the moment from which the ENQ fed with it can no longer start a request.
    owner.question_handler = [&](const std::string& q, std::string*) {
        if (q.find('x') != std::string::npos) asked = true;
        return false;
    };
    write_file(path("prog.pg"), "OLD");
    auto run = save(path("prog.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B'));
    expect_sent(reply('B', "    0"));
    session.feed(request('D', "line1") + "x\x05");
    ASSERT_TRUE(SocketTransport::wait_until([&] { return asked.load(); }));
    // The rest of the broken request: STX, code, text and ETB without their ENQ. Adding the
    // strings at run time keeps the "D" out of the hexadecimal escape. The line cannot be
    // recovered, so the close must fail instead of storing a program with "line2" missing.
    session.feed(std::string("\x02") + "Dline2\r\n" + kEtb + request('D', "\x1a") + request('E'));
    expect_sent(reply('E', "   -3"));
    session.feed("> ");
    EXPECT_EQ(run.get(), -3);
    EXPECT_EQ(read_file(path("prog.pg")), "OLD");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TermTransferTest, AControllerStillInAFailedLoadIsNotServedByTheNextSave) {
    write_file(path("in.pg"), "PROGRAM in");
    write_file(path("out.pg"), "OLD");
    // With quiet intervals of 250 ms, 300 leaves 50 after the first and falls below 0 at the
    // second, so the load gives up after about half a second.
    session.set_transfer_timeout(300);
    auto failed = load(path("in.pg"));
    expect_sent("LOAD using.rcc\n");
    EXPECT_EQ(failed.get(), -1);  // the controller's requests come late

    // Its load's open arrives during the save: the file being saved to is
    // never read for the controller.
    auto run = save(path("out.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('A'));
    // The refusal depends on the kind of transfer that is running now, not on the one the
    // controller believes it is in. An open for reading here would send it the old contents of the
    // file it is supposed to replace.
    expect_sent(reply('A', "   -3"));
    session.feed("File open error\r\n> ");
    EXPECT_EQ(run.get(), -3);
    EXPECT_EQ(read_file(path("out.pg")), "OLD");

    // Back at its prompt, the controller saves and so does the library.
    auto again = save(path("out.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B') + request('D', "PROGRAM out") + request('D', "\x1a") + request('E'));
    expect_sent(reply('B', "    0") + reply('E', "    0"));
    session.feed("> ");
    EXPECT_EQ(again.get(), 0);
    EXPECT_EQ(read_file(path("out.pg")), "PROGRAM out\r\n");
}

TEST_F(TermTransferTest, ALoadThatFailedInsideARequestLeavesTheNextSaveWhole) {
    write_file(path("in.pg"), "PROGRAM in");
    session.set_transfer_timeout(300);
    auto failed = load(path("in.pg"));
    expect_sent("LOAD using.rcc\n");
    session.feed(request('A'));
    expect_sent(reply('A', "    0"));
    // A request garbled on the way: its ETB never comes, so the controller's
    // complaint and prompt look like the rest of the frame.
    session.feed(
        "\x05\x02"
        "C\r\nNo reply\r\n> ");
    // The open frame swallows the prompt, so the load does not see its end and runs into its
    // time-out.
    EXPECT_EQ(failed.get(), -1);

    // Recording starts after the load has returned, so the list holds what the save showed the
    // host and nothing from the load.
    keep_questions();
    auto run = save(path("out.pg"));
    expect_sent("SAVE using.rcc\n");
    // Starts with the echo of the command. If the unfinished frame of the load were still open,
    // this echo and the first request would be taken as its data, up to the next ETB.
    session.feed("SAVE using.rcc\r\n" + request('B') + request('D', "PROGRAM out") +
                 request('D', "\x1a") + request('E'));
    expect_sent(reply('B', "    0") + reply('E', "    0"));
    session.feed("Saved\r\n> ");
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(read_file(path("out.pg")), "PROGRAM out\r\n");
    // The echo and the final message, each whole. The contents of the requests do not show up as
    // questions, and neither does the leftover "No reply".
    EXPECT_EQ(questions(), (std::vector<std::string>{"SAVE using.rcc\r\n", "Saved\r\n"}));
}

TEST_F(TermTransferTest, AQuestionOfTheTablesIsAnsweredAfterAShortQuiet) {
    // Other text without its line end waits the whole quiet step; a
    // question the tables answer, a few tens of milliseconds.
    write_file(path("a.pg"), "x");
    // Time of the steady clock in milliseconds, with 0 for "not asked yet". It is written on the
    // transfer's thread and read on the test's.
    std::atomic<std::int64_t> asked_at{0};
    owner.question_handler = [&](const std::string& q, std::string*) {
        if (q.rfind("Loading", 0) == 0) {
            asked_at =
                std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch())
                    .count();
        }
        return false;
    };
    auto run = load(path("a.pg"));
    expect_sent("LOAD using.rcc\n");
    auto since = [](steady_clock::time_point t) {
        return std::chrono::duration_cast<milliseconds>(steady_clock::now() - t).count();
    };
    // Keeps the best of five rounds, so that a busy machine can delay some of them without failing
    // the test.
    std::int64_t fastest = 1 << 30;
    for (int i = 0; i < 5; ++i) {
        auto fed = steady_clock::now();
        session.feed("Program exists\r\nAre you sure ? (Yes:1, No:0) ");
        expect_sent("0\r\n");
        fastest = std::min<std::int64_t>(fastest, since(fed));
    }
    // Below the quiet interval of 250 ms, so the answer cannot have waited for a whole one.
    EXPECT_LT(fastest, 200);

    auto fed = steady_clock::now();
    // "Loading program" has no line end and is not in the tables, so it may be the start of a
    // longer line and is held back until the line has been quiet. The bound of 200 below leaves
    // some slack under the 250 ms.
    session.feed("Checking\r\nLoading program");
    ASSERT_TRUE(SocketTransport::wait_until([&] { return asked_at.load() != 0; }));
    EXPECT_GE(
        asked_at.load() - std::chrono::duration_cast<milliseconds>(fed.time_since_epoch()).count(),
        200);
    session.feed("\r\n> ");
    // One for each of the five questions answered. The "Loading program" text was shown to the
    // host but got no answer, so it does not count.
    EXPECT_EQ(run.get(), 5);
}

TEST_F(TermTransferTest, OnlyALinesFirstPieceIsThePromptOrARequest) {
    write_file(path("a.pg"), "x");
    keep_questions();
    auto run = load(path("a.pg"));
    expect_sent("LOAD using.rcc\n");
    session.feed(request('A'));
    expect_sent(reply('A', "    0"));
    // Text that goes on past a piece of the ring: its ">" is not the prompt.
    const std::string long_text(4095, 'x');
    // Each line is cut after 4095 bytes, so the first ">" stands at the start of a second piece,
    // and the other one follows a control byte there. Taken for the prompt, either would end the
    // load before its file was served.
    session.feed(long_text + ">50% loaded\r\n" + long_text + "\x07>1\r\n");
    session.feed(request('C'));
    expect_sent(reply('C', "    0", "x"));
    session.feed(request('E') + "> ");
    expect_sent(reply('E', "    0"));
    EXPECT_EQ(run.get(), 0);
    // Two long lines of two pieces each. The requests and the prompt are not shown to the host.
    EXPECT_EQ(questions().size(), 4u);
}

TEST_F(TermTransferTest, TheLastRequestDecidesBetweenCountAndMinusThree) {
    auto run = save(path("no/such/dir/out.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B'));
    expect_sent(reply('B', "   -3"));
    session.feed("> ");
    EXPECT_EQ(run.get(), -3);

    auto again = save(path("no/such/dir/out.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B'));
    expect_sent(reply('B', "   -3"));
    session.feed(request('F'));
    expect_sent(reply('F', "    0"));
    session.feed("> ");
    // The open failed as before, but the 'F' after it succeeded, so the result is the count of
    // answered questions, here 0.
    EXPECT_EQ(again.get(), 0);
}

// The controller knows the file by the fixed name using.rcc. In the first such message the host is
// shown the real path instead; a repetition goes through unchanged.
TEST_F(TermTransferTest, TheHostSeesTheRealFileNameOnce) {
    write_file(path("a.pg"), "");
    keep_questions();
    auto run = load(path("a.pg"));
    expect_sent("LOAD using.rcc\n");
    session.feed("Loading...(using.rcc)\r\nLoading...(using.rcc)\r\n> ");
    EXPECT_EQ(run.get(), 0);
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_EQ(questions()[0], "Loading...(" + path("a.pg") + ")\r\n");
    EXPECT_EQ(questions()[1], "Loading...(using.rcc)\r\n");
}

TEST_F(TermTransferTest, TheHostsAnswerIsSentAsGivenAndCounted) {
    owner.question_handler = [&](const std::string& q, std::string* answer) {
        // Returning false leaves other text, such as the bare line end before the second question,
        // to the tables, so it is not counted.
        if (q.find("Overwrite") == std::string::npos) return false;
        *answer = "1\r\n";
        return true;
    };
    auto run = save(path("x.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed("Overwrite? ");
    expect_sent("1\r\n");
    // This question comes as a whole line with a control byte inside, while the first had no line
    // end and was sent after a quiet. The host is asked in both cases.
    session.feed("\r\nOverwrite\x07 again?\r\n");
    expect_sent("1\r\n");
    // The prompt ends the save with no file opened, and the result is the two answers sent.
    session.feed("> ");
    EXPECT_EQ(run.get(), 2);
}

TEST_F(TermTransferTest, SilenceEndsTheTransferAfterTheTransferTimeOut) {
    // The first quiet interval that brings the time left to 0 or below ends it.
    struct Case {
        std::int32_t timeout;
        int quiet_intervals;
    };
    // Each quiet interval takes 250 from the time left: 1000 lasts four, 251 leaves 1 and needs a
    // second, 250 reaches 0 at once. The values near INT32_MIN would overflow if 250 were simply
    // subtracted in 32 bits; they too must end after one interval.
    const Case cases[] = {
        {1000, 4},     {251, 2}, {250, 1}, {1, 1}, {0, 1}, {-1, 1}, {INT32_MIN + 100, 1},
        {INT32_MIN, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        session.set_transfer_timeout(c.timeout);
        auto began = steady_clock::now();
        auto run = save(path("x.pg"));
        expect_sent("SAVE using.rcc\n");
        ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(run.get(), -1);
        auto took = steady_clock::now() - began;
        // For the time-out of 1000 the bounds are 950 and 5000 ms. The lower one is tight, to
        // catch a transfer that gives up an interval early; the upper one allows for a slow
        // machine.
        EXPECT_GE(took, milliseconds(250 * c.quiet_intervals - 50));
        EXPECT_LT(took, milliseconds(250 * c.quiet_intervals + 4000));
    }
}

TEST_F(TermTransferTest, AHostFailureBecomesMinusTwoAndTheFileIsClosed) {
    owner.question_handler = [](const std::string& q, std::string*) -> bool {
        if (q.find("boom") != std::string::npos) throw std::runtime_error("host failed");
        return false;
    };
    auto run = save(path("partial.pg"));
    expect_sent("SAVE using.rcc\n");
    session.feed(request('B'));
    expect_sent(reply('B', "    0"));
    // The line is written before the text makes the handler throw, so the failure strikes with the
    // file open and partly filled.
    session.feed(request('D', "line one") + "boom\r\n");
    EXPECT_EQ(run.get(), -2);
    EXPECT_FALSE(fs::exists(path("partial.pg")));  // an unfinished save writes no file
    EXPECT_FALSE(session.transfer_context().file().is_open());
    // The closing entry is reported even when the host's own handler broke the transfer off, so a
    // progress display is told of the end.
    EXPECT_EQ(owner.progress.back(), std::make_pair(-1, -1));
}

}  // namespace

namespace {

// The host is asked first, and the table steps in when its handler returns false. A control byte
// before the question does not keep the table from knowing it.
TEST_F(TermTransferTest, TheAnswerTablesAnswerWhatTheHostDoesNot) {
    write_file(path("a.pg"), "");
    keep_questions();
    auto run = load(path("a.pg"));
    expect_sent("LOAD using.rcc\n");
    session.feed(
        "\x07"
        "Are you sure ? (Yes:1, No:0) ");
    expect_sent("0\r\n");
    session.feed("\r\nAre you sure ? (Yes:1, No:0) ");
    expect_sent("0\r\n");
    session.feed("\r\n> ");
    // Answers from the table count just as those of the host do.
    EXPECT_EQ(run.get(), 2);
    ASSERT_FALSE(questions().empty());
    // The host sees control bytes blanked.
    EXPECT_EQ(questions()[0], " Are you sure ? (Yes:1, No:0) ");

    // The load table's questions are not the save table's.
    auto saving = save(path("b.pg"));
    expect_sent("SAVE using.rcc\n");
    // Both lines are questions of some table, but the save answers just the second. Had it
    // answered the first, "0\r\n" would have gone out ahead of the empty line expected here, and
    // the count would be 2.
    session.feed("Are you sure ? (Yes:1, No:0)\r\nConfirm! (Press ENTER.)\r\n");
    expect_sent("\r\n");
    session.feed("> ");
    EXPECT_EQ(saving.get(), 1);
}

}  // namespace
