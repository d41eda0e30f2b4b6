/* hello.c: the smallest complete host. It connects, runs a command, loads a
 * program file answering the controller's "Are you sure ?" with 1, and
 * closes.
 *   cc hello.c $(pkg-config --cflags --libs lumo) -o hello
 *   ./hello "TCP 127.0.0.1 10023" examples/programs/pick_and_place.pg */
#include <stdio.h>
#include <string.h>

#include "lumo.h"

static unsigned char LUMO_STDCALL answer(const char* question, const char** reply, void* handle) {
    (void)handle;
    if (strncmp(question, "Are you sure", 12) != 0) return 0; /* the tables answer */
    *reply = "1\r\n"; /* a static text: it must outlive this function */
    return 1;
}

int main(int argc, char** argv) {
    void* robot = NULL;
    char text[1024];
    if (argc < 3) {
        fprintf(stderr, "usage: hello DESCRIPTOR PROGRAM_FILE\n");
        return 2;
    }
    if (LumoConnect(argv[1], &robot) != 0) {
        LumoGetLastError(NULL, text, sizeof text);
        fprintf(stderr, "%s\n", text);
        return 1;
    }
    int status = 0;
    if (LumoCommand(robot, "type 6 * 7", text, sizeof text, 3000) == 0) printf("%s", text);
    if (LumoLoad(robot, argv[2], NULL, 5000, answer, NULL) != 0) {
        LumoGetLastError(robot, text, sizeof text);
        fprintf(stderr, "%s\n", text);
        status = 1; /* a script that runs us sees the failed load */
    }
    LumoDisconnect(robot);
    return status;
}
