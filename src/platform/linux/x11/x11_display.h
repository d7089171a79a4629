#pragma once
// Which X display a DISPLAY text names, without connecting to it.

#include <string>

namespace vantrel::linux_shell {

// "host:number" as the X library reads the text: the screen number and a
// protocol prefix are left out, and a local display ("", "unix", "unix/")
// has no host, so ":1", ":1.0", "unix:1" and "unix/:1" all give ":1". Text
// the X library cannot read is returned as it is (empty when unset).
std::string x11_display_key(const char* display);

}  // namespace vantrel::linux_shell
