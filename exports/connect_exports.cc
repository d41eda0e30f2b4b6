// Opening and closing sessions.
#include <memory>

#include "exports/boundary.h"
#include "exports/lumo_app.h"

extern "C" int32_t LUMO_STDCALL LumoConnect(const char* commu_port, void** handle) {
    return guarded("LumoConnect() ", set_last_error, [&]() -> std::int32_t {
        if (handle == nullptr) {
            set_last_error("LumoConnect() no place for the handle (null pointer).");
            return -1;
        }
        // Listed while it runs, so that LumoDisconnectAll can end it.
        Zocc::ConnectCancel connect;
        theApp.begin_connect(&connect);
        struct Listed {
            Zocc::ConnectCancel* connect;
            ~Listed() { theApp.end_connect(connect); }
        } listed{&connect};
        auto session = std::make_unique<Session>();
        session->commu = std::make_unique<CCommu_cb>(commu_port, &connect);
        // Connected before registered: no other call can see a session that
        // is still being set up.
        void* new_handle = session->commu->handle();
        if (!theApp.add(session.get(), &connect)) {
            session.reset();  // closed outside the registry's lock
            set_last_error("LumoConnect() can't connect TCP/IP");
            return -1;
        }
        session.release();
        *handle = new_handle;
        return 0;
    });
}

extern "C" int32_t LUMO_STDCALL LumoDisconnect(void* handle) {
    return guarded("LumoDisconnect() ", set_last_error, [&]() -> std::int32_t {
        Session* session = theApp.take(handle);
        if (session == nullptr) {
            set_last_error(not_found_text("LumoDisconnect", handle));
            return -1;
        }
        theApp.close(session);
        return 0;
    });
}

extern "C" int32_t LUMO_STDCALL LumoDisconnectAll(void) {
    std::vector<Session*> all;
    try {
        all = theApp.take_all();
    } catch (...) {
        return 0;
    }
    // Every session first, so that the calls still running on all of them
    // end together rather than one session after the other.
    for (Session* session : all) theApp.begin_close(session);
    for (Session* session : all) theApp.close(session);
    return 0;
}
