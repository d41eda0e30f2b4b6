/*
 * Shows the message in a dialog without an owner window and blocks until it is dismissed.
 */
#include "port/message_box.h"

#include <windows.h>

namespace port {

void show_error_message(const char* caption, const char* text) {
    MessageBoxA(nullptr, text, caption, MB_ICONSTOP | MB_OK);
}

}  // namespace port
