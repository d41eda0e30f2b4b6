/*
 * Makes one getrlimit and at most one setrlimit call, and reduces the outcome to a long no larger
 * than 1048576.
 */
#include "port/open_file_limit.h"

#include <sys/resource.h>

namespace port {

long raise_open_file_limit() {
    constexpr long kNoLimit = 1L << 20;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A refused raise leaves limit untouched, so the old soft value is returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(kNoLimit)) {
        return kNoLimit;
    }
    return static_cast<long>(limit.rlim_cur);
}

}  // namespace port
