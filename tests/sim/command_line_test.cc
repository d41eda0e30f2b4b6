// The qorsim program's switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/command_line.h"

namespace qorsim_test {
namespace {

using qorsim::DropPoint;
using qorsim::ProgramSettings;
using qorsim::PromptMode;
using qorsim::TransferFault;

// Passes argument lists to parse_command_line and checks the ProgramSettings it fills in, or that
// a refused list returns false with a reason. The simulator's behaviour lands in s.options, while
// the program's own choices, such as the programs folder and the serial device, sit beside it.
// Lists that must parse are checked with ASSERT_TRUE, so the fields are not compared after a
// failed parse and the parser's error is printed instead.
TEST(CommandLineTest, EverySwitchSetsItsOption) {
    ProgramSettings s;
    std::string error;
    // Values come in both forms on purpose, joined as in --port=10023 and as a separate argument
    // as in --line-delay 20, so this list covers the two ways of reading a value.
    ASSERT_TRUE(qorsim::parse_command_line({"--listen",
                                            "0.0.0.0",
                                            "--port=10023",
                                            "--banner=Hello",
                                            "--no-echo",
                                            "--slow-echo",
                                            "--coalesce",
                                            "--no-prompt",
                                            "--silent",
                                            "--line-delay",
                                            "20",
                                            "--split-prompt=250",
                                            "--drop",
                                            "command",
                                            "--control",
                                            "SYN",
                                            "--no-questions",
                                            "--reply-timeout",
                                            "700",
                                            "--transfer-fault",
                                            "no-close",
                                            "--programs",
                                            "/tmp/p",
                                            "-v",
                                            "--until-stdin-closes"},
                                           s, error))
        << error;
    EXPECT_EQ(s.options.listen_address, "0.0.0.0");
    EXPECT_EQ(s.options.port, 10023);
    // The argument had no line end; the parser adds it.
    EXPECT_EQ(s.options.banner, "Hello\r\n");
    EXPECT_FALSE(s.options.echo);
    EXPECT_TRUE(s.options.slow_echo);
    EXPECT_TRUE(s.options.coalesce);
    EXPECT_EQ(s.options.prompt, PromptMode::kNever);
    EXPECT_TRUE(s.options.silent);
    EXPECT_EQ(s.options.line_delay_ms, 20);
    EXPECT_EQ(s.options.split_prompt_ms, 250);
    EXPECT_EQ(s.options.drop, DropPoint::kMidCommand);
    // A control code may be given by its ASCII name: SYN is 0x16. The next test gives one as a
    // hexadecimal number.
    EXPECT_EQ(s.options.control_code, 0x16);
    EXPECT_FALSE(s.options.questions);
    EXPECT_EQ(s.options.reply_timeout_ms, 700);
    EXPECT_EQ(s.options.transfer_fault, TransferFault::kNoClose);
    EXPECT_EQ(s.programs_dir, "/tmp/p");
    EXPECT_TRUE(s.verbose);
    EXPECT_TRUE(s.until_stdin_closes);
    EXPECT_FALSE(s.help);
}

TEST(CommandLineTest, DefaultsAndBareForms) {
    ProgramSettings s;
    std::string error;
    // --banner and --split-prompt stand without a value here, each followed by another switch.
    // That switch must not be swallowed as the value: the banner becomes the stock one, the split
    // 100 ms, and --no-login-prompt still takes effect.
    ASSERT_TRUE(qorsim::parse_command_line(
        {"--banner", "--split-prompt", "--no-login-prompt", "--control", "0x10", "--help"}, s,
        error));
    EXPECT_EQ(s.options.banner, qorsim::kStockBanner);
    EXPECT_EQ(s.options.split_prompt_ms, 100);
    EXPECT_EQ(s.options.prompt, PromptMode::kNotAfterLogin);
    EXPECT_EQ(s.options.control_code, 0x10);
    EXPECT_TRUE(s.help);
    // No argument touched the address or the port, so these are the values of a fresh
    // ProgramSettings.
    EXPECT_EQ(s.options.listen_address, "127.0.0.1");
    EXPECT_EQ(s.options.port, 0);
    EXPECT_NE(std::string(qorsim::help_text()).find("--transfer-fault"), std::string::npos);
}

TEST(CommandLineTest, WrongArgumentsAreRefusedWithAReason) {
    // Several lists sit one step outside a range: 65536 is one above the highest port, 256 one
    // above the highest byte, -1 one below a delay of 0. The others leave out a value, use an
    // unknown word or switch, or give 0 where a time must be positive. NUL is refused even though
    // it is an ASCII name.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "65536"},
        {"--port"},
        {"--drop", "later"},
        {"--control", "256"},
        {"--control", "NUL"},
        {"--line-delay", "-1"},
        {"--reply-timeout", "0"},
        {"--transfer-fault", "x"},
        {"--frob"},
        {"--split-prompt=0"},
    };
    for (const auto& args : cases) {
        // Adds the switch to each failure below, which would otherwise not tell which list was
        // being parsed.
        SCOPED_TRACE(args[0]);
        ProgramSettings s;
        std::string error;
        EXPECT_FALSE(qorsim::parse_command_line(args, s, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(CommandLineTest, SerialLineSwitches) {
    struct Case {
        std::vector<std::string> args;
        bool serial;
        const char* device;
    };
    // The word after --serial is taken as the device unless it is itself a switch, and the form
    // with "=" gives the same result as the separate one.
    const Case cases[] = {
        {{"--serial"}, true, ""},
        {{"--serial", "/dev/ttyUSB0"}, true, "/dev/ttyUSB0"},
        {{"--serial=/dev/ttyS1"}, true, "/dev/ttyS1"},
        {{"--serial", "--compressed"}, true, ""},  // a switch is no device
        {{"--compressed"}, false, ""},
    };
    for (const Case& c : cases) {
        ProgramSettings s;
        std::string error;
        ASSERT_TRUE(qorsim::parse_command_line(c.args, s, error)) << error;
        EXPECT_EQ(s.serial, c.serial);
        // An empty device goes with --serial on as well as off, so only the serial flag tells
        // whether the line was asked for.
        EXPECT_EQ(s.serial_device, c.device);
    }
    ProgramSettings s;
    std::string error;
    ASSERT_TRUE(qorsim::parse_command_line(
        {"--serial", "--compressed", "--serial-fault", "nak-reply-twice", "--serial-fault-at", "0"},
        s, error))
        << error;
    EXPECT_TRUE(s.options.compressed_transfer);
    EXPECT_EQ(s.options.serial_fault, qorsim::SerialFault::kNakReplyTwice);
    EXPECT_EQ(s.options.serial_fault_at, 0);
    // These reuse s and error, because only the refusal counts here. With -1 refused and 0
    // accepted above, 0 is the lowest position a fault can have.
    EXPECT_FALSE(qorsim::parse_command_line({"--serial-fault", "garbled"}, s, error));
    EXPECT_FALSE(qorsim::parse_command_line({"--serial-fault-at", "-1"}, s, error));
}

}  // namespace
}  // namespace qorsim_test
