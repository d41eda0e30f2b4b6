/*
 * Prints the message to standard error and returns without waiting for an answer.
 */
#include "port/message_box.h"

#include <cstdio>

namespace port {

void show_error_message(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace port
