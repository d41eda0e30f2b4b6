// The application object of the module: the registry of open sessions and
// the library's own error text.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "comm/connect_cancel.h"
#include "exports/session.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

class CLumoApp {
  public:
    // The module's start-up: the socket layer as the framework starts it.
    // False refuses the load, after telling the user.
    bool init_instance();

    // A connect in progress is listed from begin_connect until it is
    // registered (add) or has failed (end_connect), so that take_all can
    // end it.
    void begin_connect(Zocc::ConnectCancel* connect);
    void end_connect(Zocc::ConnectCancel* connect) noexcept;
    // Registers the session of a listed connect and ends the connect; false
    // (nothing registered) when take_all cancelled it meanwhile.
    bool add(Session* session, Zocc::ConnectCancel* connect);
    // Takes the session out of the registry; null when it is not registered.
    Session* take(void* handle);
    // Cancels every connect in progress and takes every session out, in
    // registry order, at one moment: a connect either registered before it
    // and is taken, or fails.
    std::vector<Session*> take_all();

    // A call's hold on a registered session: while held, the session is not
    // destroyed. enter returns null when the handle is not registered.
    Session* enter(void* handle);
    void leave(Session* session) noexcept;
    // Begins the close of a session taken out of the registry: shuts its
    // channel down and ends its calls' use of it, so that calls still
    // running on other threads return promptly and start no host function
    // (a host function already running ends in its own time).
    void begin_close(Session* session) noexcept;
    // Closes a session taken out of the registry: begins its close, waits
    // for the calls still inside it and destroys it. A thread that is itself
    // inside a call (a host function closing a session, its own or
    // another's) does not wait: the last call to leave destroys it.
    void close(Session* session) noexcept;

  private:
    // The registered session of a handle, or null; and a connect taken off
    // the list.
    Session* find(void* handle) const REQUIRES_SHARED(sessions_lock);
    void unlist(Zocc::ConnectCancel* connect) noexcept REQUIRES(sessions_lock);

    // Held for writing while the registry changes, for reading by lookups.
    mutable port::SharedMutex sessions_lock;
    std::vector<Session*> sessions GUARDED_BY(sessions_lock);  // in registration order
    // The same sessions by handle, so that a lookup costs the same however
    // many are open.
    std::unordered_map<const void*, Session*> by_handle_ GUARDED_BY(sessions_lock);
    std::vector<Zocc::ConnectCancel*> connecting_ GUARDED_BY(sessions_lock);
};

extern CLumoApp theApp;

// The text of the last failure that has no session: a failed connect and
// every unknown handle. Zero-filled before each write, cut to 1023 bytes.
void set_last_error(const std::string& text);
std::string last_error_text();

// Zero-fills a session's 1024-byte error buffer and writes text into it.
void set_error_text(char (&buffer)[1024], const std::string& text);
// "[0x%08x]"-style handle text: eight lowercase hex digits on 32-bit hosts,
// the whole pointer (at least eight digits) on 64-bit ones.
std::string handle_text(const void* handle);
// "<name>() handle [0x...] was not found."
std::string not_found_text(const char* name, const void* handle);
// Copies the whole text when it is shorter than size, else its first size - 1
// bytes, and a NUL; nothing for a null buffer or a size below 1.
void bounded_copy(char* buffer, long long size, const char* text);
