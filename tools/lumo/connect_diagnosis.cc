/*
 * Works out a likely cause after a connection attempt has failed, by checking the descriptor's
 * form and then probing the same target again. diagnose_connect picks the path from how the
 * descriptor begins; each path works inwards, from the text or the library's place to the port or
 * the library itself, and puts the failure on the controller only when nothing before it explains
 * it. The probes show the state at the time of the diagnosis, while library_text and elapsed_ms
 * come from the failed attempt and tell, for TCP only, at which stage it ended.
 */
#include "tools/lumo/connect_diagnosis.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/transports/com_descriptor.h"
#include "comm/transports/descriptor_fields.h"
#include "port/device_probe.h"
#include "port/dynload.h"
#include "port/library_probe.h"
#include "port/serial.h"
#include "port/tcp_probe.h"
#include "tools/lumo/serial_settings.h"

namespace lumo_tool {

namespace {

// What the library does when it opens a session, as far as a diagnosis
// needs to know it.
constexpr char kDefaultLogin[] = "tuvim";
constexpr std::uint32_t kDefaultTcpPort = 23;
constexpr std::int32_t kDefaultConnectMs = 10000;
constexpr int kCheckMs = 5000;
// The pause between the opening bytes and the login name.
constexpr int kLoginPauseMs = 1000;
// Only quoted in the messages; nothing here sends it.
constexpr char kCheckCommand[] = "type \"\"";
constexpr char kControllerLibrary[] = "dapi_dll";
const std::vector<std::string> kControllerLibraryEntries = {
    "qorapi_LoadEx",           "qorapi_SaveEx", "qorapi_ExecMon",   "qorapi_Execute",
    "qorapi_GetCurMotionData", "amapi_GetAxes", "amapi_PanelError", "amapi_PanelToPC",
    "amapi_PanelHw",           "amapi_GetName",
};

// Both words must be three characters long. Mixed case such as "Tcp" matches neither, and a
// shorter text simply fails to match.
bool starts_with_either(const std::string& text, const char* upper, const char* lower) {
    return text.compare(0, 3, upper) == 0 || text.compare(0, 3, lower) == 0;
}

// The casts are needed because tolower is undefined for negative values, which a plain char above
// 0x7F can be.
bool equals_ignoring_case(const std::string& text, const std::string& word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

std::string no_answer_to_check(const std::string& where) {
    return where + ", but the controller did not answer the check (" + kCheckCommand + ") within " +
           std::to_string(kCheckMs) + " ms";
}

// wrong stays true until an address has been found, so the early returns blame the descriptor and
// the later ones the network or the controller.
std::string diagnose_tcp(const std::string& descriptor, const std::string& library_text,
                         long long elapsed_ms, bool* wrong) {
    Zocc::FieldReader fields(descriptor.c_str());
    std::string word;
    std::string host;
    std::uint32_t tcp_port = kDefaultTcpPort;
    std::int32_t connect_ms = kDefaultConnectMs;
    fields.word(&word);
    *wrong = true;
    if (!equals_ignoring_case(word, "TCP"))
        return "the first word must be TCP, then the address: \"TCP 192.168.0.2 [PORT [MS "
               "[NODELAY]]]\"";
    // Each field is read only if the one before it was, so the defaults stand for the fields not
    // reached.
    if (fields.word(&host) && fields.number(&tcp_port, false)) fields.number(&connect_ms, true);
    std::string login = kDefaultLogin;
    // The login name may precede the address: "ann@cell4" gives login "ann" and host "cell4",
    // while "ann@" leaves no host and ends in the error below.
    size_t at = host.find('@');
    if (at != std::string::npos) {
        login = host.substr(0, at);
        host = host.substr(at + 1);
    }
    if (host.empty()) return "no address after TCP: \"TCP 192.168.0.2 [PORT [MS [NODELAY]]]\"";
    *wrong = false;
    // Only the low 16 bits of the number count, so 65559 means port 23; the messages show the port
    // really probed.
    const auto port16 = static_cast<std::uint16_t>(tcp_port & 0xFFFF);
    const std::string where = host + ":" + std::to_string(port16);
    std::string reason = port::tcp_probe(host, port16, connect_ms > 0 ? connect_ms : 1);
    if (!reason.empty()) return where + ": " + reason;
    // The library gives up a wait at once when the controller closes the
    // connection; a wait that ran out took its whole time.
    if (library_text.find("can't login") != std::string::npos) {
        // With the default of 10000 ms, a login that failed after 300 ms was cut off by the
        // controller, while one that failed after 10000 ms had waited in vain for a prompt.
        if (connect_ms > 0 && elapsed_ms < connect_ms)
            return where +
                   " accepts the connection, but the controller closed it before it "
                   "logged in user \"" +
                   login + "\"";
        return where + " accepts the connection, but the controller did not log in user \"" +
               login + "\": no prompt within " + std::to_string(connect_ms) + " ms";
    }
    // A check left unanswered would have taken at least the pause and the full wait, 1000 + 5000 =
    // 6000 ms, so a shorter attempt means that the connection was closed.
    if (elapsed_ms < kLoginPauseMs + kCheckMs)
        return where + " accepts the connection, but the controller closed it before it " +
               "answered the check (" + kCheckCommand + ")";
    return no_answer_to_check(where + " accepts the connection");
}

// Only a refused setting marks the descriptor as wrong; a port that does not open leaves wrong
// false, since the text may be right.
std::string diagnose_serial(const std::string& descriptor, bool* wrong) {
    const Zocc::ComDescriptor d = Zocc::parse_com_descriptor(descriptor.c_str());
    std::string refused = refused_serial_setting(d, "=");
    *wrong = !refused.empty();
    if (!refused.empty()) return "serial port settings: " + refused;
    // Only COM1 to COM9 exist; the number's last digit picks one, 0 is COM1.
    unsigned digit = static_cast<std::uint32_t>(d.com_number) % 10;
    // Number 12 gives COM2, and 10 gives COM1.
    std::string device = port::serial_device_path("COM" + std::to_string(digit == 0 ? 1 : digit));
    // A device named in the descriptor takes the place of the numbered port, but only where the
    // platform honours it; otherwise the probe would test a port that the session never opens.
    if (!d.device_key.empty() && port::serial_honours_device_key()) device = d.device_key;
    std::string reason = port::serial_device_probe(device);
    if (!reason.empty()) return "serial port " + device + ": " + reason;
    return no_answer_to_check("serial port " + device + " opens");
}

// Goes from finding the library to probing it with the list of entries; if neither step gives a
// reason, what remains is that the library itself refused.
std::string diagnose_controller_library() {
    std::string path;
    const std::string file = std::string(kControllerLibrary) + ".so";
    if (!port::search_library(kControllerLibrary, &path))
        return "the controller library " + file + " was not found in " +
               port::library_path_variable() + " nor in the system's library folders";
    std::string reason = port::library_probe(path, kControllerLibraryEntries);
    if (!reason.empty()) return "the controller library " + path + ": " + reason;
    return "the controller library " + path + " refused the connection";
}

}  // namespace

std::string diagnose_connect(const std::string& descriptor, const std::string& library_text,
                             long long elapsed_ms, bool* descriptor_wrong) {
    std::string cause;
    bool wrong = false;
    if (descriptor.empty()) {
        cause = "the descriptor is empty";
        wrong = true;
    } else if (starts_with_either(descriptor, "TCP", "tcp")) {
        cause = diagnose_tcp(descriptor, library_text, elapsed_ms, &wrong);
    } else if (starts_with_either(descriptor, "COM", "com")) {
        cause = diagnose_serial(descriptor, &wrong);
    } else if (equals_ignoring_case(descriptor, "7QZ")) {
        cause = diagnose_controller_library();
    } else {
        cause =
            "not a descriptor: it begins with TCP or COM (in capitals or in small letters), "
            "or is 7QZ";
        wrong = true;
    }
    // The verdict is kept in a local until here, so a caller that does not need it may pass null.
    if (descriptor_wrong != nullptr) *descriptor_wrong = wrong;
    return "cannot connect to \"" + descriptor + "\": " + cause;
}

}  // namespace lumo_tool
