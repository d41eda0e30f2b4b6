/*
 * Binds the functions of lumo.h to Lumo.dll at run time, the way a Windows
 * host without the import library does it: LoadLibraryA("Lumo.dll"), then
 * GetProcAddress for every export by its exact exported name. Two of them are
 * exported under decorated names only, and a host must ask for those:
 *   LumoDisconnectAll  ->  "?LumoDisconnectAll@@YGHXZ"
 *   LumoGetQorError    ->  "?LumoGetQorError@@YGHPAXPADKH@Z"
 * Build a host with this file in place of the import library: demo.c plus
 * this file is demo_win32.exe.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "lumo.h"

/* These types must match the prototypes in lumo.h, LUMO_STDCALL included: on 32-bit Windows a
   __stdcall function removes its own arguments from the stack, so a wrong convention or argument
   list would upset the caller's stack. The casts in BIND keep the compiler from noticing a
   mismatch. */
typedef int32_t(LUMO_STDCALL* ConnectFn)(const char*, void**);
typedef int32_t(LUMO_STDCALL* HandleFn)(void*);
typedef int32_t(LUMO_STDCALL* NoArgFn)(void);
typedef int32_t(LUMO_STDCALL* CommandFn)(void*, const char*, char*, int32_t, int32_t);
typedef int32_t(LUMO_STDCALL* CommandWithCallbackFn)(void*, const char*, int32_t, LineCallback);
typedef int32_t(LUMO_STDCALL* LoadFn)(void*, const char*, const char*, int32_t, QuestionCallback,
                                      ProgressCallback);
typedef int32_t(LUMO_STDCALL* SaveFn)(void*, const char*, const char*, const char*, int32_t,
                                      QuestionCallback, ProgressCallback);
typedef int32_t(LUMO_STDCALL* StartLogFn)(void*, const char*);
typedef int32_t(LUMO_STDCALL* GetLastErrorFn)(void*, char*, int32_t);
typedef int32_t(LUMO_STDCALL* GetQorErrorFn)(void*, char*, uint32_t, int32_t);
typedef int32_t(LUMO_STDCALL* VersionFn)(char*, uint32_t);

/* Filled once by bind_all and only read afterwards, so the wrappers need no lock. Until then every
   pointer is null, which is why each wrapper calls bind_lumo before using it. */
static struct {
    ConnectFn connect;
    HandleFn disconnect;
    NoArgFn disconnect_all;
    CommandFn command;
    CommandWithCallbackFn command_with_callback;
    LoadFn load;
    SaveFn save;
    StartLogFn start_log;
    HandleFn stop_log;
    GetLastErrorFn get_last_error;
    GetQorErrorFn get_qor_error;
    VersionFn version;
} lumo;

/* Lets several threads make their first call at once: one runs bind_all while the others wait for
   it to finish. */
static INIT_ONCE lumo_bound = INIT_ONCE_STATIC_INIT;

/* Ends the process when a name is missing, so a pointer that is returned is never null and the
   wrappers need not test theirs. */
static FARPROC bind_export(HMODULE dll, const char* name) {
    FARPROC f = GetProcAddress(dll, name);
    if (f == NULL) {
        /* GetLastError is evaluated as an argument, before fprintf runs and could change the code. */
        fprintf(stderr, "Lumo.dll has no export \"%s\" (error %lu)\n", name, GetLastError());
        exit(1);
    }
    return f;
}

/* Casting between function pointer types is how GetProcAddress is used. */
#define BIND(field, type, name) lumo.field = (type)(void (*)(void))bind_export(dll, name)

/* Runs once through InitOnceExecuteOnce. Returning TRUE marks the binding as done; FALSE would
   make the next call try again, but a failure here exits instead, so no host goes on with a
   half-filled table. */
static BOOL CALLBACK bind_all(PINIT_ONCE once, PVOID parameter, PVOID* context) {
    (void)once;
    (void)parameter;
    (void)context;
    HMODULE dll = LoadLibraryA("Lumo.dll");
    if (dll == NULL) {
        fprintf(stderr, "cannot load Lumo.dll (error %lu)\n", GetLastError());
        exit(1);
    }
    BIND(connect, ConnectFn, "LumoConnect");
    BIND(disconnect, HandleFn, "LumoDisconnect");
    BIND(disconnect_all, NoArgFn, "?LumoDisconnectAll@@YGHXZ");
    BIND(command, CommandFn, "LumoCommand");
    BIND(command_with_callback, CommandWithCallbackFn, "LumoCommandWithCallback");
    BIND(load, LoadFn, "LumoLoad");
    BIND(save, SaveFn, "LumoSave");
    BIND(start_log, StartLogFn, "LumoStartLog");
    BIND(stop_log, HandleFn, "LumoStopLog");
    BIND(get_last_error, GetLastErrorFn, "LumoGetLastError");
    BIND(get_qor_error, GetQorErrorFn, "?LumoGetQorError@@YGHPAXPADKH@Z");
    BIND(version, VersionFn, "LumoVersion");
    /* The module stays loaded for the life of the host. */
    return TRUE;
}

/* The result can be ignored because bind_all either returns TRUE or ends the process. Calls after
   the first find the work done and return at once. */
static void bind_lumo(void) {
    InitOnceExecuteOnce(&lumo_bound, bind_all, NULL, NULL);
}

/* Defines the name that lumo.h declares, as do the functions below, so a host's source stays the
   same with or without the import library. The handle stored is the DLL's own and is passed back
   to it unchanged. */
int32_t LUMO_STDCALL LumoConnect(const char* commu_port, void** handle) {
    bind_lumo();
    return lumo.connect(commu_port, handle);
}

int32_t LUMO_STDCALL LumoDisconnect(void* handle) {
    bind_lumo();
    return lumo.disconnect(handle);
}

/* As a host's first call this still loads the DLL, although there can be no session to close yet. */
int32_t LUMO_STDCALL LumoDisconnectAll(void) {
    bind_lumo();
    return lumo.disconnect_all();
}

int32_t LUMO_STDCALL LumoCommand(void* handle, const char* command, char* result,
                                 int32_t result_size, int32_t timeout) {
    bind_lumo();
    return lumo.command(handle, command, result, result_size, timeout);
}

int32_t LUMO_STDCALL LumoCommandWithCallback(void* handle, const char* command, int32_t timeout,
                                             LineCallback line_callback) {
    bind_lumo();
    return lumo.command_with_callback(handle, command, timeout, line_callback);
}

/* The callbacks go to the DLL as they are and are called from there directly, so they must be
   declared with LUMO_STDCALL. */
int32_t LUMO_STDCALL LumoLoad(void* handle, const char* file, const char* qualifier,
                              int32_t timeout, QuestionCallback question_callback,
                              ProgressCallback progress_callback) {
    bind_lumo();
    return lumo.load(handle, file, qualifier, timeout, question_callback, progress_callback);
}

/* programs and qualifier are passed on in the order given; telling them apart is left to the DLL. */
int32_t LUMO_STDCALL LumoSave(void* handle, const char* file, const char* programs,
                              const char* qualifier, int32_t timeout,
                              QuestionCallback question_callback,
                              ProgressCallback progress_callback) {
    bind_lumo();
    return lumo.save(handle, file, programs, qualifier, timeout, question_callback,
                     progress_callback);
}

int32_t LUMO_STDCALL LumoStartLog(void* handle, const char* log_file) {
    bind_lumo();
    return lumo.start_log(handle, log_file);
}

int32_t LUMO_STDCALL LumoStopLog(void* handle) {
    bind_lumo();
    return lumo.stop_log(handle);
}

/* Reports failures inside the DLL only. A failure to load or bind it goes to standard error and
   ends the process. */
int32_t LUMO_STDCALL LumoGetLastError(void* handle, char* buffer, int32_t size) {
    bind_lumo();
    return lumo.get_last_error(handle, buffer, size);
}

int32_t LUMO_STDCALL LumoGetQorError(void* handle, char* buffer, uint32_t size, int32_t timeout) {
    bind_lumo();
    return lumo.get_qor_error(handle, buffer, size, timeout);
}

/* In demo.c this is the first call made, so there the DLL is loaded and bound here. */
int32_t LUMO_STDCALL LumoVersion(char* buffer, uint32_t size) {
    bind_lumo();
    return lumo.version(buffer, size);
}
