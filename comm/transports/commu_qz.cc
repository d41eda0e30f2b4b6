// The controller-library transport.
#include "comm/transports/commu_qz.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "port/clock.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace Zocc {

namespace {

// One row of the library's entry-point table: the name looked up and the
// address bound to it (null until bound).
struct DapiProc {
    const char* name;
    std::atomic<void*> address{nullptr};
};

enum DapiRow : std::size_t {
    kLoadEx,
    kSaveEx,
    kExecMon,
    kExecute,
    kGetCurMotionData,
    kGetAxes,
    kPanelError,
    kPanelToPC,
    kPanelHw,
    kGetName,
    kDapiRows,
};

// The entry points of the controller library, shared by every session of
// the process and bound again by every connect.
std::array<DapiProc, kDapiRows> dapi_procs = {{
    {"qorapi_LoadEx"},
    {"qorapi_SaveEx"},
    {"qorapi_ExecMon"},
    {"qorapi_Execute"},
    {"qorapi_GetCurMotionData"},
    {"amapi_GetAxes"},
    {"amapi_PanelError"},
    {"amapi_PanelToPC"},
    {"amapi_PanelHw"},
    {"amapi_GetName"},
}};

// Keeps the bindings of two connects running at once from interleaving.
port::Mutex dapi_bind_lock;

const char kDapiLibrary[] = "dapi_dll";

// What a transfer call returns when its entry point was never bound.
constexpr std::int32_t kNotBound = -5;
// What a transfer call returns when the library threw instead of returning.
constexpr std::int32_t kLibraryFailed = -99;

template <typename Fn>
Fn bound(DapiRow row) {
    return reinterpret_cast<Fn>(dapi_procs[row].address.load(std::memory_order_acquire));
}

// Binds every row in order; false at the first missing name, which leaves
// the rows before it bound and the rows after it as they were.
bool bind_dapi_procs(port::Module module) {
    port::LockGuard<port::Mutex> lock(dapi_bind_lock);
    for (DapiProc& proc : dapi_procs) {
        void* address = port::find_symbol(module, proc.name);
        if (address == nullptr) return false;
        proc.address.store(address, std::memory_order_release);
    }
    return true;
}

// The size of a host file, or -1 when it cannot be opened or measured.
std::int32_t file_size(const char* file) {
    if (file == nullptr) return -1;
    std::FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return -1;
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1L;
    std::fclose(f);
    return size >= 0 && size <= INT32_MAX ? static_cast<std::int32_t>(size) : -1;
}

// Handed through the library to dapi_progress; lives for one transfer call.
struct DapiContext {
    CCommuQZ* session;
    std::int32_t total;
};

// The transfers running through the library, process-wide. A library may
// report progress after its transfer call has returned (from a thread of
// its own, or at a later call) with a context that is gone by then: only a
// context found here is used, and it stays here until no report that found
// it is still being delivered.
class LiveTransfers {
  public:
    void add(const DapiContext* context) {
        port::LockGuard<port::Mutex> lock(lock_);
        reporting_[context] = 0;
    }
    void remove(const DapiContext* context) {
        port::LockGuard<port::Mutex> lock(lock_);
        while (reporting_[context] > 0) done_.wait(lock_);
        reporting_.erase(context);
    }
    // Tells the context's owner, if the context is live; the lock is not
    // held meanwhile, so that the host may start another transfer from it.
    void report(const void* context, std::int32_t done) {
        const DapiContext* live = nullptr;
        {
            port::LockGuard<port::Mutex> lock(lock_);
            auto found = reporting_.find(static_cast<const DapiContext*>(context));
            if (found == reporting_.end()) return;
            ++found->second;
            live = found->first;
        }
        try {
            if (live->session->owner != nullptr)
                live->session->owner->on_progress(done, live->total);
        } catch (...) {
            // Nothing may unwind through the library's frames.
        }
        {
            port::LockGuard<port::Mutex> lock(lock_);
            --reporting_[live];
        }
        done_.notify_all();
    }

  private:
    port::Mutex lock_;
    port::CondVar done_;
    std::map<const DapiContext*, int> reporting_ GUARDED_BY(lock_);
};

LiveTransfers& live_transfers() {
    static LiveTransfers* transfers = new LiveTransfers;  // never destroyed: see report
    return *transfers;
}

// One transfer call into the library, with its context live for the call.
// The library's own failures are its result; an exception out of it is a
// failure of the library like any other.
template <typename Call>
std::int32_t run_library_transfer(DapiContext context, Call call) {
    live_transfers().add(&context);
    std::int32_t rc;
    try {
        rc = call(&context);
    } catch (...) {
        rc = kLibraryFailed;
    }
    live_transfers().remove(&context);
    return rc;
}

}  // namespace

std::int32_t dapi_progress(void* context, std::int32_t done, const char*) {
    live_transfers().report(context, done);
    return 1;
}

CCommuQZ::CCommuQZ(SessionCallbacks* session_owner) : CCommuImpl(nullptr, session_owner) {}

std::int32_t CCommuQZ::connect() {
    dapi_module_ = nullptr;
    status_ = 0;
    std::string found;
    if (!port::search_library(kDapiLibrary, &found)) return status_ = -2;
    dapi_module_ = port::load_library(kDapiLibrary, found);
    if (dapi_module_ == nullptr) return status_ = -4;
    if (!bind_dapi_procs(dapi_module_)) return status_ = -5;
    // Nothing of the name is used; the buffer is only there for the library
    // to write into, and a library that writes more than it should must not
    // write past it. A throw is ignored for the same reason.
    std::vector<char> name(kDapiNameBufferSize, '\0');
    try {
        bound<DapiGetNameFn>(kGetName)(arm_, name.data());
    } catch (...) {
    }
    return status_;
}

std::int32_t CCommuQZ::save(const char* file, const char* programs, const char* qualifier) {
    auto save_ex = bound<DapiSaveExFn>(kSaveEx);
    if (save_ex == nullptr) return kNotBound;
    if (programs != nullptr && programs[0] == '\0') programs = nullptr;
    return run_library_transfer(DapiContext{this, -1}, [&](DapiContext* context) {
        return save_ex(arm_, file, programs, qualifier, dapi_progress, context);
    });
}

std::int32_t CCommuQZ::load(const char* file, const char*) {
    auto load_ex = bound<DapiLoadExFn>(kLoadEx);
    if (load_ex == nullptr) return kNotBound;
    return run_library_transfer(DapiContext{this, file_size(file)}, [&](DapiContext* context) {
        return load_ex(arm_, file, dapi_progress, context);
    });
}

std::int32_t CCommuQZ::exec_monitor(const char* command, std::string* response,
                                    [[maybe_unused]] std::int32_t tmo) {
    response->clear();
    auto exec_mon = bound<DapiExecMonFn>(kExecMon);
    if (exec_mon == nullptr) return -1;
    if (command == nullptr) command = "";
    for (;;) {
        char piece[kDapiPieceSize] = "";
        std::int32_t rc;
        try {
            rc = exec_mon(arm_, command, piece, kDapiPieceSize - 1);
        } catch (...) {
            rc = kLibraryFailed;
            piece[0] = '\0';
        }
        piece[kDapiPieceSize - 1] = '\0';  // a piece that filled the buffer still ends here
        response->append(piece);
        if (rc == 0) return 0;
        if (rc > 0) continue;
        // A busy controller gets a short pause; the command still ends as
        // failed rather than being asked again within tmo.
        if (rc == kDapiBusy)
            std::this_thread::sleep_for(std::chrono::milliseconds(port::paced_ms(100)));
        return response->empty() ? -1 : -2;
    }
}

}  // namespace Zocc
