/*
 * Asks the system afresh on each call, with a fallback text where a name is missing.
 */
#include "port/run_identity.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace port {

std::string host_name() {
    // The last byte stays zero, so a name cut at 255 bytes still ends.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown host";
    return name;
}

std::string user_name() {
    uid_t uid = geteuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown uid also returns 0, but with found null.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

long process_id() {
    return static_cast<long>(getpid());
}

}  // namespace port
