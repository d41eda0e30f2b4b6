/*
 * Turns the program's arguments into ProgramSettings and holds the usage text. parse_command_line
 * walks the arguments once from left to right, splits off a value written after '=', and leaves
 * numbers and keywords to the small parsers, which answer false for text they do not know. The
 * first bad argument ends the walk with a message in error, while settings made before it stay in
 * place. Where two switches set the same field, the later one wins. A new switch needs a branch in
 * the walk and its own lines in help_text, which is not derived from the code.
 */
#include "sim/command_line.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace qorsim {

namespace {

// The help text states this number as well, so the two have to change together.
constexpr int kDefaultSplitPromptMs = 100;

// Takes decimal text as a whole: from_chars stops at the first character it cannot use, so the end
// check refuses "12x". It accepts neither a leading blank nor a plus sign. value may have been
// written even when the result is false, as with 70000 for a port, so callers must not use it
// then.
bool parse_int(std::string_view text, long min, long max, long& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= min &&
           value <= max;
}

// Accepts a name from the table in capitals, a decimal number or 0x with hex digits: "EM", "25"
// and "0x19" all give 25. code is written only on success.
bool parse_control_code(std::string_view text, std::uint8_t& code) {
    struct Name {
        const char* name;
        std::uint8_t code;
    };
    static const Name kNames[] = {{"BEL", 0x07}, {"DLE", 0x10}, {"DC2", 0x12},
                                  {"DC4", 0x14}, {"SYN", 0x16}, {"EM", 0x19}};
    for (const Name& n : kNames) {
        if (text == n.name) {
            code = n.code;
            return true;
        }
    }
    long value = 0;
    // from_chars does not understand the 0x prefix, so it is skipped by hand. A bare "0x" fails
    // the length test and falls to parse_int, which stops at the x and refuses it.
    if (text.size() > 2 && text.substr(0, 2) == "0x") {
        auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        // The test for negative values is needed because from_chars accepts a minus sign, so
        // "0x-5" would parse as -5.
        if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 255) {
            return false;
        }
    } else if (!parse_int(text, 0, 255, value)) {
        return false;
    }
    code = static_cast<std::uint8_t>(value);
    return true;
}

// Matches whole words in lower case. An unknown word leaves drop as it was, and the caller turns
// the false into an error message.
bool parse_drop(std::string_view text, DropPoint& drop) {
    if (text == "accept")
        drop = DropPoint::kAtAccept;
    else if (text == "login")
        drop = DropPoint::kMidLogin;
    else if (text == "command")
        drop = DropPoint::kMidCommand;
    else if (text == "never")
        drop = DropPoint::kNever;
    else
        return false;
    return true;
}

// Works as parse_drop does. "none" is a real value, so a later switch can take back a fault set
// earlier on the same command line.
bool parse_fault(std::string_view text, TransferFault& fault) {
    if (text == "none")
        fault = TransferFault::kNone;
    else if (text == "silent")
        fault = TransferFault::kSilent;
    else if (text == "drop")
        fault = TransferFault::kDrop;
    else if (text == "reopen")
        fault = TransferFault::kReopen;
    else if (text == "nop")
        fault = TransferFault::kNop;
    else if (text == "no-close")
        fault = TransferFault::kNoClose;
    else
        return false;
    return true;
}

// The words here are the ones that the help text lists for --serial-fault; a new fault needs an
// entry in both, and code in BlockDialogue::exchange that acts on it.
bool parse_serial_fault(std::string_view text, SerialFault& fault) {
    static const std::pair<const char*, SerialFault> kNames[] = {
        {"none", SerialFault::kNone},
        {"bad-check", SerialFault::kBadCheck},
        {"bad-check-twice", SerialFault::kBadCheckTwice},
        {"bad-complement", SerialFault::kBadComplement},
        {"long-frame", SerialFault::kLongFrame},
        {"nak-reply", SerialFault::kNakReply},
        {"nak-reply-twice", SerialFault::kNakReplyTwice},
        {"nak-enq", SerialFault::kNakEnq},
        {"silent-before-frame", SerialFault::kSilentBeforeFrame},
        {"silent-before-eot", SerialFault::kSilentBeforeEot},
        {"silent-before-ack", SerialFault::kSilentBeforeAck},
        {"silent-after-reply", SerialFault::kSilentAfterReply},
        {"hang-up", SerialFault::kHangUp},
    };
    for (const auto& [name, value] : kNames) {
        if (text == name) {
            fault = value;
            return true;
        }
    }
    return false;
}

}  // namespace

bool parse_command_line(const std::vector<std::string>& args, ProgramSettings& settings,
                        std::string& error) {
    Options& o = settings.options;
    // Counts by index because a switch may consume the argument after it, which moves i on inside
    // the loop body.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view inline_value;
        bool has_inline = false;
        // Only arguments that start with "--" are split, and at the first '=', so "--banner=a=b"
        // has the value "a=b". A short form such as "-v=1" stays whole and matches no branch.
        if (std::size_t eq = arg.find('=');
            arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            // Kept apart from inline_value because an empty value is still a value: "--banner="
            // asks for an empty greeting line, while "--banner" asks for the stock one.
            has_inline = true;
        }
        // The value of a switch that needs one: after '=' or the next argument.
        auto value = [&](std::string_view& out) {
            // A value after '=' comes first, and then the next argument is left for the following
            // pass.
            if (has_inline) {
                out = inline_value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            // Moving i on keeps the loop from reading the value as a switch. The view points into
            // args, which outlives it.
            out = args[++i];
            return true;
        };
        // Returns false so that a branch can report and leave in one statement. arg has lost its
        // '=' part by now, so "--port=x" gives "bad value for --port: x".
        auto bad = [&](std::string_view v) {
            error = "bad value for " + std::string(arg) + ": " + std::string(v);
            return false;
        };
        std::string_view v;
        long n = 0;
        if (arg == "--help" || arg == "-h") {
            // Only notes the wish; the walk goes on, and a bad argument further along still makes
            // the call fail.
            settings.help = true;
        } else if (arg == "--listen") {
            if (!value(v)) return false;
            o.listen_address = std::string(v);
        } else if (arg == "--port") {
            if (!value(v)) return false;
            // The range keeps the cast to 16 bits from losing anything. 0 is allowed and stands
            // for any free port.
            if (!parse_int(v, 0, 65535, n)) return bad(v);
            o.port = static_cast<std::uint16_t>(n);
        } else if (arg == "--banner") {
            // The value is optional and taken only after '=', so a following argument is never
            // swallowed as the greeting. A given text gets its line end here.
            o.banner = has_inline ? std::string(inline_value) + "\r\n" : kStockBanner;
        } else if (arg == "--no-echo") {
            o.echo = false;
        } else if (arg == "--slow-echo") {
            o.slow_echo = true;
        } else if (arg == "--coalesce") {
            o.coalesce = true;
        } else if (arg == "--no-login-prompt") {
            // Shares one field with --no-prompt, so of the two the one given last decides.
            o.prompt = PromptMode::kNotAfterLogin;
        } else if (arg == "--no-prompt") {
            o.prompt = PromptMode::kNever;
        } else if (arg == "--silent") {
            o.silent = true;
        } else if (arg == "--line-delay") {
            if (!value(v)) return false;
            // The upper limit is one hour in milliseconds, which fits an int. 0 is allowed here
            // and means no pause.
            if (!parse_int(v, 0, 3'600'000, n)) return bad(v);
            o.line_delay_ms = static_cast<int>(n);
        } else if (arg == "--split-prompt") {
            // The default is set first and replaced only by a value after '='. A separate number
            // is not taken: in "--split-prompt 50" the 50 is read as an argument of its own and
            // refused as unknown. The least pause is 1.
            o.split_prompt_ms = kDefaultSplitPromptMs;
            if (has_inline) {
                if (!parse_int(inline_value, 1, 3'600'000, n)) return bad(inline_value);
                o.split_prompt_ms = static_cast<int>(n);
            }
        } else if (arg == "--drop") {
            if (!value(v)) return false;
            if (!parse_drop(v, o.drop)) return bad(v);
        } else if (arg == "--control") {
            if (!value(v)) return false;
            // The parser writes straight into the options, which is sound because it leaves the
            // field alone when it fails.
            if (!parse_control_code(v, o.control_code)) return bad(v);
        } else if (arg == "--no-questions") {
            o.questions = false;
        } else if (arg == "--reply-timeout") {
            if (!value(v)) return false;
            // Starts at 1, unlike the line delay, so there is always some time for the host to
            // reply.
            if (!parse_int(v, 1, 3'600'000, n)) return bad(v);
            o.reply_timeout_ms = static_cast<int>(n);
        } else if (arg == "--transfer-fault") {
            if (!value(v)) return false;
            if (!parse_fault(v, o.transfer_fault)) return bad(v);
        } else if (arg == "--serial") {
            settings.serial = true;
            // The device is optional: the next argument, unless it is a switch.
            if (has_inline) {
                // rfind from position 0 looks only at the start of the next argument. In "--serial
                // --compressed" the device stays as it was and i does not move, so --compressed
                // gets its own pass.
                settings.serial_device = std::string(inline_value);
            } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                settings.serial_device = args[++i];
            }
        } else if (arg == "--compressed") {
            o.compressed_transfer = true;
        } else if (arg == "--serial-fault") {
            if (!value(v)) return false;
            // Sets only the kind of fault; --serial-fault-at sets the place. They are separate
            // fields, so their order on the command line does not matter.
            if (!parse_serial_fault(v, o.serial_fault)) return bad(v);
        } else if (arg == "--serial-fault-at") {
            if (!value(v)) return false;
            // Counted from 0, to match index_ in BlockDialogue, which compares the two for
            // equality. A number beyond the last exchange of a transfer means that the fault never
            // strikes.
            if (!parse_int(v, 0, 1'000'000, n)) return bad(v);
            o.serial_fault_at = static_cast<int>(n);
        } else if (arg == "--programs") {
            if (!value(v)) return false;
            settings.programs_dir = std::string(v);
        } else if (arg == "--verbose" || arg == "-v") {
            settings.verbose = true;
        } else if (arg == "--until-stdin-closes") {
            settings.until_stdin_closes = true;
        } else {
            // Quotes the argument as it was typed, with any '=' part, since arg may have been cut
            // down to the name.
            error = "unknown argument: " + std::string(args[i]);
            return false;
        }
    }
    return true;
}

// Returns a string literal, which lives as long as the program and must not be freed.
const char* help_text() {
    // The delimiter word is needed because the text itself contains a closing parenthesis followed
    // by a quote, in ".PROGRAM name(...)", which would end a plain raw string. Everything up to
    // the closing delimiter is printed as it stands, so notes for maintainers cannot go inside.
    // Defaults, error numbers and fault names are written out by hand and have to follow the code
    // when it changes.
    return R"help(usage: qorsim [options]

A simulated Qor robot controller: it serves the controller's text terminal
over TCP, logs every connection in and runs Qor-like commands, so a host
application can be developed and tested without a robot. It prints
"qorsim: listening on ADDR:PORT" once it listens and runs until interrupted.

The login: the host's opening sequence (a line that starts with the byte
0xFF) is dropped, the next line is the login name (any name), then the
prompt "> " appears at the start of a line. Each command line ends with LF
(a CR before it is dropped); the terminal echoes it with CR LF, prints the
output lines, each with CR LF, and shows the prompt again.

Commands (any letter case):
  TYPE items          print the items on one line, one blank apart:
                      "texts", numbers, + - * / ( ), ERROR (the current error
                      number), $ERROR(n) (the message of error n), $CHR(n)
                      (the byte n); TYPE "" prints an empty line
  ERESET              set the error number to 0
  LINES n [width]     print n lines: i in six digits, then A to Z repeated up
                      to width characters
  ASK [question]      ask "Are you sure ? (Yes:1, No:0) " (or the question)
                      without line end, wait for the typed line, print
                      "Answer: <line>"
  WAIT ms             pause before the prompt
  HELP                list the commands
  LOGOUT              close the connection
  LOAD [/q ]file      load programs: the controller asks the host for the
                      file (ENQ STX 'A' ETB to open, 'C' to read blocks until
                      the block is SUB, 'E' to close)
  SAVE[/q] file[=p1 p2 ...]
                      save all programs, or those named: 'B' to create the
                      file, one 'D' per line, 'D' SUB, 'E'
  DIRECTORY           list the programs in memory
  LIST name           print a program
  DELETE name         delete a program (asks "Are you sure ? (Yes:1, No:0) ")
An unknown command prints "(E0102) Unknown command"; every "(Ennnn)" error
line sets the error number that TYPE ERROR shows, until ERESET. As on a
controller, there is one error number for all connections: an error made on
one is seen, and reset, on every other. The numbers: 101 syntax error, 102
unknown command, 103 undefined name, 104 value out of range, 105 division by
zero, 201 program does not exist, 202 program has no .END, 203 no program to
save, 301 file open error, 302 file read error, 303 file write error, 304 no
reply from host (within --reply-timeout), 305 file close error.

Programs: a program starts at a line ".PROGRAM name(...)" and ends at a line
".END"; other lines of a file belong to no program. LOAD asks
"Are you sure ? (Yes:1, No:0) " before it replaces a program (1 replaces,
anything else keeps the old one) and "Confirm! (Press ENTER.)" after a
program without .END. SAVE asks "Confirm! (Press ENTER.)" after naming a
program that does not exist and "0:abort, 9:retry" when the host cannot
create the file (9 asks again). Progress lines: "Loading...(file)" and
"Load completed: n loaded, m skipped", "Saving...(file)" and
"Save completed: n programs". Qualifiers (/q) are accepted and ignored.
Program names compare without regard to letter case.

Options:
  --listen ADDR          address to listen on (default 127.0.0.1)
  --port N               port to listen on (default 0: any free port)
  --banner[=TEXT]        greet every connection, with TEXT and CR LF, or with
                         a stock banner (CR LF pairs, a '>' inside a line and
                         a "login: " question)
  --no-echo              do not echo command lines
  --slow-echo            echo each byte of a command line as it arrives, in a
                         write of its own (LF as CR LF)
  --coalesce             leave the coalescing of small writes on and send a
                         command's echo, output and prompt in three writes
  --no-login-prompt      no prompt after the login (commands still end with one)
  --no-prompt            never show the prompt
  --silent               accept and record, but say nothing and run nothing
  --line-delay MS        pause MS milliseconds before every output line
  --split-prompt[=MS]    send ">" and its blank in two writes, MS apart
                         (default 100)
  --drop WHEN            close connections on purpose: accept (at once),
                         login (after the login line, before the prompt),
                         command (after a command's echo and at most one
                         line of its output), never
  --control CODE         put CODE at the start of every command's first
                         output line: BEL, DLE, SYN, DC2, DC4, EM, a number or
                         0xNN. The host answers a line with SYN by CR LF; the
                         empty line that follows a SYN is taken as that answer
  --no-questions         LOAD, SAVE and DELETE ask nothing (LOAD replaces
                         programs, DELETE deletes)
  --reply-timeout MS     how long to wait for the host's reply to a file
                         request (default 10000)
  --transfer-fault F     misbehave in LOAD and SAVE: silent (say nothing more
                         after the first block or line), drop (close the
                         connection there), reopen (ask to open the file a
                         second time), nop (send an 'F' request before the
                         close), no-close (never ask to close), none
  --serial [PATH]        serve a serial line instead of TCP: a new
                         pseudo-terminal (its device path is printed as
                         "qorsim: serial line PATH"), or the device PATH at
                         9600 baud, no parity, 8 data bits, 1 stop bit. No
                         login: the host's line feeds wake the terminal.
                         LOAD and SAVE speak the block protocol there (ENQ,
                         ACK, STX cmd length ~length data check, ACK, EOT)
  --compressed           on a serial line, ask for the file data LZSS
                         compressed (flag bit 3 of 'C' and 'D')
  --serial-fault F       misbehave in the block protocol, at one request of
                         each transfer: bad-check, bad-check-twice,
                         bad-complement, long-frame (1500 data bytes),
                         nak-reply, nak-reply-twice, nak-enq,
                         silent-before-frame, silent-before-eot,
                         silent-before-ack, silent-after-reply, hang-up
                         (the line goes away), none. After a silent-*
                         fault the controller says nothing more on the line
  --serial-fault-at N    the request the fault strikes, 0 the first
                         (default 1: the first after the open)
  --programs DIR         fill the program memory from the files in DIR
  --verbose, -v          print connections and command lines on stderr
  --until-stdin-closes   stop when standard input ends (a program that starts
                         qorsim on a pipe takes it down when it ends)
  --help, -h             this text
)help";
}

}  // namespace qorsim
