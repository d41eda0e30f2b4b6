// A modal error message for failures that have nobody else to tell.
#pragma once

namespace port {

// A stop icon and an OK button where the platform has message boxes;
// standard error elsewhere.
void show_error_message(const char* caption, const char* text);

}  // namespace port
