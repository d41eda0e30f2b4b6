#include "sim/terminal.h"

#include <chrono>

#include "sim/commands.h"
#include "sim/error_messages.h"

namespace qorsim {

namespace {

constexpr char kIac = static_cast<char>(0xFF);
// Output is sent in writes of about this size.
constexpr std::size_t kFlushAt = 16 * 1024;

std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

Terminal::Terminal(Connection& connection, Controller& controller, bool serial_line)
    : connection_(connection),
      controller_(controller),
      serial_line_(serial_line),
      options_(controller.options()) {}

void Terminal::run() {
    std::string tag = "connection " + std::to_string(connection_.id());
    controller_.log(tag + ": opened");
    if (login()) {
        std::string line;
        for (;;) {
            echo_each_byte_ = options_.slow_echo && options_.echo && !quiet();
            Input got = read_line(line, -1);
            echo_each_byte_ = false;
            if (got != Input::kLine) break;
            bool echoed = options_.slow_echo && options_.echo;
            options_ = controller_.options();
            // The next command's switches, but this line was echoed already.
            line_echoed_ = echoed;
            if (quiet()) continue;
            // An empty line right after a SYN is the host's answer to it.
            if (line.empty() && connection_.take_syn_request()) continue;
            controller_.log(tag + ": " + printable(line));
            run_line(line);
            if (connection_.is_closed()) break;
        }
    }
    controller_.log(tag + ": closed");
}

bool Terminal::login() {
    // A serial terminal is always there: the host's line feeds wake it.
    if (serial_line_) return true;
    if (options_.drop == DropPoint::kAtAccept) {
        hang_up();
        return false;
    }
    if (!quiet()) write(options_.banner);
    flush();
    // The host opens with a telnet-like sequence ending in LF; any line that
    // starts with IAC is such a sequence and is dropped. The next line is the
    // login name: every name is accepted.
    std::string name;
    do {
        if (read_line(name, -1) != Input::kLine) return false;
    } while (!name.empty() && name.front() == kIac);
    options_ = controller_.options();
    if (quiet()) return true;
    if (options_.echo) write(name + "\r\n");
    if (options_.drop == DropPoint::kMidLogin) {
        hang_up();
        return false;
    }
    if (options_.prompt == PromptMode::kAlways) show_prompt();
    flush();
    controller_.log("connection " + std::to_string(connection_.id()) + ": login " +
                    printable(name));
    return true;
}

void Terminal::run_line(const std::string& line) {
    control_pending_ = options_.control_code != 0;
    drop_pending_ = options_.drop == DropPoint::kMidCommand;
    if (options_.echo && !line_echoed_) write(line + "\r\n");
    // A terminal behind a relay that coalesces: the echo, the output and
    // the prompt each leave in a write of their own.
    if (options_.coalesce) flush();
    run_command(*this, line);
    if (connection_.is_closed()) return;
    if (drop_pending_) {
        hang_up();
        return;
    }
    if (options_.coalesce) flush();
    if (options_.prompt != PromptMode::kNever) show_prompt();
    flush();
}

void Terminal::show_prompt() {
    if (!at_line_start_) write("\r\n");
    if (options_.split_prompt_ms > 0) {
        write(">");
        flush();
        connection_.pause(options_.split_prompt_ms);
        write(" ");
    } else {
        write("> ");
    }
}

bool Terminal::write(std::string_view bytes) {
    if (quiet()) return !connection_.is_closed();
    if (bytes.empty()) return true;
    out_.append(bytes);
    at_line_start_ = bytes.back() == '\n';
    if (out_.size() >= kFlushAt) return flush();
    return true;
}

bool Terminal::flush() {
    if (out_.empty()) return !connection_.is_closed();
    bool sent = connection_.send(out_);
    out_.clear();
    return sent;
}

bool Terminal::print_line(std::string_view text) {
    if (options_.line_delay_ms > 0) {
        flush();
        if (!connection_.pause(options_.line_delay_ms)) return false;
    }
    if (control_pending_) {
        control_pending_ = false;
        write(std::string(1, static_cast<char>(options_.control_code)));
    }
    write(text);
    bool ok = write("\r\n");
    if (drop_pending_) {
        hang_up();
        return false;
    }
    if (options_.line_delay_ms > 0) return flush();
    return ok;
}

void Terminal::report_error(int number, std::string_view detail) {
    controller_.set_error(number);
    print_line(error_line(number, detail));
}

bool Terminal::ask(std::string_view question, std::string& answer) {
    write(question);
    flush();
    if (read_line(answer, -1) != Input::kLine) return false;
    if (options_.echo) write(answer + "\r\n");
    return true;
}

Terminal::Input Terminal::read_line(std::string& line, int timeout_ms) {
    flush();
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int got = 0;
        if (echo_each_byte_) {
            // A terminal that echoes as it is typed: every byte goes back in
            // a send of its own, the line end as CR LF.
            int c = connection_.read_byte(wait);
            if (c >= 0) {
                connection_.send(c == '\n' ? std::string("\r\n")
                                           : std::string(1, static_cast<char>(c)));
                in_ += static_cast<char>(c);
                got = c == '\n' ? 1 : 0;
            } else {
                got = c;
            }
        } else {
            got = connection_.read_through('\n', in_, wait);
        }
        if (got == Connection::kClosed) return Input::kClosed;
        if (got == Connection::kTimedOut) return Input::kTimedOut;
        if (got == 0) continue;
        in_.pop_back();  // the LF
        if (!in_.empty() && in_.back() == '\r') in_.pop_back();
        line.swap(in_);
        in_.clear();
        return Input::kLine;
    }
}

void Terminal::hang_up() {
    drop_pending_ = false;
    flush();
    connection_.close();
}

}  // namespace qorsim
