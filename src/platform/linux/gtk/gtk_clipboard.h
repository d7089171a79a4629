#pragma once
// The clipboard through GTK: text, and a file as text/uri-list and
// x-special/gnome-copied-files. Any thread; the work runs on the main thread.

#include <memory>

#include "platform/clipboard.h"

namespace vantrel::linux_shell {

std::unique_ptr<Clipboard> make_gtk_clipboard();

}  // namespace vantrel::linux_shell
