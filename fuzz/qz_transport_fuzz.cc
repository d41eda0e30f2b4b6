// The controller-library transport against a controller library that the
// input scripts (dapi_stand_in.h): a command's output in pieces of any
// lengths and contents, ended by any result code, and a load or save with
// any number of progress reports, any result and an owner whose progress
// handler may throw.
//
// Promises checked:
// - exec_monitor's response is exactly the pieces handed back, each up to
//   its NUL, in order, nothing added or lost, and nothing left from before
//   the call; every call gets an empty 1024-byte buffer, the capacity 1023
//   and the command unchanged;
// - exec_monitor returns 0 after a last piece with result 0, and after a
//   failure -1 with an empty response and -2 otherwise; a busy controller
//   (-4100) fails the same way after a pause of at least 100 ms (1 ms in
//   the fuzz build, whose clock runs fast);
// - save and load return the library's result unchanged; save hands over
//   the file and qualifier as given and a null or empty program selection
//   as null;
// - every progress report reaches the owner once, in order, with the done
//   count given and the total -1 for a save and the host file's size for a
//   load (-1 when the file is not there); the callback returns 1;
// - no exception leaves the transport, also when the owner's progress
//   handler throws; a library whose save or load throws gives a code of its
//   own below -3 (the fatal-error text), after the reports it made;
// - a report the library makes after its save or load has returned (at the
//   next input here) reaches no owner, and the callback still returns 1;
// - a connect returns 0 within kWaitSlack, whatever name of up to 4,095
//   bytes the library writes;
// - every wait ends within its time-out plus kWaitSlack: a command on the
//   session (which sends nothing and reads nothing) returns 0 at once for a
//   time-out of 0 and -1 after at least its time-out otherwise; the busy
//   pause lasts at most its 100 ms (paced) plus the slack.
//
// Input: the operation (a byte, modulo 3), its decisions, then one byte of
// what follows it (bit 0: a command with a time-out of up to 30 ms and its
// callback choice; bit 1: a second session's connect and the name's length).
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "comm/commu.h"
#include "comm/transports/commu_qz.h"
#include "fuzz/check.h"
#include "fuzz/dapi_stand_in.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_file.h"
#include "fuzz/text_maker.h"
#include "port/clock.h"
#include "port/dynload.h"
#include "port/environment.h"

namespace {

using lumo_fuzz::check;

constexpr std::size_t kMaxPieces = 128;
constexpr std::size_t kMaxReports = 64;
// What a wait may take beyond its time-out on a busy machine under the
// sanitizers: scheduling, not the library.
constexpr auto kWaitSlack = std::chrono::milliseconds(1000);

// The owner of the session: records the progress it is told and throws
// when the input says so.
class Owner : public Zocc::CCommu {
  public:
    Owner() : CCommu(nullptr) {}
    void on_progress(std::int32_t done, std::int32_t total) override {
        seen.emplace_back(done, total);
        if (throws.empty()) return;
        const std::uint8_t how = throws.front();
        throws.erase(throws.begin());
        switch (how % 4) {
            case 1:
                throw std::runtime_error("owner");
            case 2:
                throw std::bad_alloc();
            case 3:
                throw 7;
            default:
                return;
        }
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    std::vector<std::uint8_t> throws;  // one decision per report
};

// What the library does for the current input.
struct Script {
    std::string command;
    std::vector<std::string> pieces;  // as written into the buffer, NULs included
    std::vector<std::int32_t> results;
    std::size_t next = 0;
    bool bad_call = false;

    std::int32_t transfer_result = 0;
    std::vector<std::int32_t> reports;
    std::vector<int> callback_results;
    std::string file;
    bool file_null = false;
    const char* programs = nullptr;
    bool programs_null_expected = false;
    const char* qualifier = nullptr;
    bool transfer_throws = false;
    bool report_late = false;
    std::size_t name_length = 0;
};

Script script;

// A report the library still owes after its save or load returned.
struct LateReport {
    Zocc::DapiProgressFn progress = nullptr;
    void* context = nullptr;
};
LateReport late_report;

std::int32_t script_exec_mon(std::int32_t arm, const char* command, char* piece,
                             std::int32_t capacity) {
    if (arm != 0 || command == nullptr || script.command != command || piece == nullptr ||
        piece[0] != '\0' || capacity != Zocc::kDapiPieceSize - 1 ||
        script.next >= script.pieces.size()) {
        script.bad_call = true;
        return -1;
    }
    const std::string& text = script.pieces[script.next];
    std::memcpy(piece, text.data(), text.size());
    if (text.size() < static_cast<std::size_t>(capacity)) piece[text.size()] = '\0';
    return script.results[script.next++];
}

void report(Zocc::DapiProgressFn progress, void* context) {
    for (std::int32_t done : script.reports)
        script.callback_results.push_back(progress(context, done, done % 2 ? "text" : nullptr));
    if (script.report_late) late_report = LateReport{progress, context};
    if (script.transfer_throws) throw 7;
}

std::int32_t script_get_name(std::int32_t, char* name) {
    std::memset(name, 'n', script.name_length);
    name[script.name_length] = '\0';
    return 0;
}

std::int32_t script_save_ex(std::int32_t arm, const char* file, const char* programs,
                            const char* qualifier, Zocc::DapiProgressFn progress, void* context) {
    const bool programs_ok =
        script.programs_null_expected
            ? programs == nullptr
            : programs != nullptr && std::strcmp(programs, script.programs) == 0;
    const bool qualifier_ok =
        script.qualifier == nullptr
            ? qualifier == nullptr
            : qualifier != nullptr && std::strcmp(qualifier, script.qualifier) == 0;
    if (arm != 0 || file == nullptr || script.file != file || !programs_ok || !qualifier_ok ||
        progress == nullptr || context == nullptr)
        script.bad_call = true;
    report(progress, context);
    return script.transfer_result;
}

std::int32_t script_load_ex(std::int32_t arm, const char* file, Zocc::DapiProgressFn progress,
                            void* context) {
    const bool file_ok =
        script.file_null ? file == nullptr : file != nullptr && script.file == file;
    if (arm != 0 || !file_ok || progress == nullptr || context == nullptr) script.bad_call = true;
    report(progress, context);
    return script.transfer_result;
}

const lumo_fuzz::DapiStandIn kTable{script_exec_mon, script_save_ex, script_load_ex,
                                    script_get_name};

struct Fixture {
    Fixture() {
        check(port::set_environment(port::library_path_variable(), LUMO_FUZZ_DAPI_DIR));
        check(session.connect() == 0);
        auto install = reinterpret_cast<lumo_fuzz::DapiInstallFn>(
            port::find_symbol(session.module(), lumo_fuzz::kDapiInstall));
        check(install != nullptr);
        install(&kTable);
    }
    Owner owner;
    Zocc::CCommuQZ session{&owner};
    lumo_fuzz::HostFile host{"lumo-fuzz-qz-"};
};

std::int32_t any_int(lumo_fuzz::FuzzInput& in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | in.byte();
    return static_cast<std::int32_t>(v);
}

// A result code for a piece: mostly small, with the edges and the busy code.
std::int32_t piece_result(lumo_fuzz::FuzzInput& in) {
    const std::uint8_t r = in.byte();
    switch (r % 8) {
        case 0:
            return 0;
        case 6: {
            static const std::int32_t failures[] = {-1, -2, -3, -5, -4099, -4101, INT32_MIN, -100};
            return failures[(r >> 3) % 8];
        }
        case 7:
            if ((r >> 3) == 31) return Zocc::kDapiBusy;
            return r == 7 ? INT32_MAX : r;
        default:
            return r % 8;
    }
}

// A piece as the library writes it: up to the capacity, of any bytes; a NUL
// inside ends its text.
std::string make_piece(lumo_fuzz::FuzzInput& in) {
    const std::uint8_t kind = in.byte();
    std::size_t n;
    switch (kind % 4) {
        case 0:
            n = in.byte() % 40;
            break;
        case 1:  // at or near the capacity
            n = Zocc::kDapiPieceSize - 1 - in.byte() % 4;
            break;
        default:
            n = (in.byte() | in.byte() << 8) % Zocc::kDapiPieceSize;
    }
    static const std::string kAlphabets[] = {
        "0123456789 ABCDEFGHIJ\r\n",
        std::string("x\x01\x10\x05\r\n>\x7f\xff\x80", 10),
        std::string("ab\0cd", 5),
    };
    lumo_fuzz::TextMaker maker(&in);
    const std::string& alphabet = kAlphabets[(kind >> 2) % 3];
    std::string text = maker.fill(n, alphabet);
    maker.sprinkle(&text, std::string_view("\0\r\n", 3), {});
    return text;
}

void run_command(Fixture& f, lumo_fuzz::FuzzInput& in) {
    script.command = in.text();
    std::string expected;
    std::int32_t last = 0;
    for (std::size_t i = 0; i < kMaxPieces; ++i) {
        std::string piece = make_piece(in);
        last = i + 1 == kMaxPieces || in.empty() ? 0 : piece_result(in);
        expected.append(piece.c_str());
        script.pieces.push_back(std::move(piece));
        script.results.push_back(last);
        if (last <= 0) break;
    }
    std::string response = "left from before";
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t rc = f.session.exec_monitor(script.command.c_str(), &response, 5000);
    const auto took = std::chrono::steady_clock::now() - start;
    check(!script.bad_call);
    check(script.next == script.pieces.size());
    check(response == expected);
    if (last == 0)
        check(rc == 0);
    else
        check(rc == (expected.empty() ? -1 : -2));
    // The pause follows the platform's clock, which the fuzz build runs fast.
    if (last == Zocc::kDapiBusy) {
        check(took >= std::chrono::milliseconds(port::paced_ms(100)));
        check(took <= std::chrono::milliseconds(port::paced_ms(100)) + kWaitSlack);
    }
}

void run_transfer(Fixture& f, lumo_fuzz::FuzzInput& in, bool is_save) {
    const std::uint8_t how = in.byte();
    script.transfer_result = (how & 1) ? any_int(in) : static_cast<std::int8_t>(in.byte());
    const std::size_t count = in.byte() % (kMaxReports + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t d = in.byte();
        script.reports.push_back((d & 1) ? any_int(in) : d >> 1);
        f.owner.throws.push_back(in.byte());
    }
    const std::uint8_t misbehaves = in.byte();
    script.transfer_throws = (misbehaves & 1) != 0;
    script.report_late = (misbehaves & 2) != 0;
    std::int32_t total = -1;
    std::string programs_text, qualifier_text;
    std::int32_t rc;
    if (is_save) {
        script.file = f.host.path();
        const char* programs = nullptr;
        switch ((how >> 1) % 3) {
            case 0:
                programs = nullptr;
                break;
            case 1:
                programs = "";
                break;
            default:
                programs_text = in.text();
                programs = programs_text.c_str();
        }
        script.programs = programs;
        script.programs_null_expected = programs == nullptr || programs[0] == '\0';
        if (how & 8) {
            qualifier_text = in.text();
            script.qualifier = qualifier_text.c_str();
        }
        rc = f.session.save(script.file.c_str(), programs, script.qualifier);
    } else {
        switch ((how >> 1) % 3) {
            case 0: {  // a host file of any size
                lumo_fuzz::TextMaker maker(&in);
                const std::string content = maker.fill(maker.length(), "ABC\r\n");
                f.host.write(content);
                total = static_cast<std::int32_t>(content.size());
                script.file = f.host.path();
                break;
            }
            case 1:  // no such file
                script.file = f.host.path() + ".missing";
                break;
            default:
                script.file_null = true;
        }
        rc = f.session.load(script.file_null ? nullptr : script.file.c_str(),
                            (how & 8) ? "qualifier" : nullptr);
    }
    check(!script.bad_call);
    if (script.transfer_throws) {
        check(rc < -3);
    } else {
        check(rc == script.transfer_result);
    }
    check(f.owner.seen.size() == script.reports.size());
    for (std::size_t i = 0; i < script.reports.size(); ++i) {
        check(f.owner.seen[i].first == script.reports[i]);
        check(f.owner.seen[i].second == total);
        check(script.callback_results[i] == 1);
    }
}

// The transport has no channel: a command sends nothing, reads nothing and
// ends at its time-out.
void run_session_command(Fixture& f, lumo_fuzz::FuzzInput& in) {
    const std::int32_t tmo = in.byte() % 31;
    const bool callback = (in.byte() & 1) != 0;
    std::string response = "left from before";
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t rc = f.session.command("type 1", &response, tmo, callback);
    const auto took = std::chrono::steady_clock::now() - start;
    check(response.empty());
    check(rc == (tmo == 0 ? 0 : -1));
    check(took >= std::chrono::milliseconds(tmo));
    check(took <= std::chrono::milliseconds(tmo) + kWaitSlack);
    check(f.owner.seen.empty());
}

void run_connect(Fixture& f, lumo_fuzz::FuzzInput& in) {
    script.name_length = (in.byte() | in.byte() << 8) % Zocc::kDapiNameBufferSize;
    Zocc::CCommuQZ other(&f.owner);
    const auto start = std::chrono::steady_clock::now();
    check(other.connect() == 0);
    check(std::chrono::steady_clock::now() - start <= kWaitSlack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    script = Script{};
    fixture.owner.seen.clear();
    fixture.owner.throws.clear();
    lumo_fuzz::FuzzInput in(data, size);
    try {
        // The report an earlier input's transfer still owed, long after its
        // call returned.
        if (late_report.progress != nullptr) {
            LateReport late = std::exchange(late_report, LateReport{});
            check(late.progress(late.context, 5, "late") == 1);
            check(fixture.owner.seen.empty());
        }
        switch (in.byte() % 3) {
            case 0:
                run_command(fixture, in);
                break;
            case 1:
                run_transfer(fixture, in, true);
                break;
            default:
                run_transfer(fixture, in, false);
        }
        const std::uint8_t then = in.byte();
        fixture.owner.seen.clear();
        if (then & 1) run_session_command(fixture, in);
        if (then & 2) run_connect(fixture, in);
    } catch (...) {
        check(false);  // nothing may leave the transport
    }
    return 0;
}
