#pragma once
// Texts for the user that must stay on screen until they are read.

#include <string>

#include "core/app.h"

namespace vantrel {

// Shows text in a message box through app.dialogs (nothing when the build
// has no dialogs): show_message with the information icon, show_error with
// the error icon; bytes of text that are not UTF-8 show as U+FFFD. Blocks
// the calling thread until the user closes the box, so call them from a
// worker thread, never from the main thread.
void show_message(App& app, const std::string& text);
void show_error(App& app, const std::string& text);

}  // namespace vantrel
