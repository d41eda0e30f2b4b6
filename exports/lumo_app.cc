#include "exports/lumo_app.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "port/dll_entry.h"
#include "port/message_box.h"
#include "port/net.h"

namespace {

// The socket layer lives from before the application object until after it.
struct SocketLayer {
    SocketLayer() { port::net_startup(2, 0); }
    ~SocketLayer() { port::net_cleanup(); }
};
SocketLayer socket_layer;

port::Mutex last_error_lock;
char last_error[1024] GUARDED_BY(last_error_lock);

// How many calls this thread is inside, on any session: more than none
// only in a host function called back from one of them.
thread_local int calls_on_this_thread = 0;

}  // namespace

CLumoApp theApp;

bool CLumoApp::init_instance() {
    if (!port::net_startup(1, 1)) {
        port::show_error_message("Lumo", "Failed to Initialize Sockets");
        return false;
    }
    return true;
}

Session* CLumoApp::find(void* handle) const {
    auto it = by_handle_.find(handle);
    return it == by_handle_.end() ? nullptr : it->second;
}

void CLumoApp::begin_connect(Zocc::ConnectCancel* connect) {
    port::LockGuard<port::SharedMutex> lock(sessions_lock);
    connecting_.push_back(connect);
}

void CLumoApp::unlist(Zocc::ConnectCancel* connect) noexcept {
    auto it = std::find(connecting_.begin(), connecting_.end(), connect);
    if (it != connecting_.end()) connecting_.erase(it);
}

void CLumoApp::end_connect(Zocc::ConnectCancel* connect) noexcept {
    port::LockGuard<port::SharedMutex> lock(sessions_lock);
    unlist(connect);
}

bool CLumoApp::add(Session* session, Zocc::ConnectCancel* connect) {
    port::LockGuard<port::SharedMutex> lock(sessions_lock);
    if (connect->cancelled()) {
        unlist(connect);
        return false;
    }
    // Room first, so that a failure leaves the registry as it was; doubled
    // as push_back would, since room for one more would copy the whole list
    // and leave its old copy behind in the heap on every connect.
    if (sessions.size() == sessions.capacity())
        sessions.reserve(std::max<std::size_t>(16, 2 * sessions.capacity()));
    by_handle_.emplace(session->commu.get(), session);
    sessions.push_back(session);
    unlist(connect);
    return true;
}

Session* CLumoApp::take(void* handle) {
    port::LockGuard<port::SharedMutex> lock(sessions_lock);
    Session* s = find(handle);
    if (s == nullptr) return nullptr;
    by_handle_.erase(handle);
    sessions.erase(std::find(sessions.begin(), sessions.end(), s));
    return s;
}

std::vector<Session*> CLumoApp::take_all() {
    port::LockGuard<port::SharedMutex> lock(sessions_lock);
    // Under the lock: a connect thread lets go of its entry only under it,
    // so every listed one still exists.
    for (Zocc::ConnectCancel* connect : connecting_) connect->cancel();
    connecting_.clear();
    std::vector<Session*> all;
    all.swap(sessions);
    by_handle_.clear();
    return all;
}

Session* CLumoApp::enter(void* handle) {
    // Calls on different sessions only share the lookup, not a lock that
    // one of them holds for writing. A session found here cannot be taken
    // out (and closed) before its hold is counted.
    port::SharedLockGuard lock(sessions_lock);
    Session* s = find(handle);
    if (s != nullptr) {
        port::LockGuard<port::Mutex> holders(s->holders_lock);
        s->holders.push_back(std::this_thread::get_id());
        ++calls_on_this_thread;
    }
    return s;
}

void CLumoApp::leave(Session* session) noexcept {
    bool destroy = false;
    {
        port::LockGuard<port::Mutex> lock(session->holders_lock);
        auto& holders = session->holders;
        auto it = std::find(holders.begin(), holders.end(), std::this_thread::get_id());
        if (it != holders.end()) holders.erase(it);
        --calls_on_this_thread;
        destroy = session->closing && holders.empty();
        if (session->closers_waiting > 0) session->calls_ended.notify_all();
    }
    if (destroy) delete session;
}

void CLumoApp::begin_close(Session* session) noexcept {
    // First the channel and the host functions: a call blocked in a send or
    // waiting for the controller ends now instead of at its time-out, and
    // starts no further host function; a call waiting for its turn gives up.
    session->commu->begin_close();
    session->call_lock.close();
}

void CLumoApp::close(Session* session) noexcept {
    begin_close(session);
    session->holders_lock.lock();
    // A thread inside a call (a host function closing a session) never
    // waits: the call it waited for might be waiting for this thread's own
    // call in turn, as when two host functions close each other's sessions.
    // The last call out destroys the session then.
    if (calls_on_this_thread == 0) {
        ++session->closers_waiting;
        while (!session->holders.empty()) session->calls_ended.wait(session->holders_lock);
        --session->closers_waiting;
    }
    if (!session->holders.empty()) {
        session->closing = true;
        session->holders_lock.unlock();
        return;
    }
    session->holders_lock.unlock();
    // The communication object's destructor drains, closes the channel and
    // joins the receiver; it lets nothing escape.
    delete session;
}

void set_last_error(const std::string& text) {
    port::LockGuard<port::Mutex> lock(last_error_lock);
    std::memset(last_error, 0, sizeof last_error);
    std::memcpy(last_error, text.data(), std::min(text.size(), sizeof last_error - 1));
}

std::string last_error_text() {
    port::LockGuard<port::Mutex> lock(last_error_lock);
    return last_error;
}

void set_error_text(char (&buffer)[1024], const std::string& text) {
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, text.data(), std::min(text.size(), sizeof buffer - 1));
}

std::string handle_text(const void* handle) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08" PRIxPTR, reinterpret_cast<std::uintptr_t>(handle));
    return buf;
}

std::string not_found_text(const char* name, const void* handle) {
    return std::string(name) + "() handle [" + handle_text(handle) + "] was not found.";
}

void bounded_copy(char* buffer, long long size, const char* text) {
    if (buffer == nullptr || size < 1) return;
    std::size_t n = std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// ---- The module entry's hooks (port/dll_entry.h) ----

bool lumo_module_attach() {
    return theApp.init_instance();
}

// The framework's default shutdown: it releases the socket layer that
// init_instance started. theApp and the static start go afterwards, with the
// module's static objects.
void lumo_module_detach() {
    port::net_cleanup();
}
