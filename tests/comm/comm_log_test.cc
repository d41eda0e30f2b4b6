// The communication log: what the receiver writes into it, and its file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>

#include "support/log_session.h"

namespace {

// Feeds bytes to a session that has a log open, then compares the whole log file with an expected
// text. The dates in the headers vary from run to run, so they are checked for layout and masked
// before the comparison. Each receive() call accounts for one closing "sync" line in the expected
// text, while log_text() adds none.
const std::string kHeader =
    "\r\n======== RCC LOG =======\r\n<date>\r\n========================\r\n";

// The log text with the date line of every header checked for the ctime
// layout ("Wed Jan 02 02:03:55 1980") and replaced by "<date>".
std::string with_dates_masked(std::string text) {
    static const std::string days = "SunMonTueWedThuFriSat";
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string banner = "======== RCC LOG =======\r\n";
    for (std::size_t at = text.find(banner); at != std::string::npos;
         at = text.find(banner, at + 1)) {
        const std::size_t date = at + banner.size();
        const std::string line = text.substr(date, 24);
        const std::string shape = "aaa aaa 99 99:99:99 9999";
        // The index must be a multiple of 3, so that letters straddling two names, such as "unM"
        // at index 1, are refused.
        auto one_of = [](const std::string& names, const std::string& name) {
            std::size_t i = names.find(name);
            return i != std::string::npos && i % 3 == 0;
        };
        // The size test comes first because compare() throws when its start lies past the end of
        // the text.
        bool ok = line.size() == 24 && text.compare(date + 24, 2, "\r\n") == 0 &&
                  one_of(days, line.substr(0, 3)) && one_of(months, line.substr(4, 3));
        // The "a" positions are skipped here, as the name lookups cover them. The day needs two
        // digits: "02" passes, " 2" does not.
        for (std::size_t i = 0; ok && i < shape.size(); ++i) {
            if (shape[i] == '9') ok = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
            if (shape[i] == ' ' || shape[i] == ':') ok = line[i] == shape[i];
        }
        // A malformed date stays in place, so the caller's comparison fails and shows it.
        if (ok) text.replace(date, 24, "<date>");
    }
    return text;
}

class CommLogTest : public lumo_test::LogSessionTest {};

TEST_F(CommLogTest, LogsTheReceivedTextWithCrLfAfterADatedHeader) {
    ASSERT_TRUE(session->start_log(path("a.log").c_str()));
    receive("type 1\r\n1\r\n\x07ring\r\n> ");
    EXPECT_TRUE(session->stop_log());
    const std::string text = read_file(path("a.log"));
    EXPECT_EQ(with_dates_masked(text), kHeader + "type 1\r\n1\r\n\x07ring\r\n> sync\r\n") << text;
}

TEST_F(CommLogTest, LeavesFramesOutAndGoesOnAfterThem) {
    ASSERT_TRUE(session->start_log(path("a.log").c_str()));
    // The literal is split after \x02 because the hex escape would otherwise take in the "C" that
    // follows.
    receive(
        "ab\x05\x02"
        "C data\x17"
        "after\r\n"
        "\x05"
        "x\n"
        "end\n");
    session->stop_log();
    EXPECT_EQ(with_dates_masked(read_file(path("a.log"))), kHeader + "abafter\r\nend\r\nsync\r\n");
}

TEST_F(CommLogTest, StartingAgainAppendsOrMovesToTheOtherFile) {
    ASSERT_TRUE(session->start_log(path("a.log").c_str()));
    receive("one\n");
    // No stop_log() comes before this, so the restart itself must produce the second header in the
    // same file.
    ASSERT_TRUE(session->start_log(path("a.log").c_str()));
    receive("two\n");
    ASSERT_TRUE(session->start_log(path("b.log").c_str()));
    receive("three\n");
    session->log_text("block line\n");
    session.reset();  // closing the session closes the log, keeping what was written
    EXPECT_EQ(with_dates_masked(read_file(path("a.log"))),
              kHeader + "one\r\nsync\r\n" + kHeader + "two\r\nsync\r\n");
    EXPECT_EQ(with_dates_masked(read_file(path("b.log"))),
              kHeader + "three\r\nsync\r\nblock line\r\n");
}

}  // namespace
