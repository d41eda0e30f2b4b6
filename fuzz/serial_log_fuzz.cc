// A serial session through the library's exports, over a real
// pseudo-terminal, with its communication log on: the controller this
// target plays wakes up, answers the connect probe, runs a load or save in
// the block protocol made of the input's decisions (plain or compressed
// data cut into requests anywhere, text lines up to 64 KiB between blocks,
// a lone CR, BEL, '>' and the answer tables' questions inside them, a write
// the library must refuse, a compressed stream that reads unwritten ring
// cells), then runs one command. The promises checked:
//
//  - every line of the log ends with exactly one CR LF, and the log holds
//    what the terminal showed and nothing twice: each text line of the
//    transfer once, the host's file name in place of the placeholder, the
//    prompt that ended it, then the next command's echo, output and prompt;
//  - a save that succeeds leaves exactly the data bytes the controller
//    sent; a save with a refused write fails and leaves the previous file
//    byte for byte; no temporary file ever;
//  - a load sends the host file's bytes exactly and succeeds;
//  - the command after the transfer returns the controller's output (its
//    first 4,095 bytes, as the exports hand it over);
//  - nothing waits beyond its bound (every wait of the controller and of
//    the library is bounded, and the dialogue always completes).
//
// Input: flags (bit 0: a save; bit 1: compressed; bit 2: text lines end
// CR LF; bits 3 to 5: the line's settings, some of which the port
// refuses), for a load the host file's size, the dialogue's items, the
// command's output.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exports/lumo.h"
#include "fuzz/block_frames.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_file.h"
#include "fuzz/save_outcome.h"
#include "fuzz/text_maker.h"
#include "port/serial.h"

namespace {

using lumo_fuzz::check;

constexpr std::int32_t kTransferTimeoutMs = 5000;  // a dialogue never goes quiet
constexpr auto kControllerBound = std::chrono::seconds(30);
constexpr std::size_t kSavedMax = 200 * 1024;
constexpr std::size_t kOutputLineMax = 9000;
constexpr std::size_t kResponseMax = 4095;

constexpr std::string_view kDataAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789 .=(),;\r\n";
constexpr std::string_view kTextAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ !%";
const std::vector<std::string_view> kPhrases = {"Confirm! (Press ENTER.)",
                                                "Are you sure ? (Yes:1, No:0)", ">"};
const std::string kCommand = "NEXT 1";

// The line's settings, as the input chooses them; the port refuses the
// last four before it sends a byte.
struct Settings {
    const char* text;
    bool allowed;
};
constexpr Settings kSettings[] = {
    {"38400", true},
    {"9600", true},
    {"19200 parity=E data=7 stop=2", true},
    {"baud=38400 parity=O", true},
    {"baud=4800", false},
    {"parity=e", false},
    {"data=6", false},
    {"stop=3", false},
};

// The controller at the pseudo-terminal's far end. It speaks in turns: each
// of its answers goes out once the library has sent what it answers (the
// wake-up line feeds, the probe, the transfer's command, the next
// command), so that what the library reads never depends on thread timing.
// What the library sends during the transfer is only collected.
class Controller {
  public:
    struct Turn {
        std::string awaited;
        std::string answer;
    };

    Controller(port::SerialPort master, std::vector<Turn> turns)
        : master_(master), turns_(std::move(turns)), thread_([this] { run(); }) {}
    ~Controller() {
        if (thread_.joinable()) thread_.join();
    }
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Waits until the library has closed its end; what it sent, and where
    // each turn's awaited text ended in it.
    void finish() { thread_.join(); }
    const std::string& received() const { return received_; }
    std::size_t turn_end(std::size_t turn) const { return turn_ends_.at(turn); }

  private:
    void run() {
        const auto deadline = std::chrono::steady_clock::now() + kControllerBound;
        std::string pending;
        std::size_t sent = 0;
        char buf[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            const int n = port::serial_read(master_, buf, sizeof buf);
            if (n < 0) return;  // the session closed the line
            received_.append(buf, static_cast<std::size_t>(n));
            while (turn_ends_.size() < turns_.size()) {
                const Turn& turn = turns_[turn_ends_.size()];
                const std::size_t from = turn_ends_.empty() ? 0 : turn_ends_.back();
                const std::size_t at = received_.find(turn.awaited, from);
                if (at == std::string::npos) break;
                turn_ends_.push_back(at + turn.awaited.size());
                pending += turn.answer;
            }
            if (sent < pending.size()) {
                // In slices, so that the library's replies are read in
                // between and its writes never stall.
                const std::size_t slice = std::min<std::size_t>(pending.size() - sent, 1024);
                if (port::serial_write(master_, pending.data() + sent, static_cast<int>(slice)) < 0)
                    return;
                sent += slice;
            } else if (n == 0 && port::serial_wait_readable(master_, 100) < 0) {
                return;
            }
        }
    }

    port::SerialPort master_;
    std::vector<Turn> turns_;
    std::string received_;
    std::vector<std::size_t> turn_ends_;
    std::thread thread_;
};

// A pseudo-terminal whose device end only the session holds once it is
// open: the controller then sees the session's close as a hang-up.
class Line {
  public:
    Line() { ok_ = port::open_pty(&master_, &device_end_, &path_); }
    ~Line() {
        release_device_end();
        if (master_ != port::kNoSerialPort) port::serial_close(master_);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool ok() const { return ok_; }
    port::SerialPort master() const { return master_; }
    std::string descriptor(const std::string& settings) const {
        return "COM1 " + settings + " device=" + path_;
    }
    void release_device_end() {
        if (device_end_ != port::kNoSerialPort) port::serial_close(device_end_);
        device_end_ = port::kNoSerialPort;
    }

  private:
    bool ok_ = false;
    port::SerialPort master_ = port::kNoSerialPort;
    port::SerialPort device_end_ = port::kNoSerialPort;
    std::string path_;
};

// Text as the log shows it: no CR, every LF written as CR LF.
std::string as_logged(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What the controller prints during the transfer, and what of it the log
// must show.
struct Script {
    std::string output;
    std::string logged;
    std::string saved;
    bool must_fail = false;

    void text(const std::string& line) {
        output += line;
        logged += as_logged(line);
    }
    void frames(const std::string& bytes) { output += bytes; }
};

std::string text_line(lumo_fuzz::TextMaker& make, const std::string& eol) {
    std::string text = make.fill(make.length(), kTextAlphabet);
    text.insert(0, 1, 'M');  // never the prompt
    make.sprinkle(&text, "\x07\r>", kPhrases, 1);
    return text + eol;
}

// A compressed stream of literals only: a flag byte of ones before every
// eight bytes.
std::string literals_stream(const std::string& data) {
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += 8) {
        out += '\xFF';
        out += data.substr(at, 8);
    }
    return out;
}

void save_script(lumo_fuzz::FuzzInput& input, lumo_fuzz::TextMaker& make, bool compressed,
                 const std::string& eol, Script* s) {
    s->frames(lumo_fuzz::block_request('B', lumo_fuzz::block_header(false)));
    std::vector<std::string> between;  // texts and refused writes
    std::vector<bool> between_is_text;
    bool corrupt = false;
    while (!input.empty() && s->saved.size() < kSavedMax) {
        switch (input.byte() % 5) {
            case 0:
            case 1:
                s->saved += make.fill(make.length() % 4096, kDataAlphabet);
                break;
            case 2:
                between.push_back(text_line(make, eol));
                between_is_text.push_back(true);
                break;
            case 3: {
                // Too short, or a byte count past its data.
                const std::uint8_t how = input.byte();
                const std::string header = lumo_fuzz::block_header(compressed);
                between.push_back(
                    how & 1 ? lumo_fuzz::block_request('D', header.substr(0, how % 5))
                            : lumo_fuzz::block_request('D', header + lumo_fuzz::be32(how + 1u)));
                between_is_text.push_back(false);
                s->must_fail = true;
                break;
            }
            default:
                corrupt = compressed;
                break;
        }
    }
    if (corrupt) {
        // An item that copies ring cells never written, then literals: it
        // decodes to zero bytes.
        s->frames(lumo_fuzz::write_request(true, std::string("\xfe\x00\x00LOSTXYZ", 10)));
        s->must_fail = true;
    }
    const std::string bytes = compressed ? literals_stream(s->saved) : s->saved;
    std::size_t next = 0;
    auto place_between = [&] {
        if (between_is_text[next])
            s->text(between[next]);
        else
            s->frames(between[next]);
        ++next;
    };
    for (std::size_t at = 0; at < bytes.size();) {
        if (next < between.size() && (input.byte() & 1)) place_between();
        const std::size_t n = std::min<std::size_t>(
            bytes.size() - at,
            std::max<std::size_t>(1, (input.byte() * 4u + 3) % lumo_fuzz::kBlockDataMax));
        s->frames(lumo_fuzz::write_request(compressed, bytes.substr(at, n)));
        at += n;
    }
    while (next < between.size()) place_between();
    s->frames(lumo_fuzz::end_of_file_request(compressed));
    s->frames(lumo_fuzz::block_request('E', lumo_fuzz::block_header(false)));
}

void load_script(lumo_fuzz::FuzzInput& input, lumo_fuzz::TextMaker& make, bool compressed,
                 const std::string& eol, std::size_t file_size, Script* s) {
    s->frames(lumo_fuzz::block_request('A', lumo_fuzz::block_header(false)));
    // Enough reads for the whole file and its end, plain or compressed,
    // the texts among them.
    const std::size_t reads = file_size * 9 / 8 / 128 + 3;
    for (std::size_t i = 0; i < reads; ++i) {
        if (!input.empty() && (input.byte() & 3) == 0) s->text(text_line(make, eol));
        s->frames(lumo_fuzz::block_request('C', lumo_fuzz::block_header(compressed)));
    }
    s->frames(lumo_fuzz::block_request('E', lumo_fuzz::block_header(false)));
}

// The data of the library's replies to read requests, in order.
std::string data_read(const std::string& sent) {
    std::string data;
    for (const auto& [code, reply] : lumo_fuzz::reply_frames(sent))
        if (code == 'C' && reply.size() >= 8) data += reply.substr(8);
    return data;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether every CR of text begins a CR LF and every LF ends one.
bool one_cr_lf_per_line(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    lumo_fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.byte();
    const bool save = (flags & 1) != 0;
    const bool compressed = (flags & 2) != 0;
    const std::string eol = (flags & 4) ? "\r\n" : "\n";
    lumo_fuzz::TextMaker make(&input);

    static const lumo_fuzz::HostFile host_file("lumo-fuzz-serial-log-");
    static const std::string log_path =
        (std::filesystem::path(host_file.path()).parent_path().parent_path() /
         ("lumo-fuzz-serial-log-" + std::to_string(std::random_device()()) + ".log"))
            .string();
    std::string file = lumo_fuzz::HostFile::kProgram;
    if (!save) file += make.fill(input.byte() * 16u, kDataAlphabet);
    host_file.write(file);

    // The transfer: the echo of its command, the line naming the file,
    // the blocks and texts, the closing line and the prompt.
    const std::string transfer_command = save ? "SAVE using.rcc" : "LOAD using.rcc";
    Script script;
    script.text(transfer_command + "\r\n");
    script.output += (save ? "Saving...(using.rcc)" : "Loading...(using.rcc)") + eol;
    script.logged +=
        as_logged((save ? "Saving...(" : "Loading...(") + host_file.path() + ")" + eol);
    if (save)
        save_script(input, make, compressed, eol, &script);
    else
        load_script(input, make, compressed, eol, file.size(), &script);
    script.text((save ? "Save completed" : "Load completed") + eol);
    script.output += "> ";

    // The next command's output: up to three lines.
    std::string output;
    for (std::uint8_t lines = input.byte() % 4; lines > 0; --lines)
        output += make.fill(std::min(make.length(), kOutputLineMax), kTextAlphabet) + "\r\n";

    Line line;
    check(line.ok());
    Controller controller(line.master(), {{"\n", "\r\n> "},
                                          {"type \"\"\n", "type \"\"\r\n\r\n> "},
                                          {transfer_command + "\n", script.output},
                                          {kCommand + "\n", kCommand + "\r\n" + output + "> "}});

    void* handle = nullptr;
    const Settings& settings = kSettings[(flags >> 3) % std::size(kSettings)];
    const std::int32_t connected = LumoConnect(line.descriptor(settings.text).c_str(), &handle);
    line.release_device_end();
    if (!settings.allowed) {
        check(connected == -1 && handle == nullptr);
        controller.finish();
        check(controller.received().empty());  // not even the wake-up
        return 0;
    }
    check(connected == 0);
    std::filesystem::remove(log_path);
    check(LumoStartLog(handle, log_path.c_str()) == 0);
    const std::int32_t result = save ? LumoSave(handle, host_file.path().c_str(), nullptr, nullptr,
                                                kTransferTimeoutMs, nullptr, nullptr)
                                     : LumoLoad(handle, host_file.path().c_str(), nullptr,
                                                kTransferTimeoutMs, nullptr, nullptr);
    std::vector<char> response(kResponseMax + 64);
    const std::int32_t command_result =
        LumoCommand(handle, kCommand.c_str(), response.data(),
                    static_cast<std::int32_t>(response.size()), kTransferTimeoutMs);
    LumoStopLog(handle);
    const auto disconnect_start = std::chrono::steady_clock::now();
    LumoDisconnect(handle);
    controller.finish();
    if (lumo_fuzz::tracing())
        std::fprintf(stderr, "disconnect %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - disconnect_start)
                                                .count()));

    const std::string logged = read_file(log_path);
    const std::string rule = "========================\r\n";
    const std::size_t body_at = logged.find(rule);
    check(body_at != std::string::npos);
    std::string body = logged.substr(body_at + rule.size());
    // The blank after the prompt that ends the transfer is logged when it
    // arrives after the transfer has ended, not when it came with the
    // prompt: either is what the terminal showed.
    const std::string after_prompt = script.logged + "> ";
    if (body.compare(0, after_prompt.size(), after_prompt) == 0)
        body.erase(script.logged.size() + 1, 1);
    const std::string expected = script.logged + ">" + kCommand + "\r\n" + output + "> ";
    // So is the blank after the last prompt: the command ends at the prompt,
    // and the log stops before a blank that comes after it.
    if (body + " " == expected) body = expected;
    if (lumo_fuzz::tracing()) {
        std::fprintf(stderr,
                     "%s%s: result %d, must fail %d, command %d, log %zu bytes, %zu expected\n",
                     save ? "save" : "load", compressed ? " compressed" : "", result,
                     script.must_fail, command_result, body.size(), expected.size());
        const auto diverge =
            std::mismatch(body.begin(), body.end(), expected.begin(), expected.end());
        std::fprintf(stderr, "log and expectation part at byte %zd\n",
                     diverge.first - body.begin());
        std::fprintf(stderr, "command output %zu bytes, response %zu: [%.200s]\n", output.size(),
                     std::strlen(response.data()), response.data());
    }
    check(one_cr_lf_per_line(body));
    check(body.find(">" + kCommand + "\r\n") != std::string::npos);  // the next echo
    check(body == expected);  // nothing of the transfer twice, nothing lost
    check(command_result == 0);
    // The exports hand over the first 4,095 bytes of a command's output.
    check(std::string(response.data()) == output.substr(0, kResponseMax));

    check(host_file.alone());
    if (save) {
        lumo_fuzz::check_save_outcome(result, host_file.content(), file, script.saved, false,
                                      script.must_fail, true);
    } else {
        check(result >= 0);
        check(host_file.content() == file);
        if (!compressed)
            check(data_read(controller.received().substr(controller.turn_end(2))) == file);
    }
    return 0;
}
