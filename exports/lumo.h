/*
 * Lumo: work the text terminal of a Qor robot controller from a host program.
 *
 * A session is opened on a controller with LumoConnect, which returns an
 * opaque handle; every other call names the session by that handle. Commands
 * are typed at the controller's terminal and their output collected up to the
 * controller's prompt; program files are loaded into the controller and
 * saved back through its own LOAD and SAVE commands, while the library answers
 * the controller's questions; a session can keep a log of the terminal.
 *
 * Conventions, for every function below:
 *  - The result is 0 for success and -1 for failure. After a failure,
 *    LumoGetLastError returns the explanatory text: the session's when the
 *    handle was found, the library's own otherwise.
 *  - Texts are NUL-terminated byte strings, passed through without any
 *    conversion of character set or line ends.
 *  - Time-outs are in milliseconds. For commands a time-out bounds each wait
 *    for the next line of output: 0 sends and does not wait, a negative value
 *    waits up to 60 seconds per line.
 *  - Calls on one handle should not overlap; calls on different handles may
 *    run on different threads at once. Overlapping calls on one handle take
 *    turns: the second waits for the first to return, except where that
 *    wait would never end (callbacks of two sessions calling each other's
 *    handle at once): one of them returns -1 at once with "<name>() would
 *    wait for a call that waits for it.".
 *  - Callbacks run on the calling thread, before the call returns. From a
 *    callback, LumoCommand, LumoCommandWithCallback, LumoLoad, LumoSave and
 *    LumoGetQorError on the callback's own handle return -1 at once with
 *    "<name>() called from a callback of its own session." (LumoGetQorError
 *    speaks as LumoCommand) and the running call goes on; LumoStartLog,
 *    LumoStopLog, LumoGetLastError and LumoDisconnect work there, and any
 *    call may be made on another handle.
 *  - LumoDisconnect or LumoDisconnectAll from another thread ends a running
 *    call on the session: it starts no further callback and returns -1 once
 *    the callback already running (if any) has returned, within a few
 *    milliseconds besides. A call waiting for its turn returns -1.
 *
 * Connection descriptors (LumoConnect):
 *   NULL                                   a session without a controller
 *   "TCP host [port [connTimeout [nodelay]]]"
 *       host is a dotted IPv4 address or a host name, optionally preceded by
 *       "login@" (default login "tuvim"); port defaults to 23, connTimeout
 *       (ms, for the connection and again for the login) to 10000, nodelay
 *       (nonzero: TCP_NODELAY) to 0. "tcp" may be written in lower case.
 *   "COMn [baud] [baud=B] [parity=P] [data=D] [stop=S] [device=PATH]"
 *       a serial port, COM1 to COM9 (n counts by its last digit; none or 0
 *       is COM1); "com" may be written in lower case. The speed after n is
 *       separated by white space only; the keys, matched with their letter
 *       case at their first occurrence, win over it. Allowed: 9600 (the
 *       default), 19200 or 38400 baud; parity N (default), E or O, upper
 *       case; 7 or 8 (default) data bits; 1 (default) or 2 stop bits; any
 *       other value fails LumoConnect before anything is sent. No flow
 *       control, DTR and RTS inactive, no login; the port is exclusive to
 *       the session. On Linux COMn is /dev/ttyS(n-1), and device=PATH (up to
 *       the next white space) names another device to open, such as
 *       /dev/ttyUSB0; Windows ignores device=.
 */
#ifndef LUMO_H_
#define LUMO_H_

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define LUMO_STDCALL __stdcall
#else
#define LUMO_STDCALL
#endif

#ifndef LUMO_API
#define LUMO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One response line of LumoCommandWithCallback. Set *reply to a text to type
 * at the controller (sent exactly as given: add the line end it expects), or
 * leave it NULL. Return nonzero to go on reading, zero to end the command. */
typedef unsigned char(LUMO_STDCALL* LineCallback)(const char* line, const char** reply,
                                                  void* handle);

/* A line the controller sends during a load or save (and, over TCP, an empty
 * text for every quiet 250 ms). Return nonzero with *answer set to answer it
 * (sent exactly as given), zero to let the library's answer tables answer. */
typedef unsigned char(LUMO_STDCALL* QuestionCallback)(const char* question, const char** answer,
                                                      void* handle);

/* Progress of a load or save: done is the position reached in the host file,
 * -1 in the final call; total is the host file's size where known, else -1
 * or 0. */
typedef void(LUMO_STDCALL* ProgressCallback)(int32_t done, int32_t total, void* handle);

/* Opens a session; stores its handle in *handle. */
LUMO_API int32_t LUMO_STDCALL LumoConnect(const char* commu_port, void** handle);
/* Closes a session and forgets its handle. */
LUMO_API int32_t LUMO_STDCALL LumoDisconnect(void* handle);
/* Closes every open session. Always 0. */
LUMO_API int32_t LUMO_STDCALL LumoDisconnectAll(void);

/* Runs command (lines separated by LF) and copies its output into result
 * (result_size bytes at most, NUL included; NULL or 0: the output is not
 * kept and the call returns 0). A time-out after part of the output still
 * returns 0 with that part, and stores "LumoCommand() command timeout.". */
LUMO_API int32_t LUMO_STDCALL LumoCommand(void* handle, const char* command, char* result,
                                          int32_t result_size, int32_t timeout);
/* Runs command and hands every output line to line_callback (NULL: the
 * output is discarded and the call returns 0). */
LUMO_API int32_t LUMO_STDCALL LumoCommandWithCallback(void* handle, const char* command,
                                                      int32_t timeout, LineCallback line_callback);

/* Loads the host file into the controller. qualifier is the LOAD command's
 * option text (NULL or "" for none); timeout bounds every quiet spell of the
 * transfer. The callbacks may be NULL and stay installed until the next load
 * or save. */
LUMO_API int32_t LUMO_STDCALL LumoLoad(void* handle, const char* file, const char* qualifier,
                                       int32_t timeout, QuestionCallback question_callback,
                                       ProgressCallback progress_callback);
/* Saves the controller's programs (all, or those named in programs) into the
 * host file. programs and qualifier may be given in either order: a text
 * beginning with '/' is the qualifier. */
LUMO_API int32_t LUMO_STDCALL LumoSave(void* handle, const char* file, const char* programs,
                                       const char* qualifier, int32_t timeout,
                                       QuestionCallback question_callback,
                                       ProgressCallback progress_callback);
/* Appends the session's terminal traffic to log_file, after a dated header.
 * 0 whenever the handle is known, even if the file cannot be opened. */
LUMO_API int32_t LUMO_STDCALL LumoStartLog(void* handle, const char* log_file);
/* Ends the session's communication log. */
LUMO_API int32_t LUMO_STDCALL LumoStopLog(void* handle);

/* Copies the last failure text of the session (or of the library, for a NULL
 * or unknown handle) into buffer, cut to size - 1 bytes. Always 0. */
LUMO_API int32_t LUMO_STDCALL LumoGetLastError(void* handle, char* buffer, int32_t size);
/* Asks the controller for its current error and copies the message text (or
 * "no error") into buffer. */
LUMO_API int32_t LUMO_STDCALL LumoGetQorError(void* handle, char* buffer, uint32_t size,
                                              int32_t timeout);
/* Writes the library's file version, e.g. "1.0.1.107". Needs size >= 52. */
LUMO_API int32_t LUMO_STDCALL LumoVersion(char* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* LUMO_H_ */
