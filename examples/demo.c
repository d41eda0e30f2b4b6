/*
 * A host program as a user would write one: it opens a session on a
 * controller, runs commands, reads error texts, loads a program file into the
 * controller and saves it back, with a communication log, and closes.
 *
 *   demo DESCRIPTOR [PROGRAM_FILE SAVE_FILE LOG_FILE]
 *   demo "TCP 127.0.0.1 10023" examples/programs/pick_and_place.pg saved.pg demo.log
 */
#include <stdio.h>
#include <string.h>

#include "lumo.h"

/* A NULL handle asks for the library's own text, the only one there is when no session was opened. */
static void show_last_error(void* handle) {
    char text[1024];
    LumoGetLastError(handle, text, sizeof text);
    printf("  last error: \"%s\"\n", text);
}

static unsigned char LUMO_STDCALL print_line(const char* line, const char** reply, void* handle) {
    (void)reply;
    (void)handle;
    printf("  line: %s", line);
    return 1; /* go on to the prompt */
}

static unsigned char LUMO_STDCALL print_question(const char* question, const char** answer,
                                                 void* handle) {
    (void)answer;
    (void)handle;
    /* Over TCP an empty text comes for every quiet 250 ms; skipping it keeps the output free of
       blank lines. A line end is added only when the question has none. */
    if (question[0] != '\0')
        printf("  controller: %s%s", question, strchr(question, '\n') ? "" : "\n");
    return 0; /* let the library's answer tables answer */
}

static void LUMO_STDCALL print_progress(int32_t done, int32_t total, void* handle) {
    (void)handle;
    /* Only the sign of done marks the final call; total may itself be -1 or 0 when the size is not
       known. */
    if (done < 0)
        printf("  progress: finished (total %d)\n", (int)total);
    else
        printf("  progress: %d of %d\n", (int)done, (int)total);
}

static int print_file(const char* path) {
    char buf[4096];
    size_t n;
    /* Binary mode, so that Windows does not alter line ends while reading or stop at a Ctrl-Z
       byte. */
    FILE* f = fopen(path, "rb");
    /* This can happen for the log even after LumoStartLog gave 0, since that result does not tell
       whether the file could be opened. */
    if (f == NULL) return -1;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
    fclose(f);
    return 0;
}

/* Only a failed connect ends the run early, with 1; the results of later calls are printed and the
   run goes on. */
int main(int argc, char** argv) {
    const char* descriptor = argc > 1 ? argv[1] : "TCP 127.0.0.1";
    char version[64];
    char response[4096];
    void* handle = NULL;
    /* Takes the place of a handle in the connect that is meant to fail, so that handle is written
       by the real connect alone. */
    void* unused = NULL;

    if (LumoVersion(version, sizeof version) == 0) printf("Lumo %s\n", version);

    /* "TCPIP" begins with "TCP", so the factory picks the TCP transport; the descriptor parser
       then compares the whole first word, finds it is not TCP, and the connect fails before any
       network use. */
    printf("LumoConnect(\"TCPIP 10.0.0.5\") -> %d (a malformed descriptor)\n",
           (int)LumoConnect("TCPIP 10.0.0.5", &unused));
    show_last_error(NULL);

    printf("LumoConnect(\"%s\")\n", descriptor);
    if (LumoConnect(descriptor, &handle) != 0) {
        show_last_error(NULL);
        return 1;
    }

    printf("LumoCommand(\"type \\\"Hello from Lumo\\\", 6 * 7\") -> %d\n",
           (int)LumoCommand(handle, "type \"Hello from Lumo\", 6 * 7", response, sizeof response,
                            3000));
    printf("  response: %s", response);

    printf("LumoCommandWithCallback(\"LINES 3 30\") -> %d\n",
           (int)LumoCommandWithCallback(handle, "LINES 3 30", 3000, print_line));

    printf("LumoCommand(\"FROBNICATE\") -> %d\n",
           (int)LumoCommand(handle, "FROBNICATE", response, sizeof response, 3000));
    printf("  response: %s", response);
    printf("LumoGetQorError -> %d\n",
           (int)LumoGetQorError(handle, response, sizeof response, 3000));
    printf("  controller's error: %s", response);
    /* With no result buffer the output is dropped and a time-out still gives 0, so the result is
       not worth printing. */
    LumoCommand(handle, "ERESET", NULL, 0, 3000);

    printf("LumoCommand(\"WAIT 1000\", timeout 300) -> %d (the prompt comes too late)\n",
           (int)LumoCommand(handle, "WAIT 1000", response, sizeof response, 300));
    /* Shown whatever the result was: a time-out after part of the output returns 0 but still
       leaves its text in the session. */
    show_last_error(handle);
    /* The prompt of WAIT is still to come; left unread, it could be taken for the end of the next
       command. */
    LumoCommand(handle, "", response, sizeof response, 3000); /* let the prompt pass */

    /* All three file names are needed; with fewer, the load and save are passed over silently. */
    if (argc > 4) {
        const char* program_file = argv[2];
        const char* save_file = argv[3];
        const char* log_file = argv[4];
        printf("LumoStartLog(\"%s\") -> %d\n", log_file, (int)LumoStartLog(handle, log_file));
        printf("LumoLoad(\"%s\")\n", program_file);
        printf("  -> %d\n",
               (int)LumoLoad(handle, program_file, NULL, 5000, print_question, print_progress));
        printf("LumoSave(\"%s\")\n", save_file);
        printf("  -> %d\n",
               (int)LumoSave(handle, save_file, NULL, NULL, 5000, print_question, print_progress));
        /* Stopped only after both transfers, so that the log covers them, and before the log file
           is read back below. */
        printf("LumoStopLog -> %d\n", (int)LumoStopLog(handle));
        printf("--- %s ---\n", save_file);
        print_file(save_file);
        printf("--- %s ---\n", log_file);
        print_file(log_file);
        printf("---\n");
    }

    printf("LumoDisconnect -> %d\n", (int)LumoDisconnect(handle));
    /* The first call took the handle out of the registry, so this one finds no session and gives
       -1. Its text is in the library's own error, hence the NULL below. */
    printf("LumoDisconnect again -> %d\n", (int)LumoDisconnect(handle));
    show_last_error(NULL);
    return 0;
}
